/*
 * Both ways of getting a member as a local file are run against a fake archive: the guarded form
 * with its refusals and read-only copy, and the plain form with its writable copy. The fixture
 * registers a fake archive resolver in the operation context and points the copy options at a
 * temporary folder, so each call needs both ctx_ and options_. Results are checked by their exact
 * messages and by the copies' contents and file modes.
 */
#include "core/extract/temp_member.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/fs/archive_testing.h"

namespace tw::extract {
namespace {

using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

class TempMember : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "temp");
    temp_ = std::make_unique<tmpdir::TempDirState>(dir_ / "temp");
    auto registry = std::make_shared<fs::BackendRegistry>();
    registry->register_archive_resolver(std::make_shared<fs::testing::FakeArchiveResolver>());
    ctx_.registry = registry;
    write_text(dir_ / "a.zip",
               fs::testing::fake_archive_text({{"docs/", ""}, {"docs/x.txt", "hello"}}));
    // These are plain pointers into temp_, which the fixture owns, so temp_ has to outlive the
    // options and any copy made with them.
    options_.folders = fs::CopyFolders{temp_.get(), temp_.get()};
  }
  std::string archive() const { return dir_ / "a.zip"; }

  TempDir dir_;
  std::unique_ptr<tmpdir::TempDirState> temp_;
  fs::OpContext ctx_;
  fs::LocalCopyOptions options_;
};

TEST_F(TempMember, GuardsAndTheReadOnlyCopy) {
  struct Case {
    std::string path;
    std::uint64_t limit;
    std::string error;
  };
  // The last case sets a limit of 4 against the 5 bytes of "hello". So small a size rounds to 0.0
  // MB, and the limit is shown in bytes because it is not a whole MiB.
  const Case refusals[] = {
      {archive(), kOpenMemberLimit, "不是壓縮檔內的路徑"},
      {archive() + ">docs", kOpenMemberLimit, "這是資料夾,不是檔案"},
      {archive() + ">/", kOpenMemberLimit, "這是資料夾,不是檔案"},
      {archive() + ">docs/none.txt", kOpenMemberLimit, "壓縮檔內找不到這個檔案"},
      {archive() + ">docs/x.txt", 4,
       "「x.txt」有 0.0 MB,超過 4 位元組 的上限,無法直接開啟;請先解壓縮"},
  };
  for (const auto& c : refusals) {
    auto r = open_archive_member(fs::Place::parse(c.path), ctx_, c.limit, options_);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message, c.error) << c.path;
  }

  // The backslash and the missing slash after '>' are both put right, so this names the same
  // member as the call further down.
  auto copy = open_archive_member(fs::Place::parse(archive() + ">docs\\x.txt"), ctx_,
                                  kOpenMemberLimit, options_);
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_EQ(read_text((*copy)->path()), "hello");
  struct stat st {};
  ASSERT_EQ(::stat((*copy)->path().c_str(), &st), 0);
  // 0222 holds the write bits of owner, group and others; none may be set.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // Every call copies anew.
  auto again = open_archive_member(fs::Place::parse(archive() + ">docs/x.txt"), ctx_,
                                   kOpenMemberLimit, options_);
  ASSERT_TRUE(again);
  EXPECT_NE((*again)->path(), (*copy)->path());

  // 73400320 is 70 times 1048576, hence exactly 70.0.
  EXPECT_EQ(too_large_text("big.iso", 73'400'320, kOpenMemberLimit),
            "「big.iso」有 70.0 MB,超過 64 MB 的上限,無法直接開啟;請先解壓縮");
  EXPECT_EQ(limit_text(64ull << 20), "64 MB");
  EXPECT_EQ(limit_text(1000), "1000 位元組");
}

// member_to_temp does not look at the member itself, so the folder's refusal comes from the copy
// service, with the same text as in the guarded form.
TEST_F(TempMember, ACopyForOutsideProgramsIsWritableAndOfFilesOnly) {
  auto copy = member_to_temp(fs::Place::parse(archive() + ">/docs/x.txt"), ctx_, options_);
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_EQ(read_text((*copy)->path()), "hello");
  struct stat st {};
  ASSERT_EQ(::stat((*copy)->path().c_str(), &st), 0);
  // Readable and writable for the owner, closed to everyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto folder = member_to_temp(fs::Place::parse(archive() + ">/docs"), ctx_, options_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, kIsFolderText);
  auto plain = member_to_temp(fs::Place::parse(archive()), ctx_, options_);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, kNotArchivePathText);
}

}  // namespace
}  // namespace tw::extract
