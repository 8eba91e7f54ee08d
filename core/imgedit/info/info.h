#pragma once
// What the image editor asks of a picture before it edits it: its size, format and traits, and,
// for pictures the web view cannot draw itself, a PNG rendition to show instead; and the picture
// itself, decoded the right way up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/imgedit/psd/psd.h"
#include "core/picture/decode.h"
#include "core/picture/picture.h"

namespace tw::imgedit {

struct ImageTraits {
  bool exif = false;
  bool icc = false;
  bool animated = false;
  bool alpha = false;
};

struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format;  // "PNG", "JPEG", "TIFF", ...
  std::string hdr;     // "keep", "lose" or empty
  std::optional<std::string> preview;
  std::optional<std::string> tw;  // the re-editable objects of one of our own layered files
  ImageTraits has;
};

// A file larger than this is not read for editing or information.
inline constexpr std::uint64_t kMaxImageFileBytes = 1073741824;  // 1 GiB
// The longest side of a preview rendition.
inline constexpr std::uint32_t kPreviewEdge = 1600;
inline constexpr std::string_view kPreviewName = "edit-preview.png";

inline constexpr std::string_view kImageFileTooLargeText = "圖片檔案太大(上限 1 GiB)";
inline constexpr std::string_view kCannotRecognizeText = "無法辨識圖片格式:{}";
inline constexpr std::string_view kCannotDecodeText = "無法解碼圖片:{}";

// The upper-case format name of a recognised format ("PNG", "QOI", ...).
std::string_view format_name(picture::Format format);

// Whether the page's web view draws pictures of this format itself.
bool web_view_draws(picture::Format format);

// The traits read from the bytes of a picture (EXIF block, ICC profile, animation); `alpha` is
// left to the decoder.
ImageTraits read_traits(std::string_view bytes);

// The picture turned and mirrored as EXIF orientation 1..8 says; other values leave it as is.
picture::Picture apply_orientation(picture::Picture picture, int orientation);

// The file's bytes, read whole through the open gate (image and special image kinds).
Result<std::string> read_image_file(std::string_view path);

// A local layered document, read whole through the open gate (special image kind); one over
// kMaxPsdFileBytes is refused before any of it is read.
Result<PsdImage> load_psd_for_edit(std::string_view path);

// The picture of a local file as the editor edits it: a layered document's composite; an HDR or
// raw still (the extensions of is_hdr_path_extension) as the 8-bit RGBA rendition its preview
// shows, unless `force_plain` asks for the file's own samples (the float ones of OpenEXR and
// Radiance, for an export that keeps them); any other picture decoded in its own layout. Every
// picture but a layered one is turned by its EXIF orientation.
Result<picture::Picture> load_image_for_edit(std::string_view path, bool force_plain = false);

// The facts of a local picture; a preview PNG is written into `scratch` (a fresh private folder)
// when the web view cannot draw the format.
Result<ImageInfo> image_info(std::string_view path, std::string_view scratch);

}  // namespace tw::imgedit
