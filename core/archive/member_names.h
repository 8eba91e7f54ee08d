#pragma once
// Zip member names and times as the listings use them: the raw names of a directory decoded
// under the archive's remembered encoding, and a member's DOS date and time as milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/archive/zip_dir.h"

namespace tw::archive {

// Checks an encoding label as the user gives it; the refusal is "不支援的檔名編碼:{}".
Result<void> check_name_encoding(std::string_view label);

// The decoded names of every member of `dir`, in directory order, under the label (absent for
// detection): the legacy encoding is guessed once for the whole directory. A label the decoder
// refuses fails with its text.
Result<std::vector<std::string>> decode_directory_names(const ZipDirectory& dir,
                                                        const std::optional<std::string>& label);

// The member's DOS date and time as milliseconds since 1970 (read as local time), or none.
std::optional<std::int64_t> zip_member_time(const ZipMember& member);

}  // namespace tw::archive
