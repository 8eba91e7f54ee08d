/*
 * Runs undo_record against real files in a scratch folder, with a recycle bin of its own. A
 * typical test builds a tree, takes a listing of it, carries out the operation, hands the matching
 * journal action to the engine and compares the new listing with the first. Some actions are
 * written by hand, others come from the report of the copy or move engine. The CrossDevice fixture
 * adds a mounted tmpfs as a second file system, and the large restore runs in a child process of
 * this same binary because it lowers a process-wide limit.
 */
#include "core/undo/engine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "core/transfer/copy_engine.h"
#include "core/transfer/move_engine.h"
#include "core/undo/test_tree.h"
#include "core/undo/texts.h"
#include "platform/linux/test_dirs.h"
#include "platform/trash.h"

namespace tw::undo {
namespace {

namespace stdfs = std::filesystem;
using namespace journal;
using namespace journal::act;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;
using undo::testing::tree_listing;

// The mode is set by chmod after the write, so it comes out exactly as given whatever the umask
// is, also when the file was there before.
void write_file(const std::string& path, std::string_view bytes, mode_t mode = 0644) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  write_text(path, bytes);
  ::chmod(path.c_str(), mode);
}

// Gives the text of either outcome, so a comparison with it does not show whether the undo
// succeeded. Where that matters, check the result itself as well.
std::string message_of(const Result<UndoDone>& r) { return r ? r->message : r.error().message; }

// A scratch folder and a trash of its own (the home trash follows XDG_DATA_HOME).
class UndoEngine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok() && data_.ok()); }
  // Nothing creates this folder up front; the first write_file or create_directories below it
  // does. It is a subfolder of dir_, so that copy sources and the mount point can lie beside it
  // and stay out of its listings.
  std::string root() const { return dir_ / "root"; }
  std::string at(std::string_view name) const { return root() + "/" + std::string(name); }
  // Gives the original paths, not the names inside the bin, sorted so that a comparison does not
  // depend on the order of the bin's listing. A binned folder counts as one entry.
  std::vector<std::string> trash_names() const {
    std::vector<std::string> out;
    for (const auto& e : platform::list_trash(data_ / "Trash"))
      out.push_back(e.item.original_path);
    std::sort(out.begin(), out.end());
    return out;
  }
  // An existing file at the target is replaced without a word, as std::filesystem::rename does on
  // Linux, so swaps have to go through spare names.
  void rename(std::string_view from, std::string_view to) const {
    stdfs::rename(at(from), at(to));
  }
  // Must stay above data_home_: members are initialised in the order of declaration, and
  // data_home_ reads the path of data_. Destruction runs the other way, so the environment guard
  // goes before the folders do.
  TempDir dir_, data_;
  tw::testing::ScopedEnv data_home_{"XDG_DATA_HOME", data_.path().c_str()};
};

// The names overlap, so no order of direct renames undoes a swap: with a and b exchanged, moving b
// back to a would overwrite the file that belongs at b. The undo has to take every item aside
// before it puts one back.
TEST_F(UndoEngine, RenameChainsAndSwapsComeBackExactly) {
  struct Case {
    const char* name;
    // The operation as the journal records it: (before, after) names.
    std::vector<std::pair<std::string, std::string>> pairs;
  } cases[] = {
      {"chain a->b, b->c", {{"a", "b"}, {"b", "c"}}},
      {"swap", {{"a", "b"}, {"b", "a"}}},
      {"three-way rotation with a folder", {{"a", "b"}, {"b", "d"}, {"d", "a"}}},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(root());
    write_file(at("a"), "alpha", 0600);
    write_file(at("b"), "bravo!", 0755);
    write_file(at("d/inner.txt"), "inside", 0640);
    ::chmod(at("d").c_str(), 0750);
    const auto before = tree_listing(root());
    // Do the operation: all items aside, then each to its new name.
    for (std::size_t i = 0; i < c.pairs.size(); ++i)
      rename(c.pairs[i].first, "tmp" + std::to_string(i));
    // In the chain, tmp0 (alpha) becomes b and tmp1 (bravo!) becomes c, which leaves a free. In
    // the rotation the folder d ends up as a, with inner.txt still inside.
    for (std::size_t i = 0; i < c.pairs.size(); ++i)
      rename("tmp" + std::to_string(i), c.pairs[i].second);
    // Guards against a comparison that proves nothing. After the swap the same names exist as
    // before, so this passes only because the listing records more than names.
    ASSERT_NE(tree_listing(root()), before) << c.name;
    Rename action;
    for (const auto& [from, to] : c.pairs) action.pairs.emplace_back(at(from), at(to));

    auto undone = undo_record({action});
    ASSERT_TRUE(undone) << c.name << ": " << undone.error().message;
    EXPECT_EQ(undone->message, fmt::format("已還原 {} 個項目", c.pairs.size())) << c.name;
    EXPECT_EQ(tree_listing(root()), before) << c.name;
  }
}

TEST_F(UndoEngine, MovedItemsGoBackAroundWhatIsThereNow) {
  write_file(at("x.txt"), "old x");
  write_file(at("gone.txt"), "g");
  rename("x.txt", "y.txt");
  rename("gone.txt", "moved.txt");
  write_file(at("x.txt"), "a new x");  // the former place is taken again
  write_file(at("x (2).txt"), "taken too");
  stdfs::remove(at("moved.txt"));  // and one moved item is gone
  Move action{{{at("x.txt"), at("y.txt")}, {at("gone.txt"), at("moved.txt")}}};

  // y.txt cannot return to x.txt, and x (2).txt is taken as well, so it gets the next free number,
  // x (3).txt. The pair whose moved item is gone is passed over without an error, hence a count of
  // 1 for two pairs.
  auto undone = undo_record({action});
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(undone->message, "已還原 1 個項目");
  EXPECT_EQ(read_text(at("x.txt")), "a new x");
  EXPECT_EQ(read_text(at("x (3).txt")), "old x");
  EXPECT_FALSE(stdfs::exists(at("y.txt")));

  // Nothing left at all: still a success, with 0.
  EXPECT_EQ(message_of(undo_record({Move{{{at("q"), at("nothing")}}}})), "已還原 0 個項目");
}

TEST_F(UndoEngine, AFailedRestoreMovesTheItemBack) {
  write_file(at("blocker"), "a file where a folder was");
  write_file(at("item.txt"), "payload", 0640);
  const auto before = tree_listing(root());
  // The item came from a folder that is now a file: its place cannot be made again.
  Move action{{{at("blocker/item.txt"), at("item.txt")}}};

  auto undone = undo_record({action});
  ASSERT_FALSE(undone);
  // Checks only that a system error number is in the text, not which one.
  EXPECT_NE(undone.error().message.find("(os error"), std::string::npos) << undone.error().message;
  EXPECT_EQ(tree_listing(root()), before);  // back at its after-path, no staging name left
}

class CrossDevice : public UndoEngine {
 protected:
  // The base SetUp must run first, since the mount point lies in dir_. Where a tmpfs cannot be
  // mounted the tests are skipped, not failed, and the unmount guard gets its path only once the
  // mount has worked.
  void SetUp() override {
    UndoEngine::SetUp();
    stdfs::create_directories(mnt());
    if (auto reason = tw::testing::mount_tmpfs(mnt())) GTEST_SKIP() << *reason;
    unmount_.path = mnt();
  }
  std::string mnt() const { return dir_ / "mnt"; }
  // Members of the derived class are destroyed before those of the base, so this guard goes while
  // dir_ still exists, before the scratch folder is removed.
  tw::testing::Unmount unmount_;
};

TEST_F(CrossDevice, MovesBackAcrossFileSystemsThroughATemporaryFolder) {
  write_file(at("tree/sub/a.txt"), "aaaa", 0600);
  write_file(at("tree/b.bin"), std::string(70000, 'b'), 0755);
  write_file(at("f.txt"), "ffff", 0644);
  ::symlink("sub/a.txt", at("tree/link").c_str());
  // The tree holds a nested folder, three different modes, a file of 70000 bytes and a relative
  // link, so a copy back that loses one of these can show up in the comparison.
  const auto before = tree_listing(root());
  auto local = fs::make_local_backend();
  const std::vector<std::string> sources{at("tree"), at("f.txt")};
  auto report = transfer::move_items(local, sources, local, mnt(), {});
  ASSERT_EQ(report.pairs.size(), 2u);
  ASSERT_TRUE(tree_listing(root()).empty());

  // The pairs of the move report go into the record unchanged, so this also checks that the move
  // engine and the undo agree on their order, (before, after).
  auto undone = undo_record({Move{report.pairs}});
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(undone->message, "已還原 2 個項目");
  EXPECT_EQ(tree_listing(root()), before);
  EXPECT_TRUE(tree_listing(mnt()).empty());  // nothing staged or copied is left on either side
}

TEST_F(CrossDevice, AFailedCopyBackLeavesTheItemWhereItWas) {
  // The item would go back onto the 4 MiB tmpfs, where it does not fit.
  write_file(at("big.bin"), std::string(6 << 20, 'x'));
  const auto before = tree_listing(root());
  // No move took place here: the record merely claims that big.bin came from the tmpfs. That is
  // enough, because the undo works from the two paths. 6 MiB cannot fit on 4 MiB, so the copy
  // fails part of the way.
  auto undone = undo_record({Move{{{mnt() + "/big.bin", at("big.bin")}}}});
  ASSERT_FALSE(undone);
  // The text carries 112, the Windows code for a full disk; the Linux errno ENOSPC would be 28.
  EXPECT_NE(undone.error().message.find("(os error 112)"), std::string::npos)
      << undone.error().message;
  EXPECT_EQ(tree_listing(root()), before);
  EXPECT_TRUE(tree_listing(mnt()).empty());  // the temporary folder is gone
}

TEST_F(CrossDevice, AnItemThatCannotBeStagedIsListedAndTheOthersAreUndone) {
  write_file(at("x.txt"), "x");
  rename("x.txt", "y.txt");
  // A mount point cannot be renamed: it stays, with its failure in the list.
  Move action{{{at("m"), mnt()}, {at("x.txt"), at("y.txt")}}};
  // The failing pair stands first on purpose: its failure must not keep the second pair from being
  // undone. The result as a whole is still a failure, although x.txt is back.
  auto undone = undo_record({action});
  ASSERT_FALSE(undone);
  // rfind with position 0 matches only at the very start, so the message has to open with the item
  // that stayed.
  EXPECT_EQ(undone.error().message.rfind(fmt::format("無法復原 {}：", mnt()), 0), 0u)
      << undone.error().message;
  EXPECT_EQ(read_text(at("x.txt")), "x");
  EXPECT_TRUE(stdfs::exists(mnt()));
}

TEST_F(UndoEngine, CopiesGoToTheRecycleBinNewestFirst) {
  write_file(dir_ / "src/a.txt", "a");
  write_file(dir_ / "src/tree/b.txt", "b");
  write_file(at("kept.txt"), "was there before");
  const auto before = tree_listing(root());
  auto local = fs::make_local_backend();
  const std::vector<std::string> sources{dir_ / "src/a.txt", dir_ / "src/tree"};
  // The sources lie outside root(), so the listing of root() shows only the copies. The target
  // folder already exists, because kept.txt was written into it.
  auto report = transfer::copy_items(local, sources, local, root(), {});
  ASSERT_EQ(report.created.size(), 2u);
  std::vector<std::string> created = report.created;
  created.push_back(at("vanished.txt"));  // created, then deleted by the user

  auto undone = undo_record({Copy{created}});
  ASSERT_TRUE(undone) << undone.error().message;
  // Three paths are in the record and two are counted: the one that no longer exists is skipped
  // and does not make the undo fail.
  EXPECT_EQ(undone->message, "已把 2 個複製出來的項目移到資源回收筒");
  EXPECT_EQ(tree_listing(root()), before);
  EXPECT_EQ(trash_names(), (std::vector<std::string>{at("a.txt"), at("tree")}));
}

TEST_F(UndoEngine, NewFoldersGoOnlyWhileTheyHoldNoFile) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // below the new folder; a trailing '/' makes a folder
    bool removed;
    std::string message;
  } cases[] = {
      {"empty", {}, true, "已移除資料夾"},
      {"only empty folders", {"a/", "a/b/", "c/"}, true, "已移除資料夾"},
      {"one file deep down", {"a/b/", "a/b/f.txt"}, false, "資料夾裡已經有檔案,不自動移除"},
      {"a link", {"a/"}, false, "資料夾裡已經有檔案,不自動移除"},
  };
  for (const auto& c : cases) {
    // A refused case leaves its folder behind, so every case starts from an empty place.
    stdfs::remove_all(root());
    stdfs::create_directories(at("new"));
    for (const auto& f : c.files) {
      if (f.ends_with('/'))
        stdfs::create_directories(at("new/" + f));
      else
        write_file(at("new/" + f), "x");
    }
    // The case is picked by its name, so renaming it in the table would drop the link. The link
    // points to a folder, and it must count as content in itself: a check that followed it would
    // look at the root directory instead of the new folder.
    if (std::string_view(c.name) == "a link") ::symlink("/", at("new/a/l").c_str());
    auto undone = undo_record({Mkdir{at("new")}});
    EXPECT_EQ(message_of(undone), c.message) << c.name;
    EXPECT_EQ(bool(undone), c.removed) << c.name;
    EXPECT_EQ(stdfs::exists(at("new")), !c.removed) << c.name;
  }
  auto missing = undo_record({Mkdir{at("missing")}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos)
      << missing.error().message;
}

TEST_F(UndoEngine, TrashedItemsComeBackFromTheRecycleBin) {
  write_file(at("a.txt"), "alpha", 0600);
  write_file(at("tree/b.txt"), "bravo", 0755);
  const auto before = tree_listing(root());
  auto local = fs::make_local_backend();
  ASSERT_TRUE(local->recycle(at("a.txt"), {}));
  ASSERT_TRUE(local->recycle(at("tree"), {}));
  ASSERT_TRUE(tree_listing(root()).empty());
  const std::vector<std::string> paths{at("a.txt"), at("tree")};

  // An occupied place refuses the whole restore: nothing comes back.
  write_file(at("a.txt"), "someone else's");
  // tree could have come back, as its place is free. It stays in the bin because a.txt is blocked,
  // and the bin still holds both entries.
  auto refused = undo_record({Trash{paths}});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(stdfs::exists(at("tree")));
  EXPECT_EQ(trash_names().size(), 2u);
  stdfs::remove(at("a.txt"));

  auto undone = undo_record({Trash{paths}});
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(undone->message, "已從資源回收筒還原 2 個項目");
  EXPECT_EQ(tree_listing(root()), before);
  EXPECT_TRUE(trash_names().empty());

  // Only one of two still in the bin: that one comes back and is counted; none at all fails.
  ASSERT_TRUE(local->recycle(at("a.txt"), {}));
  // tree stands at its place, restored above, but has no entry in the bin. It is left out of the
  // restore and does not count as an occupied place, so a.txt still comes back.
  EXPECT_EQ(message_of(undo_record({Trash{paths}})), "已從資源回收筒還原 1 個項目");
  EXPECT_EQ(read_text(at("a.txt")), "alpha");
  EXPECT_EQ(message_of(undo_record({Trash{paths}})), std::string(kNotInRecycleBinText));
}

// A large Trash comes back, all or none, with a descriptor limit far below the item count and
// more distinct folders than the limit. Run in a child, which lowers its own limit.
constexpr int kLargeTrashItems = 10000;
// Has to stay above the descriptor limit of 256 set in the child; otherwise holding one open
// descriptor per folder would go unnoticed.
constexpr int kLargeTrashFolders = 300;

// Depends on the root alone, so parent and child build the same list without passing it on. Item
// 5000, for example, is d200/f05000.txt, since 5000 % 300 is 200.
std::vector<std::string> large_trash_paths(const std::string& root) {
  std::vector<std::string> out;
  for (int i = 0; i < kLargeTrashItems; ++i)
    out.push_back(fmt::format("{}/d{:03}/f{:05}.txt", root, i % kLargeTrashFolders, i));
  return out;
}

TEST(UndoLargeTrashChild, RestoresUnderALowDescriptorLimit) {
  const char* root = getenv("TW_UNDO_CHILD_ROOT");
  if (!root) GTEST_SKIP() << "runs only as the child of ALargeTrashComesBackAllOrNone";
  // Lowers the soft and the hard limit together. An unprivileged process cannot raise the hard
  // limit again, so in the main process this would stay in force for all later tests.
  const rlimit low{256, 256};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto paths = large_trash_paths(root);

  // One place taken: nothing comes back, and every item is still in the bin.
  write_text(paths[kLargeTrashItems / 2], "someone else's");
  auto refused = undo_record({Trash{paths}});
  ASSERT_FALSE(refused);
  // 80 is the Windows code for a file that already exists. The blocked item is in the middle of
  // the list, so the first and last paths show that neither the items before it nor those after it
  // were restored.
  EXPECT_EQ(refused.error().os_code, 80) << refused.error().message;
  EXPECT_FALSE(stdfs::exists(paths.front()));
  EXPECT_FALSE(stdfs::exists(paths.back()));
  stdfs::remove(paths[kLargeTrashItems / 2]);

  auto undone = undo_record({Trash{paths}});
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(undone->message, fmt::format("已從資源回收筒還原 {} 個項目", kLargeTrashItems));
}

TEST_F(UndoEngine, ALargeTrashComesBackAllOrNone) {
  const auto paths = large_trash_paths(root());
  for (int i = 0; i < kLargeTrashItems; ++i) write_file(paths[i], std::to_string(i));
  const auto before = tree_listing(root());
  auto local = fs::make_local_backend();
  std::vector<fs::RecycleItem> items;
  for (const auto& p : paths) items.push_back({p, {}});
  ASSERT_TRUE(local->recycle_many(items, {}));
  ASSERT_EQ(trash_names().size(), std::size_t(kLargeTrashItems));

  // /proc/self/exe starts this same test binary, and the filter limits it to the child test. The
  // child has no fixture, so the tree and the private bin reach it through the two environment
  // variables.
  tw::testing::Child child("/proc/self/exe", {"--gtest_filter=UndoLargeTrashChild.*"},
                           tw::testing::environment_with(
                               {{"TW_UNDO_CHILD_ROOT", root()}, {"XDG_DATA_HOME", data_.path()}}));
  ASSERT_TRUE(child.started());
  // A skipped test also ends with exit code 0, so this alone does not prove a restore. The listing
  // and the empty bin checked below do.
  EXPECT_EQ(child.wait(std::chrono::seconds(300)), 0) << child.output();
  EXPECT_EQ(tree_listing(root()), before);
  EXPECT_TRUE(trash_names().empty());
}

TEST_F(UndoEngine, AnItemBinnedAfterTheRecordIsNotTakenForTheOneItDeleted) {
  // The record deleted the original; a later undo of a copy binned another file from the same
  // place. Taking the newest from the place would bring back the copy.
  write_file(at("x.txt"), "original");
  auto local = fs::make_local_backend();
  ASSERT_TRUE(local->recycle(at("x.txt"), {}));
  write_file(at("x.txt"), "copy");
  ASSERT_TRUE(local->recycle(at("x.txt"), {}));
  // The original went an hour before the copy; the record was written just after it.
  for (const auto& e : platform::list_trash(data_ / "Trash")) {
    const std::string info = e.item.trash_dir + "/info/" + e.item.name + ".trashinfo";
    // Both entries have the same original path, so the content tells them apart. Only the
    // original's deletion date is rewritten; the copy keeps its real one, which is far later than
    // the record's time.
    if (read_text(e.item.trash_dir + "/files/" + e.item.name) != "original") continue;
    write_text(info, platform::trash_info_text(platform::percent_encode_path(at("x.txt")),
                                               "2001-02-03T04:05:06"));
  }
  struct tm then{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 2001-02-03 04:05:07 local time, one
  // second after the deletion date written above. With tm_isdst at -1, mktime works out daylight
  // saving itself. The factor 1000 turns seconds into the milliseconds of the journal.
  then.tm_year = 101, then.tm_mon = 1, then.tm_mday = 3, then.tm_hour = 4, then.tm_min = 5;
  then.tm_sec = 7, then.tm_isdst = -1;
  const std::int64_t recorded_at = static_cast<std::int64_t>(::mktime(&then)) * 1000;

  auto undone = undo_record({Trash{{at("x.txt")}}}, recorded_at);
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(read_text(at("x.txt")), "original");
  ASSERT_EQ(platform::list_trash(data_ / "Trash").size(), 1u);
}

TEST_F(UndoEngine, AReplacedFileComesBackAndItsReplacementGoesToTheBin) {
  write_file(at("doc.txt"), "the original", 0640);
  const auto before = tree_listing(root());
  auto local = fs::make_local_backend();
  ASSERT_TRUE(local->recycle(at("doc.txt"), {}));
  write_file(at("doc.txt"), "what replaced it");

  // Unlike Trash, this kind does not refuse an occupied place. The replacement is binned from the
  // same path during the undo and is then the newest entry for it, so a choice of the newest made
  // after that would bring back the wrong file.
  auto undone = undo_record({ReplaceFromTrash{{at("doc.txt")}}});
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(undone->message, "已從資源回收筒還原 1 個項目");
  EXPECT_EQ(tree_listing(root()), before);
  auto in_bin = platform::list_trash(data_ / "Trash");
  ASSERT_EQ(in_bin.size(), 1u);
  EXPECT_EQ(read_text(in_bin[0].item.trash_dir + "/files/" + in_bin[0].item.name),
            "what replaced it");
}

TEST_F(UndoEngine, ABatchUndoesEveryStepLastFirstAndListsTheFailures) {
  stdfs::create_directories(at("first"));
  write_file(at("second/keep.txt"), "k");
  write_file(at("third.txt"), "t");
  // Undone from the end: third.txt goes to the bin, second is refused because it holds keep.txt,
  // and first is still removed after that failure. That makes 2 steps done and one failure text.
  Batch plan{{{Mkdir{at("first")}}, {Mkdir{at("second")}}, {Copy{{at("third.txt")}}}}};
  auto undone = undo_record({plan});
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().message, "復原了 2 個步驟,其餘失敗:資料夾裡已經有檔案,不自動移除");
  EXPECT_FALSE(stdfs::exists(at("first")));
  EXPECT_FALSE(stdfs::exists(at("third.txt")));
  EXPECT_TRUE(stdfs::exists(at("second/keep.txt")));

  EXPECT_EQ(message_of(undo_record({Batch{}})), "已復原整份計畫(0 個步驟)");
  // A step can be a batch itself. The outer plan has two steps, the inner batch and n2, and the
  // message says 2. The folders are created after the plan, which holds nothing but their paths.
  Batch nested{{{Batch{{{Mkdir{at("n1")}}}}}, {Mkdir{at("n2")}}}};
  stdfs::create_directories(at("n1"));
  stdfs::create_directories(at("n2"));
  EXPECT_EQ(message_of(undo_record({nested})), "已復原整份計畫(2 個步驟)");
}

TEST_F(UndoEngine, KindsWithoutALocalUndoAreRefused) {
  const Action cases[] = {
      {SftpPermissions{{"/r"}}},
      {SftpCopy{"/a", "/b"}},
      {SftpArchive{{"/a"}, "/b.zip"}},
      {SftpTextEdit{"/t", std::nullopt}},
  };
  // None of these paths exists here. The remote kinds share one text, while the AI edit below gets
  // a different one.
  for (const auto& a : cases) EXPECT_EQ(message_of(undo_record(a)), kNothingToUndoText);
  EXPECT_EQ(message_of(undo_record({AiTextEdit{}})), kKindNotAvailableText);
}

TEST_F(UndoEngine, RewritesComeBackFromTheirBackups) {
  // An archive rewrite inside a batch, and a file rewrite whose backup has gone.
  write_file(at("a.zip"), "after");
  write_file(at("backup"), "before");
  // The version is read from a.zip while it still holds "after", so the record describes the very
  // file that is about to be undone.
  Batch batch{{{ArchiveRewrite{at("a.zip"), at("backup"), **file_version_of_path(at("a.zip"))}}}};
  EXPECT_EQ(message_of(undo_record({batch})), "已復原整份計畫(1 個步驟)");
  EXPECT_EQ(read_text(at("a.zip")), "before");
  // Neither f nor its backup exists, and the message is the one about the backup, naming f. The
  // text is a format string held in a constant, hence fmt::runtime.
  EXPECT_EQ(message_of(undo_record({FileRewrite{Kept{at("f"), at("gone"), true, "", {}}}})),
            fmt::format(fmt::runtime(kFileBackupGoneText), at("f")));
}

}  // namespace
}  // namespace tw::undo
