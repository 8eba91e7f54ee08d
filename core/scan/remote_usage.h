#pragma once
// The usage of a folder on a server: the entries of the folder, each with the sizes of everything
// below it, walked level by level through the backend's listings (fs::walk). Links are items of
// their own size and never entered. Bounded: the walk stops after 100,000 entries, and what it
// left unread marks its items as partial.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "core/fs/backend.h"
#include "core/scan/usage_scan.h"

namespace tw::scan {

inline constexpr std::uint64_t kRemoteUsageEntries = 100'000;
inline constexpr std::string_view kRemoteUsageLimitText = "已達 SFTP 用量掃描上限";
inline constexpr std::string_view kSelectedGoneText = "選取項目已不存在或無法讀取";
inline constexpr std::string_view kNoSizeOrTypeText = "伺服器未回報檔案大小或類型";

// `folder` is the backend's own path of the folder, `location` its text for the error records;
// a non-empty `selected` limits the folder's own entries to those names. Never fails.
UsageReport usage_scan_remote(fs::FileBackend& backend, std::string_view folder,
                              std::string_view location,
                              const std::optional<std::vector<std::string>>& selected,
                              const CancelToken& cancel,
                              std::uint64_t max_entries = kRemoteUsageEntries);

}  // namespace tw::scan
