#pragma once
// The capture date of a photo from its EXIF data (DateTimeOriginal, else DateTimeDigitized), as
// a calendar date and time without a zone. The byte readers are separate from the file access,
// so they can be fed any bytes.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/imgedit/exif/exif.h"

namespace tw::rename {

struct LocalDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const LocalDateTime&) const = default;
};

// The TIFF-structured EXIF block inside JPEG, PNG, WebP or TIFF bytes; none when there is none.
using imgedit::find_exif_block;

// "%Y:%m:%d %H:%M:%S", the whole text, a real calendar date; none otherwise.
std::optional<LocalDateTime> parse_exif_date(std::string_view text);

// The capture date held in image bytes; none when the data is missing, damaged or not a date.
std::optional<LocalDateTime> exif_date_from_bytes(std::string_view bytes);

// How much of a file is read: EXIF data beyond this point is not found.
inline constexpr std::size_t kExifReadLimit = 262144;

// The capture date of the image file at `path`: only names of the image kinds, only regular
// files, only the first kExifReadLimit bytes. None for anything that cannot be read.
std::optional<LocalDateTime> exif_date_taken(std::string_view path);

}  // namespace tw::rename
