#pragma once
// The audio and video parts of a presentation, copied one at a time out of the package into the
// viewer's private media folder so the page can play them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace tw::office {

// A part's media extension, lower-cased ("mp4", "mp3", ...); none for any other part.
std::optional<std::string> media_extension(std::string_view part);

// The cached copy's name: 16 hexadecimal digits of SipHash-1-3 (both keys 0) over the package's
// path, the part name and a 0xFF byte, the package's modification time in nanoseconds (128-bit,
// little-endian) and its size (64-bit, little-endian); then "." and the media extension.
std::string slide_media_name(std::string_view path, std::string_view part,
                             platform::Timestamp modified, std::uint64_t size,
                             std::string_view extension);

// Copies the media part `part` of the presentation at `path` into the private folder `folder`
// (made when missing) and answers the copy's path; an unchanged package hits its earlier copy.
// Each request copies into a temporary file of its own and renames it into place, so parallel
// requests never serve a half-written file; a link planted at the copy's name is never followed
// or served. Errors are "OPEN_FORMAT_REFUSED", "OFFICE_PREVIEW_LIMIT", the open gate's texts and
// the system's.
Result<std::string> slide_media_file(std::string_view path, std::string_view part,
                                     std::string_view folder);

// Deletes the files of `folder` last changed more than 24 hours before `now`; errors ignored.
void prune_slide_media(std::string_view folder, platform::Timestamp now);

}  // namespace tw::office
