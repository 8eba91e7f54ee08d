#pragma once
// New zip archives from local files and folders.
//
// The zip library writes the format (Deflate, Zip64, WinZip AES) into a file this program made
// and holds: a new file beside the destination under a temporary name, which takes the
// destination's name at the end by a rename that replaces nothing. The library neither names
// nor renames a file itself; it reads every member's data through our sources, so the job's
// progress counts every byte and a read error keeps its own text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/archive/sources.h"

namespace tw::archive {

// Folders are stored with the time 1980-01-01 00:00:00 (never their own), files compressed with
// Deflate level 6 and their local last-write time. Every member carries the item's Unix type and
// permission bits with the Unix host byte (folders also the MS-DOS folder attribute). The Zip64
// form is chosen for files of this many bytes and more.
inline constexpr std::uint64_t kZip64From = 4294967295ull;
inline constexpr std::string_view kLargeFileText = "Large file option has not been set";

// The DOS date and time words of `unix_seconds` in the computer's local time; 1980-01-01
// 00:00:00 for a time outside 1980-2107 or one that cannot be converted.
struct DosTime {
  std::uint16_t date = 0x21;  // 1980-01-01
  std::uint16_t time = 0;
};
DosTime dos_time_of(std::optional<std::int64_t> unix_seconds);

// Writes a new zip archive at `dest` from the local `sources`. With a non-empty `password`
// every file member is encrypted with AES-256 (folders are not). An existing destination is
// refused ("已有同名檔案，沒有覆蓋:{}") and never replaced; every failure and a cancel (asked
// before each member) leaves no file behind. The progress hook hears of the reads and once
// more at the end of a successful write.
Result<void> create_zip_archive(std::span<const std::string> sources, std::string_view dest,
                                const std::optional<std::string>& password,
                                const WriteHooks& hooks);

}  // namespace tw::archive
