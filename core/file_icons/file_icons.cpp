/*
 * Turns a file type or a single file into a PNG from the desktop's icon theme. Both public
 * functions ask the platform for the icon names of a content type and pass them to render_icon,
 * which loads the theme file, draws or scales it to the wanted square and encodes it.
 * type_icon_png keeps results in the caller's cache under the normalised extension, size class and
 * folder flag. file_icon_png caches nothing, since it also looks at the file's first bytes, and
 * gives up when it is cancelled.
 */
#include "core/file_icons/file_icons.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>

#include "base/base64.h"
#include "base/utf8.h"
#include "core/file_icons/svg_icon.h"
#include "core/thumbs/image.h"
#include "platform/desktop/icon_theme.h"
#include "platform/open_file.h"

namespace tw::file_icons {

namespace {

// Theme icons are small; a larger file is not an icon we want to decode.
constexpr std::size_t kMaxIconFileBytes = 4 << 20;

// Passes repeat until one removes nothing, because the spaces may come in another order than the
// list. With NBSP and then a tab in front, the first pass tests the tab too early and removes just
// the NBSP; the second removes the tab.
std::string_view trim_unicode_space(std::string_view s) {
  // ASCII white space and the common Unicode spaces (NBSP, ideographic space, BOM-like marks).
  static constexpr std::string_view kSpaces[] = {
      " ",        "\t",           "\n",           "\r",           "\v",           "\f",
      "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x83", "\xE2\x80\x82", "\xE2\x80\xAF", "\xC2\x85"};
  bool changed = true;
  while (changed && !s.empty()) {
    changed = false;
    for (auto sp : kSpaces) {
      if (s.starts_with(sp)) s.remove_prefix(sp.size()), changed = true;
      if (s.ends_with(sp)) s.remove_suffix(sp.size()), changed = true;
    }
  }
  return s;
}

Result<std::string> render_icon(const std::vector<std::string>& names, std::uint32_t edge) {
  const auto file = platform::find_icon_file(names, int(edge));
  if (!file) return fail(std::string(kNoIconText));
  std::ifstream in(*file, std::ios::binary);
  std::string data;
  data.assign(std::istreambuf_iterator<char>(in), {});
  // A file that could not be opened has its fail bit set without end of file, and ends here
  // instead of going on as empty data.
  if (!in.eof() && !in) return fail(std::string(kNoIconText));
  if (data.size() > kMaxIconFileBytes) return fail(std::string(kBadIconSizeText));
  // An SVG is drawn at the wanted edge directly, so it skips the size check and the scaling below.
  if (file->ends_with(".svg")) return thumbs::encode_png(TW_TRY(render_svg_icon(data, edge)));
  auto image = TW_TRY(
      thumbs::decode_image({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}));
  // Checks the image as stored, before scaling, so an oversized one is refused and not shrunk.
  if (image.width < 1 || image.width > 512 || image.height < 1 || image.height > 512)
    return fail(std::string(kBadIconSizeText));
  // Theme icons are square; one that is not is stretched to the square the page draws.
  if (image.width != edge || image.height != edge) image = thumbs::resize(image, {edge, edge});
  return thumbs::encode_png(image);
}

}  // namespace

// Null when the key is not there. The shared pointer keeps the PNG alive for the caller after the
// lock is released, even if the entry is replaced.
std::shared_ptr<const std::string> TypeIconCache::find(
    const std::tuple<std::string, std::uint32_t, bool>& key) {
  std::lock_guard guard(lock_);
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

// Icons are made outside the lock, so two threads may both make the same one; the later one
// replaces the earlier.
void TypeIconCache::keep(std::tuple<std::string, std::uint32_t, bool> key,
                         std::shared_ptr<const std::string> png) {
  std::lock_guard guard(lock_);
  map_[std::move(key)] = std::move(png);
}

// " ..TXT " gives "txt". The 16 bytes are counted after trimming, and a space behind the dots, as
// in ". txt", is not trimmed again and makes the key empty.
std::string icon_ext_key(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  while (!t.empty() && t.front() == '.') t.remove_prefix(1);
  if (t.empty() || t.size() > 16) return {};
  std::string key;
  for (char c : t) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '_';
    if (!ok) return {};
    key += c;
  }
  return key;
}

std::uint32_t icon_size_class(std::uint32_t px) { return px <= 16 ? 16 : px <= 32 ? 32 : 48; }

Result<std::shared_ptr<const std::string>> type_icon_png(TypeIconCache& cache, std::string_view ext,
                                                         bool folder, std::uint32_t px) {
  // For a folder the extension is dropped, so different texts share one entry per size class. An
  // unusable extension also has an empty key, but the folder flag keeps the two apart.
  auto cache_key =
      std::make_tuple(folder ? std::string() : icon_ext_key(ext), icon_size_class(px), folder);
  if (auto kept = cache.find(cache_key)) return kept;
  const std::string name = "file." + std::get<0>(cache_key);
  auto png =
      TW_TRY(render_icon(platform::content_type_icon_names(name, folder), std::get<1>(cache_key)));
  // A failure has already returned above, so it is not cached and the next call tries again.
  auto shared = std::make_shared<const std::string>(std::move(png));
  cache.keep(std::move(cache_key), shared);
  return shared;
}

std::optional<std::string> file_icon_png(const std::string& path, std::uint32_t size,
                                         const CancelToken& cancel) {
  const std::uint32_t edge = std::clamp<std::uint32_t>(size, 16, 64);
  if (cancel.cancelled()) return std::nullopt;
  // The first bytes help the content type (a script without an extension); links, folders and
  // devices are not asked about.
  auto opened = platform::open_read_no_wait(path, /*follow_links=*/false);
  // The check is made on the opened file, so it holds for the same file that is read next.
  if (!opened || !opened->stat.is_regular()) return std::nullopt;
  std::string head(4096, '\0');
  auto n = opened->file.read(head);
  if (!n) return std::nullopt;
  // Without this a short file would be judged with zero bytes filling up the 4096.
  head.resize(*n);
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto names = platform::content_type_icon_names(name, false, head);
  if (cancel.cancelled()) return std::nullopt;
  auto png = render_icon(names, edge);
  // render_icon does not take the token, so a cancel raised while it draws is noticed here and the
  // finished icon is dropped.
  if (!png || cancel.cancelled()) return std::nullopt;
  return base64_encode(*png);
}

}  // namespace tw::file_icons
