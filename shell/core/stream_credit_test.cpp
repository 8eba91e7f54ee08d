/*
 * Checks the credit arithmetic on a single stream, then the registry's rules on who may grant
 * credit and for which stream. Both tests use a window of 100 bytes and send all 100 first, so any
 * credit seen afterwards comes from an accepted report.
 */
#include "shell/core/stream_credit.h"

#include <gtest/gtest.h>

namespace tw::shell {
namespace {

TEST(StreamCredit, OpensAWindowAndGrowsItAsThePageConsumes) {
  StreamCredit credit(100);
  int woken = 0;
  // The callback runs on the thread that calls `consumed`, before it returns, so the counter can
  // be read straight after without waiting.
  credit.set_credit_callback([&] { ++woken; });
  EXPECT_EQ(credit.available(), 100u);
  credit.sent(100);
  EXPECT_EQ(credit.available(), 0u);
  ASSERT_TRUE(credit.consumed(60));
  EXPECT_EQ(credit.available(), 60u);
  EXPECT_EQ(woken, 1);
  // A report that arrives late (a smaller total) changes nothing and wakes nobody.
  ASSERT_TRUE(credit.consumed(30));
  EXPECT_EQ(credit.available(), 60u);
  EXPECT_EQ(woken, 1);
  // Nobody consumes bytes that were never sent.
  EXPECT_FALSE(credit.consumed(101));
  EXPECT_EQ(credit.available(), 60u);
}

TEST(StreamRegistry, OnlyTheOpeningWindowGrantsCreditToALiveStream) {
  StreamRegistry registry;
  auto credit = std::make_shared<StreamCredit>(100);
  credit->sent(100);
  const std::uint64_t id = registry.add("main", credit);
  const std::string good = "{\"id\":" + std::to_string(id) + ",\"consumed\":50}";

  struct Case {
    std::string window, body, error;
  };
  // The first two cases reach the lookup and fail there, on the window and on the id. The
  // malformed bodies are refused before any lookup, so their literal id 1 does not matter. The
  // last one finds the stream and fails in `consumed`, because 101 exceeds the 100 sent.
  const Case cases[] = {
      {"other", good, "no such stream: " + std::to_string(id)},
      {"main", "{\"id\":" + std::to_string(id + 1) + ",\"consumed\":1}",
       "no such stream: " + std::to_string(id + 1)},
      {"main", "", "expected {\"id\": stream id, \"consumed\": bytes}"},
      {"main", "[1,2]", "expected {\"id\": stream id, \"consumed\": bytes}"},
      {"main", "{\"id\":1}", "expected {\"id\": stream id, \"consumed\": bytes}"},
      {"main", "{\"id\":\"1\",\"consumed\":1}", "expected {\"id\": stream id, \"consumed\": bytes}"},
      {"main", "{\"id\":1,\"consumed\":-5}", "expected {\"id\": stream id, \"consumed\": bytes}"},
      {"main", "{\"id\":1,\"consumed\":1.5}", "expected {\"id\": stream id, \"consumed\": bytes}"},
      {"main", "{\"id\":1,\"consumed\":1e999}", "expected {\"id\": stream id, \"consumed\": bytes}"},
      {"main", "{\"id\":" + std::to_string(id) + ",\"consumed\":101}",
       "a page cannot consume more of a stream than it was sent"},
  };
  for (const Case& c : cases) {
    auto r = registry.credit(c.window, c.body);
    ASSERT_FALSE(r) << c.window << " " << c.body;
    EXPECT_EQ(r.error().message, c.error) << c.window << " " << c.body;
  }
  EXPECT_EQ(credit->available(), 0u) << "a refused request granted credit";

  // The same body that was refused for "other" is accepted here: 50 + 100 - 100 leaves 50.
  ASSERT_TRUE(registry.credit("main", good));
  EXPECT_EQ(credit->available(), 50u);

  // Once the host lets go of the stream, its id is unknown.
  credit.reset();
  auto gone = registry.credit("main", good);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "no such stream: " + std::to_string(id));
  // Adding drops the expired entry, yet the id counter moves on, so a late report for the old
  // stream cannot credit the new one.
  EXPECT_NE(registry.add("main", std::make_shared<StreamCredit>()), id) << "an id was reused";
}

}  // namespace
}  // namespace tw::shell
