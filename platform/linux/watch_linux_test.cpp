#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/sanitizers.h"
#include "platform/watch.h"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<DirChange> changes;

  DirChangeHandler handler() {
    return [this](const DirChange& c) {
      std::lock_guard lock(mu);
      changes.push_back(c);
      cv.notify_all();
    };
  }
  // Waits until a change of `path` with `kind` arrived.
  bool wait_for(const std::string& path, ChangeKind kind) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] {
      return std::ranges::any_of(
          changes, [&](const DirChange& c) { return c.path == path && c.kind == kind; });
    });
  }
};

TEST(DirWatcher, ReportsEntriesOfWatchedFolderOnly) {
  std::string tmpl = (fs::temp_directory_path() / "tw-watch-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  fs::create_directory(dir / "sub");

  Recorder rec;
  auto watcher = DirWatcher::create(rec.handler());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->add(dir.string()));
  // A missing folder and a file cannot be watched.
  EXPECT_FALSE((*watcher)->add((dir / "missing").string()));
  std::ofstream(dir / "plain.txt") << "x";
  EXPECT_FALSE((*watcher)->add((dir / "plain.txt").string()));

  std::ofstream(dir / "sub" / "deep.txt") << "not reported: below a sub-folder";
  std::ofstream(dir / "a.txt") << "hello";
  fs::rename(dir / "a.txt", dir / "b.txt");
  fs::remove(dir / "b.txt");
  EXPECT_TRUE(rec.wait_for((dir / "a.txt").string(), ChangeKind::create));
  EXPECT_TRUE(rec.wait_for((dir / "a.txt").string(), ChangeKind::remove));  // renamed away
  EXPECT_TRUE(rec.wait_for((dir / "b.txt").string(), ChangeKind::create));  // renamed in
  EXPECT_TRUE(rec.wait_for((dir / "b.txt").string(), ChangeKind::remove));

  watcher->reset();
  {
    std::lock_guard lock(rec.mu);
    for (const DirChange& c : rec.changes) EXPECT_NE(c.path, (dir / "sub" / "deep.txt").string());
    rec.changes.clear();
  }
  // Nothing arrives once the watcher is dropped.
  std::ofstream(dir / "late.txt") << "x";
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(rec.mu);
    EXPECT_TRUE(rec.changes.empty());
  }
  fs::remove_all(dir);
}

// Watchers share the process's one notification facility, and so the watch of a folder two of
// them watch: dropping one leaves the other's notifications (and path) as they were.
TEST(DirWatcher, WatchersOfOneFolderShareItsWatch) {
  std::string tmpl = (fs::temp_directory_path() / "tw-watch-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  Recorder first, second;
  auto a = DirWatcher::create(first.handler());
  auto b = DirWatcher::create(second.handler());
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*a)->add(dir.string()));
  ASSERT_TRUE((*b)->add(dir.string() + "/"));  // another spelling names b's changes
  std::ofstream(dir / "one.txt") << "x";
  EXPECT_TRUE(first.wait_for((dir / "one.txt").string(), ChangeKind::create));
  EXPECT_TRUE(second.wait_for((dir / "one.txt").string(), ChangeKind::create));

  a->reset();
  std::ofstream(dir / "two.txt") << "x";
  EXPECT_TRUE(second.wait_for((dir / "two.txt").string(), ChangeKind::create));
  {
    std::lock_guard lock(first.mu);
    for (const DirChange& c : first.changes) EXPECT_NE(c.path, (dir / "two.txt").string());
  }
  // A watcher made after the other let go watches the folder anew.
  Recorder third;
  auto c = DirWatcher::create(third.handler());
  ASSERT_TRUE(c && (*c)->add(dir.string()));
  b->reset();
  std::ofstream(dir / "three.txt") << "x";
  EXPECT_TRUE(third.wait_for((dir / "three.txt").string(), ChangeKind::create));
  fs::remove_all(dir);
}

// Writes `text` to a file of /proc; false when it cannot.
bool write_proc(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Enters a user namespace of its own, mapped to the caller, and lowers its limit of watches to
// `limit`. The limit counts per user namespace, so this reaches the real limit without touching
// the system's. Only a single-threaded process may enter one.
bool enter_namespace_with_watch_limit(int limit) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  return write_proc("/proc/self/setgroups", "deny") &&
         write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") &&
         write_proc("/proc/sys/user/max_inotify_watches", std::to_string(limit));
}

// The system's limit of watches is a failure of `add` that says what it is, and the watches
// made before it keep working. The limit is really reached: in a private user namespace whose
// limit is two watches. The child is a fresh run of this test (a forked copy could inherit the
// notification thread's state without the thread).
TEST(DirWatcherLimit, TheWatchLimitIsReportedNotDropped) {
  if (!tw::testing::kProcessesStartSingleThreaded)
    GTEST_SKIP() << "the sanitizer's own thread keeps the child from entering a namespace";
  {
    pid_t probe = ::fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) _exit(enter_namespace_with_watch_limit(2) ? 0 : 1);
    int status = 0;
    ::waitpid(probe, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      GTEST_SKIP() << "user namespaces are not available here";
  }
  std::string tmpl = (fs::temp_directory_path() / "tw-watch-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  for (const char* name : {"a", "b", "c"}) fs::create_directory(dir / name);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!enter_namespace_with_watch_limit(2)) _exit(2);
        Recorder rec;
        auto watcher = DirWatcher::create(rec.handler());
        if (!watcher) _exit(3);
        if (!(*watcher)->add((dir / "a").string()) || !(*watcher)->add((dir / "b").string()))
          _exit(4);
        auto third = (*watcher)->add((dir / "c").string());
        if (third) _exit(5);
        std::fprintf(stderr, "refused: %s\n", third.error().message.c_str());
        std::ofstream(dir / "a" / "x.txt") << "x";
        if (!rec.wait_for((dir / "a" / "x.txt").string(), ChangeKind::create)) _exit(6);
        fs::remove_all(dir);  // this run's own folder
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      "refused: the system's limit of folder watches is reached \\(fs.inotify.max_user_watches\\)");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tw::platform
