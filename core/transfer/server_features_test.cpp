// The engines on a location reached by paths alone (the scratch-folder server): a copy within it
// goes through the server's own copy when it offers one, and a tree on it is deleted item by item
// with its progress.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "core/fs/forwarding_testing.h"
#include "core/fs/remote_testing.h"
#include "core/transfer/copy_engine.h"
#include "core/transfer/delete_engine.h"

namespace tw::transfer {
namespace {

using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;
namespace stdfs = std::filesystem;

void write_making_folders(const std::string& path, std::string_view text) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  write_text(path, text);
}

class ServerFeatures : public ::testing::Test {
 protected:
  TempDir scratch_, local_dir_;
  std::shared_ptr<fs::testing::ScratchRemoteBackend> server_ =
      std::make_shared<fs::testing::ScratchRemoteBackend>(fs::make_local_backend(),
                                                          scratch_.path());
  std::string on_disk(const std::string& server_path) { return scratch_.path() + server_path; }
};

// Which way a copy takes: the server's copy only when both ends are that one server and it offers
// it; the bytes pass through us otherwise, and the result is the same either way.
TEST_F(ServerFeatures, CopyUsesTheServerCopyOnlyWithinOneServerThatOffersIt) {
  write_making_folders(on_disk("/src/tree/a.txt"), "alpha");
  write_making_folders(on_disk("/src/tree/sub/b.txt"), "beta");
  write_making_folders(local_dir_ / "local/c.txt", "gamma");
  auto other = std::make_shared<fs::testing::ScratchRemoteBackend>(fs::make_local_backend(),
                                                                   scratch_.path());
  struct Case {
    const char* name;
    fs::FileBackendPtr source;
    std::string source_path;
    fs::FileBackendPtr dest;
    bool offered;
    std::uint64_t server_copies;
    std::map<std::string, std::string> expected;  // below the destination
  };
  const std::map<std::string, std::string> tree = {{"tree/a.txt", "alpha"},
                                                   {"tree/sub/b.txt", "beta"}};
  const Case cases[] = {
      {"within the server", server_, "/src/tree", server_, true, 2, tree},
      {"offer switched off", server_, "/src/tree", server_, false, 0, tree},
      {"another server over the same files", server_, "/src/tree", other, true, 0, tree},
      {"from a local folder",
       fs::make_local_backend(),
       local_dir_ / "local/c.txt",
       server_,
       true,
       0,
       {{"c.txt", "gamma"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = "/dest" + std::to_string(n++);
    stdfs::create_directories(on_disk(dest));
    server_->offer_server_copy(c.offered);
    const std::uint64_t before = server_->server_copies();
    RunOptions options;
    options.policy = Policy::Skip;
    const std::vector<std::string> sources = {c.source_path};
    auto report = copy_items(c.source, sources, c.dest, dest, std::move(options));
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_EQ(server_->server_copies() - before, c.server_copies);
    EXPECT_EQ(report.server_copies, c.server_copies);
    EXPECT_EQ(report.to_json().contains("serverCopy"), c.server_copies > 0);
    for (const auto& [relative, text] : c.expected)
      EXPECT_EQ(read_text(on_disk(dest + "/" + relative)), text) << relative;
  }
  EXPECT_EQ(read_text(on_disk("/src/tree/a.txt")), "alpha");
}

TEST_F(ServerFeatures, ServerCopyNeverReplacesUnlessTheRunDecidedTo) {
  write_making_folders(on_disk("/a/f.txt"), "new");
  write_making_folders(on_disk("/b/f.txt"), "old");
  for (auto [policy, expected] : {std::pair{Policy::Skip, "old"}, {Policy::Overwrite, "new"}}) {
    RunOptions options;
    options.policy = policy;
    const std::vector<std::string> sources = {"/a/f.txt"};
    auto report = copy_items(server_, sources, server_, "/b", std::move(options));
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_EQ(read_text(on_disk("/b/f.txt")), expected);
  }
  EXPECT_EQ(server_->server_copies(), 1u);
}

struct DeleteRun {
  TransferReport report;
  std::vector<TransferProgress> events;
};

DeleteRun delete_on(fs::FileBackendPtr backend, const std::vector<std::string>& sources,
                    std::function<bool(const TransferProgress&)> cancel_when = {}) {
  DeleteRun run;
  CancelSource source;
  DeleteOptions options;
  options.progress.cancel = source.token();
  options.progress.report = [&](const TransferProgress& p) {
    run.events.push_back(p);
    if (cancel_when && cancel_when(p)) source.cancel();
  };
  run.report = delete_items(std::move(backend), sources, true, std::move(options));
  return run;
}

// The distinct counts of removed items the progress went through.
std::vector<std::uint64_t> done_counts(const std::vector<TransferProgress>& events) {
  std::vector<std::uint64_t> out;
  for (const auto& p : events)
    if (out.empty() || out.back() != p.files_done) out.push_back(p.files_done);
  return out;
}

TEST_F(ServerFeatures, TreeOnTheServerIsDeletedItemByItemWithItsProgress) {
  write_making_folders(on_disk("/t/a"), "a");
  write_making_folders(on_disk("/t/sub/b"), "b");
  write_making_folders(on_disk("/t/sub/c"), "c");
  stdfs::create_directories(on_disk("/t/empty"));
  write_making_folders(on_disk("/outside/kept"), "k");
  stdfs::create_directory_symlink(on_disk("/outside"), on_disk("/t/link"));
  write_making_folders(on_disk("/single"), "s");

  auto run = delete_on(server_, {"/t", "/single"});
  EXPECT_TRUE(run.report.errors.empty()) << run.report.errors.front();
  EXPECT_EQ(run.report.pairs,
            (std::vector<std::pair<std::string, std::string>>{{"/t", ""}, {"/single", ""}}));
  EXPECT_FALSE(stdfs::exists(on_disk("/t")));
  EXPECT_EQ(read_text(on_disk("/outside/kept")), "k") << "a link goes as itself";
  // Eight items (the source, a, sub, b, c, empty, link; then the single file), every one counted
  // on its own: the progress goes through each count from 0.
  const auto counts = done_counts(run.events);
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), 8u);
  EXPECT_EQ(counts.size(), 9u) << "one report per removed item";
  EXPECT_EQ(run.events.back().files_total, 8u);
}

// The server, except that it refuses to remove anything named "locked/…".
class LockedItems final : public fs::testing::ForwardingBackend {
 public:
  using ForwardingBackend::ForwardingBackend;
  Result<void> remove_file(std::string_view p, const CancelToken& c) override {
    if (p.find("/locked/") != std::string_view::npos) return fail("permission denied");
    return inner_->remove_file(p, c);
  }
};

TEST_F(ServerFeatures, TreeDeleteStoppedMidwayKeepsWhatItDidNotRemove) {
  auto make_tree = [&] {
    for (const char* f : {"/t/a", "/t/b", "/t/locked/x", "/t/locked/y", "/t/z/q"})
      write_making_folders(on_disk(f), "x");
  };
  {  // a folder whose items cannot be removed: the rest goes, it and the source stay
    make_tree();
    auto run = delete_on(std::make_shared<LockedItems>(server_), {"/t"});
    EXPECT_EQ(run.report.errors.size(), 2u);
    for (const auto& e : run.report.errors) EXPECT_TRUE(e.starts_with("/t/locked/")) << e;
    EXPECT_TRUE(run.report.pairs.empty()) << "the source was not removed completely";
    EXPECT_FALSE(run.report.cancelled);
    EXPECT_TRUE(stdfs::exists(on_disk("/t/locked/x")));
    EXPECT_FALSE(stdfs::exists(on_disk("/t/a")));
    EXPECT_FALSE(stdfs::exists(on_disk("/t/z")));
    // Every item was handled and counted, the kept ones included.
    EXPECT_EQ(run.events.back().files_done, 8u);
    stdfs::remove_all(on_disk("/t"));
  }
  {  // cancelled after two removals: those stay removed, the rest and the folders stay
    make_tree();
    auto run =
        delete_on(server_, {"/t"}, [](const TransferProgress& p) { return p.files_done == 2; });
    EXPECT_TRUE(run.report.cancelled);
    EXPECT_TRUE(run.report.pairs.empty());
    EXPECT_TRUE(run.report.errors.empty()) << run.report.errors.front();
    EXPECT_EQ(run.events.back().files_done, 2u);
    // Seven items below the source (five files, two folders), two of them gone.
    std::size_t left = 0;
    for (const auto& e : stdfs::recursive_directory_iterator(on_disk("/t")))
      left += !e.is_symlink();
    EXPECT_EQ(left, 5u);
  }
}

}  // namespace
}  // namespace tw::transfer
