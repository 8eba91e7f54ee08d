#include "core/thumbs/thumbs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "core/thumbs/image.h"
#include "platform/fs.h"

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
  // Non-blocking so that a named pipe with an image name cannot hold the worker.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(platform::last_os_error());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(platform::last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNoThumbnailText));
  if (std::uint64_t(st.st_size) > kMaxFileBytes) return fail(std::string(kFileTooLargeText));
  std::string data(std::size_t(st.st_size), '\0');
  std::size_t have = 0;
  while (have < data.size()) {
    const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(platform::last_os_error());
    if (n == 0) break;  // the file shrank meanwhile: decode what is there
    have += std::size_t(n);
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
