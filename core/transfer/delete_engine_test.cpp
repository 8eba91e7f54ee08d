#include "core/transfer/delete_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "core/transfer/recycle_batch.h"
#include "core/transfer/engine_testing.h"
#include "core/transfer/test_location.h"
#include "platform/linux/test_dirs.h"

namespace tw::transfer {
namespace {

using tw::testing::exists_nofollow;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;
namespace stdfs = std::filesystem;

using testing::mkdirs;

TransferReport run_delete(const std::vector<std::string>& sources, DeleteOptions options = {},
                          fs::FileBackendPtr backend = fs::make_local_backend()) {
  return delete_items(std::move(backend), sources, true, std::move(options));
}

TEST(DeleteItems, PermanentTreeNeverFollowsLinks) {
  TempDir dir;
  mkdirs(dir / "outside/kept");
  write_text(dir / "outside/kept/f", "keep");
  for (int d = 0; d < 5; ++d) {
    mkdirs(dir / ("tree/d" + std::to_string(d) + "/e"));
    for (int i = 0; i < 150; ++i)
      write_text(dir / ("tree/d" + std::to_string(d) + "/e/f" + std::to_string(i)), "x");
  }
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "tree/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent", (dir / "tree/d0/dangling").c_str()), 0);
  write_text(dir / "single", "s");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link-source").c_str()), 0);

  for (unsigned workers : {1u, 8u}) {
    SCOPED_TRACE(workers);
    if (workers == 8) {
      mkdirs(dir / "tree/x");
      write_text(dir / "tree/x/y", "y");
      write_text(dir / "single", "s");
      ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link-source").c_str()), 0);
    }
    DeleteOptions options;
    options.workers = workers;
    auto report = run_delete({dir / "tree", dir / "single", dir / "link-source"}, options);
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_EQ(report.pairs,
              (std::vector<std::pair<std::string, std::string>>{
                  {dir / "tree", ""}, {dir / "single", ""}, {dir / "link-source", ""}}));
    EXPECT_FALSE(exists_nofollow(dir / "tree"));
    EXPECT_FALSE(exists_nofollow(dir / "link-source"));
    EXPECT_EQ(read_text(dir / "outside/kept/f"), "keep");
  }
  EXPECT_TRUE(run_delete({}).pairs.empty());
}

TEST(DeleteItems, LinkSwappedInForAFolderIsNotFollowed) {
  TempDir dir;
  mkdirs(dir / "outside");
  write_text(dir / "outside/precious", "p");
  mkdirs(dir / "tree/sub");
  write_text(dir / "tree/sub/f", "x");
  write_text(dir / "tree/top", "t");
  DeleteOptions options;
  options.before_opening_folder = [&](std::string_view folder) {
    if (folder != dir / "tree/sub") return;
    stdfs::rename(dir / "tree/sub", dir / "moved-away");
    stdfs::create_directory_symlink(dir / "outside", dir / "tree/sub");
  };
  auto report = run_delete({dir / "tree"}, options);
  EXPECT_EQ(read_text(dir / "outside/precious"), "p");
  EXPECT_TRUE(report.pairs.empty());
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_TRUE(report.errors[0].starts_with(dir / "tree/sub: listing failed: ")) << report.errors[0];
  // An incomplete walk keeps every folder; the files it saw are gone.
  EXPECT_TRUE(exists_nofollow(dir / "tree"));
  EXPECT_FALSE(exists_nofollow(dir / "tree/top"));
}

TEST(DeleteItems, ItemsCreatedDuringTheDeleteSurvive) {
  TempDir dir;
  mkdirs(dir / "tree/a/b");
  write_text(dir / "tree/a/b/f", "x");
  write_text(dir / "tree/g", "x");
  DeleteOptions options;
  options.before_opening_folder = [&](std::string_view folder) {
    // tree is listed already when its sub-folder a is opened.
    if (folder == dir / "tree/a") write_text(dir / "tree/late.txt", "late");
  };
  auto report = run_delete({dir / "tree"}, options);
  EXPECT_EQ(read_text(dir / "tree/late.txt"), "late");
  EXPECT_FALSE(exists_nofollow(dir / "tree/a"));
  EXPECT_FALSE(exists_nofollow(dir / "tree/g"));
  EXPECT_TRUE(report.pairs.empty());
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0], dir / "tree: Directory not empty (os error 145)");
}

TEST(DeleteItems, MountPointInsideTheTreeIsNotCrossed) {
  TempDir dir;
  mkdirs(dir / "tree/sub/mnt");
  write_text(dir / "tree/sub/f", "x");
  if (auto reason = tw::testing::mount_tmpfs(dir / "tree/sub/mnt")) GTEST_SKIP() << *reason;
  tw::testing::Unmount unmount{dir / "tree/sub/mnt"};
  write_text(dir / "tree/sub/mnt/other-fs", "o");
  auto report = run_delete({dir / "tree"});
  EXPECT_EQ(read_text(dir / "tree/sub/mnt/other-fs"), "o");
  EXPECT_FALSE(exists_nofollow(dir / "tree/sub/f"));
  EXPECT_TRUE(report.pairs.empty());
  // One error for the mount point; its folders' failures say nothing new.
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0], dir / "tree/sub/mnt: " + std::string(kMountNotDeletedText));

  // A mount point given as the source is refused whole.
  report = run_delete({dir / "tree/sub/mnt"});
  EXPECT_EQ(report.errors,
            std::vector<std::string>{dir / "tree/sub/mnt: " + std::string(kMountNotDeletedText)});
  EXPECT_EQ(read_text(dir / "tree/sub/mnt/other-fs"), "o");
}

TEST(DeleteItems, CancelLeavesTheRestInPlace) {
  TempDir dir;
  mkdirs(dir / "tree/a");
  mkdirs(dir / "tree/b");
  write_text(dir / "tree/a/f", "x");
  write_text(dir / "tree/b/f", "x");
  write_text(dir / "later", "x");
  CancelSource cancel;
  DeleteOptions options;
  options.progress.cancel = cancel.token();
  options.before_opening_folder = [&](std::string_view) { cancel.cancel(); };
  auto report = run_delete({dir / "tree", dir / "later"}, options);
  EXPECT_TRUE(report.cancelled);
  EXPECT_TRUE(report.pairs.empty());
  EXPECT_TRUE(exists_nofollow(dir / "tree"));
  EXPECT_TRUE(exists_nofollow(dir / "later"));
}

// The local file system with a recycle bin of its own: a rename into a scratch folder, and a
// batch call that can be made to fail after moving some of its items.
class ScratchBin final : public testing::LocalForwarder {
 public:
  explicit ScratchBin(std::string bin) : bin_(std::move(bin)) {}
  std::optional<std::size_t> fail_batch_after;
  std::size_t batch_calls = 0;
  std::vector<std::string> refused;  // recycle_available answers false for these

  bool is_network_path(std::string_view) override { return false; }
  bool recycle_available(std::string_view p) override {
    return std::find(refused.begin(), refused.end(), p) == refused.end();
  }
  Result<void> recycle(std::string_view p, const CancelToken& cancel) override {
    if (!recycle_available(p)) return fail("refused");
    static std::atomic<int> n{0};
    return platform::rename_no_replace(p, bin_ + "/" + std::to_string(n++));
  }
  Result<void> recycle_many(std::span<const fs::RecycleItem> items,
                            const CancelToken& cancel) override {
    ++batch_calls;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (fail_batch_after && i == *fail_batch_after) return fail("the shell gave up");
      TW_TRY(recycle(items[i].path, cancel));
    }
    return {};
  }

 private:
  std::string bin_;
};

TEST(RecycleItems, BatchesAndTheirFallback) {
  TempDir dir;
  mkdirs(dir / "bin");
  auto make_files = [&](int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      paths.push_back(dir / ("f" + std::to_string(i)));
      write_text(paths.back(), "x");
    }
    return paths;
  };

  {  // ten items, the batch call fails after moving four
    auto bin = std::make_shared<ScratchBin>(dir / "bin");
    bin->fail_batch_after = 4;
    auto paths = make_files(10);
    auto report = delete_items(bin, paths, false, {});
    EXPECT_EQ(bin->batch_calls, 1u);
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_TRUE(report.warnings[0].starts_with("4 item(s) disappeared")) << report.warnings[0];
    EXPECT_EQ(report.pairs.size(), 6u);  // the six others, one by one
    EXPECT_EQ(report.pairs.front().first, paths[4]);
    EXPECT_TRUE(report.errors.empty());
    for (const auto& p : paths) EXPECT_FALSE(exists_nofollow(p));
  }
  {  // one item never takes the batch call; a folder goes alone between batches
    auto bin = std::make_shared<ScratchBin>(dir / "bin");
    auto one = make_files(1);
    auto report = delete_items(bin, one, false, {});
    EXPECT_EQ(bin->batch_calls, 0u);
    EXPECT_EQ(report.pairs.size(), 1u);

    auto paths = make_files(4);
    mkdirs(dir / "folder/inner");
    paths.insert(paths.begin() + 2, dir / "folder");
    report = delete_items(bin, paths, false, {});
    EXPECT_EQ(bin->batch_calls, 2u);  // f0 f1 | folder alone | f2 f3
    EXPECT_EQ(report.pairs.size(), 5u);
    EXPECT_FALSE(exists_nofollow(dir / "folder"));
  }
  {  // what the bin cannot take is listed for the page, never deleted for good
    auto bin = std::make_shared<ScratchBin>(dir / "bin");
    auto paths = make_files(3);
    bin->refused = {paths[1]};
    auto report = delete_items(bin, paths, false, {});
    EXPECT_EQ(report.too_long, std::vector<std::string>{paths[1]});
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(exists_nofollow(paths[1]));
    EXPECT_EQ(report.pairs.size(), 2u);
  }
  {  // a location without a recycle bin: an error for each item
    auto paths = make_files(2);
    auto report = delete_items(std::make_shared<testing::OtherLocation>(), paths, false, {});
    EXPECT_EQ(report.errors.size(), 2u);
    EXPECT_TRUE(report.too_long.empty());
    for (const auto& p : paths) EXPECT_TRUE(exists_nofollow(p));
  }
}

TEST(RecycleBinPolicy, RefusedOnRemovableAndNetworkVolumes) {
  using K = platform::VolumeKind;
  struct Case {
    K kind;
    bool refused;
  } cases[] = {{K::removable, true}, {K::optical, true}, {K::network, true},
               {K::fixed, false},    {K::ram, false},    {K::unknown, false}};
  for (const auto& c : cases)
    EXPECT_EQ(recycle_refused_on(c.kind), c.refused) << platform::volume_kind_name(c.kind);
  TempDir dir;
  EXPECT_FALSE(recycle_bin_policy(*fs::make_local_backend(), dir.path()));
}

}  // namespace
}  // namespace tw::transfer
