// New 7z archives, tested and unpacked by 7zz and read back by our own reader.
#include "core/archive/sevenz_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/archive/reader.h"
#include "core/fs/safe_file.h"

namespace tw::archive {
namespace {

using testing::run_shell;
using tw::testing::read_text;
using tw::testing::TempDir;

// A folder with a file and a non-ASCII name, an empty folder, an empty file, 300 small files and
// a file of 17 MiB (more than one compressed piece), a few with known times.
constexpr const char* kWriteTree =
    "mkdir -p x/docs x/emptydir x/many && printf hello > x/docs/a.txt && : > x/zero.txt && "
    "printf u > 'x/docs/ü名.txt' && "
    "for i in $(seq 1 300); do echo \"file $i\" > x/many/f$i.txt; done && "
    "python3 -c \"import os,sys\nw=sys.stdout.buffer\nfor i in range(1200):\n"
    " w.write((b'line %d of text that repeats ' % i) * 500 + os.urandom(1024))\" "
    "| head -c 17825792 > x/big.bin && "
    "TZ=UTC touch -d '2021-06-01 10:20:31' x/docs/a.txt x/zero.txt";

// Looks only at the direct entries of `dir`, so the archive under test has to be written straight
// into that folder. The prefix is the constant from the production headers, so a changed prefix is
// followed here.
bool no_leftovers(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(kNewArchivePrefix)) return false;
  return true;
}

// Every member of `archive` read by our reader, each file compared with `root`/name: the names,
// with " DIFFERS" after a file whose bytes differ, or the first error.
std::vector<std::string> read_back(const std::string& archive, const std::string& root,
                                   std::optional<std::string> password = std::nullopt) {
  auto backend = fs::make_local_backend();
  auto reader = open_archive({backend, archive, archive}, {password, {}}, {});
  if (!reader) return {"error: " + reader.error().message};
  std::vector<std::string> out;
  // TW_TRY inside the callback returns a read error from the callback itself, so a block that
  // fails to decode ends the walk and surfaces below as the "error: " entry.
  auto got = (*reader)->for_each(
      [&](std::size_t, const ArchiveEntry& e, fs::ByteReader& data) -> Result<bool> {
        std::string bytes;
        char buf[65536];
        while (std::size_t n = TW_TRY(data.read(buf, {}))) bytes.append(buf, n);
        out.push_back(e.name);
        // Member names start at the last component of each source, so `root` must be the folder
        // that holds all the sources: "docs/a.txt" is compared with `root`/docs/a.txt. Folders are
        // listed but have no bytes to compare.
        if (!e.is_dir && bytes != read_text(root + "/" + e.name)) out.back() += " DIFFERS";
        return true;
      },
      {});
  // An error replaces the names gathered so far, so callers find it in the first and only element.
  if (!got) return {"error: " + got.error().message};
  return out;
}

TEST(SevenZipCreate, TreeTestsUnpacksAndListsIn7zz) {
  TempDir dir;
  ASSERT_EQ(run_shell(dir.path(), kWriteTree).code, 0);
  std::vector<WriteProgress> reports;
  WriteHooks hooks{[&](const WriteProgress& p) { reports.push_back(p); }, {}};
  const std::vector<std::string> sources{dir / "x/docs", dir / "x/emptydir", dir / "x/many",
                                         dir / "x/zero.txt", dir / "x/big.bin"};
  ASSERT_TRUE(create_7z_archive(sources, dir / "out.7z", std::nullopt, hooks));
  EXPECT_TRUE(no_leftovers(dir.path()));
  ASSERT_FALSE(reports.empty());
  // 304 is a.txt, ü名.txt, the 300 small files, zero.txt and big.bin. The three folders do not
  // count, the empty file does.
  EXPECT_EQ(reports.back().files_done, 304u);
  EXPECT_EQ(reports.back().files_total, 304u);
  EXPECT_EQ(reports.back().bytes_done, reports.back().bytes_total);
  // In order: a.txt (5), ü名.txt (1), big.bin (17 MiB), then the lines "file N" with their newline:
  // 7 bytes for N of one digit (9 files), 8 for two digits (90), 9 for three (201, from 100 to
  // 300). That makes 17828390.
  EXPECT_EQ(reports.back().bytes_total, 5u + 1 + (17u << 20) + 9 * 7 + 90 * 8 + 201 * 9);

  // `exp` gathers the sources side by side, the layout the archive should unpack to. The && chain
  // reports the first step that fails, and diff -r also notices a missing empty folder.
  const auto t = run_shell(dir.path(),
                           "7zz t out.7z && mkdir exp && cp -a x/docs x/emptydir x/many "
                           "x/zero.txt x/big.bin exp/ && 7zz x -oout out.7z && diff -r exp out");
  EXPECT_EQ(t.code, 0) << t.output;

  // Members in walk order, each file in a block of its own, the folder without a time.
  const auto l = run_shell(dir.path(), "TZ=UTC 7zz l -slt out.7z");
  ASSERT_EQ(l.code, 0) << l.output;
  const auto& o = l.output;
  EXPECT_NE(o.find("Solid = -"), std::string::npos) << o;
  // One block per file, zero.txt included: an empty file is written as a member with data, while
  // the folders get no block.
  EXPECT_NE(o.find("Blocks = 304\n"), std::string::npos) << o;
  EXPECT_NE(o.find("Path = docs\nSize = 0\nPacked Size = 0\nModified = \n"), std::string::npos)
      << o;
  EXPECT_NE(o.find("Path = docs/a.txt\nSize = 5\n"), std::string::npos) << o;
  // Both touch and the listing run with TZ=UTC, so the expected text does not depend on the
  // machine's zone.
  EXPECT_NE(o.find("Modified = 2021-06-01 10:20:31"), std::string::npos) << o;
  // Only the century is checked, because reading a file may move its access time.
  EXPECT_NE(o.find("Accessed = 20"), std::string::npos) << o;
  EXPECT_NE(o.find("Path = docs/ü名.txt"), std::string::npos) << o;
  EXPECT_LT(o.find("Path = docs/a.txt"), o.find("Path = emptydir"));
  EXPECT_LT(o.find("Path = many/f300.txt"), o.find("Path = zero.txt"));
  // The sources keep the order they were given in: sorted by name, big.bin would come before
  // zero.txt.
  EXPECT_LT(o.find("Path = zero.txt"), o.find("Path = big.bin"));

  const auto back = read_back(dir / "out.7z", dir / "x");
  // The 304 files and the folders docs, emptydir and many. After an error the only element is its
  // message, which is what gets printed.
  ASSERT_EQ(back.size(), 307u) << back.front();
  for (const auto& line : back) EXPECT_EQ(line.find("DIFFERS"), std::string::npos) << line;
}

TEST(SevenZipCreate, PasswordHidesTheNamesAndEncryptsEveryBlock) {
  TempDir dir;
  ASSERT_EQ(run_shell(dir.path(),
                      "mkdir -p x/d && printf secret > x/d/a.txt && : > x/e.txt && "
                      "seq 1 100000 > x/n.txt")
                .code,
            0);
  const std::vector<std::string> sources{dir / "x/d", dir / "x/e.txt", dir / "x/n.txt"};
  const std::string pw = "pä55 wörd";
  ASSERT_TRUE(create_7z_archive(sources, dir / "a.7z", pw, {}));
  // Same sources and password as a.7z, so the cmp case below can show that two runs give different
  // bytes.
  ASSERT_TRUE(create_7z_archive(sources, dir / "b.7z", pw, {}));
  // An empty password counts as none: the archive must list and show no encrypted member.
  ASSERT_TRUE(create_7z_archive(sources, dir / "open.7z", std::string(), {}));

  struct Case {
    const char* script;
    bool ok;
  } cases[] = {
      {"7zz t '-ppä55 wörd' a.7z", true},
      {"7zz t '-ppä55 wörd' b.7z", true},
      {"7zz l -p a.7z", false},       // the header cannot even be listed
      {"7zz t -pwrong a.7z", false},  // nor tested with another password
      {"7zz l -p open.7z | grep -q 'd/a.txt'", true},
      {"7zz l -slt -p open.7z | grep -q 'Encrypted = +'", false},
      {"! grep -q secret a.7z && ! grep -qa 'a.txt' a.7z", true},
      {"cmp -s a.7z b.7z", false},  // other salt and IVs
  };
  for (const auto& c : cases) {
    const auto r = run_shell(dir.path(), c.script);
    // Only zero or nonzero matters. In a piped script the status is that of the last command, the
    // grep.
    EXPECT_EQ(r.code == 0, c.ok) << c.script << "\n" << r.output;
  }
  const auto back = read_back(dir / "a.7z", dir / "x", pw);
  EXPECT_EQ(back, (std::vector<std::string>{"d", "d/a.txt", "e.txt", "n.txt"}));
  EXPECT_NE(read_back(dir / "a.7z", dir / "x").front().find("error"), std::string::npos);
}

TEST(SevenZipCreate, FailuresLeaveNoArchive) {
  TempDir dir;
  ASSERT_EQ(run_shell(dir.path(),
                      "mkdir x && seq 1 3000000 > x/big.txt && printf s > x/s.txt && "
                      "ln -s nowhere x/dangling && printf old > taken.7z")
                .code,
            0);
  CancelSource raised;
  // Raised before any write starts, for the case that must stop without producing an archive.
  raised.cancel();
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    std::string dest;
    bool cancel_on_progress;
    CancelToken token;
    std::string text;  // empty: cancelled
  } cases[] = {
      {"taken",
       {dir / "x/s.txt"},
       dir / "taken.7z",
       false,
       {},
       "已有同名檔案，沒有覆蓋:" + dir / "taken.7z"},
      {"unreadable",
       {dir / "x/s.txt", dir / "x/dangling"},
       dir / "u.7z",
       false,
       {},
       dir / "x/dangling: "},
      {"cancelled before", {dir / "x/s.txt"}, dir / "c.7z", false, raised.token(), ""},
      {"cancelled while compressing", {dir / "x/big.txt"}, dir / "w.7z", true, {}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh source per case, so a cancel raised in one cannot reach the next.
    CancelSource source;
    // Cancels from inside the progress report once some data is compressed. big.txt is 22888896
    // bytes, more than one 16 MiB piece at the default dictionary, so work is still left at the
    // first piece.
    WriteHooks hooks{[&](const WriteProgress& p) {
                       if (c.cancel_on_progress && p.bytes_done > 0) source.cancel();
                     },
                     c.cancel_on_progress ? source.token() : c.token};
    const auto r = create_7z_archive(c.sources, c.dest, std::nullopt, hooks);
    ASSERT_FALSE(r);
    if (c.text.empty()) {
      EXPECT_TRUE(is_cancelled(r.error())) << r.error().message;
    } else {
      // A prefix is enough: for the dangling link the system's own cause follows the path.
      EXPECT_TRUE(r.error().message.starts_with(c.text)) << r.error().message;
    }
    EXPECT_TRUE(no_leftovers(dir.path()));
    // The refused destination existed before the call, so it alone must still be there; its
    // content is checked after the loop. The std::string makes this a comparison of text, not of
    // pointers.
    if (c.name != std::string("taken")) {
      EXPECT_FALSE(std::filesystem::exists(c.dest));
    }
  }
  EXPECT_EQ(read_text(dir / "taken.7z"), "old");
}

TEST(SevenZipCreate, SameNameFromTwoFoldersGivesTwoMembers) {
  TempDir dir;
  ASSERT_EQ(
      run_shell(dir.path(), "mkdir a b && printf 1 > a/same.txt && printf 22 > b/same.txt").code,
      0);
  ASSERT_TRUE(create_7z_archive(std::vector<std::string>{dir / "a/same.txt", dir / "b/same.txt"},
                                dir / "o.7z", std::nullopt, {}));
  const auto r = run_shell(dir.path(), "7zz t o.7z && 7zz l -slt o.7z | grep -c 'Path = same.txt'");
  EXPECT_EQ(r.code, 0) << r.output;
  // The test output of 7zz comes first, so the count printed by grep -c is the last line.
  EXPECT_TRUE(r.output.ends_with("2\n")) << r.output;
}

}  // namespace
}  // namespace tw::archive
