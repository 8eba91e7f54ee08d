#pragma once
// HDR stills turned into what the viewer and the editor can show: an 8-bit RGBA PNG (tone mapped
// for HDR sources) and, for pages that draw HDR themselves, the linear pixels as half floats.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/picture/picture.h"
#include "core/picture/tone_map.h"

namespace tw::imgedit {

inline constexpr std::string_view kNotHdrFormatText = "不是支援的 HDR 格式";
inline constexpr std::string_view kHdrReadFailedText = "無法讀取這張 HDR 圖片:{}";
inline constexpr std::string_view kHdrSizeInvalidText = "圖片尺寸過大或無效";
inline constexpr std::string_view kPixelDataSizeText = "圖片資料大小不符";
inline constexpr std::string_view kNoGainMapText = "這張 JPEG 沒有 HDR 增益圖";
inline constexpr std::string_view kGainMapNotFoundText = "找不到增益圖";

// The most a Radiance or OpenEXR decode may allocate.
inline constexpr std::uint64_t kHdrCodecMemoryLimit = 536'870'912;
// The most pixels the platform-decoded formats (HEIF, JPEG XR and DNG) may have.
inline constexpr std::uint64_t kHdrPlatformMaxPixels = 200'000'000;

struct HdrImageInfo {
  std::string kind;  // "sdr", "scRGB", "ultrahdr", "radiance" or "exr"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float peak = 1.0f;  // brightest luminance, 1.0 = standard white
};

// A caller's own bound on a picture's size, tested on the size its header gives before any pixel
// is decoded: nothing when the size may be decoded, else the refusal text.
using HdrSizeCheck = std::optional<std::string> (*)(std::uint32_t width, std::uint32_t height);

// Decodes the local file, writes the PNG to `png_path` and, where the kind has one and a raw
// path is given, the half-float pixels to `raw_path`. Blocking. `size_check`, when given, holds
// HEIF, JPEG XR and DNG pictures beside kHdrPlatformMaxPixels; OpenEXR and Radiance pictures
// always pass the picture module's size check.
Result<HdrImageInfo> load_hdr_image(std::string_view path, std::string_view png_path,
                                    std::optional<std::string_view> raw_path,
                                    HdrSizeCheck size_check = nullptr);

// What load_hdr_image writes as its PNG, kept in memory: the facts and the 8-bit RGBA picture.
struct HdrRendition {
  HdrImageInfo info;
  picture::Picture picture;
};
Result<HdrRendition> render_hdr_image(std::string_view path,
                                      std::optional<std::string_view> raw_path,
                                      HdrSizeCheck size_check = nullptr);

// Whether a file of this extension (leading dots dropped, any ASCII case) is one of the HDR or
// layered still formats.
bool is_hdr_path_extension(std::string_view extension);

// The lower-cased text after the last '.' of the file name; empty when there is none (a name
// whose only '.' leads it included).
std::string hdr_extension_of(std::string_view path);

// The tone mapper and the luminance are the picture module's; named here for this module's callers.
using picture::luminance;
using picture::tone_map_rgba8;
using picture::ToneMapped;

// An OpenEXR or Radiance picture as the viewer and the editor show it: float RGB(A) tone-mapped
// to opaque 8-bit RGBA with the automatic exposure, its brightest luminance put in `peak`; a
// picture of another layout is only converted to 8-bit RGBA.
picture::Picture float_rendition(picture::Picture picture, float* peak = nullptr);

// IEEE half precision, rounded to nearest, ties to even; not-finite values become 0 and the rest
// are clamped to ±60000 first.
std::uint16_t to_half_clamped(float value);

// An 8-bit RGBA, non-interlaced PNG; the buffer must hold exactly width × height × 4 bytes.
Result<void> write_rgba8_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                             std::uint32_t height, std::string_view path);

// Headerless RGBA half floats, little-endian, alpha always 1.0.
Result<void> write_rgba_f16(std::span<const float> rgba, std::string_view path);

// The file names a preview folder holds.
inline constexpr std::string_view kPreviewPngName = "hdr.png";
inline constexpr std::string_view kPreviewRawName = "hdr.f16";
inline constexpr std::string_view kRawRefusedText = "OPEN_FORMAT_REFUSED";

// The bytes of a half-float file a preview wrote: `path` must resolve to a file named exactly
// kPreviewRawName directly inside a folder directly inside the resolved `root`, of exactly
// width × height × 8 bytes. Every refusal is kRawRefusedText with no detail.
Result<std::string> read_preview_raw(std::string_view root, std::string_view path,
                                     std::uint32_t width, std::uint32_t height);

// The first picture of a HEIF file: linear BT.709 RGBA floats (1.0 = 203 cd/m²) when its luma has
// more than 8 bits and its transfer is PQ or HLG, else 8-bit RGBA. Pictures over
// kHdrPlatformMaxPixels are refused before decoding.
struct HeifPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool high_range = false;
  std::vector<std::uint8_t> rgba8;
  std::vector<float> linear;
};
Result<HeifPixels> decode_heif(std::span<const std::uint8_t> bytes,
                               HdrSizeCheck size_check = nullptr);

// The first picture of a JPEG XR file: linear floats in its high-range pixel formats (float, half
// and fixed-point RGB), else 8-bit RGBA; and a DNG developed to 8-bit sRGB RGBA. Both refuse
// pictures over kHdrPlatformMaxPixels before decoding.
Result<HeifPixels> decode_jxr(std::span<const std::uint8_t> bytes);
Result<HeifPixels> decode_dng(std::span<const std::uint8_t> bytes,
                              HdrSizeCheck size_check = nullptr);

}  // namespace tw::imgedit
