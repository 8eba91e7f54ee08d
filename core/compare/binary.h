#pragma once
// Byte-by-byte compare of two local files for the editor's byte comparison and the duplicate
// finder: whether they are identical, how many bytes differ, where the first difference lies and
// the differing ranges. Files that change while they are read are caught: a compare whose files
// were modified, could not be read to the end or ended at another size than they had at the
// start is reported as incomplete with a reason, never as identical or different.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record.h"

namespace tw::compare {

// What a path's metadata says (links followed).
struct FileStamp {
  std::uint64_t size = 0;
  // Milliseconds since 1970-01-01 UTC of the last write; none before 1970.
  std::optional<std::int64_t> modified;
  bool operator==(const FileStamp&) const = default;
};

Result<FileStamp> file_stamp(std::string_view path);

struct DiffRange {
  std::uint64_t start = 0;
  std::uint64_t len = 0;
  bool operator==(const DiffRange&) const = default;
};

inline auto record_fields(const DiffRange*) {
  return record<DiffRange>("DiffRange", field("start", &DiffRange::start),
                           field("len", &DiffRange::len));
}

inline constexpr std::size_t kMaxDiffRanges = 5000;
inline constexpr std::size_t kCompareChunk = 1 << 20;

struct BinaryCompareResult {
  std::uint64_t left_size = 0;
  std::uint64_t right_size = 0;
  bool identical = false;
  std::optional<std::uint64_t> first_diff;
  std::vector<DiffRange> ranges;
  bool ranges_truncated = false;
  // Every differing byte, also past the list's limit.
  std::uint64_t differing_bytes = 0;
  bool cancelled = false;
  std::optional<std::string> incomplete;
};

inline auto record_fields(const BinaryCompareResult*) {
  using R = BinaryCompareResult;
  return record<R>("BinaryCompareResult", field("leftSize", &R::left_size),
                   field("rightSize", &R::right_size), field("identical", &R::identical),
                   field("firstDiff", &R::first_diff), field("ranges", &R::ranges),
                   field("rangesTruncated", &R::ranges_truncated),
                   field("differingBytes", &R::differing_bytes), field("cancelled", &R::cancelled),
                   field("incomplete", &R::incomplete));
}

// Records `len` differing bytes at `start`: a range that continues the last one extends it.
void add_diff_range(BinaryCompareResult& result, std::uint64_t start, std::uint64_t len);

inline constexpr std::string_view kLeftNotRegularText = "左邊不是一般檔案";
inline constexpr std::string_view kRightNotRegularText = "右邊不是一般檔案";

// Never fails: every problem becomes `incomplete`, a raised `cancel` (looked at before the first
// read and after every chunk) becomes `cancelled`. Only regular files are read: a device, a pipe
// or a folder on either side is incomplete at once.
BinaryCompareResult compare_files_binary(std::string_view left, std::string_view right,
                                         const CancelToken& cancel);

// Milliseconds since 1970 of a time in seconds and nanoseconds, truncated toward zero.
std::int64_t millis_since_epoch(std::int64_t sec, std::uint32_t nsec);

}  // namespace tw::compare
