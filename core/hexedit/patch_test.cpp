/*
 * Runs the window reader and `patch_file` on real files in temporary folders. Most write tests
 * start from `Fixture`, a ten-byte file beside a backup folder that does not exist yet. They
 * compare the file's bytes afterwards, and `files_in` shows whether a refused or failed write left
 * an undo copy behind.
 */
#include "core/hexedit/patch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>

#include "base/io_kind.h"
#include "base/testing/temp_dir.h"
#include "core/undo/rewrite_backup.h"
#include "platform/linux/test_dirs.h"

namespace tw::hexedit {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace stdfs = std::filesystem;

std::size_t files_in(const std::string& dir) {
  // A write refused early may never create the backup folder, so a missing one counts as empty.
  if (!stdfs::exists(dir)) return 0;
  return static_cast<std::size_t>(
      std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()));
}

TEST(HexRead, WindowsAreBoundedAndEndAtTheFile) {
  TempDir dir;
  const std::string path = dir / "f.bin";
  std::string content(2 << 20, '\0');
  // Any 256 neighbouring bytes are all different, so a window that starts a few bytes off does not
  // compare equal.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  write_text(path, content);
  struct Case {
    std::uint64_t offset, len, want_offset, want_len;
  };
  // The 5'000'000 case is stopped by the read limit, not by the end of the 2 MiB file. Where
  // nothing is expected the wanted offset is 0, because `substr` throws for a position beyond the
  // end.
  const Case cases[] = {
      {0, 16, 0, 16},
      {100, 5'000'000, 100, kReadLimit},
      {content.size() - 3, 10, content.size() - 3, 3},
      {content.size(), 10, 0, 0},
      {content.size() + 100, 10, 0, 0},
      {UINT64_MAX, 10, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto got = read_file_range(path, c.offset, c.len);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, content.substr(c.want_offset, c.want_len));
  }
  EXPECT_FALSE(read_file_range(dir / "missing", 0, 1));
}

TEST(HexPatch, PreservedRangesMergeOverlapsAndTouches) {
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    std::optional<std::uint64_t> cut;
    std::vector<Range> want;
  };
  // The old file has 10 bytes. In the cut case the patch covers [5, 8) and the cut to 7 removes
  // [7, 10); the two overlap and become [5, 10). A patch starting at 10 overwrites no old byte and
  // so saves nothing.
  const Case cases[] = {
      {"one inside", {{2, "ab"}}, {}, {{2, 4}}},
      {"clipped at the end", {{8, "abcd"}}, {}, {{8, 10}}},
      {"beyond the end, empty", {{10, "ab"}, {4, ""}}, {}, {}},
      {"touching runs merge", {{1, "ab"}, {3, "c"}}, {}, {{1, 4}}},
      {"separate runs", {{1, "a"}, {5, "b"}}, {}, {{1, 2}, {5, 6}}},
      {"cut tail joins a patch", {{5, "abc"}}, 7, {{5, 10}}},
      {"cut longer than the file", {{0, "a"}}, 20, {{0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preserved_ranges(10, c.patches, c.cut), c.want);
  }
}

struct Fixture {
  // Must stay the first member: the initialisers of `path` and `backups` use it, and members are
  // initialised in the order of declaration.
  TempDir dir;
  std::string path = dir / "data.bin";
  std::string backups = dir / "save-backups";
  Fixture(std::string_view content = "0123456789") { write_text(path, content); }
  FileState state() { return *file_state_of(path); }
};

// Patches, appends and cuts give the bytes the page asked for; the undo copy puts back exactly
// the old file.
TEST(HexPatch, WritesAndUndoes) {
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    std::optional<std::uint64_t> cut;
    std::string want;
  };
  // Each case starts from "0123456789". Writing "z" at 12 leaves offsets 10 and 11 as zeros, 13
  // bytes in all. With a cut to 5, the "bbb" written at 6 is gone again while the "a" at 1 stays.
  const Case cases[] = {
      {"in place", {{2, "ab"}}, {}, std::string("01ab456789")},
      {"unsorted", {{8, "Y"}, {0, "X"}}, {}, std::string("X1234567Y9")},
      {"at the end appends", {{10, "xy"}}, {}, std::string("0123456789xy")},
      {"beyond the end leaves zeros", {{12, "z"}}, {}, std::string("0123456789\0\0z", 13)},
      {"across the end", {{8, "abcd"}}, {}, std::string("01234567abcd")},
      {"cut only", {}, 4, std::string("0123")},
      {"patch past the cut is cut off", {{1, "a"}, {6, "bbb"}}, 5, std::string("0a234")},
      {"lengthen by the cut", {}, 12, std::string("0123456789\0\0", 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Time and version are the file's own, so both comparisons run here and have to pass.
    PatchRequest req{c.patches, c.cut, f.state().mtime, f.state().version, f.backups};
    const auto out = patch_file(f.path, req);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(read_text(f.path), c.want);
    EXPECT_EQ(out->state.size, c.want.size());
    // `state()` looks at the file anew, so the answered state must be the one a fresh look gives;
    // the page can then use it as the expectation of its next write.
    EXPECT_EQ(out->state.version, f.state().version);
    EXPECT_EQ(out->state.mtime, f.state().mtime);
    ASSERT_TRUE(out->undo);
    ASSERT_TRUE(out->undo->after);
    const auto undone = undo::restore_kept_file(*out->undo);
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(read_text(f.path), "0123456789");
  }
}

// The page's view of the file must still hold; a forced write skips the comparison.
TEST(HexPatch, ConflictsAnswerChanged) {
  struct Case {
    const char* name;
    void (*meddle)(const std::string& path);
    bool expect_mtime, expect_version;
    std::string answer;  // empty: written
  };
  // The unary plus turns the lambda into a plain function pointer, the type of `meddle`. The time
  // set is 1000 seconds after the epoch, far from that of a file just written.
  const auto touch = +[](const std::string& p) {
    struct utimbuf t {
      1000, 1000
    };
    ::utime(p.c_str(), &t);
  };
  const auto remove = +[](const std::string& p) { stdfs::remove(p); };
  // Same size and time, another inode: only the version tells.
  const auto replace_inode = +[](const std::string& p) {
    struct stat st;
    ::stat(p.c_str(), &st);
    // The new file is made while the old one still exists, so it cannot get the same inode number,
    // as it might after a delete.
    write_text(p + ".new", "0123456789");
    struct timespec times[2] = {st.st_mtim, st.st_mtim};
    ::utimensat(AT_FDCWD, (p + ".new").c_str(), times, 0);
    stdfs::rename(p + ".new", p);
  };
  const Case cases[] = {
      {"touched, mtime expected", touch, true, false, "CHANGED"},
      {"touched, version expected", touch, false, true, "CHANGED"},
      {"new inode, version expected", replace_inode, false, true, "CHANGED"},
      {"deleted, mtime expected", remove, true, false, "CHANGED"},
      {"deleted, forced", remove, false, false, "not-found"},
      {"touched, forced", touch, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Taken before the file is meddled with, like the state a page holds while something else
    // changes the file.
    const auto seen = f.state();
    c.meddle(f.path);
    // A time of 0 and an empty version switch the two comparisons off, which is what makes a write
    // forced.
    PatchRequest req{{{0, "Z"}},
                     {},
                     c.expect_mtime ? seen.mtime : 0,
                     c.expect_version ? seen.version : std::nullopt,
                     f.backups};
    const auto out = patch_file(f.path, req);
    if (c.answer.empty()) {
      ASSERT_TRUE(out) << out.error().message;
      EXPECT_EQ(read_text(f.path), "Z123456789");
      continue;
    }
    ASSERT_FALSE(out);
    if (c.answer == "not-found")
      EXPECT_EQ(out.error().kind, io_kind::kNotFound);
    else
      EXPECT_EQ(out.error().message, c.answer);
    // The refusals come before the undo copy is made, so no backup may exist.
    EXPECT_EQ(files_in(f.backups), 0u);
  }
}

TEST(HexPatch, OverflowWritesNothing) {
  Fixture f;
  // The first patch is valid and the second has room for only 1 of its 3 bytes. The old content
  // must survive, so the whole list has to be checked before the first write.
  PatchRequest req{{{0, "A"}, {UINT64_MAX - 1, "abc"}}, {}, 0, {}, f.backups};
  const auto out = patch_file(f.path, req);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, kOverflowText);
  EXPECT_EQ(read_text(f.path), "0123456789");
  EXPECT_EQ(files_in(f.backups), 0u);
}

TEST(HexPatch, AFileLockedElsewhereIsNotWritten) {
  Fixture f;
  const int other = ::open(f.path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // An open-file-description lock conflicts with other descriptions even inside one process, so
  // the test can play the other locker itself; a classic per-process lock would not stop it. Start
  // and length 0 cover the whole file.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
  const auto out = patch_file(f.path, {{{0, "A"}}, {}, 0, {}, f.backups});
  ::close(other);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().os_code, 32);
  EXPECT_EQ(read_text(f.path), "0123456789");
  // Closing `other` released its lock, so the same patch now goes through.
  EXPECT_TRUE(patch_file(f.path, {{{0, "A"}}, {}, 0, {}, {}}));
}

// The disk fills up after the first patch: the first patch's bytes and the old length come back.
TEST(HexPatch, FullFileSystemRollsBack) {
  TempDir dir;
  if (auto why = testing::mount_tmpfs(dir.path())) GTEST_SKIP() << *why;
  // Declared after `dir`, so it is destroyed first and the file system is unmounted before the
  // folder is removed.
  testing::Unmount unmount{dir.path()};
  const std::string path = dir / "data.bin";
  std::string old(256 << 10, 'o');
  write_text(path, old);
  // Leave a little room: enough for the kept bytes, not for the append.
  {
    auto filler = platform::File::create_new(dir / "filler");
    ASSERT_TRUE(filler);
    const std::string block(64 << 10, 'f');
    // Runs until a write fails; the failure is the expected way out and means that the file system
    // is full.
    while (filler->write_all(block)) {
    }
  }
  // Free about 64 KiB again.
  ASSERT_EQ(::truncate((dir / "filler").c_str(),
                       static_cast<off_t>(stdfs::file_size(dir / "filler") - (64 << 10))),
            0);
  // This folder lies outside the small file system, so the undo copy takes none of the room left
  // there.
  TempDir backups;
  // Keeping the 4096 overwritten bytes fits into the freed 64 KiB, but the 1 MiB append does not.
  // The first patch is therefore already in the file when the second fails, and the rollback has
  // to restore both bytes and length.
  PatchRequest req{{{0, std::string(4096, 'P')}, {old.size(), std::string(1 << 20, 'A')}},
                   {},
                   0,
                   {},
                   backups / "save-backups"};
  const auto out = patch_file(path, req);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message.starts_with(kRolledBackText)) << out.error().message;
  EXPECT_EQ(read_text(path), old);
  EXPECT_EQ(files_in(backups / "save-backups"), 0u);
}

}  // namespace
}  // namespace tw::hexedit
