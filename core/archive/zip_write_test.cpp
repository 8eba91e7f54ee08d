// New zip archives, read back by unzip, 7zz and Python's zipfile.
#include "core/archive/zip_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"

namespace tw::archive {
namespace {

using testing::run_shell;
using tw::testing::ScopedEnv;
using tw::testing::TempDir;
using tw::testing::write_text;

// Checks the writer's archives mostly from outside: each test builds a small tree in a temporary
// folder, calls create_zip_archive, and lets other programs read the result through shell
// commands. The date conversion alone is tested directly, without an archive. Refused or failed
// writes are judged by their error text and by what remains on disk. The helper below looks for a
// name with the temporary prefix in the folder itself, not in subfolders, which is enough because
// the temporary file is made beside its destination.
bool no_leftovers(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(kNewArchivePrefix)) return false;
  return true;
}

TEST(ZipDosTime, LocalTimeInTheDosRange) {
  ScopedEnv tz("TZ", "UTC");
  // dos_time_of converts with localtime_r, which need not reread TZ by itself, so the changed zone
  // has to be loaded here.
  tzset();
  // The date word is years since 1980, month and day in 7, 4 and 5 bits: 2023-11-14 gives 43, 11,
  // 14, or 22382. The time word holds hours, minutes and half seconds, so 22:13:20 ends in 10. The
  // fallback 0x21 is year 0, month 1, day 1.
  struct Case {
    std::optional<std::int64_t> seconds;
    std::uint16_t date, time;
  } cases[] = {
      {1700000000, ((2023 - 1980) << 9) | (11 << 5) | 14, (22 << 11) | (13 << 5) | 10},
      {1700000039, ((2023 - 1980) << 9) | (11 << 5) | 14,
       (22 << 11) | (13 << 5) | 29},  // :59 -> :58
      {157766400, 0x21, 0},           // 1975
      {5680281600, 0x21, 0},          // 2150
      {std::nullopt, 0x21, 0},        // metadata not read
  };
  for (const auto& c : cases) {
    const auto got = dos_time_of(c.seconds);
    EXPECT_EQ(got.date, c.date) << c.seconds.value_or(-1);
    EXPECT_EQ(got.time, c.time) << c.seconds.value_or(-1);
  }
}

TEST(ZipCreate, MembersModesAndTimesAsOtherToolsSeeThem) {
  TempDir dir;
  // The folder's time is set last, because creating files inside it would change it again. The odd
  // second on b.txt shows the two-second rounding.
  ASSERT_EQ(run_shell(dir.path(),
                      "mkdir -p x/docs && printf hello > x/docs/a.txt && printf b > x/b.txt && "
                      "printf '#!/bin/sh' > x/run.sh && chmod 755 x/run.sh && "
                      "printf u > 'x/docs/ü.txt' && touch -d '2021-06-01 10:20:31' x/b.txt && "
                      "touch -d '2019-03-04 05:06:08' x/docs")
                .code,
            0);
  std::vector<WriteProgress> reports;
  WriteHooks hooks{[&](const WriteProgress& p) { reports.push_back(p); }, {}};
  const std::vector<std::string> sources{dir / "x/docs", dir / "x/b.txt", dir / "x/run.sh"};
  ASSERT_TRUE(create_zip_archive(sources, dir / "out.zip", std::nullopt, hooks));
  ASSERT_FALSE(reports.empty());
  // Only file members have a data source whose close adds to files_done, so the docs folder is not
  // counted.
  EXPECT_EQ(reports.back().files_done, 4u);
  // These are uncompressed sizes: for a file compressed ahead, member_callback adds the original
  // size when the member closes, not the deflated one.
  EXPECT_EQ(reports.back().bytes_done, 5u + 1 + 9 + 1);

  const auto t = run_shell(dir.path(), "unzip -t out.zip && 7zz t out.zip");
  EXPECT_EQ(t.code, 0) << t.output;
  const auto info = run_shell(
      dir.path(),
      "python3 -c \"\nimport zipfile\nfor i in zipfile.ZipFile('out.zip').infolist():\n"
      "  print(i.filename, i.create_system, oct(i.external_attr >> 16), i.external_attr & 0xff,"
      " i.compress_type, i.date_time, i.flag_bits & 0x800)\"");
  ASSERT_EQ(info.code, 0) << info.output;
  const auto& o = info.output;
  // A folder member has the DOS time 1980-01-01 00:00:00, not the folder's own time.
  EXPECT_NE(o.find("docs/ 3 0o40755 16 0 (1980, 1, 1, 0, 0, 0) 0"), std::string::npos) << o;
  EXPECT_NE(o.find("docs/a.txt 3 0o100644 0 8"), std::string::npos) << o;
  EXPECT_NE(o.find("docs/ü.txt 3 0o100644 0 8"), std::string::npos) << o;
  EXPECT_NE(o.find(" 2048\n"), std::string::npos) << o;  // the UTF-8 flag on the non-ASCII name
  // 10:20:31 is stored as 31 / 2 = 15 and read back as second 30.
  EXPECT_NE(o.find("b.txt 3 0o100644 0 8 (2021, 6, 1, 10, 20, 30) 0"), std::string::npos) << o;
  EXPECT_NE(o.find("run.sh 3 0o100755 0 8"), std::string::npos) << o;
  // Walk order: the folder before its contents, sources in the order given.
  EXPECT_LT(o.find("docs/ "), o.find("docs/a.txt"));
  EXPECT_LT(o.find("docs/a.txt"), o.find("b.txt"));
  EXPECT_TRUE(no_leftovers(dir.path()));
}

TEST(ZipCreate, PasswordEncryptsEveryFileWithAes256) {
  TempDir dir;
  ASSERT_EQ(run_shell(dir.path(),
                      "mkdir -p d/sub && printf secret > d/a.txt && "
                      "head -c 100000 /dev/urandom > d/sub/b.bin")
                .code,
            0);
  const std::vector<std::string> sources{dir / "d"};
  ASSERT_TRUE(create_zip_archive(sources, dir / "p.zip", std::string("pw 密碼"), {}));
  const auto ok = run_shell(dir.path(), "7zz t -p'pw 密碼' p.zip");
  EXPECT_EQ(ok.code, 0) << ok.output;
  // An unencrypted archive would pass the test above with whatever password was given; this
  // failure shows that the password matters.
  EXPECT_NE(run_shell(dir.path(), "7zz t -pwrong p.zip").code, 0);
  const auto slt = run_shell(dir.path(), "7zz l -slt p.zip");
  EXPECT_NE(slt.output.find("Method = AES-256 Deflate"), std::string::npos) << slt.output;
  // Folders stay unencrypted.
  EXPECT_NE(slt.output.find("Path = d/sub\nFolder = +\nSize = 0\nPacked Size = 0\nModified"),
            std::string::npos)
      << slt.output;

  // An empty password writes no encryption.
  ASSERT_TRUE(create_zip_archive(sources, dir / "e.zip", std::string(), {}));
  // unzip is given no password here, so success means the members can be read without one.
  EXPECT_EQ(run_shell(dir.path(), "unzip -t e.zip").code, 0);
}

TEST(ZipCreate, RefusalsAndFailuresLeaveNothing) {
  TempDir dir;
  ASSERT_EQ(run_shell(dir.path(),
                      "mkdir a b && printf 1 > a/x.txt && printf 2 > b/x.txt && "
                      "printf old > taken.zip && printf s > locked && chmod 000 locked")
                .code,
            0);
  // Both files would become the member x.txt. The library refuses the second name while members
  // are being added, before any member data is written.
  auto dup = create_zip_archive(std::vector<std::string>{dir / "a/x.txt", dir / "b/x.txt"},
                                dir / "d.zip", std::nullopt, {});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "invalid Zip archive: Duplicate filename: x.txt");
  EXPECT_FALSE(std::filesystem::exists(dir / "d.zip"));

  auto taken =
      create_zip_archive(std::vector<std::string>{dir / "a"}, dir / "taken.zip", std::nullopt, {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "已有同名檔案，沒有覆蓋:" + (dir / "taken.zip"));
  EXPECT_EQ(tw::testing::read_text(dir / "taken.zip"), "old");

  // Root can read a file of mode 000, so the failure could not be provoked.
  if (geteuid() != 0) {
    // The metadata of the locked file can still be read, so it is added as a member and fails only
    // when opened. That error is kept in Shared, and write_zip returns it in place of the
    // library's text.
    auto locked = create_zip_archive(std::vector<std::string>{dir / "a", dir / "locked"},
                                     dir / "l.zip", std::nullopt, {});
    ASSERT_FALSE(locked);
    EXPECT_TRUE(locked.error().message.starts_with(dir / "locked: ")) << locked.error().message;
    EXPECT_FALSE(std::filesystem::exists(dir / "l.zip"));
  }

  CancelSource cancel;
  cancel.cancel();
  auto stopped = create_zip_archive(std::vector<std::string>{dir / "a"}, dir / "c.zip",
                                    std::nullopt, {{}, cancel.token()});
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(is_cancelled(stopped.error()));
  EXPECT_FALSE(std::filesystem::exists(dir / "c.zip"));

  // No items: a valid empty archive.
  std::filesystem::create_directory(dir / "none");
  ASSERT_TRUE(create_zip_archive(std::vector<std::string>{}, dir / "empty.zip", std::nullopt, {}));
  EXPECT_EQ(run_shell(dir.path(),
                      "python3 -c \"import zipfile; "
                      "assert zipfile.ZipFile('empty.zip').namelist() == []\"")
                .code,
            0);
  // One look at the end covers every attempt above, since all the destinations lie directly in
  // this folder.
  EXPECT_TRUE(no_leftovers(dir.path()));
}

TEST(ZipCreate, Zip64FromFourGibibytesLessOne) {
  TempDir dir;
  // Sparse: cheap to make and to read. 0xFFFFFFFF itself is the field's marker, so this size
  // must go into the Zip64 field of both headers, where readers look for it.
  ASSERT_EQ(run_shell(dir.path(), "truncate -s 4294967295 big").code, 0);
  // The file is far over kAheadMax, so the library compresses it while reading. Its size equals
  // kZip64From, so the growth check in member_callback lets it through. If the central record has
  // the marker but no stored value, repair_zip64_markers tries mask 0, takes 0xFFFFFFFF as the
  // real size, confirms it against the local header and adds the 8-byte value.
  ASSERT_TRUE(
      create_zip_archive(std::vector<std::string>{dir / "big"}, dir / "big.zip", std::nullopt, {}));
  // file_size comes from the central directory. The script then reads the local header itself: 30
  // fixed bytes, the name skipped, and the extra fields walked in search of id 1, the Zip64 field.
  const auto r =
      run_shell(dir.path(),
                "unzip -tq big.zip >/dev/null && 7zz t big.zip | grep -q '^Everything is Ok' && "
                "python3 -c \"\n"
                "import zipfile, struct\n"
                "z = zipfile.ZipFile('big.zip'); i = z.infolist()[0]; f = open('big.zip', 'rb')\n"
                "f.seek(i.header_offset); h = f.read(30); n, e = struct.unpack('<HH', h[26:30])\n"
                "x = f.read(n + e)[n:]\nids = []\nwhile len(x) >= 4:\n"
                "  k, l = struct.unpack('<HH', x[:4]); ids.append(k); x = x[4 + l:]\n"
                "print(i.file_size, 1 in ids)\"");
  ASSERT_EQ(r.code, 0) << r.output;
  // The earlier commands in the chain print nothing on success, so the output is the script's line
  // alone.
  EXPECT_EQ(r.output, "4294967295 True\n");
}

}  // namespace
}  // namespace tw::archive
