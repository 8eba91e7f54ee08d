#pragma once
// The archive test: every member of an archive read to its end and thrown away, so that the
// format's own checks (CRC-32, the gzip trailer, the decryption of encrypted members) run over all
// of its data, with a report of which members are sound. Nothing is written to the archive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/archive/reader.h"
#include "core/archive/sources.h"

namespace tw::archive {

inline constexpr std::string_view kArchiveMissingText = "找不到壓縮檔:{}";
// The reading broke off at a member: the members after it were not tested.
inline constexpr std::string_view kStoppedHereText = "讀取在這裡中止,之後的項目沒有測試";
inline constexpr std::string_view kStoppedHereWithText = "讀取在這裡中止,之後的項目沒有測試:{}";
inline constexpr std::string_view kTrailerCheckText = "壓縮資料的結尾檢查失敗:{}";

struct ArchiveTestBad {
  std::string name;  // '/'-separated
  std::string error;
};

struct ArchiveTestReport {
  std::string archive;      // the path as given
  std::uint64_t ok = 0;     // members read to the end without error
  std::uint64_t files = 0;  // file members the test reached (folders not counted)
  std::uint64_t bytes = 0;  // decompressed bytes read, also of members that failed later
  std::vector<ArchiveTestBad> bad;
  std::optional<std::string> fatal;  // why the test stopped early
  bool cancelled = false;
};

// Tests the local archive file `path` with `options` (its remembered password and name encoding).
// Progress goes to `hooks.progress` at most every 100 ms and once at the end; `hooks.cancel` is
// looked at before every member and after every 256 KiB read. Fails only when `path` is not an
// existing file ("找不到壓縮檔:{}") or a zip file cannot be opened; everything else, a wrong
// password included, ends in a report.
Result<ArchiveTestReport> archive_extract_test(std::string_view path, const ArchiveOptions& options,
                                               const WriteHooks& hooks);
// The same for the archive file `source` of any backend (a server's included), read through it;
// `source.text` names it in the report. Fails only when a zip file cannot be opened.
Result<ArchiveTestReport> archive_extract_test(const fs::ArchiveSource& source,
                                               const ArchiveOptions& options,
                                               const WriteHooks& hooks);

}  // namespace tw::archive
