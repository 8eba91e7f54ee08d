#pragma once
// One archive member as a real local file, for viewers, the editor and outside programs: the
// member is extracted into a new folder of the process's private temporary folder.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/extract/source.h"
#include "core/fs/place.h"
#include "core/tmpdir/tmpdir.h"

namespace tw::extract {

inline constexpr std::string_view kNotArchivePathText = "不是壓縮檔內的路徑";
inline constexpr std::string_view kIsFolderText = "這是資料夾,不是檔案";
inline constexpr std::string_view kNoSuchMemberText = "壓縮檔內找不到這個檔案";
inline constexpr std::string_view kExtractFailedText = "解壓縮失敗";
inline constexpr std::string_view kTooLargeToOpenText =
    "「{}」有 {} MB,超過 {} 的上限,無法直接開啟;請先解壓縮";
inline constexpr std::uint64_t kOpenMemberLimit = 64ull * 1024 * 1024;

// Extracts the member `member` (a file or a folder) of `archive` into a new folder of `temp`
// and answers its local path. No more than `max_bytes` are written.
Result<std::string> extract_member_to_temp(tmpdir::TempDirState& temp, const SourceOpener& open,
                                           std::string_view archive, std::string_view member,
                                           std::uint64_t max_bytes = UINT64_MAX);

// The guarded form for viewers and editors: `virtual_path` must point into an archive
// ("/d/a.zip>/x/y.txt"), the member must be a file of at most `limit` bytes, and the copy handed
// out is read-only.
Result<std::string> open_archive_member(tmpdir::TempDirState& temp, const SourceOpener& open,
                                        const fs::Place& virtual_path,
                                        std::uint64_t limit = kOpenMemberLimit);

// The limit as the size text shows it: "64 MB" for whole MiB, else the bytes and " 位元組".
std::string limit_text(std::uint64_t limit);

}  // namespace tw::extract
