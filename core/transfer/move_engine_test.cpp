/*
 * Runs real moves in temporary folders, then compares both sides: what arrived, what stayed at the
 * source and what the report says. All tests but one go through run_move; the remaining one calls
 * rename_replacing directly. Renames need nothing more than one temporary folder, while the
 * copy-and-remove path is reached either with a source backend that counts as another location or
 * with a tmpfs mounted as the destination. Races are staged from callbacks (recorder, asker,
 * progress report) that change files from inside the running move, so the change lands at a chosen
 * step and not by timing.
 */
#include "core/transfer/move_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "core/transfer/conflict.h"
#include "core/transfer/engine_testing.h"
#include "core/transfer/test_location.h"
#include "core/transfer/transfer_step.h"
#include "platform/linux/test_dirs.h"

namespace tw::transfer {
namespace {

using tw::testing::exists_nofollow;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;
namespace stdfs = std::filesystem;

using testing::mkdirs;

// Lists folders as well as files, relative to `dir`, so a comparison also catches an empty folder
// left behind. The iterator does not descend into links to folders.
std::vector<std::string> names_below(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : stdfs::recursive_directory_iterator(dir))
    out.push_back(stdfs::relative(e.path(), dir).string());
  // Directory iteration has no defined order; without the sort the comparisons with literal lists
  // would depend on the file system.
  std::sort(out.begin(), out.end());
  return out;
}

// The destination is local in every test; passing another `src` is what turns a move into one
// between locations.
TransferReport run_move(const std::vector<std::string>& sources, const std::string& dest,
                        RunOptions options = {},
                        fs::FileBackendPtr src = fs::make_local_backend()) {
  return move_items(std::move(src), sources, fs::make_local_backend(), dest, std::move(options));
}

// Runs `hook` once the copy of a top-level item is complete, before its sources are removed.
class HookRecorder : public TransferRecorder {
 public:
  std::function<void()> hook;
  std::string when_copied;  // the source whose copy runs the hook; any when empty
  void copied(std::string_view from, std::string_view, bool) override {
    // The exchange empties `hook` before the call, so it runs once even though `copied` may be
    // called for several items. With `when_copied` empty, the first copied item triggers it.
    if (hook && (when_copied.empty() || from == when_copied)) std::exchange(hook, nullptr)();
  }
};

using testing::ScriptedAsker;

TEST(MoveItems, RenamesWithinOneFileSystem) {
  TempDir dir;
  mkdirs(dir / "tree/sub");
  write_text(dir / "tree/sub/a.txt", "a");
  write_text(dir / "f.txt", "f");
  // The link dangles on purpose: a move that followed it would find nothing, so its arrival shows
  // that the link itself was moved.
  ASSERT_EQ(::symlink("/nonexistent", (dir / "link").c_str()), 0);
  mkdirs(dir / "dest");
  // The inode number is taken before the move. A rename within one file system keeps it, while a
  // copied folder would be a new inode beside the still existing old one.
  struct stat before;
  ASSERT_EQ(::stat((dir / "tree").c_str(), &before), 0);
  auto report = run_move({dir / "tree", dir / "f.txt", dir / "link"}, dir / "dest");
  EXPECT_TRUE(report.errors.empty()) << report.errors.front();
  ASSERT_EQ(report.pairs.size(), 3u);
  EXPECT_EQ(report.pairs[0], std::make_pair(dir / "tree", dir / "dest/tree"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "dest/tree").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, before.st_ino);  // renamed, not copied
  EXPECT_EQ(read_text(dir / "dest/tree/sub/a.txt"), "a");
  EXPECT_TRUE(stdfs::is_symlink(dir / "dest/link"));
  EXPECT_FALSE(exists_nofollow(dir / "tree"));
  EXPECT_FALSE(exists_nofollow(dir / "link"));
}

// Three moves in sequence on one tree; the second and third start from where the first left f.txt,
// so their order matters.
TEST(MoveItems, OntoItselfIntoItselfAndTypeMismatch) {
  TempDir dir;
  mkdirs(dir / "a/in");
  write_text(dir / "f.txt", "x");
  mkdirs(dir / "dest/f.txt");  // a folder named like the file
  write_text(dir / "g.txt", "g");

  RunOptions options;
  // Overwrite is the most permissive policy here, so the refusals below cannot come from a policy
  // that merely skips.
  options.policy = Policy::Overwrite;
  auto report = run_move({dir / "a", dir / "f.txt", dir / "g.txt"}, dir / "a/in", options);
  ASSERT_EQ(report.errors.size(), 1u);
  // This error is prefixed with the source path, whereas the type mismatch further down names the
  // destination path.
  EXPECT_EQ(report.errors[0], dir / "a" + ": " + std::string(kMoveIntoItselfText));
  EXPECT_TRUE(exists_nofollow(dir / "a/in/f.txt"));  // the other sources still move

  // Source and destination are the same path. It counts as skipped, not as an error and not as a
  // moved pair, and overwrite does not change that.
  report = run_move({dir / "a/in/f.txt"}, dir / "a/in", options);
  EXPECT_EQ(report.skipped, 1u);
  EXPECT_TRUE(report.pairs.empty());

  // dest/f.txt is a folder, so an overwrite decision does not let the file take its place; the
  // file must still be readable at its source.
  report = run_move({dir / "a/in/f.txt"}, dir / "dest", options);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0], dir / "dest/f.txt: " + std::string(kTypeMismatchText));
  EXPECT_EQ(read_text(dir / "a/in/f.txt"), "x");
}

// Each case starts from the same layout: src/d and dest/d hold different files, and f.txt exists
// on both sides with different content. For example, Overwrite yields d with both new.txt and
// old.txt, while Rename leaves the old d alone and puts new.txt in "d (2)".
TEST(MoveItems, ExistingDestinationByPolicy) {
  // Never a silent overwrite: only an overwrite decision replaces, and a folder onto a folder
  // merges unless the policy skips or renames.
  struct Case {
    Policy policy;
    std::string file_after;        // dest/f.txt afterwards
    bool file_source_left;
    std::vector<std::string> dest_names;
    bool merged;
  } cases[] = {
      {Policy::Skip, "old", true, {"d", "d/old.txt", "f.txt"}, false},
      {Policy::Overwrite, "new", false, {"d", "d/new.txt", "d/old.txt", "f.txt"}, true},
      {Policy::Rename, "old", false, {"d", "d (2)", "d (2)/new.txt", "d/old.txt", "f (2).txt", "f.txt"}, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    mkdirs(dir / "src/d");
    write_text(dir / "src/d/new.txt", "n");
    write_text(dir / "src/f.txt", "new");
    mkdirs(dir / "dest/d");
    write_text(dir / "dest/d/old.txt", "o");
    write_text(dir / "dest/f.txt", "old");
    RunOptions options;
    options.policy = c.policy;
    auto report = run_move({dir / "src/d", dir / "src/f.txt"}, dir / "dest", options);
    // Adds the policy number to failures, which otherwise would not tell which turn of the loop
    // they belong to.
    SCOPED_TRACE(int(c.policy));
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_EQ(read_text(dir / "dest/f.txt"), c.file_after);
    EXPECT_EQ(exists_nofollow(dir / "src/f.txt"), c.file_source_left);
    EXPECT_EQ(names_below(dir / "dest"), c.dest_names);
    // merged_moves stays unset unless a folder really was merged into an existing one, and it then
    // holds the destination path of that folder.
    EXPECT_EQ(report.merged_moves.has_value(), c.merged);
    if (c.merged) {
      EXPECT_EQ(*report.merged_moves, std::vector<std::string>{dir / "dest/d"});
      EXPECT_FALSE(exists_nofollow(dir / "src/d"));
    }
  }
}

// First call: `b` exists and no overwrite was decided, so both files keep their content. Second
// call: the same pair with `replace` set. Neither needs an asker or a policy, since the decision
// is the bool argument.
TEST(RenameReplacing, RefusesWithoutDecisionAndReplacesWithOne) {
  TempDir dir;
  auto local = fs::make_local_backend();
  write_text(dir / "a", "new");
  write_text(dir / "b", "old");
  auto r = rename_replacing(*local, dir / "a", dir / "b", false, {});
  EXPECT_EQ(r.kind, RenameOutcome::Kind::Failed);
  EXPECT_EQ(read_text(dir / "b"), "old");
  EXPECT_EQ(read_text(dir / "a"), "new");

  r = rename_replacing(*local, dir / "a", dir / "b", true, {});
  EXPECT_EQ(r.kind, RenameOutcome::Kind::Done);
  EXPECT_FALSE(r.message.has_value());
  EXPECT_EQ(read_text(dir / "b"), "new");
  // Lists the whole temporary folder, so this one check covers both the vanished `a` and the
  // removal of the old `b` that was set aside.
  EXPECT_EQ(names_below(dir.path()), std::vector<std::string>{"b"});  // no aside file left
}

TEST(MoveItems, DestinationChangedWhileAskingIsNotReplaced) {
  TempDir dir;
  mkdirs(dir / "src");
  mkdirs(dir / "dest");
  write_text(dir / "src/f.txt", "new");
  write_text(dir / "dest/f.txt", "old");
  ScriptedAsker asker;
  asker.answers.push_back({{"kind", "overwrite"}});
  // Runs while the question is open, so the overwrite answer was given for a file that no longer
  // is the one on disk. The content grows from 3 to 14 bytes, so the size differs too.
  asker.on_ask = [&] { write_text(dir / "dest/f.txt", "someone else's"); };
  RunOptions options;
  options.policy = Policy::Ask;
  options.asker = &asker;
  auto report = run_move({dir / "src/f.txt"}, dir / "dest", options);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0], dir / "dest/f.txt: " + std::string(kChangedWhileAskingText));
  EXPECT_EQ(read_text(dir / "dest/f.txt"), "someone else's");
  EXPECT_EQ(read_text(dir / "src/f.txt"), "new");
}

// Rewrites a file in place with content of the same size and puts its old times back: only
// its change time (and nothing a size-and-time check sees) tells.
void rewrite_keeping_size_and_time(const std::string& path, std::string_view content) {
  // The ASSERT macros leave only this helper on failure, not the calling test, which is why the
  // caller's later checks must still hold by themselves.
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // The file is opened without truncation, so `content` must be exactly as long as the old text; a
  // shorter one would leave the old tail in place.
  ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), ssize_t(content.size()));
  // futimens takes the access time first, then the modification time. Setting them updates the
  // change time itself, which cannot be set back this way.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

// The hook fires after the tree was copied and before removal. One file is rewritten from 4 to 15
// bytes and one appears that was never copied; both must survive, and a.txt and c.txt must go.
TEST(MoveItems, SourcesChangedDuringTheCopyStay) {
  // Between locations the move copies, then removes only what is unchanged since its copy.
  TempDir dir;
  mkdirs(dir / "src/tree/sub");
  write_text(dir / "src/tree/a.txt", "aaaa");
  write_text(dir / "src/tree/sub/b.txt", "bbbb");
  write_text(dir / "src/tree/sub/c.txt", "cccc");
  mkdirs(dir / "dest");
  HookRecorder recorder;
  recorder.hook = [&] {
    write_text(dir / "src/tree/sub/b.txt", "changed, longer");
    write_text(dir / "src/tree/new.txt", "appeared");
  };
  RunOptions options;
  options.recorder = &recorder;
  // The files lie on the same disk, so the source backend is what makes this a move between
  // locations and rules out a plain rename.
  auto remote = std::make_shared<testing::OtherLocation>();
  auto report = run_move({dir / "src/tree"}, dir / "dest", options, remote);
  // A move that kept anything back is not reported as a pair; it shows up as one error for the
  // top-level item.
  EXPECT_TRUE(report.pairs.empty());
  ASSERT_EQ(report.errors.size(), 1u);
  // Kept paths come sorted, so tree/new.txt stands before tree/sub/b.txt, although the hook
  // changed b.txt first.
  EXPECT_EQ(report.errors[0], dir / "src/tree: " + std::string(kKeptSourcesText) +
                                  dir / "src/tree/new.txt、" + dir / "src/tree/sub/b.txt");
  // What was unchanged went; what changed or appeared stays with its folders.
  EXPECT_EQ(names_below(dir / "src"),
            (std::vector<std::string>{"tree", "tree/new.txt", "tree/sub", "tree/sub/b.txt"}));
  EXPECT_EQ(read_text(dir / "src/tree/sub/b.txt"), "changed, longer");
  // The destination keeps the content from before the change: the copy was already complete, and
  // the newer text exists at the source alone.
  EXPECT_EQ(read_text(dir / "dest/tree/sub/b.txt"), "bbbb");
  EXPECT_EQ(read_text(dir / "dest/tree/sub/c.txt"), "cccc");
}

TEST(MoveItems, FilteredMoveTakesOnlyMatchingFiles) {
  TempDir dir;
  mkdirs(dir / "src/tree/none");
  write_text(dir / "src/tree/a.txt", "a");
  write_text(dir / "src/tree/b.bin", "b");
  write_text(dir / "src/tree/none/c.bin", "c");
  mkdirs(dir / "dest");
  RunOptions options;
  options.filter = ItemFilter{{"*.txt"}, {}, {}};
  auto report = run_move({dir / "src/tree"}, dir / "dest", options);
  EXPECT_TRUE(report.errors.empty()) << report.errors.front();
  EXPECT_EQ(names_below(dir / "dest"), (std::vector<std::string>{"tree", "tree/a.txt"}));
  // made_dirs lists the created destination folder. src/tree/none holds no matching file, so it is
  // neither made nor listed.
  ASSERT_TRUE(report.made_dirs.has_value());
  EXPECT_EQ(*report.made_dirs, std::vector<std::string>{dir / "dest/tree"});
  EXPECT_EQ(names_below(dir / "src"),
            (std::vector<std::string>{"tree", "tree/b.bin", "tree/none", "tree/none/c.bin"}));
}

// Each file goes to the folder it was in, however deep, and a folder that holds nothing the
// filter takes is not made.
TEST(MoveItems, FilteredMoveKeepsEachFileInItsFolder) {
  TempDir dir;
  for (const char* f :
       {"tree/x/y/a.txt", "tree/x/b.bin", "tree/w.txt", "tree/z/a.txt", "tree/none/c.bin"}) {
    mkdirs(stdfs::path(dir / f).parent_path());
    // Each file contains its own relative path, so the two files named a.txt can be told apart if
    // one landed in the other's folder.
    write_text(dir / f, f);
  }
  mkdirs(dir / "dest");
  RunOptions options;
  options.filter = ItemFilter{{"*.txt"}, {}, {}};
  auto report = run_move({dir / "tree"}, dir / "dest", options);
  EXPECT_TRUE(report.errors.empty()) << report.errors.front();
  EXPECT_EQ(names_below(dir / "dest"),
            (std::vector<std::string>{"tree", "tree/w.txt", "tree/x", "tree/x/y", "tree/x/y/a.txt",
                                      "tree/z", "tree/z/a.txt"}));
  EXPECT_EQ(read_text(dir / "dest/tree/x/y/a.txt"), "tree/x/y/a.txt");
  EXPECT_EQ(read_text(dir / "dest/tree/z/a.txt"), "tree/z/a.txt");
  // x/y and z lost their only file but stay: a filtered move takes files and leaves the source
  // folders, even empty ones.
  EXPECT_EQ(names_below(dir / "tree"),
            (std::vector<std::string>{"none", "none/c.bin", "x", "x/b.bin", "x/y", "z"}));
}

// Gives each test a tmpfs at `mnt`, a separate file system, so a rename from the temporary folder
// into it cannot succeed and the move has to copy.
class CrossDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdirs(dir_ / "mnt");
    // A returned reason means the mount failed; the test is then skipped, not failed. The path is
    // handed to `unmount_` only after a successful mount.
    if (auto reason = tw::testing::mount_tmpfs(dir_ / "mnt")) GTEST_SKIP() << *reason;
    unmount_.path = dir_ / "mnt";
  }
  // Members are destroyed in reverse order, so `unmount_` goes before the temporary folder that
  // contains the mount point. Swapping the two declarations would reverse that.
  TempDir dir_;
  tw::testing::Unmount unmount_;
};

TEST_F(CrossDevice, CopiesThenRemovesAndKeepsWhatChanged) {
  mkdirs(dir_ / "src/tree/sub");
  write_text(dir_ / "src/tree/sub/a.txt", "aaaa");
  write_text(dir_ / "src/tree/sub/b.txt", "bbbb");
  write_text(dir_ / "src/f.txt", "ffff");
  // The same size and the same modification time: the change time still tells.
  HookRecorder recorder;
  bool changed = false;
  recorder.hook = [&] {
    rewrite_keeping_size_and_time(dir_ / "src/tree/sub/b.txt", "BBBB");
    changed = true;
  };
  // f.txt is moved first; without this filter its own copy would use up the one-time hook before
  // the tree was copied.
  recorder.when_copied = dir_ / "src/tree";
  RunOptions options;
  options.recorder = &recorder;
  auto report = run_move({dir_ / "src/f.txt", dir_ / "src/tree"}, dir_ / "mnt", options);
  // Guards the test itself: had the hook not run, b.txt would be unchanged and the checks below
  // would fail for a misleading reason.
  ASSERT_TRUE(changed);
  // f.txt: copied, then removed (the rename across file systems fell back).
  ASSERT_FALSE(report.pairs.empty());
  EXPECT_EQ(report.pairs[0], std::make_pair(dir_ / "src/f.txt", dir_ / "mnt/f.txt"));
  EXPECT_EQ(read_text(dir_ / "mnt/f.txt"), "ffff");
  EXPECT_FALSE(exists_nofollow(dir_ / "src/f.txt"));
  // tree: the changed file stays at the source.
  EXPECT_EQ(report.pairs.size(), 1u);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0], dir_ / "src/tree: " + std::string(kKeptSourcesText) +
                                  dir_ / "src/tree/sub/b.txt");
  EXPECT_EQ(read_text(dir_ / "src/tree/sub/b.txt"), "BBBB");
  EXPECT_FALSE(exists_nofollow(dir_ / "src/tree/sub/a.txt"));
  EXPECT_EQ(read_text(dir_ / "mnt/tree/sub/a.txt"), "aaaa");
}

// The source folder swapped mid-move for a link to another folder holding the same names: the
// removal goes through the folders the move's own walk opened, so nothing outside the selection
// is unlinked, whatever the copy read through the link.
TEST_F(CrossDevice, SourceSwappedForALinkRemovesNothingOutside) {
  mkdirs(dir_ / "src/tree");
  mkdirs(dir_ / "other");
  // Both folders hold the same 300 names, so a removal that resolved src/tree by path after the
  // swap would hit files in `other`.
  for (int i = 0; i < 300; ++i) {
    write_text(dir_ / "src/tree/f" + std::to_string(i), "mine");
    write_text(dir_ / "other/f" + std::to_string(i), "other");
  }
  bool swapped = false;
  auto t = std::chrono::steady_clock::now();
  RunOptions options;
  options.workers = 1;
  // Each call moves the clock on by a second, so reports are not held back for coming too soon and
  // the swap happens early in the copy.
  options.clock = [&] { return t += std::chrono::seconds(1); };  // every report goes out
  options.progress.report = [&](const TransferProgress&) {
    // Once the copy's walk has begun filling the destination.
    if (swapped || !exists_nofollow(dir_ / "mnt/tree")) return;
    // The real folder has to be renamed away first, since symlink fails when the name is taken.
    ASSERT_EQ(::rename((dir_ / "src/tree").c_str(), (dir_ / "src/aside").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ / "other").c_str(), (dir_ / "src/tree").c_str()), 0);
    swapped = true;
  };
  auto report = run_move({dir_ / "src/tree"}, dir_ / "mnt", options);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(report.pairs.empty());
  EXPECT_FALSE(report.errors.empty());
  // Counts names because the copy may have read through the link; what matters is that none of the
  // 300 files was removed. The link itself must also still be there.
  EXPECT_EQ(names_below(dir_ / "other").size(), 300u);
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "src/tree"));
}

TEST_F(CrossDevice, DiskFullKeepsTheSource) {
  mkdirs(dir_ / "src");
  // 6 << 20 is 6,291,456 bytes, 2 MiB more than fits, so the copy fails partway and not at the
  // start.
  std::string big(6 << 20, 'x');  // the tmpfs holds 4 MiB
  write_text(dir_ / "src/big.bin", big);
  auto report = run_move({dir_ / "src/big.bin"}, dir_ / "mnt");
  EXPECT_TRUE(report.pairs.empty());
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_NE(report.errors[0].find("(os error 112)"), std::string::npos) << report.errors[0];
  // The source must be whole, since removal may begin only after a complete copy.
  EXPECT_EQ(stdfs::file_size(dir_ / "src/big.bin"), big.size());
  EXPECT_TRUE(names_below(dir_ / "mnt").empty());  // no copy, no temporary file
}

}  // namespace
}  // namespace tw::transfer
