// run_whatis against a scripted provider on loopback that answers from the request it gets.
#include <gtest/gtest.h>

#include "base/json.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/provider_server_testing.h"
#include "core/ai/features/whatis.h"

namespace tw::ai {
namespace {

using namespace std::chrono_literals;

// Each id equals the position in the list, so a test can tell from an id which batch it falls
// into: id 80 is the first of the second batch.
std::vector<AiEntry> entries(std::size_t n) {
  std::vector<AiEntry> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].id = i;
    out[i].name = "file" + std::to_string(i) + ".tmp";
  }
  return out;
}

// A chat-completions reply whose answer names every entry of the request, except the ids in
// `leave_out`.
std::string answer_for(const std::string& request_body, std::uint64_t leave_out = UINT64_MAX) {
  // The default of leave_out is the largest 64-bit value, which no id made by entries() reaches,
  // so nothing is left out.
  const json request = json::parse(request_body);
  const std::string user = request["messages"][1]["content"];
  // The 9 is the length of "Entries: "; the JSON list runs from there to the end of the user
  // message.
  const json sent = json::parse(user.substr(user.find("Entries: ") + 9));
  json items = json::array();
  for (const json& e : sent)
    if (e["id"] != leave_out)
      items.push_back(
          {{"id", e["id"]}, {"name", e["name"]}, {"what", "a temp file"}, {"risk", "safe"}});
  // The answer is dumped to a string and nested in "content", since a chat-completions reply
  // carries the model's text as a string and not as an object.
  const json answer = {{"items", items}};
  const json reply = {
      {"choices",
       json::array({{{"message", {{"content", answer.dump()}}}, {"finish_reason", "stop"}}})},
      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 4}}}};
  return reply.dump();
}

class WhatisRun : public ::testing::Test {
 protected:
  // The loopback deployment is set before the client is built. A failed ASSERT here keeps the test
  // body from running with an unusable client.
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    set_ai_deployment_for_tests(testing::loopback_deployment(server, 5s, 5s));
    auto c = build_http_client(AiProvider::DeepSeek, SecretText(std::string("sk-test")),
                               std::string(provider_api_root(AiProvider::DeepSeek)));
    ASSERT_TRUE(c);
    client = std::move(*c);
  }
  // The deployment is shared by the whole process, so it is put back for the tests that follow.
  void TearDown() override { set_ai_deployment_for_tests(shipped_deployment()); }

  // Answers the n-th request (from 1) with `fail_at` as a server error, the others from the
  // request.
  void answer(int fail_at = 0, std::uint64_t leave_out = UINT64_MAX) {
    // The count is raised before the comparison, so requests are numbered from 1 and the default
    // fail_at of 0 never matches.
    server.answer([this, fail_at, leave_out](const httplib::Request& req, httplib::Response& res) {
      if (++count == fail_at) {
        res.status = 500;
        res.set_content("busy", "text/plain");
        return;
      }
      res.set_content(answer_for(req.body, leave_out), "application/json");
    });
  }

  testing::ScriptedProvider server;
  AiClient client;
  // Atomic because the handler that raises it may run on a server thread and not on the test's
  // own.
  std::atomic<int> count{0};
};

TEST_F(WhatisRun, SendsBatchesOfEightyWithTheirOutputLimits) {
  answer(0, 80);  // the second batch's only entry goes unanswered
  const auto list = entries(81);
  auto got = run_whatis(client, "m", list, "English", std::nullopt, {});
  ASSERT_TRUE(got) << ai_error_text(got.error());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(json::parse(requests[0].body)["max_tokens"], 7600);
  EXPECT_EQ(json::parse(requests[1].body)["max_tokens"], 490);
  // The float 0.1f widened to a double, which is why the value is not a plain 0.1.
  EXPECT_EQ(json::parse(requests[0].body)["temperature"], 0.10000000149011612);
  EXPECT_EQ(got->answers.size(), 80u);
  EXPECT_EQ(got->answers.front(), (WhatisAnswer{0, "a temp file", "safe"}));
  // 81 entries less 80 answers. The second reply was valid with an empty list, so it is no failure
  // and its usage still counts: 2 * 10 and 2 * 4 tokens.
  EXPECT_EQ(got->missing, 1u);
  EXPECT_EQ(got->prompt_tokens, 20u);
  EXPECT_EQ(got->completion_tokens, 8u);
}

// Two requests for three batches show that the failed one is not repeated and the third is never
// sent. The missing count is 200 - 80 = 120, the 80 entries of the failed batch and the 40 never
// asked about.
TEST_F(WhatisRun, AFailureAfterTheFirstAnswersEndsTheRunQuietly) {
  answer(2);
  const auto list = entries(200);  // batches of 80, 80 and 40
  auto got = run_whatis(client, "m", list, "English", "the largest folders", {});
  ASSERT_TRUE(got) << ai_error_text(got.error());
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(got->answers.size(), 80u);
  EXPECT_EQ(got->missing, 120u);
  EXPECT_NE(server.requests()[0].body.find("Context: the largest folders"), std::string::npos);
}

// 100 entries would need two batches; the single request shows that the run stops at once, and the
// error keeps the status and body of the reply.
TEST_F(WhatisRun, AFailureBeforeAnyAnswerIsReturned) {
  answer(1);
  const auto list = entries(100);
  auto got = run_whatis(client, "m", list, "English", std::nullopt, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AiError::http(500, "busy"));
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tw::ai
