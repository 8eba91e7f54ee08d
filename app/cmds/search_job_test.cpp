#include "app/cmds/search_job.h"

#include <gtest/gtest.h>

#include <set>

#include "app/cmds/search_job_walk.h"
#include "core/fs/location.h"
#include "core/listing/testing_backend.h"

namespace tw::app {
namespace {

TEST(SearchQueryArgument, DefaultsAndTypes) {
  auto read = [](const char* text) { return ArgValue<search::SearchQuery>::read(json::parse(text)); };
  auto q = read(R"({"root":"/home"})");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->root, "/home");
  EXPECT_TRUE(q->include_hidden && q->dirs && q->skip_binary);
  EXPECT_FALSE(q->name_regex || q->content_regex || q->case_sensitive || q->whole_word ||
               q->respect_gitignore);
  EXPECT_EQ(q->limit, 20000u);
  EXPECT_FALSE(q->max_depth || q->min_size || q->max_size || q->modified_after ||
               q->modified_before || q->only_files);

  q = read(R"({"root":"/r","limit":5,"maxDepth":null,"minSize":0,"modifiedAfter":-1,
               "onlyFiles":[],"dirs":false})");
  ASSERT_TRUE(q) << q.error().message;
  EXPECT_EQ(q->limit, 5u);
  EXPECT_EQ(q->min_size, 0u);
  EXPECT_EQ(q->modified_after, -1);
  ASSERT_TRUE(q->only_files);
  EXPECT_TRUE(q->only_files->empty()) << "an empty list is a list";
  EXPECT_FALSE(q->dirs);

  for (const char* bad : {R"({"limit":null})", R"({"minSize":-1})", R"({"maxSize":1.5})",
                          R"({"dirs":"yes"})", R"({"onlyFiles":["/a",3]})", R"({"name":null})",
                          R"("/home")", R"([])"})
    EXPECT_FALSE(read(bad)) << bad;
}

using listing::testing::MemoryBackend;
using listing::testing::MemoryResolver;

// A server's folder searched by name through the walker: which items are hits, named by their
// location texts.
TEST(WalkSearch, FiltersAndNamesOnABackend) {
  auto server = std::make_shared<MemoryBackend>();
  for (auto [path, meta] : {std::pair{"/r", MemoryBackend::folder()},
                            {"/r/a.txt", MemoryBackend::file(5)},
                            {"/r/.hid.txt", MemoryBackend::file(1)},
                            {"/r/my doc.txt", MemoryBackend::file(7)},
                            {"/r/sub", MemoryBackend::folder()},
                            {"/r/sub/b.txt", MemoryBackend::file(20)},
                            {"/r/sub/deep", MemoryBackend::folder()},
                            {"/r/sub/deep/c.txt", MemoryBackend::file(1)}}) {
    server->put(path, meta);
    const std::string p = path;
    if (p != "/r") server->list_item(p.substr(0, p.rfind('/')), p.substr(p.rfind('/') + 1));
  }
  auto registry = std::make_shared<fs::BackendRegistry>();
  registry->register_resolver(vpath::RemoteKind::Sftp, std::make_shared<MemoryResolver>(server));

  using Hits = std::set<std::string>;
  const std::string r = "sftp://h/r";
  const Hits all_txt = {r + "/a.txt", r + "/.hid.txt", r + "/my%20doc.txt", r + "/sub/b.txt",
                        r + "/sub/deep/c.txt"};
  const struct {
    const char* label;
    std::function<void(search::SearchQuery&)> set;
    Hits hits;
    bool truncated = false;
  } cases[] = {
      {"names", [](auto& q) { q.name = "*.txt"; }, all_txt},
      {"no hidden", [](auto& q) { q.name = "*.txt", q.include_hidden = false; },
       {r + "/a.txt", r + "/my%20doc.txt", r + "/sub/b.txt", r + "/sub/deep/c.txt"}},
      {"depth", [](auto& q) { q.name = "txt", q.max_depth = 1; },
       {r + "/a.txt", r + "/.hid.txt", r + "/my%20doc.txt"}},
      {"folders", [](auto& q) { q.name = "sub;deep"; }, {r + "/sub", r + "/sub/deep"}},
      {"no folders", [](auto& q) { q.name = "sub;deep", q.dirs = false; }, {}},
      {"size", [](auto& q) { q.min_size = 6; }, {r + "/my%20doc.txt", r + "/sub/b.txt"}},
      {"limit", [](auto& q) { q.name = "a.txt;b.txt", q.limit = 1; }, {r + "/a.txt"}, true},
      // Listed items are searched as they are: a folder is not entered, a missing one left out.
      {"listed",
       [&](auto& q) { q.only_files = std::vector<std::string>{r + "/a.txt", r + "/sub", r + "/x"}; },
       {r + "/a.txt", r + "/sub"}},
  };
  for (const auto& c : cases) {
    search::SearchQuery q;
    q.root = r;
    c.set(q);
    fs::OpContext op{{}, nullptr, {}, registry};
    auto root = fs::resolve(q.root, op);
    ASSERT_TRUE(root) << c.label;
    Hits got;
    auto stats = walk_search(q, *root, op, [&](search::SearchHit&& hit) {
      EXPECT_EQ(hit.is_dir, hit.path.ends_with("sub") || hit.path.ends_with("deep")) << hit.path;
      got.insert(hit.path);
    });
    ASSERT_TRUE(stats) << c.label << ": " << stats.error().message;
    EXPECT_EQ(got, c.hits) << c.label;
    EXPECT_EQ(stats->hits, c.hits.size()) << c.label;
    EXPECT_EQ(stats->truncated, c.truncated) << c.label;
  }

  // Content is not searched here.
  search::SearchQuery q;
  q.root = r;
  q.content = "x";
  fs::OpContext op{{}, nullptr, {}, registry};
  auto root = fs::resolve(q.root, op);
  ASSERT_TRUE(root);
  auto stats = walk_search(q, *root, op, [](search::SearchHit&&) {});
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().message, search::kContentNotBuiltText);
}

}  // namespace
}  // namespace tw::app
