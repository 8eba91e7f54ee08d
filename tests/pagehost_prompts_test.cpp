// The prompt broker as a page meets it: a listing of a server whose host key is not yet known
// asks the calling window one question (`hostkey-prompt`), and the answer decides whether the
// listing goes on. Through the loopback page host's test build with a fake SFTP server.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "tools/pagehost/testing/event_stream.h"
#include "tools/pagehost/testing/scratch_host.h"

namespace {

using namespace std::chrono_literals;
using tw::json;
using tw::testing::HostEvent;
using tw::testing::HostProcess;

constexpr const char* kFingerprint = "SHA256:q1w2e3r4t5y6u7i8o9p0AbCdEfGhIjKlMnOpQrStUvW";

const HostProcess& hp() {
  static tw::testing::ScratchHost h(TW_PAGEHOST_PROMPTS_BIN);
  return *h.process;
}

// The nth event `name` of the stream, waited for; null when it did not come.
json nth_event(tw::testing::EventStream& events, const std::string& name, std::size_t n = 0) {
  auto of_name = [&](const std::vector<HostEvent>& all) {
    std::vector<json> out;
    for (const auto& e : all)
      if (e.name == name) out.push_back(e.payload);
    return out;
  };
  auto got = of_name(events.wait([&](const auto& all) { return of_name(all).size() > n; }));
  return got.size() > n ? got[n] : json();
}

std::vector<std::string> names_of(const std::string& listing) {
  const json parsed = json::parse(listing);
  std::vector<std::string> out;
  for (const auto& e : parsed["entries"]) out.push_back(e["name"]);
  return out;
}

std::string list_args(const std::string& path) {
  return R"({"path":)" + tw::to_json_text(json(path)) + R"(,"panel":"0:0","req":1})";
}

class PromptsThroughPageHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hp().ready()) << hp().line(); }
};

TEST_F(PromptsThroughPageHost, TheAnswerToTheHostKeyQuestionDecidesTheListing) {
  const struct {
    std::string name, answer_command, answer_args;  // "{id}" stands for the prompt's id
    HostProcess::Answer listing;
  } cases[] = {
      {"accepted once",
       "hostkey_answer",
       R"({"id":"{id}","fingerprint":")" + std::string(kFingerprint) + R"(","decision":"once"})",
       {200, ""}},
      {"rejected",
       "hostkey_answer",
       R"({"id":"{id}","fingerprint":")" + std::string(kFingerprint) + R"(","decision":"no"})",
       {400, "the host key of nas was rejected"}},
      {"dismissed", "prompt_answer", R"({"id":"{id}","answer":null})", {400, "tw:cancelled"}},
  };
  for (const auto& c : cases) {
    tw::testing::EventStream events(hp());
    auto listing = hp().call_async("list_dir", list_args("sftp://tester@nas/d"));
    const json prompt = nth_event(events, "hostkey-prompt");
    ASSERT_TRUE(prompt.is_object()) << c.name;
    const std::string id = prompt["id"];
    EXPECT_EQ(prompt, json({{"id", id},
                            {"kind", "hostkey"},
                            {"host", "nas"},
                            {"port", 22},
                            {"fingerprint", kFingerprint},
                            {"algorithm", "ssh-ed25519"}}))
        << c.name;
    // The listing waits for the user.
    EXPECT_EQ(listing.wait_for(200ms), std::future_status::timeout) << c.name;

    std::string args = c.answer_args;
    args.replace(args.find("{id}"), 4, id);
    EXPECT_EQ(hp().call(c.answer_command, args), (HostProcess::Answer{200, "null"})) << c.name;
    ASSERT_EQ(listing.wait_for(10s), std::future_status::ready) << c.name;
    const auto listed = listing.get();
    EXPECT_EQ(listed.status, c.listing.status) << c.name << ": " << listed.body;
    if (listed.status == 200)
      EXPECT_EQ(names_of(listed.body), (std::vector<std::string>{"a.txt", "b.txt"})) << c.name;
    else
      EXPECT_EQ(listed.body, c.listing.body) << c.name;
    // Answered: the same id answers nothing more.
    EXPECT_EQ(hp().call(c.answer_command, args).status, 400) << c.name;
  }
}

TEST_F(PromptsThroughPageHost, ACancelledListingWithdrawsItsQuestion) {
  tw::testing::EventStream events(hp());
  auto listing = hp().call_async("list_dir", list_args("sftp://tester@nas/d"));
  const json prompt = nth_event(events, "hostkey-prompt");
  ASSERT_TRUE(prompt.is_object());
  EXPECT_EQ(hp().call("cancel_list", R"({"panel":"0:0"})").status, 200);
  ASSERT_EQ(listing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(listing.get(), (HostProcess::Answer{400, "tw:cancelled"}));
  EXPECT_EQ(nth_event(events, "hostkey-cancel"), json({{"id", prompt["id"]}}));
  // A late answer finds no question.
  EXPECT_EQ(hp().call("hostkey_answer", R"({"id":)" + prompt["id"].dump() + R"(,"fingerprint":")" +
                                            kFingerprint + R"(","decision":"once"})")
                .status,
            400);
}

// A job asks the same prompt: its question about a server goes to the window that started it,
// and the answer lets the job go on.
TEST_F(PromptsThroughPageHost, AJobAsksThroughTheSamePrompt) {
  tw::testing::EventStream events(hp());
  const auto id = tw::testing::start_job(hp(), "run_dir_size", R"({"path":"sftp://tester@nas/d"})");
  const json prompt = nth_event(events, "hostkey-prompt");
  ASSERT_TRUE(prompt.is_object());
  EXPECT_EQ(hp().call("hostkey_answer", R"({"id":)" + prompt["id"].dump() + R"(,"fingerprint":")" +
                                            kFingerprint + R"(","decision":"once"})"),
            (HostProcess::Answer{200, "null"}));
  const auto done = events.of_job(id);
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back().payload["ok"], true) << done.back().payload.dump();
  EXPECT_EQ(done.back().payload["data"]["files"], 2);
}

}  // namespace
