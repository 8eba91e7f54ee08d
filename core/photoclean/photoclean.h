#pragma once
// Photo clean: copies of photos without the information cameras, phones and editors store in the
// file (EXIF with position, time and device, XMP, IPTC, comments, edit times), for sharing. The
// cleaning works on the file's bytes: the compressed picture is copied unchanged, so it never
// costs quality, and what affects how the picture looks stays (colour profile, the JFIF and Adobe
// colour segments, the orientation). JPEG, PNG and WebP are handled. The source is never changed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "core/imgedit/exif/exif.h"

namespace tw::photoclean {

// The cleaned bytes, or none when the data is none of the three formats or is malformed. The
// format is chosen by the content, never by a name.
std::optional<std::string> clean_photo_metadata(std::string_view bytes);

// The 36-byte APP1 segment that carries the orientation alone (big-endian EXIF, one entry).
std::string orientation_exif_segment(std::uint16_t orientation);

// The Orientation tag of a photo's EXIF block (IFD0, tag 274), when there is one.
using imgedit::exif_orientation;

// A source larger than this is not processed.
inline constexpr std::uint64_t kMaxPhotoBytes = 268435456;  // 256 MiB

inline constexpr std::string_view kReadFailedText = "無法讀取:";
inline constexpr std::string_view kTooLargeText = "圖片太大,沒有處理";
inline constexpr std::string_view kUnsupportedText =
    "不支援這種格式或檔案已損壞(支援 JPEG、PNG、WebP)";
inline constexpr std::string_view kNoNameText = "沒有檔名";
inline constexpr std::string_view kWriteFailedText = "無法寫入:";

// Writes one cleaned copy of the local file `source` into the folder `dest`, under the source's
// name or the first free "stem (n).ext" (n = 2, 3, ...). The copy is created new (never written
// over an existing file) and is either complete or removed again. Answers its path, or the
// failure text for the user.
Result<std::string> photo_clean_file(std::string_view source, std::string_view dest,
                                     const CancelToken& cancel = {});

}  // namespace tw::photoclean
