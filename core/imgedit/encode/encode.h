#pragma once
// The edited picture as the bytes of a file: PNG, JPEG, lossless WebP, BMP, GIF (our quantiser,
// a transparent index), OpenEXR and Radiance HDR. Layered documents are written by the layered
// document writer; this module gives only single pictures.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/picture/picture.h"

namespace tw::imgedit {

enum class ExportFormat : std::uint8_t { Png, Jpeg, Webp, Bmp, Gif, Exr, Hdr, Psd };

// The names in format order, as the page sends them.
inline constexpr std::array<std::string_view, 8> kExportFormatNames = {
    "png", "jpeg", "webp", "bmp", "gif", "exr", "hdr", "psd"};

std::optional<ExportFormat> export_format_named(std::string_view name);
// The extension of the file a format writes ("png", "jpg", ...).
std::string_view export_extension(ExportFormat format);
inline bool is_hdr_format(ExportFormat f) { return f == ExportFormat::Exr || f == ExportFormat::Hdr; }

inline constexpr std::string_view kEncodeFailedText = "無法編碼圖片:{}";

// The file bytes of the picture in the format (not Psd). `quality` matters for JPEG only: 0 counts
// as 1 and anything above 100 as 100. JPEG and BMP put transparent parts onto white; PNG keeps 16
// bits and grey; EXR and HDR keep float samples (integer ones scaled to 0..1).
Result<std::string> encode_image(const picture::Picture& picture, ExportFormat format,
                                 unsigned quality);

// The PNG of an RGBA 8-bit picture (for previews).
Result<std::string> encode_png(const picture::Picture& picture);

}  // namespace tw::imgedit
