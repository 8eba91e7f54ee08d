#include "app/jobs/stream.h"

#include <gtest/gtest.h>

#include "contract/jobs.h"

namespace tw::app {
namespace {

using Time = std::chrono::steady_clock::time_point;

// Rows arriving at given milliseconds after the start; the sizes of the batches sent while they
// come, and of the ones sent at the end.
TEST(StreamBatcher, BatchesBySizeAndTime) {
  struct Case {
    std::string what;
    std::vector<int> at_ms;
    std::vector<std::size_t> sent_while, sent_at_end;
  };
  const Case cases[] = {
      {"nothing found", {}, {}, {}},
      {"199 quick rows wait for the end", std::vector<int>(199, 10), {}, {199}},
      {"200 quick rows go out at once", std::vector<int>(200, 10), {200}, {}},
      {"201 quick rows", std::vector<int>(201, 10), {200}, {1}},
      {"one row, then a long walk", {5}, {}, {1}},
      {"150 ms is not yet more than 150 ms", {100, 150}, {}, {2}},
      {"a late row takes the waiting ones along", {10, 20, 151}, {3}, {}},
      {"the wait counts from the last batch", {151, 200, 302}, {1, 2}, {}},
  };
  for (const auto& c : cases) {
    Time now{};
    const Time start = now;
    std::vector<json> sent;
    StreamBatcher batcher(
        7,
        [&](EventName event, const json& p) {
          EXPECT_EQ(event, kSearchHitsEvent);
          sent.push_back(p);
        },
        [&] { return now; });
    for (int ms : c.at_ms) {
      now = start + std::chrono::milliseconds(ms);
      batcher.add(kSearchHitsEvent, json{{"path", "/p"}});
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

// Each stream keeps its own batch and wait; an event without an array key sends each row as an
// event of its own, in order, with the job's id.
TEST(StreamBatcher, StreamsAreSeparateAndRowEventsKeepTheirShape) {
  Time now{};
  std::vector<std::pair<std::string, json>> sent;
  StreamBatcher batcher(
      3, [&](EventName event, const json& p) { sent.emplace_back(event.text, p); },
      [&] { return now; });
  now += std::chrono::milliseconds(10);
  batcher.add(kSizeItemEvent, json{{"path", "/a"}, {"bytes", 1}});
  batcher.add(kSearchHitsEvent, json{{"path", "/h"}});
  batcher.add(kSizeItemEvent, json{{"path", "/b"}, {"bytes", 2}});
  EXPECT_TRUE(sent.empty());
  now += std::chrono::milliseconds(151);
  batcher.add(kSizeItemEvent, json{{"path", "/c"}, {"bytes", 3}});
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].first, "size-item");
    EXPECT_EQ(sent[i].second["id"], 3);
    EXPECT_EQ(sent[i].second["bytes"], i + 1);
  }
  batcher.flush();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].first, "search-hits");
  EXPECT_EQ(sent[3].second, json::parse(R"({"id":3,"hits":[{"path":"/h"}]})"));
}

}  // namespace
}  // namespace tw::app
