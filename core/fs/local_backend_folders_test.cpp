#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/fs/local_backend.h"
#include "platform/linux/test_dirs.h"

namespace tw::fs {
namespace {

using tw::testing::exists_nofollow;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

class LocalFolderOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    ASSERT_NE(ops, nullptr);
    ASSERT_EQ(::mkdir((dir / "dest").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
    write_text(dir / "elsewhere/keep", "keep");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "dest/link").c_str()), 0);
    dest = ops->open_folder(dir / "dest").value();
  }

  // What the engine's temporary names left in the destination folder.
  std::vector<std::string> temporaries() {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir / "dest"))
      if (e.path().filename().string().starts_with(".tw")) out.push_back(e.path().filename());
    return out;
  }

  TempDir dir;
  FileBackendPtr local = make_local_backend();
  FolderOps* ops = local->folder_ops();
  HeldFolderRef dest;
};

// A link put where a folder is expected is never entered nor removed as the folder, and a
// folder is never removed as a file: what the link points to stays as it was.
TEST_F(LocalFolderOpsTest, NothingActsThroughALinkInAFoldersPlace) {
  for (FolderMake make : {FolderMake::OpenOnly, FolderMake::MayExist, FolderMake::MustBeNew}) {
    auto entered = ops->enter_folder(*dest, "link", make);
    EXPECT_FALSE(entered.has_value()) << int(make);
  }
  EXPECT_FALSE(ops->remove_at(&dest->folder(), "link", true).has_value());
  ASSERT_EQ(::mkdir((dir / "dest/sub").c_str(), 0755), 0);
  EXPECT_FALSE(ops->remove_at(&dest->folder(), "sub", false).has_value());
  EXPECT_TRUE(exists_nofollow(dir / "dest/sub"));
  EXPECT_EQ(read_text(dir / "elsewhere/keep"), "keep");
  EXPECT_TRUE(exists_nofollow(dir / "dest/link"));

  // The link itself goes when it is removed as an entry.
  EXPECT_TRUE(ops->remove_at(&dest->folder(), "link", false).has_value());
  EXPECT_FALSE(exists_nofollow(dir / "dest/link"));
  EXPECT_EQ(read_text(dir / "elsewhere/keep"), "keep");
}

// A copy within the backend lands as the commit says, with or without unnamed files, and
// leaves no temporary name whatever the outcome.
TEST_F(LocalFolderOpsTest, CopyInCommitsAsTheModeSays) {
  struct Case {
    const char* name;
    CommitMode mode;
    bool current_stamp;  // for ReplaceIfVersion: the stamp the target has now
    bool lands;
  };
  const Case cases[] = {
      {"replace", CommitMode::Replace, false, true},
      {"no replace", CommitMode::NoReplace, false, false},
      {"if version, unchanged", CommitMode::ReplaceIfVersion, true, true},
      {"if version, changed since", CommitMode::ReplaceIfVersion, false, false},
  };
  write_text(dir / "src", "new data");
  for (bool unnamed : {true, false}) {
    use_unnamed_files_for_tests(unnamed);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (unnamed ? " (unnamed files)" : " (temporary names)"));
      write_text(dir / "dest/target", "old");
      CommitOptions commit;
      commit.mode = c.mode;
      if (c.mode == CommitMode::ReplaceIfVersion) {
        auto st = ops->stat_in(*dest, "target").value();
        if (!c.current_stamp) st.size += 1;
        commit.expected = platform::stamp_of(st);
      }
      auto run = ops->begin_run();
      auto copied = ops->copy_in(dir / "src", *dest, "target", commit, {false, run.get()}, {});
      EXPECT_EQ(copied.has_value(), c.lands);
      EXPECT_EQ(read_text(dir / "dest/target"), c.lands ? "new data" : "old");
      if (copied) {
        ASSERT_TRUE(copied->source.has_value());
        EXPECT_EQ(copied->source->size, 8u);
      }
      EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
  }
  use_unnamed_files_for_tests(true);
}

// A link is copied as the link it is, and a stopped copy leaves nothing under the name.
TEST_F(LocalFolderOpsTest, CopyInTakesLinksAsLinksAndAStopLeavesNothing) {
  ASSERT_EQ(::symlink("../elsewhere/keep", (dir / "src-link").c_str()), 0);
  CommitOptions absent;
  absent.mode = CommitMode::NoReplace;
  ASSERT_TRUE(ops->copy_in(dir / "src-link", *dest, "copied-link", absent, {}, {}).has_value());
  EXPECT_EQ(std::filesystem::read_symlink(dir / "dest/copied-link"), "../elsewhere/keep");

  write_text(dir / "src", std::string(100000, 'x'));
  auto stopped =
      ops->copy_in(dir / "src", *dest, "copy", absent, {}, [](std::uint64_t) { return false; });
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->stopped);
  EXPECT_FALSE(exists_nofollow(dir / "dest/copy"));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A writer into a held folder shows nothing before its finish, and a dropped one leaves
// nothing at all.
TEST_F(LocalFolderOpsTest, WriterInAFolderCommitsOnlyOnFinish) {
  {
    auto writer = ops->create_write_in(dest, "dropped", 0644, {}).value();
    ASSERT_TRUE(writer->write("data").has_value());
  }
  EXPECT_FALSE(exists_nofollow(dir / "dest/dropped"));

  auto writer = ops->create_write_in(dest, "kept", 0644, {}).value();
  ASSERT_TRUE(writer->write("data").has_value());
  EXPECT_FALSE(exists_nofollow(dir / "dest/kept"));
  CommitOptions commit;
  commit.mode = CommitMode::NoReplace;
  commit.readonly = true;
  ASSERT_TRUE(writer->finish(commit).has_value());
  EXPECT_EQ(read_text(dir / "dest/kept"), "data");
  struct stat st;
  ASSERT_EQ(::stat((dir / "dest/kept").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_FALSE(writer->write("more").has_value());
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// Folder metadata goes only to the folder the copy made: another folder put under its name is
// left alone.
TEST_F(LocalFolderOpsTest, FolderMetaGoesOnlyToTheFolderTheCopyMade) {
  auto made = ops->enter_folder(*dest, "made", FolderMake::MustBeNew).value();
  EXPECT_TRUE(made->made_by_run());
  FolderMeta meta{dir / "dest/made", made->dev(), made->ino(), 0700, std::nullopt};
  ASSERT_TRUE(ops->rename_no_replace(dir / "dest/made", dir / "dest/moved").has_value());
  ASSERT_EQ(::mkdir((dir / "dest/made").c_str(), 0755), 0);
  EXPECT_FALSE(ops->set_folder_meta(meta).has_value());
  struct stat st;
  ASSERT_EQ(::stat((dir / "dest/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  meta.path = dir / "dest/moved";
  ASSERT_TRUE(ops->set_folder_meta(meta).has_value());
  ASSERT_EQ(::stat((dir / "dest/moved").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tw::fs
