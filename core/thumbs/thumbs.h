#pragma once
// Thumbnails of local image files: the file's picture fitted into a square of 16 to 512 pixels,
// answered as JPEG (quality 75) when the picture has no alpha channel and as PNG when it has.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::thumbs {

inline constexpr std::string_view kNoThumbnailText = "這種檔案沒有縮圖";
inline constexpr std::string_view kRemoteOrArchiveText = "遠端或壓縮檔內的項目沒有縮圖";
inline constexpr std::string_view kFileTooLargeText = "檔案太大,無法產生縮圖";

inline constexpr std::uint32_t kMinEdge = 16;
inline constexpr std::uint32_t kMaxEdge = 512;
// Files above this size are not read for a thumbnail.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;

struct Thumbnail {
  std::string bytes;
  std::string_view mime;  // "image/jpeg" or "image/png"
};

// True when the last component of `path` has one of the thumbnail extensions (png, jpg, jpeg,
// gif, bmp, webp, tif, tiff, in any ASCII case); a name whose only dot is its first character
// has no extension.
bool has_thumbnail_extension(std::string_view path);

// The thumbnail of encoded image bytes at `size` (clamped to 16..512).
Result<Thumbnail> thumbnail_of_bytes(std::span<const std::uint8_t> bytes, std::uint32_t size);

// The thumbnail of the local file `path`: refused without a thumbnail extension, else read
// (regular files only) and made by thumbnail_of_bytes.
Result<Thumbnail> make_thumbnail(const std::string& path, std::uint32_t size);

}  // namespace tw::thumbs
