/*
 * Checks the questions asked before an undo, using hand-built actions and real files in temporary
 * folders. Path collection needs no files, while the folder and version checks read what is on
 * disk at the moment of the call, so the order of writing, stamping and deleting matters.
 */
#include "core/undo/checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"
#include "core/undo/texts.h"

namespace tw::undo {
namespace {

namespace stdfs = std::filesystem;
using namespace journal;
using namespace journal::act;
using tw::testing::TempDir;
using tw::testing::write_text;

TEST(UndoChecks, LocalPathsFollowTheStepsInOrder) {
  Batch batch{{{Copy{{"/c1", "/c2"}}},
               {Mkdir{"/new"}},
               {Rename{{{"/a", "/b"}}}},
               {SftpCopy{"/remote/a", "/remote/b"}},
               {Batch{{{Trash{{"/t"}}}, {ArchiveRewrite{"/x.zip", "/bak", {}}}}}}}};
  // The nested batch adds its paths last. The remote copy gives none, and neither does the backup
  // "/bak".
  EXPECT_EQ(action_local_paths({batch}), (std::vector<std::string>{"/c1", "/c2", "/new", "/a",
                                                                    "/b", "/t", "/x.zip"}));
  EXPECT_TRUE(action_local_paths({SftpPermissions{{"/r"}}}).empty());
}

TEST(UndoChecks, OldMoveRecordsOntoFoldersAreRefused) {
  TempDir dir;
  stdfs::create_directories(dir / "folder");
  write_text(dir / "file", "f");
  ::symlink((dir / "folder").c_str(), (dir / "link").c_str());
  struct Case {
    std::string after;
    bool folder;
  } cases[] = {{dir / "folder", true}, {dir / "file", false}, {dir / "missing", false},
               {dir / "link", false}};
  for (const auto& c : cases) {
    Action move{Move{{{"/from", c.after}}}};
    EXPECT_EQ(move_targets_include_folder(move), c.folder) << c.after;
    // The move sits two batches deep behind an unrelated step, so finding it takes the recursion
    // through both levels.
    Action batch{Batch{{{Mkdir{"/x"}}, {Batch{{move}}}}}};
    EXPECT_EQ(move_targets_include_folder(batch), c.folder) << c.after;
    // The last field tells whether the layout was recorded; false makes this an old record.
    Record old{1, 0, "l", batch, {}, false};
    EXPECT_EQ(undo_merge_warning(old),
              c.folder ? std::optional<std::string>(kMergeWarningText) : std::nullopt);
    // A record that knows its layout is never refused.
    Record known{1, 0, "l", batch, {}, true};
    EXPECT_EQ(undo_merge_warning(known), std::nullopt);
  }
  // Only moves count: a rename onto a folder is no merge.
  EXPECT_FALSE(move_targets_include_folder({Rename{{{"/from", dir / "folder"}}}}));
}

TEST(UndoChecks, CreatedItemsMustBeAsTheOperationLeftThem) {
  TempDir dir;
  write_text(dir / "same", "s");
  write_text(dir / "edited", "e");
  write_text(dir / "deleted", "d");
  write_text(dir / "unstamped", "u");
  // Stamped while both files exist, so the deletion below leaves a stamp without a file.
  const auto stamps = journal_action_stamps({Copy{{dir / "same", dir / "deleted"}}});
  EXPECT_EQ(check_created_versions(stamps), std::nullopt);
  stdfs::remove(dir / "deleted");
  EXPECT_EQ(check_created_versions(stamps), std::nullopt);  // gone since: passes

  auto edited = journal_action_stamps({Copy{{dir / "same", dir / "edited"}}});
  write_text(dir / "edited", "e2");
  // The slash binds tighter than the plus, so the path is joined first and then appended to the
  // message.
  EXPECT_EQ(check_created_versions(edited), "項目在操作後已變更，停止復原：" + dir / "edited");
  // The first change stops the check.
  edited.emplace_back(dir / "unstamped", std::nullopt);
  // Reversing puts the unstamped item ahead of the edited one. Both would be refused, so the name
  // in the message shows which was met first.
  std::reverse(edited.begin(), edited.end());
  EXPECT_EQ(check_created_versions(edited), "項目在操作後已變更，停止復原：" + dir / "unstamped");
}

}  // namespace
}  // namespace tw::undo
