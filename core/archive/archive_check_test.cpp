// The archive test over archives made at test time by zip, tar, gzip and 7zz (RAR by the test
// writer): sound archives pass, damaged members are named, wrong passwords and damaged trailers
// are reported, and a cancel stops the reading.
#include "core/archive/archive_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/archive/archive_testing.h"
#include "core/archive/rar_testing.h"
#include "core/archive/rar_tool.h"

namespace tw::archive {
namespace {

using testing::run_shell;
using tw::testing::TempDir;

// Flips the byte at the first occurrence of `marker` in the file `path` (`python3` in place).
std::string flip_marker(const std::string& path, const std::string& marker) {
  return "python3 -c \"\nd = bytearray(open('" + path + "', 'rb').read())\ni = d.find(b'" + marker +
         "')\nassert i >= 0\nd[i] ^= 0xff\nopen('" + path + "', 'wb').write(d)\"";
}

class ArchiveTestRun : public ::testing::Test {
 protected:
  void make(const std::string& script) {
    const auto r = run_shell(dir_.path(), script);
    ASSERT_EQ(r.code, 0) << script << "\n" << r.output;
  }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  Result<ArchiveTestReport> test(const std::string& name, ArchiveOptions options = {},
                                 const WriteHooks& hooks = {}) {
    return archive_extract_test(dir_ / name, options, hooks);
  }
  // The report in one line: "ok/files bytes", the bad entries and the fatal text.
  static std::string summary(const ArchiveTestReport& r) {
    std::string out = std::to_string(r.ok) + "/" + std::to_string(r.files);
    for (const auto& b : r.bad) out += " [" + b.name + ": " + b.error + "]";
    if (r.fatal) out += " fatal: " + *r.fatal;
    if (r.cancelled) out += " cancelled";
    return out;
  }
  TempDir dir_;
};

constexpr const char* kCheckedTree =
    "mkdir -p src/d/empty && printf hello > src/a.txt && : > src/zero.txt && "
    "head -c 300000 /dev/urandom > src/d/rand.bin && ";

TEST_F(ArchiveTestRun, SoundArchivesOfEveryKindPass) {
  make(std::string(kCheckedTree) +
       "(cd src && zip -qr ../good.zip . && tar cf ../good.tar . && tar czf ../good.tar.gz . && "
       "7zz a -bd -bso0 ../good.7z . >/dev/null && 7zz a -bd -bso0 -mx0 ../stored.7z . >/dev/null) "
       "&& gzip -c src/d/rand.bin > rand.bin.gz");
  write("good.rar",
        testing::rar5_volumes({{"d", "", true}, {"d/x.txt", "some text"}, {"y.bin", "yy"}})[0]);
  struct Case {
    std::string name;
    std::uint64_t files, bytes;
  };
  const std::vector<Case> cases = {
      {"good.zip", 3, 300005}, {"good.tar", 3, 300005},  {"good.tar.gz", 3, 300005},
      {"good.7z", 3, 300005},  {"stored.7z", 3, 300005}, {"rand.bin.gz", 1, 300000},
      {"good.rar", 2, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WriteProgress> reports;
    auto r = test(c.name, {}, {[&](const WriteProgress& p) { reports.push_back(p); }, {}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(summary(*r), std::to_string(c.files) + "/" + std::to_string(c.files));
    EXPECT_EQ(r->bytes, c.bytes);
    EXPECT_EQ(r->archive, dir_ / c.name);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().files_done, c.files);
    EXPECT_EQ(reports.back().bytes_done, c.bytes);
    // The totals come from the member list (a gz file's size is not known before reading).
    EXPECT_EQ(reports.back().files_total, c.files);
  }
}

TEST_F(ArchiveTestRun, DamagedMembersAreNamed) {
  // Three stored members; the second one's data is damaged, so its CRC fails.
  make(
      "printf AAAAfirst > one.txt && printf BBBBsecond > two.txt && printf CCCCthird > three.txt"
      " && zip -q -0 bad.zip one.txt two.txt three.txt && " +
      flip_marker("bad.zip", "BBBB") +
      " && mkdir src && cp one.txt two.txt three.txt src/ && "
      "(cd src && 7zz a -bd -bso0 -mx0 ../bad.7z one.txt three.txt two.txt >/dev/null) && " +
      flip_marker("bad.7z", "BBBB") + " && tar cf bad.tar one.txt two.txt three.txt && " +
      "cp bad.tar cut.tar && truncate -s 1540 cut.tar");
  // A RAR member whose stored data no longer matches its CRC.
  auto rar = testing::rar5_volumes(
      {{"one.txt", "AAAAfirst"}, {"two.txt", "BBBBsecond"}, {"three.txt", "CCCCthird"}})[0];
  rar[rar.find("BBBB")] ^= 0x7f;
  write("bad.rar", rar);
  struct Case {
    std::string name, expected_prefix;
  };
  const std::vector<Case> cases = {
      // zip goes on after the damaged member, with no fatal text.
      {"bad.zip", "2/3 [two.txt: "},
      // 7z stops at the damaged last member of its block.
      {"bad.7z", "2/3 [two.txt: 7z 錯誤:"},
      // tar has no checksum over data: the cut member is the one that fails.
      {"cut.tar",
       "1/2 [two.txt: tar 錯誤:unexpected end of file] fatal: 讀取在這裡中止,之後的項目沒有測試"},
      {"bad.rar", "1/2 [two.txt: RAR 錯誤:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = test(c.name);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(summary(*r).starts_with(c.expected_prefix)) << summary(*r);
  }
  auto zip = test("bad.zip");
  EXPECT_FALSE(zip->fatal);
  auto sevenz = test("bad.7z");
  ASSERT_TRUE(sevenz->fatal);
  EXPECT_TRUE(sevenz->fatal->starts_with("讀取在這裡中止,之後的項目沒有測試:7z 錯誤:"));
  auto rar_report = test("bad.rar");
  EXPECT_EQ(rar_report->fatal, "讀取在這裡中止,之後的項目沒有測試");
}

TEST_F(ArchiveTestRun, PasswordsNeededOrWrongAreReportedPerMember) {
  make(
      "printf plain > plain.txt && printf secret > secret.txt && zip -q z.zip plain.txt && "
      "zip -q -P right z.zip secret.txt && mkdir src && cp secret.txt src/ && "
      "(cd src && 7zz a -bd -bso0 -pright ../s.7z secret.txt >/dev/null && "
      "7zz a -bd -bso0 -pright -mhe=on ../h.7z secret.txt >/dev/null)");
  struct Case {
    std::string name;
    std::optional<std::string> password;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"z.zip", std::nullopt, "1/2 [secret.txt: 需要密碼:這個壓縮檔有密碼保護]"},
      {"z.zip", "wrong", "1/2 [secret.txt: 密碼錯誤:請重新輸入正確的密碼]"},
      {"z.zip", "right", "2/2"},
      // The block cannot be decoded at all: no member was reached.
      {"s.7z", std::nullopt,
       "0/0 fatal: 讀取在這裡中止,之後的項目沒有測試:需要密碼:這個壓縮檔有密碼保護"},
      {"s.7z", "wrong",
       "0/1 [secret.txt: 密碼錯誤:請重新輸入正確的密碼] fatal: "
       "讀取在這裡中止,之後的項目沒有測試:密碼錯誤:請重新輸入正確的密碼"},
      {"s.7z", "right", "1/1"},
      // Encrypted headers: nothing can be listed, the reason is the whole report.
      {"h.7z", std::nullopt,
       "0/0 fatal: 讀取在這裡中止,之後的項目沒有測試:需要密碼:這個壓縮檔有密碼保護"},
      {"h.7z", "right", "1/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.password.value_or("(none)"));
    auto r = test(c.name, {c.password, std::nullopt});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(summary(*r), c.expected);
  }
}

TEST_F(ArchiveTestRun, EncryptedRarMembersAreReadThroughTheUsersTool) {
  // The user's RAR tool, played by a script that extracts docs/a.txt and top.txt.
  write("unrar", std::string(testing::kStubRarTool));
  ::chmod((dir_ / "unrar").c_str(), 0755);
  tw::testing::ScopedEnv path("PATH", dir_.path().c_str());
  set_rar_tool_path(std::nullopt);
  write("e.rar",
        testing::rar5_volumes(
            {{"docs", "", true}, {"docs/a.txt", "hello a\n", false, true}, {"top.txt", "top"}})[0]);
  struct Case {
    std::optional<std::string> password;
    std::string code, expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "0", "0/0 fatal: 需要密碼:這個壓縮檔有密碼保護"},
      {"pw", "0", "2/2"},
      {"bad", "11", "0/0 fatal: 密碼錯誤:請重新輸入正確的密碼"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password.value_or("(none)"));
    write("code", c.code);
    auto r = test("e.rar", {c.password, std::nullopt});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(summary(*r), c.expected);
  }
}

TEST_F(ArchiveTestRun, ArchiveWideFaults) {
  make(
      "mkdir src && printf one > src/a.txt && head -c 100000 /dev/urandom > src/b.bin && "
      "tar czf cut.tar.gz -C src . && truncate -s -4 cut.tar.gz && "
      "python3 -c \"import zipfile; zipfile.ZipFile('empty.zip', 'w').close()\" && "
      "printf 'not a zip at all' > junk.zip && printf 'not gzip' > junk.gz");
  // A tar.gz cut in its trailer: every member is sound, the end check fails.
  auto cut = test("cut.tar.gz");
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(cut->ok, 2u);
  EXPECT_TRUE(cut->bad.empty());
  ASSERT_TRUE(cut->fatal);
  EXPECT_TRUE(cut->fatal->starts_with("壓縮資料的結尾檢查失敗:")) << *cut->fatal;

  auto empty = test("empty.zip");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(summary(*empty), "0/0");

  auto junk = test("junk.zip");
  ASSERT_TRUE(junk) << junk.error().message;
  EXPECT_EQ(junk->files, 0u);
  EXPECT_TRUE(junk->fatal);

  auto junk_gz = test("junk.gz");
  ASSERT_TRUE(junk_gz) << junk_gz.error().message;
  ASSERT_EQ(junk_gz->bad.size(), 1u);
  EXPECT_EQ(junk_gz->bad[0].name, "junk");
  EXPECT_EQ(junk_gz->ok, 0u);

  // Only a missing file fails the test itself; a folder is no archive either.
  for (const std::string name : {"src", "missing.zip"}) {
    auto r = test(name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "找不到壓縮檔:" + (dir_ / name));
  }
}

TEST_F(ArchiveTestRun, CancelStopsBeforeOrInsideAMember) {
  // A small member, then one large enough to take well over one progress interval to decode:
  // text that compresses as text does (a run of zeros, or bytes stored as they are, inflate
  // faster than one interval on a quick machine).
  make(
      "mkdir src && printf one > src/a.txt && seq 1 40000000 > src/z.bin && "
      "tar cf - -C src a.txt z.bin | gzip -1 > big.tar.gz && rm src/z.bin && "
      "(cd src && zip -q ../a.zip a.txt && 7zz a -bd -bso0 ../a.7z a.txt >/dev/null && "
      "tar cf ../a.tar a.txt && gzip -c a.txt > ../a.txt.gz)");
  // Cancelled before it starts: nothing is read, and the report says so.
  {
    CancelSource early;
    early.cancel();
    for (const std::string name : {"a.zip", "a.7z", "a.tar", "a.txt.gz", "big.tar.gz"}) {
      auto r = test(name, {}, {{}, early.token()});
      ASSERT_TRUE(r) << name << ": " << r.error().message;
      EXPECT_TRUE(r->cancelled) << name;
      EXPECT_EQ(r->ok, 0u) << name;
      EXPECT_TRUE(r->bad.empty()) << name;
      EXPECT_FALSE(r->fatal) << name;
    }
  }
  CancelSource cancel;
  std::vector<WriteProgress> reports;
  auto r = test("big.tar.gz", {},
                {[&](const WriteProgress& p) {
                   reports.push_back(p);
                   cancel.cancel();
                 },
                 cancel.token()});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->ok, 1u);
  EXPECT_EQ(r->files, 2u);
  EXPECT_TRUE(r->bad.empty());
  EXPECT_LT(r->bytes, 348888897u);  // the size of z.bin
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().current, "z.bin");
}

}  // namespace
}  // namespace tw::archive
