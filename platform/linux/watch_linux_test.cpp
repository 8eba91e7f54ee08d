#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace tw::platform
