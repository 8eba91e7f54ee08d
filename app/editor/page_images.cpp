/*
 * Cleans a document name for use in file names, makes a numbered folder for exported page
 * pictures, checks and writes one picture, and keeps the table of open exports. The free functions
 * hold no state; PageImageBatches shares a map from id to batch behind one mutex. `begin` gives
 * the id that `find`, `add_written` and `finish` take together with the window name, and a batch
 * leaves the map through `finish` or `take_abandoned`. The batch methods touch no files, so a
 * caller writes its picture between `find` and `add_written`.
 */
#include "app/editor/page_images.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/io_kind.h"
#include "core/output/placement.h"
#include "base/utf8.h"
#include "core/vpath/names.h"
#include "platform/fs.h"

namespace tw::app::editor {

// Cuts before it trims, so leading white space counts toward the 80 characters. The reserved-name
// test comes last because trimming can expose such a name: " con " becomes "con" and then "_con".
std::string sanitize_export_stem(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < 80; ++chars) {
    // `utf8_next` moves `i` past the character, so `at` keeps its first byte and a multi-byte
    // character is copied whole.
    const std::size_t at = i;
    const char32_t c = utf8_next(text, i);
    const bool refused = c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
                         std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
    if (refused)
      out.push_back('_');
    else
      out.append(text.substr(at, i - at));
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  std::size_t lead = 0;
  while (lead < out.size()) {
    std::size_t next = lead;
    if (!is_white_space(utf8_next(out, next))) break;
    lead = next;
  }
  out.erase(0, lead);
  if (out.empty()) return "PDF";
  if (vpath::is_windows_reserved_name(out)) out.insert(out.begin(), '_');
  return out;
}

Result<std::string> create_page_image_folder(std::string_view parent, std::string_view stem,
                                             std::string_view suffix) {
  const std::string base =
      fmt::format("{} {}", sanitize_export_stem(stem), trim_white_space(suffix));
  auto dir = TW_TRY(platform::open_folder_without_links(parent));
  for (int n = 1; n <= 999; ++n) {
    const std::string name = n == 1 ? base : fmt::format("{} ({})", base, n);
    auto made = platform::make_dir_at(dir, name);
    if (made) return fmt::format("{}/{}", parent == "/" ? "" : parent, name);
    // A failed creation moves on to the next number when something already has the name; otherwise
    // its own error is answered instead of trying the remaining numbers.
    if (!platform::stat_at(dir.fd(), name)) return std::unexpected(std::move(made.error()));
  }
  return fail(std::string("too many folders with this name"), std::string(io_kind::kAlreadyExists));
}

Result<std::string> decode_page_image(std::string_view data, PageImageFormat format) {
  // The limit applies to the text before trimming and decoding, so an oversized request costs no
  // decoding.
  if (data.size() > kPageImageDataLimit) return fail(std::string(kPageImageTooLargeText));
  auto bytes = base64_decode(trim_white_space(data));
  if (!bytes) return fail(std::string(kPageImageBadText));
  constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
  constexpr std::string_view kJpeg = "\xff\xd8\xff";
  if (!bytes->starts_with(format == PageImageFormat::Png ? kPng : kJpeg))
    return fail(std::string(kPageImageBadText));
  return std::move(*bytes);
}

std::string page_image_name(std::string_view stem, std::uint32_t page, std::uint32_t total,
                            PageImageFormat format) {
  // Page 7 of 120 gives width 3 and "-p007"; page 7 of 9 gives the minimum width 2 and "-p07".
  const std::size_t width = std::max<std::size_t>(2, fmt::formatted_size("{}", std::max(page, total)));
  return fmt::format("{}-p{:0{}}.{}", sanitize_export_stem(stem), page, width,
                     format == PageImageFormat::Png ? "png" : "jpg");
}

Result<std::string> write_page_image(std::string_view dir, std::string_view stem,
                                     std::string_view data, std::uint32_t page,
                                     std::uint32_t total, PageImageFormat format) {
  // Decoding comes before the write, so refused data leaves no file behind.
  const std::string bytes = TW_TRY(decode_page_image(data, format));
  const std::string path = fmt::format("{}/{}", dir == "/" ? "" : dir,
                                       page_image_name(stem, page, total, format));
  auto written = output::write_new_file(path, bytes);
  if (!written) {
    if (written.error().is(io_kind::kAlreadyExists)) return fail(std::string(kPageImageExistsText));
    return std::unexpected(std::move(written.error()));
  }
  return path;
}

std::uint64_t PageImageBatches::begin(PageImageBatch batch, Clock::time_point now) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_++;
  batch.last_used = now;
  open_.emplace(id, std::move(batch));
  return id;
}

std::optional<PageImageBatch> PageImageBatches::find(std::uint64_t id, std::string_view window,
                                                     Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = open_.find(id);
  // A wrong window gets the same answer as an unknown id.
  if (it == open_.end() || it->second.window != window) return std::nullopt;
  it->second.last_used = now;
  PageImageBatch copy = it->second;
  copy.written.clear();
  return copy;
}

bool PageImageBatches::add_written(std::uint64_t id, std::string_view window, std::string path,
                                   Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = open_.find(id);
  if (it == open_.end() || it->second.window != window) return false;
  it->second.last_used = now;
  it->second.written.push_back(std::move(path));
  return true;
}

std::optional<PageImageBatch> PageImageBatches::finish(std::uint64_t id, std::string_view window) {
  std::lock_guard lock(mu_);
  auto it = open_.find(id);
  if (it == open_.end() || it->second.window != window) return std::nullopt;
  // The batch is moved out and erased under one lock, so a second `finish` for the same id finds
  // nothing.
  PageImageBatch batch = std::move(it->second);
  open_.erase(it);
  return batch;
}

std::vector<PageImageBatch> PageImageBatches::take_abandoned(Clock::time_point now) {
  std::lock_guard lock(mu_);
  std::vector<PageImageBatch> out;
  for (auto it = open_.begin(); it != open_.end();) {
    if (now - it->second.last_used > idle_) {
      out.push_back(std::move(it->second));
      // `erase` answers the next entry, which keeps the walk valid without a step of its own.
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

}  // namespace tw::app::editor
