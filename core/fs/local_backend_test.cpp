/*
 * Exercises the local file backend against a real scratch folder, so each expectation is about
 * what the kernel's file system shows afterwards. A test sets up items with plain system calls or
 * helpers, acts through the backend, then looks at results with independent reads and folder
 * listings, which also reveal leftover temporary files. Calls report failures as values, and the
 * tests check their kind, code or text. The guarded-replace test plants a process-wide hook that
 * has to be cleared again, and the recycle tests redirect the trash and may mount a second file
 * system before they start.
 */
#include "core/fs/local_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "base/io_kind.h"
#include "platform/linux/test_dirs.h"

namespace tw::fs {
namespace {

using tw::testing::exists_nofollow;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

class LocalBackendTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a scratch
  // folder.
  void SetUp() override { ASSERT_TRUE(dir.ok()); }

  // Sorted because directory iteration has no defined order. Names starting with a dot are
  // included, so a forgotten temporary file makes an exact comparison fail.
  std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir;
  FileBackendPtr local = make_local_backend();
};

TEST_F(LocalBackendTest, CapabilitiesAndFixedAnswers) {
  BackendCaps caps = local->capabilities();
  EXPECT_EQ(caps.time_granularity, std::chrono::nanoseconds(100));
  EXPECT_FALSE(caps.batch_update);
  EXPECT_TRUE(caps.can_rename);
  EXPECT_EQ(local->server_copy(), nullptr);
  EXPECT_TRUE(caps.is_local_fs);
  EXPECT_EQ(local->location_id(), 0u);
  EXPECT_TRUE(local->parallel_scan());
  EXPECT_EQ(local->probe_writable(dir.path(), true, {}).value(), Tristate::Unknown);
  EXPECT_FALSE(local->is_network_path(dir.path()));
  // The answer comes from the form of the path: as a string this is \\srv\share\x, and no such
  // share has to exist for it to count as a network path.
  EXPECT_TRUE(local->is_network_path("\\\\srv\\share\\x"));
  EXPECT_FALSE(local->names_fold_case(dir.path()));
}

TEST_F(LocalBackendTest, StatDescribesItemsLinksAndTheirTargets) {
  write_text(dir / ".hidden", "12345");
  ::mkdir((dir / "sub").c_str(), 0755);
  ::symlink("sub", (dir / "link").c_str());
  write_text(dir / "ro", "x");
  ::chmod((dir / "ro").c_str(), 0444);

  auto file = local->stat(dir / ".hidden", false, {}).value();
  EXPECT_EQ(file.size, 5u);
  // Hidden follows from the leading dot of the name, since Linux has no such attribute on the file
  // itself.
  EXPECT_TRUE(file.size_known && file.hidden && !file.is_dir && !file.readonly && !file.system);
  EXPECT_FALSE(file.unix_mode);
  EXPECT_TRUE(file.modified && file.attributes);

  // The second argument says whether to follow a link: false describes the link itself, true the
  // folder it points to.
  auto link = local->stat(dir / "link", false, {}).value();
  EXPECT_TRUE(link.is_symlink);
  EXPECT_FALSE(link.is_dir);
  auto target = local->stat(dir / "link", true, {}).value();
  EXPECT_TRUE(target.is_dir);
  EXPECT_FALSE(target.is_symlink);
  EXPECT_TRUE(local->stat(dir / "ro", false, {})->readonly);

  // A version stamp has no follow argument and goes through the link: the stamp of `link`
  // describes the folder `sub`.
  auto stamp = local->version_stamp(dir / "link", {}).value();
  EXPECT_TRUE(stamp.meta.is_dir);
  EXPECT_FALSE(stamp.tag);

  auto missing = local->stat(dir / "nope", false, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, io_kind::kNotFound);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST_F(LocalBackendTest, PathsMustBeAbsolutePosixPaths) {
  // The fourth path does begin with a slash, but two leading slashes are the server form and are
  // refused too. A check for a leading slash alone would let it pass.
  for (std::string bad : {"relative/x", "C:\\Users", "\\\\srv\\share", "//srv/share", ""}) {
    auto r = local->stat(bad, false, {});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().os_code, 161) << bad;
    EXPECT_EQ(r.error().kind, io_kind::kInvalidInput);
  }
}

TEST_F(LocalBackendTest, ReadDirListsItemsWithoutDotsAndLinksAsLinks) {
  write_text(dir / "a", "abc");
  ::mkdir((dir / "d").c_str(), 0755);
  ::symlink("d", (dir / "l").c_str());
  auto it = local->read_dir(dir.path(), {});
  ASSERT_TRUE(it);
  std::vector<DirItem> items;
  // There are two layers here: an empty optional ends the listing, while a present value is either
  // an item or an error. Hence the check of *x before **x is read.
  while (auto x = (*it)->next()) {
    ASSERT_TRUE(*x);
    items.push_back(**x);
  }
  std::sort(items.begin(), items.end(), [](auto& x, auto& y) { return x.name < y.name; });
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "a");
  EXPECT_EQ(items[0].meta.size, 3u);
  EXPECT_TRUE(items[1].meta.is_dir);
  // A folder is reported with size 0, whatever size the file system gives for the directory
  // itself.
  EXPECT_EQ(items[1].meta.size, 0u);
  EXPECT_TRUE(items[2].meta.is_symlink);
  EXPECT_FALSE(items[2].meta.is_dir);

  auto missing = local->read_dir(dir / "nope", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, io_kind::kNotFound);
}

TEST_F(LocalBackendTest, ReadDirCancellableLooksBeforeOpeningAndBeforeEveryItem) {
  // Four files, so that two are still unread when the token is raised below. With only two, the
  // listing would end by itself and prove nothing about cancelling.
  for (int i = 0; i < 4; ++i) write_text(dir / std::to_string(i), "");
  CancelSource raised;
  raised.cancel();
  auto at_once = local->read_dir(dir.path(), raised.token());
  ASSERT_FALSE(at_once);
  EXPECT_TRUE(is_cancelled(at_once.error()));
  EXPECT_EQ(at_once.error().message, kCancelledText);

  // Raised after two items: one cancelled error, then the end.
  CancelSource source;
  auto it = local->read_dir(dir.path(), source.token());
  ASSERT_TRUE(it);
  int items = 0, errors = 0;
  while (auto x = (*it)->next()) {
    *x ? ++items : ++errors;
    if (items == 2) source.cancel();
  }
  EXPECT_EQ(items, 2);
  // The third call gives the cancelled error and the fourth gives the end. An iterator that
  // repeated its error would keep this loop running for ever.
  EXPECT_EQ(errors, 1);
}

TEST_F(LocalBackendTest, OpenReadStartsAtTheOffset) {
  write_text(dir / "ten", "0123456789");
  struct Case {
    std::uint64_t offset;
    std::string want;
  } cases[] = {{0, "0123456789"}, {4, "456789"}, {20, ""}};
  for (const auto& c : cases) {
    auto opened = local->open_read(dir / "ten", c.offset, {});
    ASSERT_TRUE(opened) << c.offset;
    // The metadata gives the size of the whole file, not what remains after the offset.
    EXPECT_EQ(opened->meta.size, 10u);
    std::string got(32, '\0');
    auto n = opened->reader->read(got, {});
    ASSERT_TRUE(n);
    got.resize(*n);
    EXPECT_EQ(got, c.want) << c.offset;
  }
  // Opening a folder for reading fails at the open, not at the first read.
  auto folder = local->open_read(dir.path(), 0, {});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().os_code, 5);
}

TEST_F(LocalBackendTest, WriterCommitsOnlyOnFinishAndCleansUpOtherwise) {
  // The second argument asks to resume an earlier write. The refusal comes at creation, before any
  // file is made.
  auto resume = local->create_write(dir / "t", true, {});
  ASSERT_FALSE(resume);
  EXPECT_EQ(resume.error().message, "resume is not supported on local files");
  EXPECT_EQ(resume.error().kind, io_kind::kUnsupported);

  write_text(dir / "t", "old");
  {
    auto w = local->create_write(dir / "t", false, {});
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write("dropped"));
    // A flush must not publish anything: the target still has to read "old" after this writer is
    // dropped.
    ASSERT_TRUE((*w)->flush());
    // The data sits in ".tw<pid>_<n>.tmp" beside the target until then.
    auto names = names_in(dir.path());
    // The temporary name comes first in the sorted list because '.' sorts before 't'.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with(".tw" + std::to_string(::getpid()) + "_")) << names[0];
    EXPECT_TRUE(names[0].ends_with(".tmp"));
  }
  // The writer left its scope without a finish, which must remove its temporary file and leave the
  // target untouched.
  EXPECT_EQ(read_text(dir / "t"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});

  auto w = local->create_write(dir / "t", false, {});
  ASSERT_TRUE(w);
  std::string_view parts[] = {"new ", "data"};
  ASSERT_TRUE((*w)->write_vectored(parts));
  ASSERT_TRUE((*w)->print(" {}", 42));
  // In units of 100 ns this is 13.2 billion seconds, about 418 years, which counted from 1601
  // lands in 2019.
  const FileTime when = 132000000000000000;  // 2019
  // Set while the data is still under the temporary name. The time has to survive the commit, so
  // nothing in finish may touch the modification time afterwards.
  ASSERT_TRUE((*w)->set_modified(when));
  ASSERT_TRUE((*w)->finish());
  EXPECT_EQ(read_text(dir / "t"), "new data 42");
  EXPECT_EQ(local->stat(dir / "t", false, {})->modified, when);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
  // A successful finish closes the writer for good: neither more data nor a second finish may
  // reach the file that is now in place.
  EXPECT_EQ((*w)->write("more").error().message, "stream closed");
  EXPECT_EQ((*w)->finish().error().message, "stream closed");
}

TEST_F(LocalBackendTest, WriterCommitModes) {
  auto stamp_of = [&](const std::string& p) {
    return platform::stamp_of(platform::stat_path(p, false).value());
  };
  // Uses EXPECT, as gtest's ASSERT macros return without a value and so cannot stand in a lambda
  // that returns a result.
  auto write_and_finish = [&](const std::string& path, std::string_view data, CommitOptions opts) {
    auto w = local->create_write(path, false, {});
    EXPECT_TRUE(w && (*w)->write(data));
    return (*w)->finish(opts);
  };
  write_text(dir / "t", "old");
  ::chmod((dir / "t").c_str(), 0640);

  // No replace: an existing target stays and no temporary file is left.
  auto refused = write_and_finish(dir / "t", "x", {CommitMode::NoReplace});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, io_kind::kAlreadyExists);
  EXPECT_EQ(read_text(dir / "t"), "old");
  EXPECT_TRUE(write_and_finish(dir / "fresh", "f", {CommitMode::NoReplace}));

  // A guarded replace with a stale stamp is refused with the page's text.
  platform::FileStamp seen = stamp_of(dir / "t");
  platform::FileStamp stale = seen;
  // "old" has 3 bytes, so the stale stamp claims 4. One differing field is enough to refuse the
  // replace.
  stale.size += 1;
  auto changed = write_and_finish(dir / "t", "x", {CommitMode::ReplaceIfVersion, stale});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, kTargetChangedText);
  EXPECT_EQ(read_text(dir / "t"), "old");

  // The stamp still holds: replaced, keeping the target's permission bits.
  ASSERT_TRUE(write_and_finish(dir / "t", "guarded", {CommitMode::ReplaceIfVersion, seen}));
  EXPECT_EQ(read_text(dir / "t"), "guarded");
  EXPECT_EQ(std::filesystem::status(dir / "t").permissions(), std::filesystem::perms(0640));

  // A read-only target is replaced, and the new file is not read-only for it.
  ::chmod((dir / "t").c_str(), 0444);
  ASSERT_TRUE(write_and_finish(dir / "t", "over read-only", {CommitMode::Replace}));
  EXPECT_EQ(read_text(dir / "t"), "over read-only");
  // Permission bits are not carried over blindly: 0640 was kept above, but the missing write bits
  // of 0444 must not make the new file read-only.
  EXPECT_FALSE(local->stat(dir / "t", false, {})->readonly);

  CommitOptions ro;
  ro.readonly = true;
  // The read-only wish has to win over these bits, which by themselves would leave the owner's
  // write permission on.
  ro.permissions = 0644;
  ASSERT_TRUE(write_and_finish(dir / "t", "ro", ro));
  EXPECT_TRUE(local->stat(dir / "t", false, {})->readonly);
  // "fresh" stems from the no-replace commit. No refused or successful commit above left a
  // temporary file.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fresh", "t"}));
}

TEST_F(LocalBackendTest, AGuardedReplaceThatCannotSwapBackKeepsTheOtherFile) {
  write_text(dir / "t", "old");
  const platform::FileStamp seen =
      platform::stamp_of(platform::stat_path(dir / "t", false).value());
  // Right after the swap another writer's change shows in the swapped-out file, and the target
  // is moved away, so the swap back fails.
  std::string swapped_out;
  // The hook runs between the swap and the check of the swapped-out file. At that moment `target`
  // holds "mine" and `old` is the path where the previous content now lies.
  set_guarded_swap_test_hook([&](const std::string& target, const std::string& old) {
    swapped_out = old;
    write_text(old, "old, changed by another writer");
    // With nothing left at the target there is no name to exchange with, so the changed file
    // cannot be put back.
    std::filesystem::rename(target, target + ".moved");
  });
  auto w = local->create_write(dir / "t", false, {});
  ASSERT_TRUE(w && (*w)->write("mine"));
  auto done = (*w)->finish({CommitMode::ReplaceIfVersion, seen});
  // Cleared before the first ASSERT, since a failing one returns from the test and would leave a
  // hook that refers to dead local variables.
  set_guarded_swap_test_hook({});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is(kStrandedKind));
  // The message has to name the path, because the other writer's data now lies under a temporary
  // name that the user could not guess.
  EXPECT_NE(done.error().message.find(swapped_out), std::string::npos) << done.error().message;
  EXPECT_EQ(read_text(swapped_out), "old, changed by another writer");
  EXPECT_EQ(read_text(dir / "t.moved"), "mine");

  // The swap back works: the changed file is back at the target and the new one is gone.
  std::filesystem::remove(swapped_out);
  std::filesystem::remove(dir / "t.moved");
  write_text(dir / "t", "old");
  const platform::FileStamp again =
      platform::stamp_of(platform::stat_path(dir / "t", false).value());
  // This hook changes only the swapped-out file and leaves the target in place. The stamp no
  // longer matches, but the swap back can succeed, so the ordinary "target changed" answer is
  // expected.
  set_guarded_swap_test_hook(
      [&](const std::string&, const std::string& old) { write_text(old, "old, changed"); });
  w = local->create_write(dir / "t", false, {});
  ASSERT_TRUE(w && (*w)->write("mine"));
  done = (*w)->finish({CommitMode::ReplaceIfVersion, again});
  set_guarded_swap_test_hook({});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, kTargetChangedText);
  EXPECT_EQ(read_text(dir / "t"), "old, changed");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
}

// A link's target and an item's owner and group come with the metadata the backend reads anyway:
// a stat of the link itself and a listing carry them, a stat through the link does not.
TEST_F(LocalBackendTest, MetaCarriesLinkTargetOwnerAndGroup) {
  write_text(dir / "f", "x");
  ASSERT_EQ(::symlink("f", (dir / "rel").c_str()), 0);
  // The target text must come back exactly as stored, with its space, though nothing exists there.
  // Resolving it would fail.
  ASSERT_EQ(::symlink("/nowhere/at all", (dir / "dangling").c_str()), 0);
  // The expected owner and group are read from the file itself, so the test holds for any user and
  // any group inheritance of the folder.
  struct stat own {};
  ASSERT_EQ(::lstat((dir / "f").c_str(), &own), 0);

  auto file = local->stat(dir / "f", false, {});
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->owner_id, own.st_uid);
  EXPECT_EQ(file->group_id, own.st_gid);
  EXPECT_FALSE(file->link_target);
  EXPECT_EQ(local->stat(dir / "rel", false, {})->link_target, "f");
  EXPECT_EQ(local->stat(dir / "dangling", false, {})->link_target, "/nowhere/at all");
  EXPECT_FALSE(local->stat(dir / "rel", true, {})->link_target);

  auto items = local->read_dir(dir.path(), {});
  ASSERT_TRUE(items);
  std::map<std::string, ItemMeta> seen;
  while (auto item = (*items)->next()) {
    ASSERT_TRUE(*item);
    seen[(*item)->name] = (*item)->meta;
  }
  EXPECT_EQ(seen.at("rel").link_target, "f");
  EXPECT_EQ(seen.at("dangling").link_target, "/nowhere/at all");
  EXPECT_FALSE(seen.at("f").link_target);
  EXPECT_EQ(seen.at("f").owner_id, own.st_uid);
  EXPECT_EQ(seen.at("f").group_id, own.st_gid);
}

TEST_F(LocalBackendTest, ItemChanges) {
  // Creates the missing parents as well. The next call shows that an existing folder counts as
  // success.
  ASSERT_TRUE(local->create_dir(dir / "a/b/c", {}));
  EXPECT_TRUE(local->create_dir(dir / "a/b", {}));
  write_text(dir / "a/b/c/f", "x");
  write_text(dir / "g", "g");

  // rename replaces an existing file.
  write_text(dir / "h", "h");
  ASSERT_TRUE(local->rename(dir / "g", dir / "h", RenameMode::Replace, {}));
  EXPECT_EQ(read_text(dir / "h"), "g");

  const FileTime when = 125000000000000000;
  ASSERT_TRUE(local->set_modified(dir / "a", when, {}));
  EXPECT_EQ(local->stat(dir / "a", false, {})->modified, when);

  auto real = local->canonicalize(dir / "a/b/../b/c", {});
  ASSERT_TRUE(real);
  // Compared with the canonical form of the plain path rather than its text, as the scratch folder
  // may itself be reached through a link.
  EXPECT_EQ(*real, platform::canonical_path(dir / "a/b/c").value());

  auto on_folder = local->remove_file(dir / "a", {});
  ASSERT_FALSE(on_folder);
  EXPECT_EQ(on_folder.error().os_code, 5);
  ASSERT_TRUE(local->remove_file(dir / "h", {}));
  ASSERT_TRUE(local->remove_tree(dir / "a", {}));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(LocalBackendTest, RenameOntoAnotherFileSystemFailsWithCode17) {
  TempDir shm("/dev/shm");
  ASSERT_TRUE(shm.ok());
  // A rename only fails this way between two file systems. Where both folders share one device
  // number there is nothing to test.
  if (platform::stat_path(shm.path(), false)->dev == platform::stat_path(dir.path(), false)->dev)
    GTEST_SKIP() << "the temporary folder lies on /dev/shm's file system";
  write_text(dir / "f", "x");
  auto r = local->rename(dir / "f", shm / "f", RenameMode::Replace, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, 17);
  // The text is that of EXDEV, but the number beside it is not Linux's own value 18: the backend
  // reports 17, and callers see that code.
  EXPECT_EQ(r.error().message, std::string(strerror(EXDEV)) + " (os error 17)");
  // The failed rename does not fall back to copying and removing, so the source is still there.
  EXPECT_TRUE(exists_nofollow(dir / "f"));
}

// The recycle bin is the desktop's trash: here the home trash inside the scratch folder, and a
// tmpfs mounted in the test's own mount namespace as a second file system.
class LocalRecycleTest : public LocalBackendTest {
 protected:
  void SetUp() override {
    LocalBackendTest::SetUp();
    trash = dir / "data/Trash";
    mnt = dir / "mnt";
    ::mkdir(mnt.c_str(), 0755);
    mount_skip = tw::testing::mount_tmpfs(mnt);
    if (!mount_skip) unmount.emplace(mnt);
  }

  std::string trash, mnt;
  // Built after the base class, so `dir` already exists when its path is read here. The desktop's
  // home trash is $XDG_DATA_HOME/Trash, which is why `trash` points to data/Trash and the user's
  // real trash stays out of it.
  tw::testing::ScopedEnv data_home{"XDG_DATA_HOME", (dir / "data").c_str()};
  // Holds the reason when the tmpfs could not be mounted. Tests check it first and skip, since the
  // mount point would otherwise be a plain folder.
  std::optional<std::string> mount_skip;
  // Filled only after a successful mount. Members of this class are destroyed before those of the
  // base, so this one goes before the scratch folder that contains the mount point.
  std::optional<tw::testing::Unmount> unmount;
};

TEST_F(LocalRecycleTest, ABatchGoesToTheTrashOfEachItemsFileSystem) {
  if (mount_skip) GTEST_SKIP() << *mount_skip;
  write_text(dir / "file", "f");
  ::mkdir((dir / "folder").c_str(), 0755);
  write_text(dir / "folder/in", "i");
  ::symlink("folder", (dir / "link").c_str());
  write_text(mnt + "/other", "o");
  for (std::string p : {dir / "file", dir / "link", mnt + "/other"})
    EXPECT_TRUE(local->recycle_available(p)) << p;

  // The parent is resolved, the item's own name kept: the link goes as the link.
  std::vector<RecycleItem> items = {{dir / "file", {}}, {dir / "./link", {}}, {mnt + "/other", {}}};
  ASSERT_TRUE(local->recycle_many(items, {}));
  EXPECT_EQ(read_text(trash + "/files/file"), "f");
  struct stat st;
  // Must be lstat: a plain stat would follow the link and could not tell whether the link or its
  // folder was moved.
  ASSERT_EQ(::lstat((trash + "/files/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_text(dir / "folder/in"), "i");
  const std::string volume = mnt + "/.Trash-" + std::to_string(::geteuid());
  EXPECT_EQ(read_text(volume + "/files/other"), "o");
  // In the trash of a mounted volume the recorded path is relative to the volume's top folder, so
  // it is "other" and not the full path. The newlines around it demand a whole line.
  EXPECT_NE(read_text(volume + "/info/other.trashinfo").find("\nPath=other\n"), std::string::npos);

  ASSERT_TRUE(local->recycle(dir / "folder", {}));
  EXPECT_EQ(read_text(trash + "/files/folder/in"), "i");
  // The trash itself lies in "data", so these two names mean that the items have left and nothing
  // else was created beside them.
  EXPECT_TRUE(names_in(dir.path()) == (std::vector<std::string>{"data", "mnt"}));
}

TEST_F(LocalRecycleTest, ABatchWithAnItemTheTrashCannotTakeMovesNothing) {
  if (mount_skip) GTEST_SKIP() << *mount_skip;
  write_text(dir / "a", "a");
  write_text(dir / "c", "c");
  struct Case {
    std::string what, middle, kind;
  } cases[] = {
      {"a mount point", mnt, std::string(io_kind::kUnsupported)},
      {"a missing item", dir / "gone", std::string(io_kind::kNotFound)},
      {"a path in Windows form", "C:\\x", std::string(io_kind::kOther)},
      {"a name that is no item", dir / "..", std::string(io_kind::kOther)},
  };
  // The answer for the plain items of the folder is remembered: the mount point, the missing
  // item and the odd name beside them still get their own.
  EXPECT_TRUE(local->recycle_available(dir / "a"));
  for (const auto& c : cases) {
    EXPECT_FALSE(local->recycle_available(c.middle)) << c.what;
    // The bad item stands in the middle on purpose. A batch that moved items one by one would
    // already have trashed "a" before it met the problem, so the whole batch has to be checked
    // first.
    std::vector<RecycleItem> items = {{dir / "a", {}}, {c.middle, {}}, {dir / "c", {}}};
    auto r = local->recycle_many(items, {});
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().message;
    if (c.kind == io_kind::kUnsupported) {
      EXPECT_EQ(r.error().message, "no recycle bin");
    }
    EXPECT_EQ(read_text(dir / "a"), "a") << c.what;
    EXPECT_EQ(read_text(dir / "c"), "c") << c.what;
    EXPECT_FALSE(exists_nofollow(trash + "/files/a")) << c.what;
  }
  EXPECT_EQ(local->recycle("relative/x", {}).error().message, "資源回收筒沒有移走這個項目");
  EXPECT_EQ(local->recycle("/", {}).error().message, "資源回收筒沒有移走這個項目");
}

}  // namespace
}  // namespace tw::fs
