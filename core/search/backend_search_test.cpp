#include "core/search/backend_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "base/io_kind.h"
#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "core/fs/location.h"
#include "core/fs/remote_testing.h"
#include "core/listing/testing_backend.h"
#include "core/search/backend_content.h"
#include "core/search/content.h"
#include "core/vpath/vpath.h"

namespace tw::search {
namespace {

using listing::testing::MemoryBackend;
using listing::testing::MemoryResolver;

// A server's folder searched by name through the walker: which items are hits, named by their
// location texts.
TEST(BackendSearch, FiltersAndNamesOnABackend) {
  auto server = std::make_shared<MemoryBackend>();
  for (auto [path, meta] : {std::pair{"/r", MemoryBackend::folder()},
                            {"/r/a.txt", MemoryBackend::file(5)},
                            {"/r/.hid.txt", MemoryBackend::file(1)},
                            {"/r/my doc.txt", MemoryBackend::file(7)},
                            {"/r/sub", MemoryBackend::folder()},
                            {"/r/sub/b.txt", MemoryBackend::file(20)},
                            {"/r/sub/deep", MemoryBackend::folder()},
                            {"/r/sub/deep/c.txt", MemoryBackend::file(1)},
                            {"/r/unknown.dat", fs::ItemMeta{}}}) {
    server->put(path, meta);
    const std::string p = path;
    // An item must also be named in its parent's listing for the walker to come across it:
    // "/r/sub/b.txt" is split at its last slash into "/r/sub" and "b.txt". The root has no parent
    // here and is reached by resolving alone.
    if (p != "/r") server->list_item(p.substr(0, p.rfind('/')), p.substr(p.rfind('/') + 1));
  }
  auto registry = std::make_shared<fs::BackendRegistry>();
  registry->register_resolver(vpath::RemoteKind::Sftp, std::make_shared<MemoryResolver>(server));

  using Hits = std::set<std::string>;
  const std::string r = "sftp://h/r";
  // Hits are location texts, so the space in "my doc.txt" is expected as %20.
  const Hits all_txt = {r + "/a.txt", r + "/.hid.txt", r + "/my%20doc.txt", r + "/sub/b.txt",
                        r + "/sub/deep/c.txt"};
  // Each case changes a fresh query through `set`, so no filter carries over to the next. The size
  // cases expect no folders either: once a minimum is set, even 0, "sub" and "deep" drop out along
  // with "unknown.dat".
  const struct {
    const char* label;
    std::function<void(SearchQuery&)> set;
    Hits hits;
    bool truncated = false;
  } cases[] = {
      {"names", [](auto& q) { q.name = "*.txt"; }, all_txt},
      {"no hidden",
       [](auto& q) { q.name = "*.txt", q.include_hidden = false; },
       {r + "/a.txt", r + "/my%20doc.txt", r + "/sub/b.txt", r + "/sub/deep/c.txt"}},
      {"depth",
       [](auto& q) { q.name = "txt", q.max_depth = 1; },
       {r + "/a.txt", r + "/.hid.txt", r + "/my%20doc.txt"}},
      {"folders", [](auto& q) { q.name = "sub;deep"; }, {r + "/sub", r + "/sub/deep"}},
      {"no folders", [](auto& q) { q.name = "sub;deep", q.dirs = false; }, {}},
      {"size", [](auto& q) { q.min_size = 6; }, {r + "/my%20doc.txt", r + "/sub/b.txt"}},
      // A file whose size the server did not give meets no size bound, not even one of 0.
      {"any known size", [](auto& q) { q.min_size = 0; }, all_txt},
      {"limit", [](auto& q) { q.name = "a.txt;b.txt", q.limit = 1; }, {r + "/a.txt"}, true},
      // Listed items are searched as they are: a folder is not entered, a missing one left out.
      {"listed",
       [&](auto& q) {
         q.only_files = std::vector<std::string>{r + "/a.txt", r + "/sub", r + "/x"};
       },
       {r + "/a.txt", r + "/sub"}},
  };
  for (const auto& c : cases) {
    SearchQuery q;
    q.root = r;
    c.set(q);
    fs::OpContext op{{}, nullptr, {}, registry};
    auto root = fs::resolve(q.root, op);
    ASSERT_TRUE(root) << c.label;
    Hits got;
    auto stats = backend_search(q, *root, op, [&](SearchHit&& hit) {
      // Only the two folders have paths ending in "sub" or "deep", so the path alone tells what
      // is_dir must be.
      EXPECT_EQ(hit.is_dir, hit.path.ends_with("sub") || hit.path.ends_with("deep")) << hit.path;
      got.insert(hit.path);
    });
    ASSERT_TRUE(stats) << c.label << ": " << stats.error().message;
    EXPECT_EQ(got, c.hits) << c.label;
    // The set folds a hit reported twice into one; comparing the count as well brings such a
    // repeat to light.
    EXPECT_EQ(stats->hits, c.hits.size()) << c.label;
    EXPECT_EQ(stats->truncated, c.truncated) << c.label;
  }
}

// A content search below a server folder reads each file through the server: a hit per matching
// line, and the files it leaves out counted by why.
TEST(BackendSearch, ContentOnAServer) {
  tw::testing::TempDir dir;
  std::filesystem::create_directories(dir / "r/sub");
  tw::testing::write_text(dir / "r/a.txt", "one\nthe needle\nneedle again\n");
  tw::testing::write_text(dir / "r/sub/b.md", "no match here");
  // The length of 7 is given so that the zero byte after the six letters is kept; that byte is
  // what makes the file binary.
  tw::testing::write_text(dir / "r/sub/c.bin", std::string("needle\0", 7));
  // Six bytes over the limit, with the word at the very end: the file would match if it were read,
  // so its absence from the hits shows that it was left out.
  tw::testing::write_text(dir / "r/big.txt", std::string(kBackendFileBytes, 'n') + "needle");
  std::filesystem::create_symlink(dir / "r/a.txt", dir / "r/link.txt");
  // A folder whose name holds the text must give no hit, since a content search reports matching
  // lines only.
  std::filesystem::create_directories(dir / "r/needle");
  auto server =
      std::make_shared<fs::testing::ScratchRemoteBackend>(fs::make_local_backend(), dir.path());
  auto registry = std::make_shared<fs::BackendRegistry>();
  registry->register_resolver(vpath::RemoteKind::Sftp,
                              std::make_shared<fs::testing::ScratchRemoteResolver>(server));

  SearchQuery q;
  q.root = "sftp://h/r";
  // Upper case against lower-case files: the query leaves case_sensitive at its default, which
  // ignores case.
  q.content = "NEEDLE";
  fs::OpContext op{{}, nullptr, {}, registry};
  auto root = fs::resolve(q.root, op);
  ASSERT_TRUE(root);
  std::vector<std::string> got;
  auto stats = backend_search(q, *root, op, [&](SearchHit&& hit) {
    got.push_back(hit.path + ":" + std::to_string(hit.line.value_or(0)) + ":" +
                  hit.snippet.value_or(""));
  });
  ASSERT_TRUE(stats) << stats.error().message;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"sftp://h/r/a.txt:2:the needle",
                                           "sftp://h/r/a.txt:3:needle again"}));
  EXPECT_EQ(stats->hits, 2u);
  EXPECT_EQ(stats->skipped_binary, 1u);
  EXPECT_EQ(stats->remote_content_skipped, 2u) << "the link and the file over the size limit";
  EXPECT_FALSE(stats->truncated);

  // The hit limit still holds for line hits.
  q.limit = 1;
  // The sink only appends, so the hits of the first run have to go before the count below means
  // anything.
  got.clear();
  stats = backend_search(q, *root, op, [&](SearchHit&& hit) { got.push_back(hit.path); });
  ASSERT_TRUE(stats);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_TRUE(stats->truncated);

  // A pattern the matcher refuses fails before anything is read.
  q.content = "(";
  // Taken literally, "(" would be quoted and be a valid pattern; only as a regular expression is
  // it refused. The message goes on with RE2's own error text, so just its start is compared.
  q.content_regex = true;
  stats = backend_search(q, *root, op, [](SearchHit&&) {});
  ASSERT_FALSE(stats);
  EXPECT_TRUE(stats.error().message.starts_with(kBadContentPatternText));
}

// A search of an SFTP server stays within the server's bounds whatever the query asks: folder
// levels, hits, items looked at, and listed items only from the folder searched.
class SftpSearchBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_->register_resolver(vpath::RemoteKind::Sftp,
                                 std::make_shared<MemoryResolver>(server_));
    server_->put("/r", MemoryBackend::folder());
  }
  // Searches root_ with or without the SFTP bounds. The query is a copy, so setting its root
  // leaves the caller's own unchanged and a test can run it again.
  Result<SearchStats> search(SearchQuery q, bool bounded = true) {
    q.root = root_;
    fs::OpContext op{{}, nullptr, {}, registry_};
    auto root = fs::resolve(q.root, op);
    // ASSERT_TRUE returns without a value and can't be used in a function that returns a Result,
    // so the failure is noted here and the error handed back below.
    EXPECT_TRUE(root);
    if (!root) return std::unexpected(root.error());
    const SearchBounds bounds =
        bounded ? sftp_search_bounds(*vpath::parse_remote_url(root_)) : SearchBounds{};
    return backend_search(
        q, *root, op, [](SearchHit&&) {}, bounds);
  }
  // Puts n files of one byte, f0 to f(n-1), straight into the root folder.
  void files(int n) {
    for (int i = 0; i < n; ++i)
      server_->put_listed("/r/f" + std::to_string(i), MemoryBackend::file(1));
  }

  std::shared_ptr<MemoryBackend> server_ = std::make_shared<MemoryBackend>();
  std::shared_ptr<fs::BackendRegistry> registry_ = std::make_shared<fs::BackendRegistry>();
  const std::string root_ = "sftp://h/r";
};

TEST_F(SftpSearchBounds, FolderLevels) {
  // x.txt in the root and in each of 130 folders nested one in the other: the hits tell how
  // many levels were listed.
  std::string folder = "/r";
  server_->put_listed(folder + "/x.txt", MemoryBackend::file(1));
  for (int i = 1; i <= 130; ++i) {
    // The path grows with each round, "/r/d1", then "/r/d1/d2", so folder i is listed at level i +
    // 1 when the root is level 1.
    folder += "/d" + std::to_string(i);
    server_->put_listed(folder, MemoryBackend::folder());
    server_->put_listed(folder + "/x.txt", MemoryBackend::file(1));
  }
  // One x.txt per listed level makes the hits equal the depth. No depth gives the default of 32,
  // and 500 is cut to 128. A depth of 0 still lists the root, hence 1. Unbounded, the root and 130
  // folders give 131.
  const struct {
    std::optional<std::uint64_t> max_depth;
    bool bounded;
    std::uint64_t hits;
  } cases[] = {
      {std::nullopt, true, 32},   {0, true, 1}, {1, true, 1}, {5, true, 5}, {500, true, 128},
      {std::nullopt, false, 131},
  };
  for (const auto& c : cases) {
    SearchQuery q;
    q.name = "x.txt";
    q.max_depth = c.max_depth;
    auto stats = search(q, c.bounded);
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->hits, c.hits) << c.max_depth.value_or(999) << " " << c.bounded;
  }
}

TEST_F(SftpSearchBounds, HitsAtMost3000) {
  files(3001);
  SearchQuery q;
  // Above both the cap and the number of files, so the query's own limit can't be what ends either
  // run.
  q.limit = 5000;
  auto stats = search(q);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->hits, 3000u);
  EXPECT_TRUE(stats->truncated);
  stats = search(q, false);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->hits, 3001u) << "other backends keep the query's limit";
}

TEST_F(SftpSearchBounds, AtMost100000ItemsLookedAt) {
  SearchQuery q;
  // With no hits at all, the cap of 3,000 hits can't end the search before the item count is
  // reached.
  q.name = "nothing matches";
  files(100000);
  auto stats = search(q);
  ASSERT_TRUE(stats);
  // Exactly the files put in: the root folder itself is not counted as an item looked at.
  EXPECT_EQ(stats->scanned, 100000u);
  EXPECT_FALSE(stats->truncated) << "the 100,000th item is still looked at";
  server_->put_listed("/r/one-more", MemoryBackend::file(1));
  stats = search(q);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->scanned, 100000u);
  EXPECT_TRUE(stats->truncated);
}

TEST_F(SftpSearchBounds, UnreadableItemsAreCounted) {
  server_->put_listed("/r/a.txt", MemoryBackend::file(1));
  server_->put_listed("/r/sub", MemoryBackend::folder());
  // Only listing the folder fails. The folder itself is still seen in the root's listing, so it is
  // a hit and counts as unreadable too.
  server_->list_error("/r/sub", Error("no access", std::string(io_kind::kPermissionDenied)));
  SearchQuery q;
  auto stats = search(q);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->hits, 2u);
  EXPECT_EQ(stats->unreadable, 1u);

  q.only_files = std::vector<std::string>{root_ + "/a.txt", root_ + "/gone.txt"};
  stats = search(q);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->hits, 1u);
  // This one is gone.txt; the folder that can't be listed plays no part, as only the listed items
  // are looked at.
  EXPECT_EQ(stats->unreadable, 1u);
}

TEST_F(SftpSearchBounds, ListedItemsOnlyFromTheFolderSearched) {
  server_->put_listed("/r/a.txt", MemoryBackend::file(1));
  for (const char* item :
       {"sftp://h:2222/r/a.txt", "sftp://other/r/a.txt", "sftp://u@h/r/a.txt", "sftp://h/r",
        "sftp://h/rx/a.txt", "ftp://h/r/a.txt", "/r/a.txt", "not a place"}) {
    SearchQuery q;
    q.only_files = std::vector<std::string>{root_ + "/a.txt", item};
    auto stats = search(q);
    ASSERT_FALSE(stats) << item;
    EXPECT_EQ(stats.error().message, kSftpItemsOutsideText) << item;
  }
  SearchQuery q;
  q.only_files = std::vector<std::string>{"sftp://h:22/r/a.txt"};
  auto stats = search(q);
  ASSERT_TRUE(stats) << "the default port named or not is one server";
  EXPECT_EQ(stats->hits, 1u);
}

}  // namespace
}  // namespace tw::search
