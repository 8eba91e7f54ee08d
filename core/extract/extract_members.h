#pragma once
// The extraction engine: writes the selected members of an archive into a folder and never
// overwrites anything. Every member is written below an open descriptor of the destination, one
// name at a time without following links, so no member name and no link can lead a write out of
// it; only regular files and real folders are made. A file is written under a temporary name
// and takes its own name by a rename that replaces nothing (a name already taken gives the next
// free "name (n).ext"), so a failed or cancelled member never leaves a partial file.
//
// Against decompression bombs the bytes are counted while they are written: before anything is
// written the declared total must fit the destination volume's free space, and the writing
// stops at that free space (reported as the disk being full) and at the declared size of every
// member whose size is exact.

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/extract/source.h"

namespace tw::extract {

inline constexpr std::string_view kPasswordNeededText = "需要密碼:這個壓縮檔有密碼保護";
inline constexpr std::string_view kWrongPasswordText = "密碼錯誤:請重新輸入正確的密碼";
// Too little room for what the archive declares: the bytes needed and the bytes free.
inline constexpr std::string_view kNoRoomText = "目的地磁碟空間不足:需要 {} 位元組,只剩 {} 位元組";
// A member produced more data than it declared or than the caller's limit: the member's name.
// A volume that fills up fails with the system's disk-full error instead (os error 112).
inline constexpr std::string_view kTooMuchDataText =
    "解壓縮的資料超過壓縮檔宣告的大小,已停止(可能是惡意壓縮檔):{}";

struct ExtractProgress {
  std::string current;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

struct ExtractHooks {
  // Called at most about every 80 ms, and once at the end.
  std::function<void(const ExtractProgress&)> progress;
  // Once raised, no further member is begun and the one being written is dropped.
  CancelToken cancel;
};

struct ExtractLimits {
  // At most this many bytes are written in all; the free space of the destination volume when
  // it is smaller.
  std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
};

struct ExtractReport {
  // The top-level files in archive order as written, then the selection's top-level folders
  // that exist at the destination.
  std::vector<std::string> produced;
  // Selected members never written: unsafe names, links and other special members.
  std::uint64_t unsafe = 0;
};

// Writes the members of `source` that `selection` picks into the folder `dest` (made with its
// missing parents). A cancelled run answers what it wrote so far.
Result<ExtractReport> archive_extract_members(MemberSource& source,
                                              std::span<const std::string> selection,
                                              std::string_view dest, const ExtractHooks& hooks,
                                              const ExtractLimits& limits = {});

// The next free "stem (n).ext" for a taken `name` (n from 2; a double extension such as
// ".tar.gz" kept whole), asked of `taken`; none when all up to 99999 are taken.
std::optional<std::string> numbered_name(std::string_view name,
                                         const std::function<bool(std::string_view)>& taken);

// The message for members left out because their names or kinds were unsafe.
std::string unsafe_members_text(std::uint64_t count);

}  // namespace tw::extract
