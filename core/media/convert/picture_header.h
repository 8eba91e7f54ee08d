#pragma once
// What the conversion planner asks of a picture before it plans it to JPEG: the format the
// content shows and whether its declared colour type carries an alpha channel (or a transparent
// colour), read from the header alone. No pixel is decoded, so planning thousands of pictures
// costs a few small reads each.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/picture/decode.h"
#include "platform/fs.h"

namespace tw::media {

inline constexpr std::string_view kPictureHeaderDamagedText = "圖片標頭不完整或已損毀";

struct PictureHeader {
  picture::Format format = picture::Format::Unknown;
  bool alpha = false;
};

// Up to `len` bytes at `offset` (fewer at the end of the content).
using ReadAt = std::function<Result<std::string>(std::uint64_t offset, std::size_t len)>;

// The header of the picture `read` gives: PNG, WebP, BMP, TIFF and JPEG. An unrecognised format
// fails with picture::kUnknownFormatText, a header that does not hold together with
// kPictureHeaderDamagedText, a failed read with its own error.
Result<PictureHeader> read_picture_header(const ReadAt& read);

// The same over an open file, read through an 8 KiB block from its start and a few positioned
// reads after it.
Result<PictureHeader> read_picture_header(const platform::File& file);

}  // namespace tw::media
