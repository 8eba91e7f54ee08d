#include "core/extract/temp_member.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/temp_dir.h"
#include "core/extract/fake_source_testing.h"

namespace tw::extract {
namespace {

using namespace tw::extract::testing;
using tw::testing::read_text;
using tw::testing::TempDir;

TEST(OpenArchiveMember, GuardsAndTheReadOnlyCopy) {
  TempDir d;
  tmpdir::TempDirState temp(d.path());
  auto big = file("docs/big.bin", "");
  big.meta.size = 73'400'320;
  auto opener = fake_opener({folder("docs/"), file("docs/x.txt", "hello"), big});

  struct Case {
    std::string path;
    std::string error;
  };
  const Case refusals[] = {
      {"/d/a.zip", "不是壓縮檔內的路徑"},
      {"/d/a.zip>docs", "這是資料夾,不是檔案"},
      {"/d/a.zip>/", "這是資料夾,不是檔案"},
      {"/d/a.zip>docs/none.txt", "壓縮檔內找不到這個檔案"},
      {"/d/a.zip>docs/big.bin", "「big.bin」有 70.0 MB,超過 64 MB 的上限,無法直接開啟;請先解壓縮"},
  };
  for (const auto& c : refusals) {
    auto r = open_archive_member(temp, opener, fs::Place::parse(c.path));
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message, c.error) << c.path;
  }

  auto copy = open_archive_member(temp, opener, fs::Place::parse("/d/a.zip>docs\\x.txt"));
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_EQ(read_text(*copy), "hello");
  struct stat st {};
  ASSERT_EQ(::stat(copy->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // Every call extracts anew.
  auto again = open_archive_member(temp, opener, fs::Place::parse("/d/a.zip>docs/x.txt"));
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *copy);

  EXPECT_EQ(limit_text(64ull << 20), "64 MB");
  EXPECT_EQ(limit_text(1000), "1000 位元組");
}

TEST(ExtractMemberToTemp, AFolderOrNothing) {
  TempDir d;
  tmpdir::TempDirState temp(d.path());
  auto opener = fake_opener({folder("docs/"), file("docs/x.txt", "x")});
  auto dir = extract_member_to_temp(temp, opener, "/a.zip", "docs");
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(read_text(*dir + "/x.txt"), "x");
  auto none = extract_member_to_temp(temp, opener, "/a.zip", "missing");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kExtractFailedText);
}

}  // namespace
}  // namespace tw::extract
