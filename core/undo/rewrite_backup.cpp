/*
 * Saves what a rewrite is about to destroy and later puts it back under a digest check. Both
 * backup functions hash the old content and return a `Kept`; its `ranges` flag later selects the
 * matching restore. `restore_kept_file` refuses when the file no longer carries the stamp in
 * `after`, copies the current content aside, restores, and hashes the result against `before`.
 * Callers must therefore take the backup before they write and fill `after` once they have
 * finished. The low-level helpers pass errors up unchanged, and the restores turn them into text
 * for the user.
 */
#include "core/undo/rewrite_backup.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/io_kind.h"
#include "base/path_names.h"
#include "base/paths.h"
#include "core/undo/file_copies.h"
#include "core/undo/texts.h"
#include "platform/buffered_writer.h"
#include "platform/file_length.h"

namespace tw::undo {

using journal::Kept;

namespace {

constexpr std::size_t kBufferSize = 8 * 1024;

template <class... Args>
std::string text(std::string_view pattern, const Args&... args) {
  return fmt::format(fmt::runtime(pattern), args...);
}

// Shifting fixes the byte order whatever the machine uses: 300 is written as 2c 01 and then six
// zero bytes.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

// Reads until `buf` is full or the file ends; answers the bytes read.
Result<std::size_t> read_full(platform::File& file, std::span<char> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    // A read may give fewer bytes than asked for, so the loop goes on from `got` until a read of 0
    // marks the end.
    const std::size_t n = TW_TRY(file.read(buf.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

// One little-endian u64, or none when fewer than 8 bytes are left.
Result<std::optional<std::uint64_t>> read_u64(platform::File& file) {
  std::array<char, 8> b{};
  if (TW_TRY(read_full(file, b)) < b.size()) return std::optional<std::uint64_t>();
  std::uint64_t v = 0;
  // The last byte is the highest, so it goes in first and is shifted up by those that follow.
  for (int i = 7; i >= 0; --i) v = (v << 8) | std::uint8_t(b[std::size_t(i)]);
  return std::optional<std::uint64_t>(v);
}

std::string hex_of(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// SHA-256 of what `file` holds from its current position to its end.
Result<std::string> sha256_to_end(platform::File& file) {
  // The smart pointer frees the context on the early returns too, such as a failed read in the
  // loop.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
    return fail("SHA-256 is not available");
  std::vector<char> buf(kBufferSize);
  for (;;) {
    const std::size_t n = TW_TRY(file.read(buf));
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), n);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  // The array has room for the largest digest OpenSSL makes; `size` receives the length used, 32
  // bytes for SHA-256, so that only those become hex digits.
  unsigned size = 0;
  EVP_DigestFinal_ex(md.get(), digest.data(), &size);
  return hex_of({digest.data(), size});
}

// Writes the content of `from` over the existing file `to`, which keeps its identity.
Result<void> copy_over(std::string_view from, std::string_view to) {
  auto in = TW_TRY(platform::File::open_read(from));
  auto out = TW_TRY(platform::File::open_write(to));
  // Emptying the file first keeps the tail of a longer old content from surviving behind a shorter
  // new one.
  TW_TRY(platform::set_file_length(out, 0));
  TW_TRY(copy_content(in, out));
  return out.sync();
}

// Expects ranges that lie inside `length`, as `ranges_to_save` makes them. It moves the position
// of `file`, so callers can't count on where it stands afterwards.
Result<void> write_ranges(platform::File& file, platform::File& backup, std::uint64_t length,
                          const std::vector<ByteRange>& ranges) {
  platform::BufferedWriter out(backup, kBufferSize);
  std::string head;
  put_u64(head, length);
  // The length is written even when there are no ranges: a patch that only appends loses no bytes,
  // and its undo needs just this number to cut the file back.
  TW_TRY(out.write(head));
  std::vector<char> buf(kBufferSize);
  for (const auto& r : ranges) {
    head.clear();
    put_u64(head, r.start);
    put_u64(head, r.end - r.start);
    TW_TRY(out.write(head));
    TW_TRY(file.seek(r.start));
    std::uint64_t left = r.end - r.start;
    while (left > 0) {
      // The smaller value is taken in 64 bits before narrowing, so a range larger than `size_t`
      // could hold isn't cut short.
      const auto want = std::size_t(std::min<std::uint64_t>(left, buf.size()));
      const std::size_t n = TW_TRY(file.read({buf.data(), want}));
      // The ranges were worked out from the file's size, so an end inside one means the file has
      // shrunk since; the backup would be incomplete.
      if (n == 0) return fail("unexpected end of file", std::string(io_kind::kInvalidData));
      TW_TRY(out.write({buf.data(), n}));
      left -= n;
    }
  }
  // Bytes still in the buffer reach the backup only here, so a failed flush has to count as a
  // failed backup.
  return out.flush();
}

// A failure of a restore method: its text with the error filled in.
std::unexpected<Error> cannot_restore(const Error& e) {
  return fail(text(kCannotRestoreText, e.message));
}

std::unexpected<Error> damaged() { return fail(std::string(kBackupDamagedText)); }

}  // namespace

std::vector<ByteRange> ranges_to_save(std::uint64_t length, std::span<const BytePatch> patches,
                                      std::optional<std::uint64_t> new_length) {
  std::vector<ByteRange> ranges;
  for (const auto& p : patches) {
    // A patch that starts at or past the end overwrites no old byte. Skipping it also keeps
    // `length - p.offset` below from wrapping around.
    if (p.offset >= length) continue;
    // The size is clamped before it is added, so the sum can't overflow. With length 100, a patch
    // of 20 bytes at 95 gives 95 + min(20, 5) = 100.
    const std::uint64_t end = p.offset + std::min<std::uint64_t>(p.bytes.size(), length - p.offset);
    // An empty patch changes nothing and gets no range.
    if (end > p.offset) ranges.push_back({p.offset, end});
  }
  // A cut loses everything from the new length on; a new length equal to or above the old one
  // loses nothing.
  if (new_length && *new_length < length) ranges.push_back({*new_length, length});
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<ByteRange> merged;
  // With the starts in order, a range can only join the last merged one. [20, 30) and [30, 35)
  // touch and become [20, 35). The larger end is kept because a range may lie wholly inside the
  // one before: [40, 100) followed by [60, 65) stays [40, 100).
  for (const auto& r : ranges) {
    if (!merged.empty() && r.start <= merged.back().end)
      merged.back().end = std::max(merged.back().end, r.end);
    else
      merged.push_back(r);
  }
  return merged;
}

Result<void> copy_content(platform::File& from, platform::File& to) {
  std::vector<char> buf(kBufferSize);
  for (;;) {
    const std::size_t n = TW_TRY(from.read(buf));
    if (n == 0) return {};
    TW_TRY(to.write_all({buf.data(), n}));
  }
}

Result<void> copy_file_to_new(std::string_view from, std::string_view to) {
  auto in = TW_TRY(platform::File::open_read(from));
  // The mask drops the file type from the mode and keeps the permission bits with set-user-ID,
  // set-group-ID and sticky.
  const auto mode = TW_TRY(in.stat()).mode & 07777;
  // The copy starts with the private mode and gets the source's bits only once its content is
  // complete. A failed creation returns before the cleanup below, so that cleanup can't delete
  // something already standing at `to`.
  auto out = TW_TRY(platform::File::create_new(to, platform::kPrivateFileMode));
  auto copied = [&]() -> Result<void> {
    TW_TRY(copy_content(in, out));
    TW_TRY(out.set_permissions(mode));
    return out.sync();
  }();
  if (!copied) {
    out = platform::File();
    (void)platform::remove_file(to);
    return copied;
  }
  return {};
}

std::string backup_name_in(std::string_view folder, std::string_view file_path,
                           std::string_view tag) {
  std::string_view name = last_name(file_path);
  if (name.empty()) name = "file";
  return join_path(folder, fmt::format("{}-{}-{}", unix_time_ns(), tag, name));
}

Result<std::string> file_sha256_hex(std::string_view path) {
  auto file = TW_TRY(platform::File::open_read(path));
  return sha256_to_end(file);
}

// Must run before the first patch is written, since both the digest and the saved bytes are read
// from the open file. The handle has to allow reading, and its position is moved.
Result<Kept> backup_ranges(std::string_view backup_folder, platform::File& file,
                           std::string_view path, std::span<const BytePatch> patches,
                           std::optional<std::uint64_t> new_length) {
  TW_TRY(platform::create_dir_all(backup_folder));
  const std::uint64_t length = TW_TRY(file.stat()).size;
  // The caller may have left the position anywhere, and the digest must cover the file from its
  // first byte.
  TW_TRY(file.seek(0));
  // The digest is of the whole file although only some ranges are saved, because the undo checks
  // the whole result.
  std::string before = TW_TRY(sha256_to_end(file));
  const auto ranges = ranges_to_save(length, patches, new_length);

  const std::string backup_path = backup_name_in(backup_folder, path, kBytesTag);
  auto backup = TW_TRY(platform::File::create_new(backup_path, platform::kPrivateFileMode));
  if (auto written = write_ranges(file, backup, length, ranges); !written) {
    backup = platform::File();
    (void)platform::remove_file(backup_path);
    return fail(std::move(written.error()));
  }
  return Kept{std::string(path), backup_path, true, std::move(before), std::nullopt};
}

Result<Kept> backup_whole(std::string_view backup_folder, std::string_view path) {
  TW_TRY(platform::ensure_private_dir(backup_folder));
  // Taken before the copy, so that hashing the copy afterwards can reveal a change in between.
  std::string before = TW_TRY(file_sha256_hex(path));
  const std::string backup_path = backup_name_in(backup_folder, path, kWholeFileTag);
  TW_TRY(copy_file_to_new(path, backup_path));
  // The copy must be the content the digest describes: a writer between the two reads would
  // make the undo put back something else.
  if (TW_TRY(file_sha256_hex(backup_path)) != before) {
    (void)platform::remove_file(backup_path);
    return fail("無法備份原檔(備份與原檔不一致)");
  }
  return Kept{std::string(path), backup_path, false, std::move(before), std::nullopt};
}

// Works on the file in place, so it keeps its identity. The length is set first and the saved
// ranges are written over it afterwards; bytes outside the ranges are taken to be unchanged since
// the patch.
Result<void> restore_ranges(const Kept& kept) {
  auto backup = platform::File::open_read(kept.backup);
  if (!backup) return cannot_restore(backup.error());
  auto length = read_u64(*backup);
  if (!length) return cannot_restore(length.error());
  if (!*length) return damaged();
  auto file = platform::File::open_write(kept.path);
  if (!file) return cannot_restore(file.error());
  // This drops what a patch appended and regrows a file that was cut. A file cut from 100 to 40
  // bytes is 100 long again here, and the saved range [40, 100) then fills the regrown part.
  if (auto cut = platform::set_file_length(*file, **length); !cut)
    return cannot_restore(cut.error());

  std::vector<char> buf(kBufferSize);
  for (;;) {
    auto offset = read_u64(*backup);
    if (!offset) return cannot_restore(offset.error());
    // No further offset is the normal end of the backup, as the format holds no count of ranges.
    if (!*offset) break;
    auto size = read_u64(*backup);
    if (!size) return cannot_restore(size.error());
    if (!*size) return damaged();  // an offset without its length
    // Saved ranges lie inside the old length; one that does not is no backup this program
    // wrote, and writing it would grow the file by whatever the damaged numbers say.
    if (**offset > **length || **size > **length - **offset) return damaged();
    // Reached only when the range fits the old length. The check above subtracts instead of
    // adding, so huge numbers can't wrap: with length 100, offset 96 leaves room for 4 bytes and a
    // size of 16 is refused.
    if (auto at = file->seek(**offset); !at) return cannot_restore(at.error());
    std::uint64_t left = **size;
    while (left > 0) {
      const auto want = std::size_t(std::min<std::uint64_t>(left, buf.size()));
      auto n = backup->read({buf.data(), want});
      if (!n) return cannot_restore(n.error());
      // The backup ended before the range had all the bytes its header promises.
      if (*n == 0) return damaged();
      if (auto w = file->write_all({buf.data(), *n}); !w) return cannot_restore(w.error());
      left -= *n;
    }
  }
  if (auto synced = file->sync(); !synced) return cannot_restore(synced.error());
  return {};
}

// Builds the old content in a temporary file and renames it over the target, so a reader opening
// the path finds either the old or the new content, not a half-written one.
Result<void> restore_whole(const Kept& kept) {
  // Linux has no short names to expand: the path is used as it stands.
  const std::string& target = kept.path;
  auto in = platform::File::open_read(kept.backup);
  if (!in) return cannot_restore(in.error());

  // The temporary file lies in the target's own folder because a rename can't cross file systems.
  const std::string temp =
      join_path(platform::parent_of(target), ".tw-restore-" + platform::random_name(10));
  auto replaced = [&]() -> Result<void> {
    auto out = TW_TRY(platform::File::create_new(temp, 0600));
    TW_TRY(copy_content(*in, out));
    TW_TRY(out.sync());
    // The permissions come from the file being replaced, not from the backup. A missing target is
    // no error: the restored file then keeps 0600.
    auto st = platform::stat_path(target, true);
    if (st) {
      TW_TRY(out.set_permissions(st->mode & 07777));
    } else if (st.error().kind != io_kind::kNotFound) {
      return fail(std::move(st.error()));
    }
    // The rename comes last, after the sync, so the name doesn't move to content that has not been
    // flushed.
    return platform::rename_replace(temp, target);
  }();
  if (!replaced) {
    (void)platform::remove_file(temp);
    return fail(text(kRestoreInUseText, replaced.error().message));
  }
  return {};
}

Result<std::string> restore_kept_file(const Kept& kept) {
  const std::string& path = kept.path;
  auto backup = platform::stat_path(kept.backup, true);
  if (!backup || backup->is_dir()) return fail(text(kFileBackupGoneText, path));

  auto now = journal::file_version_of_path(path);
  if (!now) return fail(text(kCannotReadFileText, path, now.error().message));
  // The outer result tells a read error; an empty inner value means there is no file at the path.
  if (!*now) return fail(text(kFileMissingText, path));
  const journal::Version& v = **now;
  // Identity, length and modification time must all match the stamp taken after the rewrite.
  // Without a stamp nobody can tell whether later work would be lost, so that is refused too.
  if (!kept.after || v.id != kept.after->id || v.len != kept.after->len ||
      v.modified_ns != kept.after->modified_ns)
    return fail(text(kFileChangedSinceText, path));

  // The safety copy goes beside the backup, not beside the user's file, and its tag tells the two
  // apart.
  const std::string safety = backup_name_in(platform::parent_of(kept.backup), path, kUndoneTag);
  if (auto copied = copy_file_to_new(path, safety); !copied)
    return fail(text(kCannotRestoreFileText, path, copied.error().message));

  auto restored = kept.ranges ? restore_ranges(kept) : restore_whole(kept);
  if (!restored) {
    (void)platform::remove_file(safety);
    return fail(std::move(restored.error()));
  }

  auto digest = file_sha256_hex(path);
  // The content can't be judged without a digest, so the safety copy is left in place on this
  // path.
  if (!digest) return fail(text(kCannotVerifyText, path, digest.error().message));
  if (*digest == kept.before) {
    (void)platform::remove_file(safety);
    return text(kFileRestoredText, path);
  }
  // The digest differs, so the content from before the undo is written back. If that fails, the
  // message names the safety copy instead of the file, as the user needs it to recover; it is kept
  // in both cases.
  if (!copy_over(safety, path)) return fail(text(kMismatchCopyKeptText, safety));
  return fail(text(kMismatchPutBackText, path));
}

}  // namespace tw::undo
