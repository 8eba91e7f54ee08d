#pragma once
// One archive member as a real local file, for viewers, the editor and outside programs: the
// member becomes a private local copy through the local copy service, read through the seam's
// archive backend.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/fs/backend.h"
#include "core/fs/place.h"
#include "core/local_copy/local_copy.h"

namespace tw::extract {

inline constexpr std::string_view kNotArchivePathText = "不是壓縮檔內的路徑";
inline constexpr std::string_view kIsFolderText = "這是資料夾,不是檔案";
inline constexpr std::string_view kNoSuchMemberText = "壓縮檔內找不到這個檔案";
inline constexpr std::string_view kTooLargeToOpenText =
    "「{}」有 {} MB,超過 {} 的上限,無法直接開啟;請先解壓縮";
inline constexpr std::uint64_t kOpenMemberLimit = 64ull * 1024 * 1024;

// One archive member as a private local copy (core/local_copy), for an outside program
// (`temp_extract`): `virtual_path` must point into an archive ("/d/a.zip>/x/y.txt"), and the copy
// is writable and not bounded.
Result<fs::LocalCopyPtr> member_to_temp(const fs::Place& virtual_path, fs::OpContext& ctx,
                                        const fs::LocalCopyOptions& options = {});

// The guarded form for viewers and editors: the member must be a file of at most `limit` bytes,
// and the copy handed out is read-only.
Result<fs::LocalCopyPtr> open_archive_member(const fs::Place& virtual_path, fs::OpContext& ctx,
                                             std::uint64_t limit = kOpenMemberLimit,
                                             const fs::LocalCopyOptions& options = {});

// The refusal of a member larger than `limit`: its name, its size in MiB with one decimal, and
// the limit.
std::string too_large_text(std::string_view name, std::uint64_t size, std::uint64_t limit);

// The limit as the size text shows it: "64 MB" for whole MiB, else the bytes and " 位元組".
std::string limit_text(std::uint64_t limit);

}  // namespace tw::extract
