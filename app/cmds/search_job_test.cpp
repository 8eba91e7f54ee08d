/*
 * Feeds JSON texts straight to the argument reader of `run_search`, with no job or server, and
 * checks which queries it accepts and what they then hold.
 */
#include "app/cmds/search_job.h"

#include <gtest/gtest.h>

namespace tw::app {
namespace {

TEST(SearchQueryArgument, DefaultsAndTypes) {
  auto read = [](const char* text) {
    return ArgValue<search::SearchQuery>::read(json::parse(text));
  };
  auto q = read(R"({"root":"/home"})");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->root, "/home");
  EXPECT_TRUE(q->include_hidden && q->dirs && q->skip_binary);
  EXPECT_FALSE(q->name_regex || q->content_regex || q->case_sensitive || q->whole_word ||
               q->respect_gitignore);
  EXPECT_EQ(q->limit, 20000u);
  EXPECT_FALSE(q->max_depth || q->min_size || q->max_size || q->modified_after ||
               q->modified_before || q->only_files);

  // A null `maxDepth` is accepted because that member is optional; zero and negative one must
  // arrive as set values, not as absent ones.
  q = read(R"({"root":"/r","limit":5,"maxDepth":null,"minSize":0,"modifiedAfter":-1,
               "onlyFiles":[],"dirs":false})");
  ASSERT_TRUE(q) << q.error().message;
  EXPECT_EQ(q->limit, 5u);
  EXPECT_EQ(q->min_size, 0u);
  EXPECT_EQ(q->modified_after, -1);
  ASSERT_TRUE(q->only_files);
  EXPECT_TRUE(q->only_files->empty()) << "an empty list is a list";
  EXPECT_FALSE(q->dirs);

  // None of the objects names a root, yet a left-out member passes, so each fails only for its
  // wrongly typed value.
  for (const char* bad :
       {R"({"limit":null})", R"({"minSize":-1})", R"({"maxSize":1.5})", R"({"dirs":"yes"})",
        R"({"onlyFiles":["/a",3]})", R"({"name":null})", R"("/home")", R"([])"})
    EXPECT_FALSE(read(bad)) << bad;
}

}  // namespace
}  // namespace tw::app
