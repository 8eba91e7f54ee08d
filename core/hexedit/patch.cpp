/*
 * Reads bounded windows of a file and rewrites bytes of it in place. `patch_file` does whatever
 * can refuse the request first: it locks, compares the file with what the page saw, checks the
 * patches, and makes the undo copy and the rollback copy. Only then does it write, cut and sync. A
 * failure from that point on goes through `roll_back`, which relies on the same ranges in the same
 * order as they were saved.
 */
#include "core/hexedit/patch.h"

#include <algorithm>

#include "base/io_kind.h"
#include "core/output/placement.h"
#include "core/undo/rewrite_backup.h"
#include "platform/file_length.h"
#include "platform/fs.h"
#include "platform/open_file.h"

namespace tw::hexedit {

namespace {

constexpr std::size_t kCopyBuffer = 1 << 20;

// Fractions of a millisecond are cut off: 1 s and 999'999'999 ns give 1999. Times before 1970 give
// 0, the value that also switches the comparison off in a request.
std::int64_t millis_of(const platform::Timestamp& t) {
  if (t.sec < 0) return 0;
  return t.sec * 1000 + static_cast<std::int64_t>(t.nsec / 1'000'000);
}

FileState state_of(const platform::FileStat& st) {
  return {st.size, millis_of(st.mtime), output::version_fingerprint(journal::version_of_stat(st))};
}

// Copies `len` bytes at `from_at` in `from` to `to_at` in `to`; a short source is an error.
Result<void> copy_range(const platform::File& from, std::uint64_t from_at, platform::File& to,
                        std::uint64_t to_at, std::uint64_t len, std::vector<char>& buf) {
  // One seek is enough, because the writes follow each other; the source is read by position.
  TW_TRY(to.seek(to_at));
  while (len > 0) {
    // `buf` must not be empty: a `want` of 0 would read nothing and be taken for a short source.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len, buf.size()));
    const std::size_t n = TW_TRY(from.read_at(from_at, {buf.data(), want}));
    if (n == 0) return fail(platform::os_error(EIO));
    TW_TRY(to.write_all({buf.data(), n}));
    from_at += n;
    len -= n;
  }
  return {};
}

// Puts the old length and the kept bytes back.
Result<void> roll_back(platform::File& file, std::uint64_t old_size,
                       const std::vector<Range>& ranges, const platform::File* kept,
                       std::vector<char>& buf) {
  // The length goes first: it drops appended bytes, or regrows a cut file, before the kept bytes
  // return to their places. With 10 old bytes and "abcd" written at 8, the length falls from 12 to
  // 10 and then [8, 10) is copied back.
  TW_TRY(platform::set_file_length(file, old_size));
  // The kept ranges lie packed one after another: [1, 4) and [5, 6) are found at 0 and 3.
  std::uint64_t at = 0;
  if (kept)
    for (const auto& r : ranges) {
      TW_TRY(copy_range(*kept, at, file, r.start, r.end - r.start, buf));
      at += r.end - r.start;
    }
  return file.sync();
}

}  // namespace

Result<std::string> read_file_range(std::string_view path, std::uint64_t offset,
                                    std::uint64_t len) {
  auto file = TW_TRY(platform::File::open_read(path));
  std::string out(static_cast<std::size_t>(std::min(len, kReadLimit)), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    // Stops before `offset + got` can wrap to the start of the file. With offset UINT64_MAX the
    // first read still runs, but no second one after a byte was got.
    if (offset > UINT64_MAX - got) break;
    const std::size_t n = TW_TRY(file.read_at(offset + got, {out.data() + got, out.size() - got}));
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

Result<FileState> file_state_of(std::string_view path) {
  return state_of(TW_TRY(platform::stat_path(path, true)));
}

std::vector<Range> preserved_ranges(std::uint64_t old_size, const std::vector<Patch>& patches,
                                    std::optional<std::uint64_t> truncate_to) {
  std::vector<undo::BytePatch> views;
  views.reserve(patches.size());
  for (const auto& p : patches) views.push_back({p.offset, p.bytes});
  return undo::ranges_to_save(old_size, views, truncate_to);
}

std::string combine_write_error(const Error& write, const Result<void>& rollback) {
  if (rollback) return std::string(kRolledBackText) + write.message;
  return std::string(kNotRestoredText) + write.message + " / " + rollback.error().message;
}

Result<PatchOutcome> patch_file(std::string_view path, PatchRequest request) {
  const auto changed = [] { return fail(std::string(kChangedText)); };
  auto opened = platform::open_write_locked(path);
  if (!opened) {
    // A vanished file counts as changed only when a time was expected; with a version alone, or a
    // forced write, the not-found error is passed on.
    if (request.expect_mtime != 0 && opened.error().is(io_kind::kNotFound)) return changed();
    return fail(opened.error());
  }
  platform::File file = std::move(*opened);
  const platform::FileStat before = TW_TRY(file.stat());
  const std::uint64_t old_size = before.size;
  // A nonzero expectation cannot match a file dated before 1970, since such a file is reported to
  // the page with time 0.
  if (request.expect_mtime != 0 &&
      (before.mtime.sec < 0 || millis_of(before.mtime) != request.expect_mtime))
    return changed();
  if (request.expect_version &&
      output::version_fingerprint(journal::version_of_stat(before)) != *request.expect_version)
    return changed();

  // `preserved_ranges` needs offset order. The sort is stable so that of two patches at one offset
  // the one given later is written last and wins.
  std::stable_sort(request.patches.begin(), request.patches.end(),
                   [](const Patch& a, const Patch& b) { return a.offset < b.offset; });
  // At offset UINT64_MAX - 1 there is room for 1 byte, so 3 bytes are refused. This runs over the
  // whole list before anything is copied or written.
  for (const auto& p : request.patches)
    if (p.bytes.size() > UINT64_MAX - p.offset) return fail(std::string(kOverflowText));

  std::optional<journal::Kept> undo;
  if (request.backup_folder) {
    std::vector<undo::BytePatch> views;
    for (const auto& p : request.patches) views.push_back({p.offset, p.bytes});
    undo =
        TW_TRY(undo::backup_ranges(*request.backup_folder, file, path, views, request.truncate_to));
  }
  // From here a failure drops the undo copy: it describes a write that did not happen.
  const auto discard_undo = [&] {
    if (undo) (void)platform::remove_file(undo->backup);
  };

  const auto ranges = preserved_ranges(old_size, request.patches, request.truncate_to);
  std::vector<char> buf(kCopyBuffer);
  std::optional<platform::File> kept;
  // A pure append overwrites no old byte, so nothing is kept and a rollback only resets the
  // length.
  if (!ranges.empty()) {
    auto made = platform::open_anonymous_beside(path);
    if (!made) {
      discard_undo();
      return fail(made.error());
    }
    kept = std::move(*made);
    std::uint64_t at = 0;
    for (const auto& r : ranges) {
      if (auto copied = copy_range(file, r.start, *kept, at, r.end - r.start, buf); !copied) {
        discard_undo();
        return fail(copied.error());
      }
      at += r.end - r.start;
    }
  }

  // A lambda, so that a failing TW_TRY returns to the rollback below; directly in `patch_file` it
  // would leave the file half written.
  const auto write = [&]() -> Result<platform::FileStat> {
    for (const auto& p : request.patches) {
      if (p.bytes.empty()) continue;
      TW_TRY(file.seek(p.offset));
      TW_TRY(file.write_all(p.bytes));
    }
    // The cut follows the patches, so bytes patched in beyond it are removed again. A value above
    // the current length extends the file.
    if (request.truncate_to) TW_TRY(platform::set_file_length(file, *request.truncate_to));
    // Part of the guarded write: an error that shows up only on syncing is rolled back as well.
    TW_TRY(file.sync());
    return file.stat();
  };
  auto written = write();
  if (!written) {
    const auto restored = roll_back(file, old_size, ranges, kept ? &*kept : nullptr, buf);
    discard_undo();
    // Copying the error keeps its kind and system code; only the message is replaced.
    Error e = written.error();
    e.message = combine_write_error(written.error(), restored);
    return fail(std::move(e));
  }
  kept.reset();
  (void)file.close();
  PatchOutcome out;
  // The write has already succeeded, so a failing stat here is no error: the outcome then carries
  // the size alone, without a time or version, and the undo copy has no `after` stamp.
  auto after = platform::stat_path(path, true);
  out.state.size = written->size;
  if (after) {
    out.state = state_of(*after);
    out.state.size = written->size;
  } else {
    out.state.version.reset();
  }
  if (undo) {
    if (after) undo->after = journal::version_of_stat(*after);
    out.undo = std::move(undo);
  }
  return out;
}

}  // namespace tw::hexedit
