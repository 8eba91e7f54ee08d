// The plan commands as a page sends them through the loopback page host: both are in the main
// program's table, read their arguments, and refuse to run while no plan has been made.
#include <gtest/gtest.h>

#include <string>

#include "tools/pagehost/testing/host_process.h"

namespace {

TEST(PlanThroughPageHost, NoPlanYet) {
  tw::testing::HostProcess host(TW_PAGEHOST_BIN);
  ASSERT_TRUE(host.ready()) << host.line();
  struct Case {
    std::string command, body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"plan_resolve", R"({"ops":[]})", 400, "沒有進行中的計畫"},
      {"plan_resolve", R"({"ops":[{"op":"delete","id":"L1"}]})", 400, "沒有進行中的計畫"},
      {"plan_apply", R"({"ops":[],"onExists":"rename","label":null})", 400, "沒有進行中的計畫"},
      {"plan_resolve", R"({"ops":[{"op":"delete"}]})", 400,
       "invalid args `ops` for command `plan_resolve`: missing field `id`"},
      {"plan_apply", R"({"ops":[]})", 400,
       "invalid args `onExists` for command `plan_apply`: command plan_apply missing required key "
       "onExists"},
      {"plan_apply", R"({"ops":[],"onExists":"overwrite"})", 400,
       "invalid args `onExists` for command `plan_apply`: unknown variant, expected one of "
       "`skip`, `rename`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host.call(c.command, c.body), (tw::testing::HostProcess::Answer{c.status, c.answer}))
        << c.command << " " << c.body;
}

}  // namespace
