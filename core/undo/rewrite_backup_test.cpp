/*
 * Runs the backups and restores on real files in a temporary folder. The fixture's `patch` plays
 * the editor: it backs up, writes, cuts and then stamps the file, which gives a `Kept` ready for
 * `restore_kept_file`. The tests then either undo it and compare the bytes, or spoil the backup,
 * the stamp, the digest or the file to reach one particular refusal. The number of entries in the
 * backup folder shows whether a safety copy was left behind. A separate small parser reads the
 * byte-range format, so the layout is checked without the code under test.
 */
#include "core/undo/rewrite_backup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "base/testing/temp_dir.h"
#include "core/undo/test_tree.h"
#include "core/undo/texts.h"

namespace tw::undo {
namespace {

namespace stdfs = std::filesystem;
using journal::Kept;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// The letters differ from their neighbours, so bytes restored a few places off don't go unnoticed
// as they would in a file of one repeated character.
std::string numbered(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += char('A' + i % 26);
  return s;
}

std::uint64_t u64_at(const std::string& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | std::uint8_t(b[at + std::size_t(i)]);
  return v;
}

struct SavedRange {
  std::uint64_t offset;
  std::string bytes;
  bool operator==(const SavedRange&) const = default;
};

// The length and the ranges of a byte-range backup.
std::pair<std::uint64_t, std::vector<SavedRange>> parse_backup(const std::string& b) {
  std::vector<SavedRange> ranges;
  std::size_t at = 8;
  // Ranges start after the 8-byte length, each with a 16-byte header; fewer than 16 bytes left end
  // the loop.
  while (at + 16 <= b.size()) {
    const auto off = u64_at(b, at), len = u64_at(b, at + 8);
    ranges.push_back({off, b.substr(at + 16, len)});
    at += 16 + len;
  }
  return {u64_at(b, 0), ranges};
}

// Success and failure both give text, so a test can compare either outcome in one expression; the
// wording tells which it was.
std::string message_of(const Result<std::string>& r) { return r ? *r : r.error().message; }

// Each test gets its own folder with `doc.bin` and `backups` in it. Neither exists at the start:
// tests write the file themselves, and `backup_ranges` creates the backup folder.
class RewriteBackup : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string file() const { return dir_ / "doc.bin"; }
  std::string backups() const { return dir_ / "backups"; }

  // Backs up `file()` for these patches, applies them as an editor would, and records the
  // stamp after the write.
  Kept patch(std::vector<std::pair<std::uint64_t, std::string>> patches,
             std::optional<std::uint64_t> new_length = std::nullopt) {
    // Opened for reading and writing, as the editor holds a file it patches.
    platform::File f(::open(file().c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(f.is_open());
    std::vector<BytePatch> list;
    // These entries only view the strings in `patches`, which must outlive the backup call.
    for (const auto& [off, bytes] : patches) list.push_back({off, bytes});
    // The backup comes before the writes below, or it would save the new bytes as the old ones.
    auto kept = backup_ranges(backups(), f, file(), list, new_length);
    EXPECT_TRUE(kept) << kept.error().message;
    // The failure is already recorded; returning here avoids reading a result that isn't there.
    if (!kept) return {};
    for (const auto& [off, bytes] : patches) {
      EXPECT_TRUE(f.seek(off));
      EXPECT_TRUE(f.write_all(bytes));
    }
    if (new_length) stdfs::resize_file(file(), *new_length);
    // The stamp is taken after the last write and the cut. An earlier one would not match, and
    // each undo would be refused as changed since.
    kept->after = **journal::file_version_of_path(file());
    return *kept;
  }
  std::vector<std::string> backup_names() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(backups()))
      out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so sorting makes the list repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
};

TEST(BackupNameIn, NamesTimeTagAndLastName) {
  const std::regex form(R"(/b/(\d+)-bytes-x\.txt)");
  std::smatch m;
  const std::string name = backup_name_in("/b", "/d/x.txt", "bytes");
  ASSERT_TRUE(std::regex_match(name, m, form)) << name;
  // The bound shows the unit: a present-day time in seconds or milliseconds would be far below it.
  EXPECT_GT(std::stoull(m[1]), 1'600'000'000'000'000'000ull);
  // The root has no last name, so "file" stands in for it; the first "file" in the ending is the
  // tag.
  EXPECT_TRUE(backup_name_in("/b", "/", "file").ends_with("-file-file"));
  // A slash at the end doesn't hide the last name.
  EXPECT_TRUE(backup_name_in("/b", "/d/a.zip/", "file").ends_with("-file-a.zip"));
}

TEST_F(RewriteBackup, SavesTheRangesAPatchWillChange) {
  // The file always has 100 bytes. In the first case the patches cover [10, 15) and [12, 22),
  // which overlap and are saved as [10, 22). The second case lists its patches out of order, so it
  // needs the sort as well as the merge.
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::size_t>> patches;  // offset, new byte count
    std::optional<std::uint64_t> new_length;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> saved;  // start, end
  } cases[] = {
      {"overlapping patches merge", {{10, 5}, {12, 10}}, std::nullopt, {{10, 22}}},
      {"touching patches merge", {{30, 5}, {20, 10}}, std::nullopt, {{20, 35}}},
      {"apart stay apart", {{0, 2}, {50, 3}}, std::nullopt, {{0, 2}, {50, 53}}},
      {"beyond the end saves nothing", {{100, 4}, {120, 1}}, std::nullopt, {}},
      {"a patch running past the end saves to the end", {{95, 20}}, std::nullopt, {{95, 100}}},
      {"a cut alone", {}, 40, {{40, 100}}},
      {"a cut and a patch inside it", {{60, 5}}, 40, {{40, 100}}},
      {"a longer new length saves nothing", {}, 150, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = numbered(100);
    write_text(file(), content);
    // Reading is enough here, because only the backup is made and no patch is applied.
    auto f = platform::File::open_read(file());
    std::vector<std::string> bytes;
    std::vector<BytePatch> patches;
    // All strings are made before any view is taken. Growing the vector moves its strings, and a
    // view into a short one, stored inside the string object, would then dangle.
    for (const auto& [off, n] : c.patches) bytes.emplace_back(n, 'z');
    for (std::size_t i = 0; i < c.patches.size(); ++i)
      patches.push_back({c.patches[i].first, bytes[i]});
    auto kept = backup_ranges(backups(), *f, file(), patches, c.new_length);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_TRUE(kept->ranges);
    EXPECT_EQ(kept->path, file());
    EXPECT_EQ(kept->before, testing::sha256_hex(file()));
    // `after` belongs to the caller, who knows the stamp only after writing.
    EXPECT_FALSE(kept->after);
    auto [length, ranges] = parse_backup(read_text(kept->backup));
    EXPECT_EQ(length, 100u);
    std::vector<SavedRange> expected;
    for (const auto& [s, e] : c.saved) expected.push_back({s, content.substr(s, e - s)});
    EXPECT_EQ(ranges, expected);
    // The next case starts without a backup folder, so it has to be created again.
    stdfs::remove_all(backups());
  }
}

TEST_F(RewriteBackup, PatchesComeBackExactly) {
  // The cases need different parts of the restore: overwritten bytes come back from a range, an
  // appended tail goes by the length alone, and a cut needs both. The empty patch still has to
  // pass the stamp and digest checks.
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::string>> patches;
    std::optional<std::uint64_t> new_length;
  } cases[] = {
      {"overwrite in the middle", {{10, "12345"}, {12, "abcdefghij"}}, std::nullopt},
      {"write past the end", {{100, "tail"}}, std::nullopt},
      {"cut", {}, 40},
      {"nothing at all", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = numbered(100);
    write_text(file(), content);
    const Kept kept = patch(c.patches, c.new_length);
    // This text is returned only when the digest of the restored file matches, so it already
    // vouches for the content; the comparison below checks it once more byte by byte.
    EXPECT_EQ(message_of(restore_kept_file(kept)), fmt::format(fmt::runtime(kFileRestoredText),
                                                               file()));
    EXPECT_EQ(read_text(file()), content);
    // Only the byte-range backup stays: the safety copy goes after a verified restore.
    EXPECT_EQ(backup_names().size(), 1u);
    stdfs::remove_all(backups());
  }
}

// The file has 16 bytes and the backup says 10, with no ranges: the last six go and the first ten
// stay as they are.
TEST_F(RewriteBackup, ALengthOnlyBackupCutsTheFileAndLeavesTheBytesBelow) {
  write_text(file(), "0123456789abcdef");
  stdfs::create_directories(backups());
  std::string b;
  // The number 10 as a little-endian u64: the low byte first, then seven zeros.
  for (int i = 0; i < 8; ++i) b.push_back(i == 0 ? 10 : 0);
  write_text(backups() + "/only-length", b);
  EXPECT_TRUE(restore_ranges({file(), backups() + "/only-length", true, "", std::nullopt}));
  EXPECT_EQ(read_text(file()), "0123456789");
}

TEST_F(RewriteBackup, DamagedBackupsAreRefused) {
  // The real backup is 8 + 16 + 20 = 44 bytes long. Keeping 30 leaves 6 of the 20 saved bytes, and
  // keeping 20 ends 4 bytes into the range's length. The last case claims length 100 and 16 bytes
  // at offset 96, where only 4 fit.
  struct Case {
    const char* name;
    std::size_t keep;  // bytes of the real backup kept; 0: replaced by `bytes`
    std::string bytes;
  } cases[] = {
      {"cut in the middle of a range", 30, ""},
      {"cut inside a range's length", 20, ""},
      {"shorter than its length", 0, "abc"},
      {"a range beyond the old length", 0,
       std::string("\x64\0\0\0\0\0\0\0\x60\0\0\0\0\0\0\0\x10\0\0\0\0\0\0\0", 24) +
           std::string(16, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file(), numbered(100));
    Kept kept = patch({{10, std::string(20, 'z')}});
    const std::string whole = read_text(kept.backup);
    write_text(kept.backup, c.keep ? whole.substr(0, c.keep) : c.bytes);
    kept.after = **journal::file_version_of_path(file());
    EXPECT_EQ(message_of(restore_kept_file(kept)), kBackupDamagedText);
    // The safety copy is deleted; the backup itself is never deleted by a restore.
    EXPECT_EQ(backup_names().size(), 1u);
    stdfs::remove_all(backups());
  }
}

// The refusals are provoked one after another on the same file and backup, so each check must
// leave both usable for the next. Removing the file has to come last.
TEST_F(RewriteBackup, RefusalsLeaveTheFileUntouched) {
  write_text(file(), numbered(100));
  const Kept kept = patch({{0, "zz"}});
  const std::string patched = read_text(file());
  auto text = [&](std::string_view pattern) { return fmt::format(fmt::runtime(pattern), file()); };

  // Changed again after the save: another modification time.
  stdfs::last_write_time(file(), stdfs::last_write_time(file()) + std::chrono::seconds(5));
  EXPECT_EQ(message_of(restore_kept_file(kept)), text(kFileChangedSinceText));
  EXPECT_EQ(read_text(file()), patched);

  Kept no_after = kept;
  // A step without a stamp gives the same answer as a changed file.
  no_after.after.reset();
  EXPECT_EQ(message_of(restore_kept_file(no_after)), text(kFileChangedSinceText));

  Kept gone = kept;
  gone.backup = dir_ / "missing";
  EXPECT_EQ(message_of(restore_kept_file(gone)), text(kFileBackupGoneText));
  gone.backup = backups();  // a folder is no backup
  EXPECT_EQ(message_of(restore_kept_file(gone)), text(kFileBackupGoneText));

  stdfs::remove(file());
  EXPECT_EQ(message_of(restore_kept_file(kept)), text(kFileMissingText));
  // Only the backup is there: these refusals come before the safety copy is made.
  EXPECT_EQ(backup_names().size(), 1u);
}

TEST_F(RewriteBackup, AMismatchingRestorePutsThePreRestoreContentBack) {
  write_text(file(), numbered(100));
  Kept kept = patch({{5, "new bytes"}});
  const std::string patched = read_text(file());
  // The bytes will be restored correctly, but the recorded digest is replaced by one they don't
  // match, which forces the path that puts the patched content back.
  kept.before = std::string(64, '0');
  EXPECT_EQ(message_of(restore_kept_file(kept)),
            fmt::format(fmt::runtime(kMismatchPutBackText), file()));
  EXPECT_EQ(read_text(file()), patched);
  // The safety copy stays beside the backup.
  const auto names = backup_names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.ends_with("-undone-doc.bin"); }),
            1);
}

// The backup is written by hand under a fixed name, so this covers the whole-file restore without
// `backup_whole`.
TEST_F(RewriteBackup, AWholeCopyReplacesTheFileAndKeepsItsPermissions) {
  write_text(file(), "old content");
  stdfs::create_directories(backups());
  const std::string copy = backups() + "/1-file-doc.bin";
  write_text(copy, "old content");
  const std::string before = testing::sha256_hex(file());
  write_text(file(), "new and longer content");
  ::chmod(file().c_str(), 0640);
  Kept kept{file(), copy, false, before, **journal::file_version_of_path(file())};
  EXPECT_EQ(message_of(restore_kept_file(kept)),
            fmt::format(fmt::runtime(kFileRestoredText), file()));
  EXPECT_EQ(read_text(file()), "old content");
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The copy was never given mode 0640, so these bits must have come from the file that was
  // replaced.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(read_text(copy), "old content");
  // No temporary file is left in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir_.path())) ++entries;
  // The two entries are the file and the backup folder; a leftover temporary file would be a
  // third, as it is made beside the file.
  EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace tw::undo
