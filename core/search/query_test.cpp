/*
 * Compares whole dumped strings, so a renamed key, a lost null or a counter that should have been
 * left out fails the test. The expected texts hold their keys in alphabetical order, not in the
 * order the records list them.
 */
#include "core/search/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::search {
namespace {

// The exact texts the search job streams and answers: absent values null, the counters of
// unread and skipped remote items only when there are some.
TEST(SearchRecords, ExactTexts) {
  // The values are given by position, so a field inserted in the middle of SearchHit would shift
  // those after it.
  SearchHit name_hit{"/a/b.txt", "b.txt", false, 12, 1700000000000, std::nullopt, std::nullopt};
  SearchHit folder{"/a/d", "d", true, 0, std::nullopt, std::nullopt, std::nullopt};
  // A negative time stays a number; only an absent one becomes null.
  SearchHit content{"/a/c.md", "c.md", false, 3, -5, 7, "x \"y\""};
  EXPECT_EQ(search_hits_json(std::vector<SearchHit>{}).dump(), "[]");
  EXPECT_EQ(search_hits_json(std::vector{name_hit, folder, content}).dump(),
            R"([{"isDir":false,"line":null,"modified":1700000000000,"name":"b.txt",)"
            R"("path":"/a/b.txt","size":12,"snippet":null},)"
            R"({"isDir":true,"line":null,"modified":null,"name":"d","path":"/a/d","size":0,)"
            R"("snippet":null},)"
            R"({"isDir":false,"line":7,"modified":-5,"name":"c.md","path":"/a/c.md","size":3,)"
            R"("snippet":"x \"y\""}])");

  // The counters all differ, so two of them swapped in the field list would show in the text.
  SearchStats every{9, 2, true, 1, 3, 4, 5, 6};
  const struct {
    SearchStats stats;
    std::string text;
  } cases[] = {
      {SearchStats{}, R"({"hits":0,"legacyTruncated":0,"mapped":0,"scanned":0,"skippedBinary":0,)"
                      R"("truncated":false})"},
      {every, R"({"hits":2,"legacyTruncated":3,"mapped":4,"remoteContentSkipped":6,"scanned":9,)"
              R"("skippedBinary":1,"truncated":true,"unreadable":5})"},
  };
  for (const auto& c : cases) EXPECT_EQ(search_stats_json(c.stats).dump(), c.text);
}

}  // namespace
}  // namespace tw::search
