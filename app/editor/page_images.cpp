#include "app/editor/page_images.h"

#include <fmt/format.h>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/vpath/names.h"
#include "platform/fs.h"

namespace tw::app::editor {

std::string sanitize_export_stem(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < 80; ++chars) {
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
    if (!platform::stat_at(dir.fd(), name)) return std::unexpected(std::move(made.error()));
  }
  return fail(std::string("too many folders with this name"), std::string(io_kind::kAlreadyExists));
}

}  // namespace tw::app::editor
