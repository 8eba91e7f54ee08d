// The private temporary folder on real folders: numbered private sub-folders, the lock that
// marks a running program, the refusals of a replaced folder, and the sweep of leftovers.
#include "core/tmpdir/tmpdir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"
#include "platform/known_folders.h"

namespace tw::tmpdir {
namespace {

namespace stdfs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

std::uint32_t mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

bool lock_is_held(const std::string& folder) {
  auto taken = platform::LockFile::try_acquire(folder + "/.lock");
  return taken && !taken->has_value();
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(TempDirNextPath, HandsOutNewNumberedPrivateFoldersInALockedProcessFolder) {
  TempDir root;
  TempDirState state(root.path());
  EXPECT_EQ(state.base(), "");
  auto first = temp_dir_next_path(state);
  ASSERT_TRUE(first) << first.error().message;
  const std::string base = state.base();
  EXPECT_EQ(*first, base + "/0");
  EXPECT_EQ(temp_dir_next_path(state), base + "/1");

  const std::string name = stdfs::path(base).filename().string();
  const std::string prefix = "tarnwright-" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(name.starts_with(prefix) && name.size() == prefix.size() + 8) << name;
  // The staging name is gone: the root holds the process folder alone.
  EXPECT_EQ(names_in(root.path()), std::set<std::string>{name});
  for (const auto& path : {base, *first}) EXPECT_EQ(mode_of(path), 0700u) << path;
  EXPECT_TRUE(stdfs::is_empty(*first));
  EXPECT_TRUE(lock_is_held(base));

  // A name someone made in the meantime is skipped, and what is in it is left alone.
  ASSERT_EQ(::mkdir((base + "/2").c_str(), 0700), 0);
  testing::write_text(base + "/2/theirs", "x");
  EXPECT_EQ(temp_dir_next_path(state), base + "/3");
  EXPECT_EQ(testing::read_text(base + "/2/theirs"), "x");
}

TEST(TempDirNextPath, ARootReachedThroughALinkIsUsedWhereItLeads) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "tmp").c_str()), 0);
  TempDirState state(dir / "tmp");
  auto path = state.next_path();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_TRUE(path->starts_with(stdfs::canonical(dir / "real").string() + "/tarnwright-")) << *path;
}

TEST(TempDirNextPath, ConcurrentCallersGetDifferentFolders) {
  TempDir root;
  TempDirState state(root.path());
  std::mutex mu;
  std::set<std::string> paths;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto path = state.next_path();
        ASSERT_TRUE(path) << path.error().message;
        std::lock_guard guard(mu);
        paths.insert(*path);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(paths.size(), 200u);
  EXPECT_EQ(names_in(root.path()).size(), 1u);
}

// The process folder replaced after its first use: every later call is refused and nothing is
// made where the replacement leads.
TEST(TempDirNextPath, RefusesAReplacedProcessFolder) {
  const struct {
    const char* what;
    void (*replace)(const std::string& base, const std::string& elsewhere);
    std::string_view text;
  } cases[] = {
      {"a link",
       [](const std::string& base, const std::string& elsewhere) {
         (void)::symlink(elsewhere.c_str(), base.c_str());
       },
       kLinkText},
      {"another folder of the user",
       [](const std::string& base, const std::string&) { ::mkdir(base.c_str(), 0700); },
       kForeignText},
      {"a file", [](const std::string& base, const std::string&) { testing::write_text(base, ""); },
       kForeignText},
  };
  for (const auto& c : cases) {
    TempDir root, elsewhere;
    TempDirState state(root.path());
    ASSERT_TRUE(state.next_path());
    const std::string base = state.base();
    stdfs::rename(base, root / "moved");
    c.replace(base, elsewhere.path());
    for (int i = 0; i < 2; ++i) {
      auto refused = state.next_path();
      ASSERT_FALSE(refused) << c.what;
      EXPECT_EQ(refused.error().message, c.text) << c.what;
    }
    EXPECT_TRUE(stdfs::is_empty(elsewhere.path())) << c.what;
  }
  // The folder itself, opened to others.
  TempDir root;
  TempDirState state(root.path());
  ASSERT_TRUE(state.next_path());
  ASSERT_EQ(::chmod(state.base().c_str(), 0755), 0);
  auto refused = state.next_path();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kForeignText);
}

TEST(TempDirNextPath, AFolderThatWasRemovedIsMadeAnew) {
  TempDir root;
  TempDirState state(root.path());
  ASSERT_TRUE(state.next_path());
  const std::string old_base = state.base();
  stdfs::remove_all(old_base);
  auto path = state.next_path();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_NE(state.base(), old_base);
  EXPECT_TRUE(path->starts_with(state.base() + "/"));
  EXPECT_TRUE(lock_is_held(state.base()));
}

TEST(TempRoot, TheRuntimeFolderWhenThereIsOneElseTheTemporaryFolder) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "tmp").c_str(), 0777), 0);
  ScopedEnv tmp("TMPDIR", (dir / "tmp").c_str());
  {
    ScopedEnv run("XDG_RUNTIME_DIR", (dir / "run").c_str());
    EXPECT_EQ(temp_root(), dir / "run/tarnwright/temp");
    EXPECT_EQ(mode_of(dir / "run/tarnwright"), 0700u);
    EXPECT_EQ(mode_of(dir / "run/tarnwright/temp"), 0700u);
    // A link in place of either folder is refused, not followed.
    stdfs::remove(dir / "run/tarnwright/temp");
    ASSERT_EQ(::symlink((dir / "tmp").c_str(), (dir / "run/tarnwright/temp").c_str()), 0);
    auto refused = temp_root();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kLinkText);
    stdfs::remove_all(dir / "run/tarnwright");
    ASSERT_EQ(::symlink((dir / "tmp").c_str(), (dir / "run/tarnwright").c_str()), 0);
    refused = temp_root();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kLinkText);
    EXPECT_TRUE(stdfs::is_empty(dir / "tmp"));
  }
  ScopedEnv no_run("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(temp_root(), dir / "tmp");
}

TEST(LargeTempRoot, TheCacheFolderWhenThereIsOneElseTheSmallRoot) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "tmp").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((dir / "cache").c_str(), 0755), 0);
  ScopedEnv tmp("TMPDIR", (dir / "tmp").c_str());
  ScopedEnv no_run("XDG_RUNTIME_DIR", nullptr);
  {
    ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
    EXPECT_EQ(large_temp_root(), dir / "cache/tarnwright/temp");
    EXPECT_EQ(mode_of(dir / "cache/tarnwright"), 0700u);
    EXPECT_EQ(mode_of(dir / "cache/tarnwright/temp"), 0700u);
    // A link in its place is refused, not followed, as in the small root.
    stdfs::remove_all(dir / "cache/tarnwright");
    ASSERT_EQ(::symlink((dir / "tmp").c_str(), (dir / "cache/tarnwright").c_str()), 0);
    auto refused = large_temp_root();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kLinkText);
    // The process folder of large copies goes there.
    stdfs::remove(dir / "cache/tarnwright");
    TempDirState large(TempPlace::Large);
    auto made = large.next_path();
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(made->starts_with(dir / "cache/tarnwright/temp/")) << *made;
  }
  // Without XDG_CACHE_HOME: ".cache" in the home folder.
  ScopedEnv no_cache("XDG_CACHE_HOME", nullptr);
  ScopedEnv home("HOME", (dir / "home").c_str());
  EXPECT_EQ(large_temp_root(), dir / "home/.cache/tarnwright/temp");
}

// A folder whose process folders are made one by one, with a file written at a chosen depth.
class Sweep : public ::testing::Test {
 protected:
  std::string folder(const std::string& name) {
    const std::string path = root_ / name;
    stdfs::create_directory(path);
    ::chmod(path.c_str(), 0700);
    return path;
  }
  // A leftover: a process folder with a lock no one holds and a file in a sub-folder.
  std::string leftover(const std::string& name) {
    const std::string path = folder(name);
    testing::write_text(path + "/.lock", "");
    stdfs::create_directories(path + "/0");
    testing::write_text(path + "/0/edit.png", "x");
    return path;
  }
  TempDir root_;
};

TEST_F(Sweep, RemovesOnlyLeftoversOfEndedPrograms) {
  TempDirState own(root_.path()), running(root_.path());
  ASSERT_TRUE(own.next_path());
  ASSERT_TRUE(running.next_path());
  const std::string stale = leftover("tarnwright-123-abcdEF12");
  const std::string no_lock = folder("tarnwright-9-zzzzzzzz");
  testing::write_text(root_ / "tarnwright-5-aaaaaaaa", "a file");
  TempDir elsewhere;
  testing::write_text(elsewhere / "kept", "");
  (void)::symlink(elsewhere.path().c_str(), (root_ / "tarnwright-6-bbbbbbbb").c_str());
  const std::string open_to_others = leftover("tarnwright-7-cccccccc");
  ::chmod(open_to_others.c_str(), 0755);
  // Other folders with the prefix (the data folder's last resort has this form) are not ours.
  leftover("tarnwright-Xy12Zq");
  leftover("tarnwright-8-dd");
  leftover("tarnwright--eeeeeeee");

  EXPECT_EQ(sweep_stale_temp_dirs(root_.path(), own.base()), 2u);
  const std::set<std::string> expected{stdfs::path(own.base()).filename().string(),
                                       stdfs::path(running.base()).filename().string(),
                                       "tarnwright-5-aaaaaaaa",
                                       "tarnwright-6-bbbbbbbb",
                                       "tarnwright-7-cccccccc",
                                       "tarnwright-Xy12Zq",
                                       "tarnwright-8-dd",
                                       "tarnwright--eeeeeeee"};
  EXPECT_EQ(names_in(root_.path()), expected);
  EXPECT_EQ(names_in(elsewhere.path()), std::set<std::string>{"kept"});
  // The sweep spares a running program's folder without taking its lock away.
  EXPECT_TRUE(lock_is_held(running.base()));
  EXPECT_TRUE(running.next_path());
  EXPECT_EQ(sweep_stale_temp_dirs(root_ / "missing", ""), 0u);
}

// Recent work keeps a folder only when it lies three levels down, was written more than a second
// after it was made, and not before last week.
TEST_F(Sweep, RecentWorkThreeLevelsDownKeepsAFolder) {
  const struct {
    const char* file;
    long shift_seconds;  // the file's last write, from now
    bool kept;
  } cases[] = {
      {"a/b/file", 3600, true},             // written after it was made (here: in the future)
      {"a/b/file", 0, false},               // written when it was made
      {"a/b/file", -8 * 24 * 3600, false},  // before it was made, a week ago
      {"file", 3600, false},
      {"a/file", 3600, false},
      {"a/b/c/file", 3600, false},
  };
  struct statx probe_stat;
  testing::write_text(root_ / "probe", "");
  if (::statx(AT_FDCWD, (root_ / "probe").c_str(), 0, STATX_BTIME, &probe_stat) != 0 ||
      !(probe_stat.stx_mask & STATX_BTIME))
    GTEST_SKIP() << "the file system does not record creation times";
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "tarnwright-1-case000" + std::to_string(n++);
    const std::string path = folder(name);
    const std::string file = path + "/" + c.file;
    stdfs::create_directories(stdfs::path(file).parent_path());
    testing::write_text(file, "x");
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const timeval times[2] = {now, {now.tv_sec + c.shift_seconds, now.tv_usec}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
    EXPECT_EQ(sweep_stale_temp_dirs(root_.path(), ""), c.kept ? 0u : 1u) << c.file;
    EXPECT_EQ(stdfs::exists(path), c.kept) << c.file << " " << c.shift_seconds;
  }
}

}  // namespace
}  // namespace tw::tmpdir
