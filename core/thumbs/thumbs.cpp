#include "core/thumbs/thumbs.h"

#include <algorithm>
#include <array>

#include "core/thumbs/image.h"
#include "platform/fs.h"
#include "platform/open_file.h"

namespace tw::thumbs {

bool has_thumbnail_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  static constexpr std::array<std::string_view, 8> kExtensions = {"png", "jpg",  "jpeg", "gif",
                                                                  "bmp", "webp", "tif",  "tiff"};
  return std::ranges::find(kExtensions, ext) != kExtensions.end();
}

Result<Thumbnail> thumbnail_of_bytes(std::span<const std::uint8_t> bytes, std::uint32_t size) {
  const std::uint32_t edge = std::clamp(size, kMinEdge, kMaxEdge);
  // A larger picture comes back already reduced to the box, within the decode budget; a smaller
  // one is enlarged here.
  Image image = TW_TRY(decode_image(bytes, {.fit_edge = edge}));
  const Size to = fit_box(image.source_width, image.source_height, edge);
  if (to != Size{image.width, image.height}) image = resize(image, to);
  if (image.alpha) return Thumbnail{TW_TRY(encode_png(image)), "image/png"};
  return Thumbnail{TW_TRY(encode_jpeg(image, 75)), "image/jpeg"};
}

namespace {

Result<std::string> read_image_file(const std::string& path) {
  // Opened without waiting, so that a named pipe with an image name cannot hold the worker.
  auto opened = TW_TRY(platform::open_read_no_wait(path));
  if (!opened.stat.is_regular()) return fail(std::string(kNoThumbnailText));
  if (opened.stat.size > kMaxFileBytes) return fail(std::string(kFileTooLargeText));
  std::string data(std::size_t(opened.stat.size), '\0');
  std::size_t have = 0;
  while (have < data.size()) {
    const std::size_t n = TW_TRY(opened.file.read({data.data() + have, data.size() - have}));
    if (n == 0) break;  // the file shrank meanwhile: decode what is there
    have += n;
  }
  data.resize(have);
  return data;
}

}  // namespace

Result<Thumbnail> make_thumbnail(const std::string& path, std::uint32_t size) {
  if (!has_thumbnail_extension(path)) return fail(std::string(kNoThumbnailText));
  const std::string data = TW_TRY(read_image_file(path));
  return thumbnail_of_bytes({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()},
                            size);
}

}  // namespace tw::thumbs
