/*
 * Reads two files in step, collects where their bytes differ and gives a verdict only if the files
 * held still. compare_files_binary stamps both paths, opens them, compares chunk by chunk, passes
 * differing runs to add_diff_range and then stamps the paths again. The first stamps must precede
 * the reads, because the closing check measures against them. Errors and cancels return early with
 * the counts gathered so far, and identical stays false there.
 */
#include "core/compare/binary.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/fs.h"
#include "platform/open_file.h"

namespace tw::compare {

namespace {

// The growth test spells this text out, so the two must change together.
constexpr std::string_view kChangedText = "檔案在比較期間被修改或無法再讀取";
constexpr std::string_view kShortReadText = "實際讀到的大小與檔案大小不符(檔案可能在比較期間改變)";

std::string with_error(std::string_view prefix, const Error& e) {
  return std::string(prefix) + e.message;
}

// Fills `buf` until it is full or the file ends; a broken pipe counts as the end.
Result<std::size_t> fill(platform::File& file, char* buf, std::size_t cap) {
  std::size_t got = 0;
  // One read may deliver less than asked, so this goes on to the full cap: the compare takes
  // unequal counts from its two calls to mean that the shorter file has ended.
  while (got < cap) {
    auto n = file.read(std::span<char>(buf + got, cap - got));
    if (!n) {
      if (n.error().os_code == platform::kForeignErrnoBase + EPIPE) break;
      return std::unexpected(n.error());
    }
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

}  // namespace

std::int64_t millis_since_epoch(std::int64_t sec, std::uint32_t nsec) {
  // Negative times count back from the epoch and are cut toward it, as the 100-ns count is.
  if (sec >= 0) return sec * 1000 + nsec / 1'000'000;
  // nsec counts forward from sec, so it shortens the way back to the epoch: -1 s with 500,000,000
  // ns gives 10,000,000 - 5,000,000 ticks, which is -500 ms.
  const std::int64_t ticks_back = -sec * 10'000'000 - nsec / 100;
  return -((ticks_back / 10'000'000) * 1000 + (ticks_back % 10'000'000) / 10'000);
}

Result<FileStamp> file_stamp(std::string_view path) {
  const auto st = TW_TRY(platform::stat_path(path, true));
  FileStamp stamp{st.size, std::nullopt};
  if (st.mtime.sec >= 0) stamp.modified = millis_since_epoch(st.mtime.sec, st.mtime.nsec);
  return stamp;
}

// Expects ascending starts and a len above zero: only the last range is tried for a join, and a
// zero len would set first_diff although no byte differs.
void add_diff_range(BinaryCompareResult& r, std::uint64_t start, std::uint64_t len) {
  r.differing_bytes += len;
  if (!r.first_diff) r.first_diff = start;
  if (!r.ranges.empty() && r.ranges.back().start + r.ranges.back().len == start) {
    r.ranges.back().len += len;
  } else if (r.ranges.size() >= kMaxDiffRanges) {
    r.ranges_truncated = true;
  } else {
    r.ranges.push_back({start, len});
  }
}

BinaryCompareResult compare_files_binary(std::string_view left, std::string_view right,
                                         const CancelToken& cancel) {
  BinaryCompareResult r;
  const auto left_stamp = file_stamp(left);
  if (!left_stamp) {
    r.incomplete = with_error("左邊無法讀取:", left_stamp.error());
    return r;
  }
  const auto right_stamp = file_stamp(right);
  if (!right_stamp) {
    r.incomplete = with_error("右邊無法讀取:", right_stamp.error());
    return r;
  }
  r.left_size = left_stamp->size;
  r.right_size = right_stamp->size;

  // A named pipe or device under either name must not block the open.
  auto lf = platform::open_read_no_wait(left);
  auto rf = platform::open_read_no_wait(right);
  if (!lf) {
    r.incomplete = with_error("左邊無法開啟:", lf.error());
    return r;
  }
  if (!rf) {
    r.incomplete = with_error("右邊無法開啟:", rf.error());
    return r;
  }
  // A device or a pipe has no end to compare to: reading one would never finish.
  if (!lf->stat.is_regular()) {
    r.incomplete = std::string(kLeftNotRegularText);
    return r;
  }
  if (!rf->stat.is_regular()) {
    r.incomplete = std::string(kRightNotRegularText);
    return r;
  }

  const auto lbuf = std::make_unique<char[]>(kCompareChunk);
  const auto rbuf = std::make_unique<char[]>(kCompareChunk);
  if (cancel.cancelled()) {
    r.cancelled = true;
    return r;
  }
  // At the top of the loop both files have delivered o bytes, so index j in either buffer stands
  // for file offset o + j.
  std::uint64_t o = 0, left_read = 0, right_read = 0;
  for (;;) {
    const auto a = fill(lf->file, lbuf.get(), kCompareChunk);
    if (!a) {
      r.incomplete = with_error("左邊讀取失敗:", a.error());
      return r;
    }
    const auto b = fill(rf->file, rbuf.get(), kCompareChunk);
    if (!b) {
      r.incomplete = with_error("右邊讀取失敗:", b.error());
      return r;
    }
    const std::size_t common = std::min(*a, *b);
    for (std::size_t j = 0; j < common;) {
      if (lbuf[j] == rbuf[j]) {
        // Equal stretches are skipped a word at a time by the library compare.
        std::size_t step = std::min<std::size_t>(4096, common - j);
        // A mismatch here proves that a difference lies within step, so the byte scan that follows
        // stops before common without a bound of its own.
        if (std::memcmp(lbuf.get() + j, rbuf.get() + j, step) == 0) {
          j += step;
          continue;
        }
        while (lbuf[j] == rbuf[j]) ++j;
      }
      std::size_t i = j;
      while (i < common && lbuf[i] != rbuf[i]) ++i;
      // A run cut off by the chunk's end is whole again after the next round, whose first range
      // starts where this one stopped.
      add_diff_range(r, o + j, i - j);
      j = i;
    }
    left_read += *a;
    right_read += *b;
    // The shorter file has ended, and what the longer one has left counts as differing. For
    // "abcXY" and "abd" the loop above records {2, 1}, and the tail {3, 2} joins it to make {2,
    // 3}.
    if (*a != *b) {
      const bool left_longer = *a > *b;
      add_diff_range(r, o + common, std::max(*a, *b) - common);
      if (cancel.cancelled()) {
        r.cancelled = true;
        return r;
      }
      o += std::max(*a, *b);
      auto& longer = left_longer ? lf->file : rf->file;
      char* buf = left_longer ? lbuf.get() : rbuf.get();
      // From here only the length of the tail matters, not its bytes. The reference keeps the
      // longer side's own count going for the size check at the end.
      auto& total = left_longer ? left_read : right_read;
      for (;;) {
        const auto k = fill(longer, buf, kCompareChunk);
        if (!k) {
          r.incomplete = with_error("讀取失敗:", k.error());
          return r;
        }
        if (*k == 0) break;
        add_diff_range(r, o, *k);
        total += *k;
        if (cancel.cancelled()) {
          r.cancelled = true;
          return r;
        }
        o += *k;
      }
      break;
    }
    if (*a == 0) break;
    o += *a;
    if (cancel.cancelled()) {
      r.cancelled = true;
      return r;
    }
  }

  const auto left_after = file_stamp(left);
  const auto right_after = file_stamp(right);
  // Tested before the byte counts, so a file that grew is reported as changed even when its count
  // is off too.
  if (!left_after || !right_after || *left_after != *left_stamp || *right_after != *right_stamp) {
    r.incomplete = std::string(kChangedText);
  } else if (left_read != r.left_size || right_read != r.right_size) {
    r.incomplete = std::string(kShortReadText);
  } else {
    r.identical = r.differing_bytes == 0 && r.left_size == r.right_size;
  }
  return r;
}

}  // namespace tw::compare
