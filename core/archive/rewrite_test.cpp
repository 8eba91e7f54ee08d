// Archives changed in place, made and read back by the system's zip, unzip, tar, gzip and 7zz:
// what the new archive holds, what stays exactly as it was stored, and that every failure leaves
// the old archive whole, no backup and no temporary file behind.
#include "core/archive/rewrite.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/archive/modify.h"
#include "core/archive/zip_dir.h"

namespace tw::archive {
namespace {

using testing::run_shell;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// Runs a fixture script in `dir`; its output, or a failure of the test.
std::string sh(const std::string& dir, const std::string& script) {
  const auto run = run_shell(dir, script);
  // A failing script marks the test as failed but does not stop it, so later errors in the same
  // test can be mere consequences; the script and its output are printed to tell them apart.
  EXPECT_EQ(run.code, 0) << script << "\n" << run.output;
  return run.output;
}

// Names in the folder, sorted because a directory iterator gives them in no fixed order. The error
// code overload turns a folder that does not exist into an empty list, which expect_nothing_left
// relies on when no backup folder was ever made.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The prefix is the one temp_sibling_path puts on its names; if that changes, this check must
// change too, or leftovers would go unnoticed.
bool has_temp(const std::string& dir) {
  const auto names = entries_of(dir);
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& n) { return n.starts_with(".tw-new-"); });
}

// Tells whether two paths are the same file rather than equal copies. The struct is zeroed first,
// so a path that cannot be read gives 0.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// Parses the central directory from a copy of the file in memory. If the scan fails, the test is
// marked as failed and the caller gets an empty directory.
ZipDirectory zip_directory_of(const std::string& path) {
  const std::string bytes = read_text(path);
  auto dir = scan_zip_directory(bytes.size(), [&](std::uint64_t at, std::span<char> buf) {
    // Clips a read at the end of the file: with 100 bytes, a 64-byte request at 90 gets 10, and
    // one at 100 or beyond gets 0. Without the first test the subtraction would wrap around.
    const std::size_t n = at >= bytes.size() ? 0 : std::min(buf.size(), bytes.size() - at);
    std::memcpy(buf.data(), bytes.data() + at, n);
    return Result<std::size_t>(n);
  });
  EXPECT_TRUE(dir) << dir.error().message;
  return dir ? *dir : ZipDirectory{};
}

// One archive in a folder of its own, and a data folder for its backups.
struct Edit {
  TempDir dir;
  TempDir data;
  // Must stay below `data`, since members are initialised in the order of their declaration and
  // this path is built from it. The folder is not created here.
  std::string backups = data / "archive-backups";

  Result<ArchiveEditReport> modify(const std::string& archive, const ArchiveChangeRequest& req,
                                   const WriteHooks& hooks = {}) {
    // Empty hooks mean no progress callback and a token that nobody raises; tests that interfere
    // with a running rewrite pass their own.
    return archive_modify(archive, req, backups, hooks, nullptr);
  }
  // Nothing of a failed rewrite is left: no temporary file beside the archive, no backup.
  void expect_nothing_left() {
    EXPECT_FALSE(has_temp(dir.path())) << "a temporary file is left";
    EXPECT_TRUE(entries_of(backups).empty()) << "a backup is left";
  }
};

TEST(ZipRewrite, RenamedFolderKeepsStoredDataOtherMembersKeepRawNames) {
  Edit e;
  // The order of zip's arguments fixes the order of the members, which the `want` table below
  // follows. The last name holds a real backslash, to show that a stored name is not turned into a
  // path with a slash.
  sh(e.dir.path(),
     "mkdir -p src/docs && cd src && seq 1 2000 > docs/a.txt && echo b > b.txt && "
     "echo c > 'a\\b.txt' && zip -qr ../t.zip docs docs/a.txt b.txt 'a\\b.txt' && cd .. && "
     "echo 'the comment' | zip -qz t.zip");
  const std::string zip = e.dir / "t.zip";
  // Everything about the old archive is taken now, because after the change the same path names a
  // different file.
  const std::string old_bytes = read_text(zip);
  const auto old_stamp = journal::file_version_of_path(zip);
  const ino_t old_inode = inode_of(zip);
  const ZipDirectory before = zip_directory_of(zip);

  auto report = e.modify(zip, RenameRequest{"docs", "papers"});
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_TRUE(report->changed);
  // Counts the item that was asked for, the folder, and not the member below it that moves along;
  // `entries` counts all four members.
  EXPECT_EQ(report->renamed, 1u);
  EXPECT_EQ(report->entries, 4u);

  const ZipDirectory after = zip_directory_of(zip);
  ASSERT_EQ(after.members.size(), 4u);
  const char* want[] = {"papers/", "papers/a.txt", "b.txt", "a\\b.txt"};
  // Comparing by index also proves that the order of the members is kept. An equal CRC, compressed
  // size and method show that the data was carried over and not compressed again.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(after.members[i].raw_name, want[i]);
    EXPECT_EQ(after.members[i].crc32, before.members[i].crc32) << want[i];
    EXPECT_EQ(after.members[i].compressed_size, before.members[i].compressed_size) << want[i];
    EXPECT_EQ(after.members[i].method, before.members[i].method) << want[i];
    EXPECT_EQ(after.members[i].external_attrs, before.members[i].external_attrs) << want[i];
  }
  // Compared only for a member that keeps its name: a renamed one gets the UTF-8 flag, so its
  // flags may differ from the stored ones.
  EXPECT_EQ(after.members[2].flags, before.members[2].flags);
  EXPECT_EQ(after.members[2].extra, before.members[2].extra);
  EXPECT_EQ(after.comment, before.comment);
  EXPECT_EQ(after.comment, "the comment");
  // An independent tool tests the whole archive, then the renamed member is compared with its
  // source file byte for byte.
  sh(e.dir.path(), "unzip -tq t.zip && unzip -p t.zip papers/a.txt | cmp - src/docs/a.txt");

  // The backup: the old archive itself (a hard link on this volume), named by the time.
  const auto backups = entries_of(e.backups);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(std::regex_match(backups[0], std::regex("[0-9]+-t\\.zip")));
  EXPECT_EQ(*report->backup, e.backups + "/" + backups[0]);
  EXPECT_EQ(read_text(*report->backup), old_bytes);
  // The same inode as before the change shows that the old file lives on under the backup's name,
  // while the archive's path now leads to a new file.
  EXPECT_EQ(inode_of(*report->backup), old_inode);
  // Two levels are tested before the double dereference below: the call may have failed, or it may
  // have succeeded without a version.
  ASSERT_TRUE(old_stamp && *old_stamp);
  EXPECT_NE(report->version, **old_stamp);
  EXPECT_EQ(report->version, *journal::file_version_of_path(zip));
  EXPECT_FALSE(has_temp(e.dir.path()));
}

TEST(ZipRewrite, DeleteMkdirAndAddAsUnzipSeesThem) {
  Edit e;
  // Zipping `.` stores d/, d/a.txt and b.txt. The add folder is made outside src, and its files
  // cover one case each: many read blocks, a name beyond ASCII, and a time too old for a zip.
  sh(e.dir.path(),
     "mkdir -p src/d && cd src && echo a > d/a.txt && echo b > b.txt && zip -qr ../t.zip . && "
     "cd .. && mkdir add && seq 1 50000 > add/big.txt && echo ü > 'add/ü.txt' && "
     "touch -d '1975-06-01' add/old.txt && chmod 640 ../$(basename $PWD)/t.zip");
  const std::string zip = e.dir / "t.zip";
  // The three changes run one after another on the same path, so each later one also has to read
  // what this code wrote before.
  ASSERT_TRUE(e.modify(zip, DeleteRequest{{"b.txt"}}));
  ASSERT_TRUE(e.modify(zip, MkdirRequest{"new/sub"}));
  std::vector<WriteProgress> reports;
  WriteHooks hooks{[&](const WriteProgress& p) { reports.push_back(p); }, {}};
  auto report = e.modify(
      zip,
      AddRequest{tw::fs::parse_places({e.dir / "add"}), "d", std::nullopt, transfer::Policy::Skip},
      hooks);
  ASSERT_TRUE(report) << report.error().message;
  // Three files were added, though four members are new: the folder d/add/ is written and counts
  // in the progress total, but not here.
  EXPECT_EQ(report->added, 3u);
  EXPECT_EQ(report->sources.size(), 3u);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().files_total, 3u + 4u);  // d/, d/a.txt, new/sub/ + the additions
  EXPECT_EQ(reports.back().files_done, reports.back().files_total);

  sh(e.dir.path(), "unzip -tq t.zip && unzip -p t.zip d/add/big.txt | cmp - add/big.txt");
  const std::string names = sh(e.dir.path(), "unzip -Z1 t.zip | sort");
  // Making new/sub stores that one member; no separate member appears for its parent new/.
  EXPECT_EQ(names, "d/\nd/a.txt\nd/add/\nd/add/big.txt\nd/add/old.txt\nd/add/ü.txt\nnew/sub/\n");
  for (const auto& m : zip_directory_of(zip).members) {
    if (m.raw_name == "d/add/old.txt") {
      // A DOS date holds years since 1980 above bit 9, the month from bit 5 and the day below:
      // 0x21 is 1 << 5 plus 1, so 1 January 1980.
      EXPECT_EQ(m.dos_date, 0x21);  // before 1980: the DOS default
      EXPECT_EQ(m.dos_time, 0);
    }
    if (m.raw_name == "d/add/ü.txt") {
      // Bit 11 says that the name is UTF-8; without it a reader may decode the two bytes of ü in
      // an old code page.
      EXPECT_TRUE(m.flags & 0x800);
    }
  }
  // The new archive took the old one's permissions.
  struct stat st {};
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // One backup for each of the three changes, so backups made in quick succession must not
  // overwrite each other.
  EXPECT_EQ(entries_of(e.backups).size(), 3u);
}

TEST(ZipRewrite, StreamedMembersKeepTheirDataDescriptors) {
  Edit e;
  // zip writing to a pipe cannot go back: sizes and CRC follow the data.
  sh(e.dir.path(),
     "seq 1 3000 > in.txt && zip -q - in.txt < /dev/null | cat > t.zip && "
     "printf 'from stdin' | zip -q - - | cat > s.zip");
  for (const char* name : {"t.zip", "s.zip"}) {
    SCOPED_TRACE(name);
    const std::string zip = e.dir / name;
    // Bit 3 announces the descriptor after the data. Asserted on the fixture, because without it
    // the test would pass without touching the streamed form.
    ASSERT_TRUE(zip_directory_of(zip).members.front().flags & 0x8);
    // The name is taken from the directory, as the two archives differ: zip calls data from
    // standard input "-".
    auto renamed =
        e.modify(zip, RenameRequest{zip_directory_of(zip).members.front().raw_name, "renamed.txt"});
    ASSERT_TRUE(renamed) << renamed.error().message;
    // The test run recomputes the CRC of the data. The last command decides the script's result,
    // and -x makes grep accept only the whole name.
    sh(e.dir.path(),
       std::string("unzip -tq ") + name + " && unzip -Z1 " + name + " | grep -qx renamed.txt");
  }
}

TEST(ZipRewrite, DuplicateNamesAreRefusedAndTheArchiveStays) {
  Edit e;
  // zip would not store one name twice, so the archive is made with two names of nine bytes each
  // and patched afterwards. Equal lengths keep the offsets and size fields valid.
  sh(e.dir.path(), "echo 1 > aaaaa.txt && echo 2 > bbbbb.txt && zip -q t.zip aaaaa.txt bbbbb.txt");
  const std::string zip = e.dir / "t.zip";
  std::string bytes = read_text(zip);
  // Each pass replaces one occurrence, in the local header and in the central directory alike, and
  // the search ends when none is left.
  for (std::size_t at; (at = bytes.find("bbbbb.txt")) != std::string::npos;)
    bytes.replace(at, 9, "aaaaa.txt");
  write_text(zip, bytes);
  // The request concerns neither of the two members, so the refusal comes from the names already
  // in the archive.
  auto report = e.modify(zip, MkdirRequest{"x"});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, "invalid Zip archive: Duplicate filename: aaaaa.txt");
  EXPECT_EQ(read_text(zip), bytes);
  e.expect_nothing_left();
}

// The tar family, plain and compressed.
struct TarKindCase {
  const char* file;
  const char* create;  // tar options that make it
  const char* verify;  // the tool's own check of the result
};
// Each `verify` must end with its tar command, because the tests append --numeric-owner to the
// string.
const TarKindCase kTarKinds[] = {
    {"t.tar", "-cf", "tar -tvf t.tar"},
    {"t.tar.gz", "-czf", "gzip -t t.tar.gz && tar -tvzf t.tar.gz"},
};

TEST(TarRewrite, RenameKeepsHeadersLinksStayAndDotMemberGoes) {
  for (const auto& k : kTarKinds) {
    SCOPED_TRACE(k.file);
    Edit e;
    // Packing `.` gives members such as ./ and ./a/x.txt, so the rename to come has to match names
    // with that prefix. The fixed ids, mode and time differ from what a new file would get, so a
    // lost header field shows.
    sh(e.dir.path(),
       std::string("mkdir -p src/a && cd src && echo x > a/x.txt && chmod 600 a/x.txt && "
                   "touch -d '2001-02-03 04:05:06' a/x.txt && ln -s a/x.txt link && "
                   "tar --owner=123 --group=456 ") +
           k.create + " ../" + k.file + " .");
    const std::string tar = e.dir / k.file;
    auto report = e.modify(tar, RenameRequest{"a", "b"});
    ASSERT_TRUE(report) << report.error().message;
    const std::string listing = sh(e.dir.path(), std::string(k.verify) + " --numeric-owner");
    // The blank before `b/` proves that the stored ./ prefix is gone; size 0 and the ids come from
    // the old header.
    EXPECT_TRUE(std::regex_search(listing, std::regex("drwxr-xr-x 123/456 +0 .* b/\n"))) << listing;
    // Size 2 is "x" and its newline. Mode 600 and the date of 2001 can only come from the stored
    // header, as the rename supplies neither.
    EXPECT_TRUE(
        std::regex_search(listing, std::regex("-rw------- 123/456 +2 2001-02-03 04:05 b/x.txt\n")))
        << listing;
    EXPECT_NE(listing.find("link -> a/x.txt"), std::string::npos) << listing;  // not a member name
    // With a blank in front, this finds both the lone ./ member and any name still stored with
    // that prefix.
    EXPECT_EQ(listing.find(" ./"), std::string::npos) << listing;
    EXPECT_EQ(report->entries, 2u);  // b and b/x.txt; the link is not listed

    // And the other changes on the result.
    ASSERT_TRUE(e.modify(tar, MkdirRequest{"empty"}));
    ASSERT_TRUE(e.modify(tar, DeleteRequest{{"b/x.txt"}}));
    sh(e.dir.path(), "echo added > add.txt");
    ASSERT_TRUE(e.modify(tar, AddRequest{tw::fs::parse_places({e.dir / "add.txt"}), "b",
                                         std::nullopt, transfer::Policy::Skip}));
    const std::string final_listing = sh(e.dir.path(), std::string(k.verify) + " --numeric-owner");
    // The new folder and file: 0755 and 0644, ids 0.
    EXPECT_TRUE(std::regex_search(final_listing, std::regex("drwxr-xr-x 0/0 +0 .* empty/\n")))
        << final_listing;
    // Size 6 is "added" and its newline. The owner is 0/0 although the source file belongs to
    // whoever runs the test.
    EXPECT_TRUE(std::regex_search(final_listing, std::regex("-rw-r--r-- 0/0 +6 .* b/add.txt\n")))
        << final_listing;
    EXPECT_EQ(final_listing.find("b/x.txt"), std::string::npos) << final_listing;
    sh(e.dir.path(),
       std::string("mkdir out && tar -xf ") + k.file + " -C out && cmp out/b/add.txt add.txt");
  }
}

TEST(TarRewrite, HardLinksFollowTheirDataAndRenamedTargets) {
  for (const auto& k : kTarKinds) {
    SCOPED_TRACE(k.file);
    Edit e;
    // x.txt is named first, so tar stores the data under it and records h1 and h2 as links to it.
    // Deleting it below therefore takes away the member that holds their content.
    sh(e.dir.path(), std::string("mkdir -p src/d && cd src && seq 1 100 > x.txt && ln x.txt h1 && "
                                 "ln x.txt h2 && echo y > d/y && ln d/y d/hy && tar ") +
                         k.create + " ../" + k.file + " x.txt h1 h2 d d/y d/hy");
    const std::string tar = e.dir / k.file;
    // The member the links point to goes: the first link takes its data, the second names it.
    ASSERT_TRUE(e.modify(tar, DeleteRequest{{"x.txt"}}));
    // Renaming a folder takes the links inside it along.
    ASSERT_TRUE(e.modify(tar, RenameRequest{"d", "e"}));
    const std::string listing = sh(e.dir.path(), std::string(k.verify));
    EXPECT_NE(listing.find("h2 link to h1"), std::string::npos) << listing;
    // Both sides must change: had only the member's own name been rewritten, the link would still
    // point to d/y, which no longer exists in the archive.
    EXPECT_NE(listing.find("e/hy link to e/y"), std::string::npos) << listing;
    // Equal content alone could come from two separate copies; `-ef` demands that both extracted
    // names are one file, so h2 is still stored as a link.
    sh(e.dir.path(), std::string("mkdir out && tar -xf ") + k.file +
                         " -C out && cmp out/h1 src/x.txt && cmp out/h2 src/x.txt && "
                         "cmp out/e/hy src/d/y && test out/h1 -ef out/h2");
  }
}

TEST(TarRewrite, RefusesWhatItWouldLoseOrDamage) {
  constexpr std::string_view kUnsafe =
      "這個 tar "
      "有不安全或無法列出的項目(絕對路徑、..、稀疏檔),改寫會遺失或保留這些項目,所以不能寫入";
  constexpr std::string_view kNotUtf8 = "這個 tar 有非 UTF-8 的檔名,改寫可能弄壞檔名,所以不能寫入";
  // -P keeps the leading slash and the `..` that tar would strip. The sparse files are a hole of 1
  // MiB followed by one byte, stored once in tar's default format and once in pax. The octal 351
  // is a lone byte above ASCII before a dot, which is not valid UTF-8.
  const struct {
    const char* name;
    const char* script;  // makes t.tar in the folder
    std::string_view error;
  } cases[] = {
      {"absolute", "echo a > f && tar -cPf t.tar \"$PWD/f\"", kUnsafe},
      {"climbing", "mkdir s && echo a > f && tar -cPf t.tar s/../f", kUnsafe},
      {"colon", "echo a > 'C:x' && tar -cf t.tar 'C:x'", kUnsafe},
      {"sparse", "truncate -s 1M sp && printf x >> sp && tar --sparse -cf t.tar sp", kUnsafe},
      {"pax sparse",
       "truncate -s 1M sp && printf x >> sp && tar --sparse --format=pax -cf t.tar sp", kUnsafe},
      {"legacy name", "echo a > \"$(printf 'caf\\351.txt')\" && tar -cf t.tar caf*", kNotUtf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Edit e;
    sh(e.dir.path(), c.script);
    const std::string tar = e.dir / "t.tar";
    const std::string before = read_text(tar);
    // Adding a folder touches none of the listed items, so the refusal is about rewriting such an
    // archive at all.
    auto report = e.modify(tar, MkdirRequest{"new"});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, c.error);
    EXPECT_EQ(read_text(tar), before);
    e.expect_nothing_left();
  }
}

// --- the frame's faults ------------------------------------------------------------------------

TEST(RewriteFaults, ArchiveChangedMeanwhileIsNotReplaced) {
  Edit e;
  sh(e.dir.path(), "echo a > a.txt && tar -cf t.tar a.txt && echo b > b.txt");
  const std::string tar = e.dir / "t.tar";
  // The hook runs for every progress report, but the archive must grow by exactly one block for
  // the comparison at the end.
  bool appended = false;
  // The callback runs inside archive_modify, which makes it a point between reading the old
  // archive and the swap, without threads or timing.
  WriteHooks hooks{[&](const WriteProgress&) {
                     if (appended) return;
                     appended = true;
                     // A tar ends in zero blocks, so one more leaves it readable: the refusal must
                     // come from noticing the change, not from a damaged archive.
                     sh(e.dir.path(), "head -c 512 /dev/zero >> t.tar");
                   },
                   {}};
  const std::string before = read_text(tar);
  auto report = e.modify(
      tar,
      AddRequest{tw::fs::parse_places({e.dir / "b.txt"}), "", std::nullopt, transfer::Policy::Skip},
      hooks);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, "壓縮檔在寫入期間被其他程式修改,原壓縮檔沒有被取代");
  // The expected content is the old bytes plus the appended block, which proves that neither the
  // new archive nor an old copy was put in its place.
  EXPECT_EQ(read_text(tar), before + std::string(512, '\0'));  // the other program's change stays
  e.expect_nothing_left();
}

TEST(RewriteFaults, CancelDuringTheCheckChangesNothing) {
  for (const auto& k : kTarKinds) {
    SCOPED_TRACE(k.file);
    Edit e;
    sh(e.dir.path(),
       std::string("seq 1 100000 > a.txt && tar ") + k.create + " " + k.file + " a.txt");
    const std::string tar = e.dir / k.file;
    const std::string before = read_text(tar);
    CancelSource cancel;
    // Raised once everything is written, while the new file is read back.
    WriteHooks hooks{[&](const WriteProgress& p) {
                       // The first condition is needed because a report of 0 out of 0 would also
                       // count as finished and cancel before any work was done.
                       if (p.files_total > 0 && p.files_done == p.files_total) cancel.cancel();
                     },
                     cancel.token()};
    auto report = e.modify(tar, MkdirRequest{"m"}, hooks);
    ASSERT_FALSE(report);
    // A cancellation has to stay recognisable as such and not turn into a failed check, even
    // though it strikes during the check.
    EXPECT_TRUE(is_cancelled(report.error()));
    EXPECT_EQ(read_text(tar), before);
    e.expect_nothing_left();
  }
}

TEST(RewriteFaults, SwapRefusedForAnArchiveTheUserMayNotWrite) {
  Edit e;
  sh(e.dir.path(), "echo a > a.txt && zip -q t.zip a.txt");
  const std::string zip = e.dir / "t.zip";
  // The superuser may write anything but an immutable file.
  const bool root = ::geteuid() == 0;
  // Mode bits do not stop the superuser, so that case needs the immutable flag; where the file
  // system has none, the test is skipped.
  if (root) {
    if (run_shell(e.dir.path(), "chattr +i t.zip").code != 0)
      GTEST_SKIP() << "the file system cannot make a file immutable";
  } else {
    ::chmod(zip.c_str(), 0444);
  }
  const std::string before = read_text(zip);
  // On Linux, renaming over a read-only file needs write access to the folder alone, so for mode
  // 0444 the refusal cannot come from the rename itself.
  auto report = e.modify(zip, MkdirRequest{"m"});
  // Lifted before the assertions, since a failed ASSERT returns at once and the temporary folder
  // could not be deleted with an immutable file in it.
  if (root) run_shell(e.dir.path(), "chattr -i t.zip");
  ASSERT_FALSE(report);
  // Only the beginning is compared, as the reason that follows the colon depends on the system.
  EXPECT_TRUE(report.error().message.starts_with(
      "無法取代原壓縮檔(可能正被其他程式使用或是唯讀),原壓縮檔沒有改變:"))
      << report.error().message;
  EXPECT_EQ(read_text(zip), before);
  e.expect_nothing_left();
}

TEST(RewriteFaults, BackupOnAnotherVolumeIsACopyOfEqualSize) {
  TempDir shm("/dev/shm");
  TempDir local(std::filesystem::current_path().string());
  ASSERT_TRUE(shm.ok() && local.ok());
  struct stat a {
  }, b{};
  ::stat(shm.path().c_str(), &a);
  ::stat(local.path().c_str(), &b);
  // A hard link cannot cross volumes, which forces the copy. On a single device a link would do,
  // and the test would prove nothing about copying.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same volume";
  sh(shm.path(), "seq 1 20000 > a.txt && zip -q t.zip a.txt && echo b > b.txt");
  const std::string zip = shm / "t.zip";
  const std::string before = read_text(zip);
  const std::string backups = local / "archive-backups";
  // Called directly, because Edit chooses its own folders and this test needs the archive and the
  // backups on two given volumes.
  auto report = archive_modify(
      zip,
      AddRequest{tw::fs::parse_places({shm / "b.txt"}), "", std::nullopt, transfer::Policy::Skip},
      backups, {}, nullptr);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(read_text(*report->backup), before);
  EXPECT_NE(inode_of(*report->backup), inode_of(zip));
  sh(shm.path(), "unzip -tq t.zip");
}

TEST(RewriteFaults, AKilledRewriteLeavesTheArchiveAndItsTemporaryFileIsSweptAtTheNextStart) {
  Edit e;
  sh(e.dir.path(), "seq 1 100000 > a.txt && zip -q t.zip a.txt && echo b > b.txt");
  const std::string zip = e.dir / "t.zip";
  const std::string before = read_text(zip);
  // The rewrite runs in a child process, so that the kill ends it and not the test program.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return from this block: leaving the test normally would run the destructors
  // of the folders the parent still uses. `_exit` skips them, and its code 3 means that the kill
  // never came.
  if (child == 0) {
    // The same data folder is handed to the sweep below. It links the two, since the temporary
    // file itself lies beside the archive in another folder.
    record_new_archives_in(e.data.path());
    // Killed once the new archive is written, before it is checked and swapped in.
    WriteHooks hooks{[](const WriteProgress& p) {
                       // SIGKILL cannot be caught, so no destructor or cleanup runs, as in a power
                       // cut of the process; again 0 of 0 must not count as finished.
                       if (p.files_total > 0 && p.files_done == p.files_total) ::raise(SIGKILL);
                     },
                     {}};
    (void)archive_modify(zip,
                         AddRequest{tw::fs::parse_places({e.dir / "b.txt"}), "", std::nullopt,
                                    transfer::Policy::Skip},
                         e.backups, hooks, nullptr);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(read_text(zip), before);
  // Shows that the kill came late enough to leave something behind; otherwise the sweep would have
  // nothing to prove.
  EXPECT_TRUE(has_temp(e.dir.path()));
  EXPECT_EQ(sweep_new_archive_leftovers(e.data.path()), 1u);
  EXPECT_FALSE(has_temp(e.dir.path()));
  EXPECT_EQ(read_text(zip), before);
}

// --- what may be written -----------------------------------------------------------------------

TEST(WriteCheck, KindsAndRefusals) {
  TempDir d;
  // locked.zip and data.7z have readable names and encrypted data, while -mhe=on also encrypts the
  // names in hidden.7z. split.7z.001 is a plain zip under a volume's name, and program.zip is an
  // executable under a zip's name.
  sh(d.path(),
     "echo a > a.txt && zip -q plain.zip a.txt && zip -q -P pw locked.zip a.txt && "
     "7zz a -bd -y plain.7z a.txt >/dev/null && 7zz a -bd -y -ppw -mhe=on hidden.7z a.txt "
     ">/dev/null && 7zz a -bd -y -ppw data.7z a.txt >/dev/null && tar -cf t.tar a.txt && "
     "tar -czf t.tgz a.txt && mkdir folder.zip && cp plain.zip split.7z.001 && "
     "cp /bin/true program.zip && ln -s plain.zip link.zip && mkdir -p doc/word doc/_rels && "
     // A document the open gate takes: its relationships name the main part of its type.
     "echo '<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
     "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
     "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>' "
     "> doc/'[Content_Types].xml' && "
     "echo '<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
     "<Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
     "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>' "
     "> doc/_rels/.rels && "
     "echo '<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
     "main\"/>' > doc/word/document.xml && (cd doc && zip -qr ../r.docx .)");
  const std::string protected_text = std::string(kProtectedItemsText);
  // A case has either a kind or an error text. missing.cbr and x.gz are not created by the script,
  // so their refusal rests on the name alone; link.zip points to a writable zip and is still
  // reported as not found.
  const struct {
    std::string name;
    std::optional<WriteKind> kind;
    std::string error;
  } cases[] = {
      {"plain.zip", WriteKind::Zip, ""},
      {"r.docx", WriteKind::Zip, ""},
      {"t.tar", WriteKind::Tar, ""},
      {"t.tgz", WriteKind::TarGz, ""},
      {"plain.7z", WriteKind::SevenZip, ""},
      {"missing.cbr", std::nullopt, std::string(kRarReadOnlyText)},
      {"x.gz", std::nullopt, std::string(kGzReadOnlyText)},
      {"folder.zip", std::nullopt, "找不到壓縮檔:" + d / "folder.zip"},
      {"link.zip", std::nullopt, "找不到壓縮檔:" + d / "link.zip"},
      {"split.7z.001", std::nullopt, std::string(kSplit7zReadOnlyText)},
      {"program.zip", std::nullopt, "OPEN_FORMAT_REFUSED"},
      {"locked.zip", std::nullopt, protected_text},
      {"hidden.7z", std::nullopt, protected_text},
      {"data.7z", std::nullopt, protected_text},
  };
  for (const auto& c : cases) {
    auto kind = check_archive_writable(d / c.name);
    if (c.kind)
      EXPECT_EQ(kind ? int(*kind) : -1, int(*c.kind)) << c.name << ": " << kind.error().message;
    else
      EXPECT_EQ(kind ? std::string("(writable)") : kind.error().message, c.error) << c.name;
  }

  // An Office document is written as a zip.
  Edit e;
  // The check above only says that writing is allowed; here a document and a 7z archive are really
  // changed and then read by outside tools.
  EXPECT_TRUE(archive_modify(d / "r.docx", MkdirRequest{"custom"}, e.backups, {}, nullptr));
  sh(d.path(), "unzip -tq r.docx && unzip -Z1 r.docx | grep -qx custom/");
  auto seven = archive_modify(d / "plain.7z", MkdirRequest{"m"}, e.backups, {}, nullptr);
  ASSERT_TRUE(seven) << seven.error().message;
  sh(d.path(), "7zz t plain.7z >/dev/null && 7zz l -slt plain.7z | grep -qx 'Path = m'");
  EXPECT_FALSE(has_temp(d.path()));
}

TEST(WriteCheck, NothingToWriteLeavesTheArchiveUntouched) {
  Edit e;
  sh(e.dir.path(), "echo a > a.txt && zip -q t.zip a.txt");
  const std::string zip = e.dir / "t.zip";
  const auto stamp = journal::file_version_of_path(zip);
  // The root of the archive already holds a.txt and the policy is Skip, so the request is valid
  // but leaves nothing to do.
  auto report = e.modify(zip, AddRequest{tw::fs::parse_places({e.dir / "a.txt"}), "", std::nullopt,
                                         transfer::Policy::Skip});
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->changed);
  EXPECT_EQ(report->skipped, 1u);
  EXPECT_FALSE(report->backup);
  // An unchanged version proves that the file was not even rewritten with the same content.
  EXPECT_EQ(*journal::file_version_of_path(zip), *stamp);
  // Unlike a skipped addition, a deletion that matches no member is an error.
  EXPECT_EQ(e.modify(zip, DeleteRequest{{"nope"}}).error().message, "壓縮檔內找不到要刪除的項目");
}

TEST(SmallPieces, TempSiblingPathAndCopyConflicts) {
  // The name keeps the archive's folder, so that the later swap stays on one volume, and carries
  // the process id and a number to keep it apart from others.
  const std::string temp = temp_sibling_path("/d/e/a.zip", "new");
  EXPECT_TRUE(std::regex_match(
      temp, std::regex("/d/e/\\.tw-new-" + std::to_string(::getpid()) + "-[0-9]+-a\\.zip")))
      << temp;
  Edit e;
  sh(e.dir.path(), "mkdir d && echo x > d/x.txt && zip -qr t.zip d");
  // Only the last part of each source path counts, and the files need not exist. X.TXT is reported
  // although it differs from d/x.txt in case; y is free.
  auto names = archive_copy_conflicts(
      e.dir / "t.zip", std::vector<std::string>{"/c/a/x.txt", "/c/b/X.TXT", "/c/y"}, "/d/", {});
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"x.txt", "X.TXT"}));
}

}  // namespace
}  // namespace tw::archive
