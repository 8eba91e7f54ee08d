#include "app/cmds/search_job.h"

#include <gtest/gtest.h>

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// Hits arriving at given milliseconds after the start; the sizes of the batches sent while they
// come, and of the one sent at the end.
TEST(SearchHitBatcher, BatchesBySizeAndTime) {
  struct Case {
    std::string what;
    std::vector<int> at_ms;
    std::vector<std::size_t> sent_while, sent_at_end;
  };
  const Case cases[] = {
      {"nothing found", {}, {}, {}},
      {"199 quick hits wait for the end", std::vector<int>(199, 10), {}, {199}},
      {"200 quick hits go out at once", std::vector<int>(200, 10), {200}, {}},
      {"201 quick hits", std::vector<int>(201, 10), {200}, {1}},
      {"one hit, then a long walk", {5}, {}, {1}},
      {"150 ms is not yet more than 150 ms", {100, 150}, {}, {2}},
      {"a late hit takes the waiting ones along", {10, 20, 151}, {3}, {}},
      {"the wait counts from the last batch", {151, 200, 302}, {1, 2}, {}},
  };
  for (const auto& c : cases) {
    Time now{};
    const Time start = now;
    std::vector<json> sent;
    SearchHitBatcher batcher(
        7, [&](const json& p) { sent.push_back(p); }, [&] { return now; });
    for (int ms : c.at_ms) {
      now = start + std::chrono::milliseconds(ms);
      batcher.add(search::SearchHit{"/p", "p"});
    }
    std::vector<std::size_t> sizes;
    for (const auto& p : sent) {
      EXPECT_EQ(p["id"], 7);
      sizes.push_back(p["hits"].size());
    }
    EXPECT_EQ(sizes, c.sent_while) << c.what;
    sent.clear();
    batcher.flush();
    sizes.clear();
    for (const auto& p : sent) sizes.push_back(p["hits"].size());
    EXPECT_EQ(sizes, c.sent_at_end) << c.what;
  }
}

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

}  // namespace
}  // namespace tw::app
