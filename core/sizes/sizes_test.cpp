#include "core/sizes/sizes.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/linux/test_dirs.h"

namespace tw::sizes {
namespace {

namespace fs = std::filesystem;

// Removes a tree by descriptors, so paths longer than the system allows are no obstacle.
void remove_at(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    DIR* d = ::fdopendir(fd);
    while (dirent* e = ::readdir(d)) {
      if (std::string_view n = e->d_name; n != "." && n != "..") remove_at(fd, e->d_name);
    }
    ::closedir(d);
    ::unlinkat(parent, name, AT_REMOVEDIR);
  } else {
    ::unlinkat(parent, name, 0);
  }
}

class SizeScan : public ::testing::Test {
 protected:
  SizeScan() {
    std::string tmpl = (fs::temp_directory_path() / "tw-sizes-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
  }
  ~SizeScan() override { remove_at(AT_FDCWD, root_.c_str()); }

  void file(const fs::path& p, std::size_t bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(bytes, 'x');
  }
  std::string path(std::string_view rel) { return (root_ / rel).string(); }

  static Result<std::vector<SizeResult>> scan(const std::vector<std::string>& roots,
                                              std::size_t workers = 4) {
    return sizes_scan_parallel(roots, workers, CancelToken(), [](std::size_t, auto&) {});
  }

  fs::path root_;
};

TEST_F(SizeScan, CountsFilesFoldersAndLinksWithoutFollowingThem) {
  // tree: a.txt, sub/{b.bin, c.bin, deeper/}, a link to sub, a dangling link, a hidden file
  file(root_ / "tree/a.txt", 5);
  file(root_ / "tree/sub/b.bin", 10);
  file(root_ / "tree/sub/c.bin", 20);
  file(root_ / "tree/.hidden", 1);
  fs::create_directories(root_ / "tree/sub/deeper");
  fs::create_directory_symlink(root_ / "tree/sub", root_ / "tree/link-to-sub");
  fs::create_symlink(root_ / "tree/missing", root_ / "tree/dangling");
  fs::create_directories(root_ / "empty");

  struct Case {
    std::string root;
    std::uint64_t bytes, files, dirs, links, errors;
  };
  const std::vector<Case> cases = {
      {path("tree"), 36, 4, 2, 2, 0},
      {path("tree/a.txt"), 5, 1, 0, 0, 0},        // a root that is a file
      {path("tree/link-to-sub"), 0, 0, 0, 1, 0},  // a root that is a link: not scanned
      {path("empty"), 0, 0, 0, 0, 0},
      {path("gone"), 0, 0, 0, 0, 1},
      {path("tree"), 36, 4, 2, 2, 0},      // the same root again
      {path("tree/sub"), 30, 2, 1, 0, 0},  // nested in another root
      // Not absolute: never looked up below the working directory.
      {"tree", 0, 0, 0, 0, 1},
      {"", 0, 0, 0, 0, 1},
  };
  std::vector<std::string> roots;
  for (const Case& c : cases) roots.push_back(c.root);

  for (std::size_t workers : {0u, 1u, 1000u}) {
    SCOPED_TRACE(workers);
    std::multiset<std::size_t> delivered;
    const auto caller = std::this_thread::get_id();
    auto results = sizes_scan_parallel(roots, workers, CancelToken(),
                                       [&](std::size_t index, const SizeResult& r) {
                                         EXPECT_FALSE(r.cancelled);
                                         EXPECT_EQ(std::this_thread::get_id(), caller);
                                         delivered.insert(index);
                                       });
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), cases.size());
    EXPECT_EQ(delivered.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].root);
      const SizeResult& r = (*results)[i];
      EXPECT_EQ(delivered.count(i), 1u);
      EXPECT_EQ(r.bytes, cases[i].bytes);
      EXPECT_EQ(r.files, cases[i].files);
      EXPECT_EQ(r.dirs, cases[i].dirs);
      EXPECT_EQ(r.links, cases[i].links);
      EXPECT_EQ(r.error_count, cases[i].errors);
      EXPECT_FALSE(r.cancelled);
    }
  }
  auto missing = scan({path("gone")});
  ASSERT_EQ((*missing)[0].errors.size(), 1u);
  EXPECT_EQ((*missing)[0].errors[0].path, path("gone"));
  EXPECT_TRUE((*missing)[0].errors[0].message.ends_with("(os error 2)"))
      << (*missing)[0].errors[0].message;
}

TEST_F(SizeScan, RelativeRootIsAnInvalidPath) {
  auto results = scan({"tree"});
  ASSERT_EQ((*results)[0].errors.size(), 1u);
  EXPECT_EQ((*results)[0].errors[0].path, "tree");
  EXPECT_TRUE((*results)[0].errors[0].message.ends_with("(os error 161)"))
      << (*results)[0].errors[0].message;
}

TEST_F(SizeScan, FolderSizeLocal) {
  file(root_ / "tree/a.txt", 5);
  file(root_ / "tree/sub/b.bin", 10);
  SizeResult r = folder_size_local(path("tree"), CancelToken());
  EXPECT_EQ(r.bytes, 15u);
  EXPECT_EQ(r.files, 2u);
  EXPECT_EQ(r.dirs, 1u);
  EXPECT_EQ(r.error_count, 0u);
  EXPECT_FALSE(r.cancelled);

  SizeResult gone = folder_size_local(path("gone"), CancelToken());
  EXPECT_EQ(gone.error_count, 1u);
  ASSERT_EQ(gone.errors.size(), 1u);
  EXPECT_EQ(gone.errors[0].path, path("gone"));

  // A memory file system is neither a network share nor a rotating disk.
  EXPECT_EQ(size_worker_count("/dev/shm"), 8u);
}

TEST_F(SizeScan, EmptyRootListAnswersNothing) {
  bool called = false;
  auto results =
      sizes_scan_parallel({}, 3, CancelToken(), [&](std::size_t, auto&) { called = true; });
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  EXPECT_FALSE(called);
}

// Folders whose paths are longer than the system accepts are measured all the same: the walk
// opens each folder relative to its parent, never by its whole path.
TEST_F(SizeScan, FoldersPastThePathLimitAreMeasured) {
  const std::string component(200, 'd');
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t length = root_.string().size();
  std::uint64_t depth = 0;
  while (length + 1 + component.size() <= 4093) {
    ASSERT_EQ(::mkdirat(fd, component.c_str(), 0755), 0);
    int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    length += 1 + component.size();
    ++depth;
  }
  // Each of these names brings the path past the limit; each holds one file of 4 bytes.
  for (int i = 0; i < 25; ++i) {
    std::string name = std::to_string(10 + i) + std::string(4096 - length - 2, 'x');
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int f = ::openat(sub, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(f, "abcd", 4), 4);
    ::close(f);
    ::close(sub);
  }
  ::close(fd);

  auto results = scan({root_.string()});
  ASSERT_TRUE(results);
  const SizeResult& r = (*results)[0];
  EXPECT_EQ(r.error_count, 0u);
  EXPECT_EQ(r.dirs, depth + 25);
  EXPECT_EQ(r.files, 25u);
  EXPECT_EQ(r.bytes, 100u);
}

// 25 folders that cannot be opened give 25 errors, of which the first 20 are kept. Run as root,
// the scan's thread checks permissions as another user (setfsuid), so the folders refuse it too.
TEST_F(SizeScan, KeepsTwentyErrorsAndCountsAll) {
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  for (int i = 0; i < 25; ++i) {
    fs::create_directories(root_ / ("locked" + std::to_string(i)));
    ASSERT_EQ(::chmod(path("locked" + std::to_string(i)).c_str(), 0), 0);
  }
  const bool root = ::geteuid() == 0;
  if (root) ::setfsuid(65534);
  auto results = scan({root_.string()}, 1);
  if (root) ::setfsuid(0);
  ASSERT_TRUE(results);
  const SizeResult& r = (*results)[0];
  EXPECT_EQ(r.error_count, 25u);
  EXPECT_EQ(r.errors.size(), kKeptErrors);
  EXPECT_EQ(r.dirs, 25u);
}

TEST_F(SizeScan, CancelledScanReturnsPartialCountsMarkedCancelled) {
  file(root_ / "small/one.txt", 3);
  // A wide tree that one worker cannot finish in the moment the driver needs to notice, even on
  // a busy machine.
  constexpr int kWide = 100;
  for (int i = 0; i < kWide; ++i)
    for (int j = 0; j < kWide; ++j)
      fs::create_directories(root_ / "big" / std::to_string(i) / std::to_string(j));

  CancelSource cancel;
  std::vector<std::size_t> delivered;
  auto results = sizes_scan_parallel({path("small"), path("big")}, 1, cancel.token(),
                                     [&](std::size_t index, const SizeResult& r) {
                                       delivered.push_back(index);
                                       EXPECT_FALSE(r.cancelled);
                                       if (index == 0) cancel.cancel();
                                     });
  ASSERT_TRUE(results);
  EXPECT_EQ(delivered, std::vector<std::size_t>{0});
  ASSERT_EQ(results->size(), 2u);
  EXPECT_TRUE((*results)[0].cancelled);
  EXPECT_TRUE((*results)[1].cancelled);
  EXPECT_EQ((*results)[0].files, 1u);
  EXPECT_EQ((*results)[0].bytes, 3u);
  EXPECT_LT((*results)[1].dirs, unsigned(kWide * (kWide + 1)));
}

// Another file system mounted below the root, and a bind mount of a folder of the root's own,
// are links: counted, never entered.
TEST_F(SizeScan, MountPointsBelowTheRootAreLinks) {
  file(root_ / "tree/a.txt", 5);
  file(root_ / "tree/sub/b.bin", 10);
  fs::create_directories(root_ / "tree/tmpfs");
  fs::create_directories(root_ / "tree/bound");
  if (auto why = tw::testing::mount_tmpfs(path("tree/tmpfs"))) GTEST_SKIP() << *why;
  tw::testing::Unmount tmpfs{path("tree/tmpfs")};
  file(root_ / "tree/tmpfs/inside.bin", 1000);
  ASSERT_EQ(
      ::mount(path("tree/sub").c_str(), path("tree/bound").c_str(), nullptr, MS_BIND, nullptr), 0);
  tw::testing::Unmount bound{path("tree/bound")};
  for (std::size_t workers : {1u, 4u}) {
    auto results = scan({path("tree")}, workers);
    ASSERT_TRUE(results);
    const SizeResult& r = (*results)[0];
    EXPECT_EQ(r.bytes, 15u);
    EXPECT_EQ(r.files, 2u);
    EXPECT_EQ(r.dirs, 1u);
    EXPECT_EQ(r.links, 2u);
    EXPECT_EQ(r.error_count, 0u);
  }
}

// A wide tree is measured within a small budget of descriptors: a folder is open only while it
// is listed or folders found in it wait, and the walk goes depth first, so it never holds a whole
// level of the tree open.
TEST_F(SizeScan, AWideTreeNeedsFewDescriptors) {
  constexpr int kWide = 300;
  for (int i = 0; i < kWide; ++i) file(root_ / std::to_string(i) / "sub/f", 1);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto results = scan({root_.string()}, 4);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(results);
  const SizeResult& r = (*results)[0];
  EXPECT_EQ(r.error_count, 0u) << (r.errors.empty() ? "" : r.errors[0].message);
  EXPECT_EQ(r.dirs, 2u * kWide);
  EXPECT_EQ(r.files, unsigned(kWide));
}

// Extra workers take their slots from the device's budget and give every one back; a budget
// that grants none, or asks workers to end early, still gets the whole tree measured.
TEST_F(SizeScan, ExtraWorkersTakeAndGiveBackSlots) {
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 5; ++j) file(root_ / std::to_string(i) / std::to_string(j), 2);

  class Budget final : public ::tw::fs::WorkerSlots {
   public:
    Budget(int grant, bool keep) : grant_(grant), keep_(keep) {}
    bool try_take() override {
      std::lock_guard lock(mu_);
      ++asked;
      if (held >= grant_) return false;
      most = std::max(most, ++held);
      return true;
    }
    bool keep() override { return keep_; }
    void give_back() override {
      std::lock_guard lock(mu_);
      --held;
    }
    int held = 0, most = 0, asked = 0;

   private:
    std::mutex mu_;
    const int grant_;
    const bool keep_;
  };
  struct Case {
    int grant;
    bool keep;
  };
  for (const Case& c : {Case{0, true}, Case{2, true}, Case{7, false}}) {
    SCOPED_TRACE(::testing::Message() << "grant " << c.grant << " keep " << c.keep);
    Budget budget(c.grant, c.keep);
    auto results = sizes_scan_parallel(
        {root_.string()}, 8, CancelToken(), [](std::size_t, auto&) {}, &budget);
    ASSERT_TRUE(results);
    EXPECT_EQ((*results)[0].files, 300u);
    EXPECT_EQ((*results)[0].bytes, 600u);
    EXPECT_EQ((*results)[0].dirs, 60u);
    EXPECT_GT(budget.asked, 0);
    EXPECT_LE(budget.most, c.grant);
    EXPECT_EQ(budget.held, 0);
  }
}

TEST(SizeResultJson, KeysAsThePagesReadThem) {
  SizeResult r{{{"/x", "denied (os error 5)"}}, 10, 2, 1, 0, 1, false};
  EXPECT_EQ(to_json_text(size_result_json(r)),
            R"j({"bytes":10,"files":2,"dirs":1,"links":0,"errorCount":1,)j"
            R"j("errors":[{"path":"/x","message":"denied (os error 5)"}]})j");
}

}  // namespace
}  // namespace tw::sizes
