#pragma once
// Picture bytes made into PDF image objects, for the tools that put pictures on pages: a
// structural check of PNG bytes a page sends (before any decoder sees them), the decode with its
// pass-through decision (a baseline grey or RGB JPEG is embedded as the file's own bytes), and the
// image object with its soft mask for a translucent picture.

#include <cstdint>
#include <optional>
#include <qpdf/QPDF.hh>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/picture/picture.h"
#include "core/picture/png_check.h"

namespace tw::pdf {

inline constexpr std::string_view kPictureUnreadablePrefix = "無法讀取圖片:";
inline constexpr std::string_view kPictureEmptyText = "圖片是空的";

using ByteSpan = std::span<const std::uint8_t>;

using picture::check_png_data;

struct ImageForPdf {
  picture::Picture picture;
  // The file's own bytes, when they go into the document unchanged.
  std::optional<std::string> jpeg;
};

// The picture decoded within the decoders' limits; kPictureUnreadablePrefix and the decoder's
// text when it cannot be.
Result<ImageForPdf> decode_image_for_pdf(ByteSpan data);

// Adds the image object (and first its soft mask when some pixel is not opaque) as new indirect
// objects; the image object's id.
QPDFObjGen add_image_object(QPDF& qpdf, const ImageForPdf& image);

}  // namespace tw::pdf
