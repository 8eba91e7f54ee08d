#pragma once
// Checksum files on the local disk: verifying every file a checksum file lists, writing a new
// checksum file for a selection, and the five digests of one file. Files are read in 1 MiB
// pieces through one buffer; nothing is memory-mapped. Cancelling is a callback the job raises;
// a cancelled routine fails with `cancelled_error()` or says so in its report.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "base/utf8.h"
#include "core/checksum/checksum_file.h"
#include "core/checksum/digest.h"

namespace tw::checksum {

inline constexpr std::size_t kReadPiece = 1 << 20;

inline constexpr std::string_view kNotChecksumFileText =
    "這不是校驗檔(支援 .sfv / .md5 / .sha1 / .sha256)";
inline constexpr std::string_view kNoEntriesText = "校驗檔裡沒有可以驗證的項目";
inline constexpr std::string_view kOutsideFolderText = "路徑超出校驗檔所在的資料夾";
inline constexpr std::string_view kNotAFileText = "這不是檔案";
inline constexpr std::string_view kNothingHashedText = "沒有任何檔案可以計算校驗碼";
inline constexpr std::string_view kLineBreakNameText = "檔名含有換行,無法寫進校驗檔";

// The progress record of a checksum routine.
struct HashProgress {
  std::uint64_t files_done = 0, files_total = 0, bytes_done = 0, bytes_total = 0;
  std::string current;
};
using ProgressSink = std::function<void(const HashProgress&)>;
using Clock = std::chrono::steady_clock;

// One file hashed with `algo` through `buffer`: after every piece the record's bytes advance,
// the record goes to `sink` when more than 60 ms passed since `last_report` (which then moves),
// and `cancel` is asked. The digest, `cancelled_error()`, or the I/O error.
Result<std::string> hash_file_with(std::string_view path, Algo algo, HashProgress& progress,
                                   const ProgressSink& sink, const CancelToken& cancel,
                                   Clock::time_point& last_report, std::span<char> buffer);

// The five digests of one file in one pass (the slower digests each on a thread of their own,
// fed the same pieces); progress at most every 80 ms with `current` the
// file's name and `bytes_total` its size.
Result<AllDigests> hash_file_all(std::string_view path, const ProgressSink& sink,
                                 const CancelToken& cancel);

struct VerifyItem {
  std::uint64_t index = 0;
  std::string name;
  std::string status;  // "ok", "mismatch", "missing", "error"
  std::string expected;
  std::optional<std::string> actual;
  std::uint64_t size = 0;
  std::string message;
};

// The counts of a verification. The entries themselves go to the item sink as they are settled
// and are not kept: a checksum file may list millions of files.
struct VerifyReport {
  Algo algo = Algo::Crc32;
  std::uint64_t ok = 0, mismatch = 0, missing = 0, error = 0, bad_lines = 0, bytes = 0;
  bool cancelled = false;
};

// As the page reads them; names that are not UTF-8 are shown with replacement characters.
inline auto record_fields(const VerifyItem*) {
  using R = VerifyItem;
  return record<R>("VerifyItem", field("index", &R::index),
                   computed<R>("name", [](const R& r) { return utf8_lossy(r.name); }),
                   field("status", &R::status), field("expected", &R::expected),
                   field("actual", &R::actual), field("size", &R::size),
                   field("message", &R::message));
}
inline auto record_fields(const VerifyReport*) {
  using R = VerifyReport;
  return record<R>("VerifyReport",
                   computed<R>("algo", [](const R& r) { return std::string(algo_name(r.algo)); }),
                   field("ok", &R::ok), field("mismatch", &R::mismatch),
                   field("missing", &R::missing), field("error", &R::error),
                   field("badLines", &R::bad_lines), field("cancelled", &R::cancelled),
                   field("bytes", &R::bytes));
}

using ItemSink = std::function<void(const VerifyItem&)>;

// Verifies every entry of the checksum file at `path` against the files in its folder. Entries
// are looked up one name at a time from that folder without following a link, so no name and no
// link on the way leads outside it. Entries settled without reading (outside the folder, not a
// file, missing) go to `on_item` first in file order, then each hashed entry as it is done; the
// report holds their counts. Besides the checksum file's text, memory stays a bit per entry.
Result<VerifyReport> verify_checksum_file(std::string_view path, const ProgressSink& sink,
                                          const CancelToken& cancel, const ItemSink& on_item);

// The regular files under the sources in the given order: folders walked depth first in ordinal
// name order, links never followed, what cannot be read left out; every path equal to
// `checksum_path` dropped.
std::vector<std::string> collect_checksum_inputs(const std::vector<std::string>& sources,
                                                 std::string_view checksum_path);

struct CreateReport {
  std::uint64_t files = 0, bytes = 0;
  std::vector<std::string> unreadable;
  bool cancelled = false;
};
inline auto record_fields(const CreateReport*) {
  using R = CreateReport;
  return record<R>("CreateReport", field("files", &R::files), field("bytes", &R::bytes),
                   computed<R>("unreadable",
                               [](const R& r) {
                                 std::vector<std::string> shown;
                                 shown.reserve(r.unreadable.size());
                                 for (const auto& text : r.unreadable)
                                   shown.push_back(utf8_lossy(text));
                                 return shown;
                               }),
                   field("cancelled", &R::cancelled));
}

// The name a file gets in a checksum file at `checksum_path`: its path below the checksum file's
// folder, else its bare name.
std::string checksum_entry_name(std::string_view file, std::string_view checksum_path);

// Hashes `files` and writes the checksum file as a new file at `checksum_path` (a temporary file
// beside it, renamed without replacing anything). Cancelled: the report says so and nothing is
// written. Fails with kNothingHashedText when no file was hashed, or the write's error.
Result<CreateReport> write_checksum_file(const std::vector<std::string>& files, Algo algo,
                                         std::string_view checksum_path, const ProgressSink& sink,
                                         const CancelToken& cancel);

}  // namespace tw::checksum
