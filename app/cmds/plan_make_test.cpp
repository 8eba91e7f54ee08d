// The planner through the main program's command entry: a key in a throw-away keyring, the
// provider scripted on loopback, panels made of real folders; then the plan it leaves behind
// through plan_resolve and plan_apply.
#include "app/cmds/plan_make.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/ai/features/entries.h"
#include "app/cmds/main_table.h"
#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/provider_server_testing.h"
#include "core/ai/config/key_entries.h"
#include "platform/linux/secret_service_testing.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using ai::AiProvider;

const std::string kKey = "sk-0123456789abcdef0123";

// A chat reply whose message is `content`, with or without token usage.
std::string chat_reply(const std::string& content, bool usage = true) {
  // The extra pair of braces around the message object makes "choices" an array holding one
  // object, the shape of a chat completion.
  json reply = {{"choices", {{{"message", {{"content", content}}}, {"finish_reason", "stop"}}}}};
  if (usage) reply["usage"] = {{"prompt_tokens", 120}, {"completion_tokens", 30}};
  return reply.dump();
}

// Runs the command table of the main program against a scripted loopback provider, a test keyring
// and real folders. request() builds the arguments, call() sends them, and sent_context() reads
// back what the model was given.
class PlanMake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing::SecretServiceFixture::shared().ready());
    ASSERT_TRUE(server.ok());
    ai::set_ai_deployment_for_tests(ai::testing::loopback_deployment(server, 3s, 4s));
    // The keyring service is shared between tests, so every provider's entry is cleared before the
    // one key is stored. A key left by another test could otherwise change the result.
    for (AiProvider p : ai::kAllProviders) (void)ai::key_store()->remove(ai::key_entry_name(p));
    ASSERT_TRUE(ai::key_store()->set(ai::key_entry_name(AiProvider::DeepSeek), SecretText(kKey)));
    stdfs::create_directories(config / "tarnwright");
    tw::testing::write_text(config / "tarnwright/settings.json", R"({"aiProvider":"deepseek"})");
    // The left folder ends up with one entry and the right with two, a.txt and the folder Music,
    // which the count checks rely on. The two-byte content gives the size 2 in a.txt's row.
    for (auto rel : {"left/b.txt", "right/a.txt", "right/Music/x.txt"}) {
      stdfs::create_directories(stdfs::path(dirs / rel).parent_path());
      tw::testing::write_text(dirs / rel, "12");
    }
  }
  // The deployment is set through a global function and would outlive this test, so the shipped
  // one is put back.
  void TearDown() override { ai::set_ai_deployment_for_tests(ai::shipped_deployment()); }

  // An empty path stands for the temp folder of that side, so a test names just the side it wants
  // to change.
  json request(std::string active = "R", std::string left = {}, std::string right = {}) {
    return {{"instruction", "tidy up"},
            {"left", {{"path", left.empty() ? dirs / "left" : left}, {"selected", json::array()}}},
            {"right", {{"path", right.empty() ? dirs / "right" : right}, {"selected", {"a.txt"}}}},
            {"active", active},
            {"scope", json::object()},
            {"sendTags", false},
            {"model", nullptr}};
  }
  shell::WireResponse call(const std::string& command, const json& args) {
    return testing::call_entry(entry, command, to_json_text(args));
  }
  // The context the model was sent, from the last request's user message.
  json sent_context() {
    // Needs at least one request to have reached the server. The user message's content is itself
    // JSON text, hence the second parse; with no user message the result is null.
    const auto body = json::parse(server.requests().back().body);
    for (const auto& m : body["messages"])
      if (m["role"] == "user") return json::parse(m["content"].get<std::string>())["context"];
    return nullptr;
  }

  // The folders are declared before the environment variables that take their paths, and entry
  // after both. SetUp runs once all members exist, so the settings and the key are written after
  // entry is built and must be picked up at call time.
  ai::testing::ScriptedProvider server;
  tw::testing::TempDir config;
  tw::testing::TempDir dirs;
  tw::testing::ScopedEnv home{"XDG_CONFIG_HOME", config.path().c_str()};
  tw::testing::ScopedEnv data_home{"XDG_DATA_HOME", (dirs / "data").c_str()};
  testing::RecordingHost host;
  EntryOptions options;
  GatedEntry entry{command_table(Program::tarnwright), host, options};
};

TEST_F(PlanMake, AnswersTheStepsAndLeavesThePlanBehind) {
  // The reply tests how actions become steps: the move with two ids splits into one step per id
  // and loses its shared name, and the delete without an id is dropped and counted in skipped.
  // Usage is left out, so both token counts come back as 0.
  server.answer_json(200,
                     chat_reply(R"({"summary":"Sort","actions":[)"
                                R"({"op":"move","ids":["R1","R2"],"to":"L","dir":"in","name":"z"},)"
                                R"({"op":"delete"},{"op":"mkdir","to":"L","dir":"in"}]})",
                                false));
  const auto answer = call("plan_make", request());
  ASSERT_EQ(answer.status, 200) << answer.body;
  // ojson keeps the key order of the answer, which the exact text comparison below depends on.
  // planId is taken out first because its value is not fixed.
  auto made = ojson::parse(answer.body);
  const std::uint64_t id = made["planId"];
  made.erase("planId");
  // The right panel by name, its own items only (no names below at depth 0): a.txt, Music/.
  EXPECT_EQ(made.dump(),
            R"({"summary":"Sort","ops":[)"
            R"({"op":"move","id":"R1","to":"L","dir":"in","name":null},)"
            R"({"op":"move","id":"R2","to":"L","dir":"in","name":null},)"
            R"({"op":"mkdir","to":"L","dir":"in"}],)"
            R"("skipped":1,"truncated":false,"listingTruncated":false,"leftCount":0,)"
            R"("rightCount":2,"leftTruncated":false,"rightTruncated":false,"omitted":0,)"
            R"("itemCount":2,"promptTokens":0,"completionTokens":0,"sentTags":true})");
  // planId comes last, after sentTags.
  EXPECT_TRUE(answer.body.ends_with(R"("sentTags":true,"planId":)" + std::to_string(id) + "}"));

  // Only the active panel is shown; the other gives its folder.
  const auto context = sent_context();
  // The date depends on when the test runs, so it is read from the answer and put into the
  // expected rows.
  const std::string date = context["right"]["items"][0][3];
  EXPECT_EQ(context["active"], "R");
  EXPECT_EQ(context["left"], json({{"contents", "not shown"}, {"path", dirs / "left"}}));
  EXPECT_EQ(context["right"]["items"],
            json::parse(R"([["R1","a.txt",2,")" + date + R"(",1],)" + R"(["R2","Music/",0,")" +
                        date + R"(",0,{"empty":false}]])"));
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer " + kKey);

  // The ids resolve against this plan; the plan's number is accepted.
  const auto resolved = call("plan_resolve", {{"ops", made["ops"]}, {"planId", id}});
  // The steps go back just as they came, so this also checks that plan_resolve can read the format
  // plan_make writes.
  ASSERT_EQ(resolved.status, 200) << resolved.body;
  EXPECT_NE(resolved.body.find(R"("from":"[右] a.txt","to":"[左] in/a.txt")"), std::string::npos)
      << resolved.body;

  // A failing request keeps the plan in force; a later successful one replaces it.
  server.answer_json(503, "busy");
  // The command answers 400 whatever the provider's status was; the 503 and its body travel in the
  // detail.
  const auto failed = call("plan_make", request());
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(json::parse(failed.body), json({{"kind", "http"}, {"detail", {503, "busy"}}}));
  // An empty step list with a plan number works as a probe: it is accepted when that number is
  // still the current plan.
  EXPECT_EQ(call("plan_resolve", {{"ops", json::array()}, {"planId", id}}).status, 200);
  // This reply has no summary and does carry usage, so the figures 120 and 30 must come through.
  server.answer_json(200, chat_reply(R"({"actions":[]})"));
  const auto next = ojson::parse(call("plan_make", request()).body);
  EXPECT_EQ(next["promptTokens"], 120);
  EXPECT_EQ(next["completionTokens"], 30);
  EXPECT_NE(next["planId"], id);
  EXPECT_EQ(call("plan_apply", {{"ops", made["ops"]}, {"onExists", "skip"}, {"planId", id}}).body,
            "這個計畫已被新的計畫取代,請重新規劃");
  EXPECT_TRUE(stdfs::exists(dirs / "right/a.txt"));
}

TEST_F(PlanMake, OneLetterRChoosesTheRightPanel) {
  server.answer_json(200, chat_reply(R"({"actions":[]})"));
  // "right" and the empty string fall to the left panel, like "L". The left folder holds one file
  // and the right two entries, so the counts show which side was listed.
  const std::pair<std::string, bool> cases[] = {
      {"R", true}, {"r", true}, {"right", false}, {"", false}, {"L", false}};
  for (const auto& [active, right] : cases) {
    const auto made = json::parse(call("plan_make", request(active)).body);
    EXPECT_EQ(made["rightCount"], right ? 2 : 0) << active;
    EXPECT_EQ(made["leftCount"], right ? 0 : 1) << active;
    EXPECT_EQ(sent_context()["active"], right ? "R" : "L") << active;
  }
}

// Remote and archive panels are refused before anything is scanned or sent (the panel gate
// answers for them first); so are malformed arguments and a missing key.
TEST_F(PlanMake, RefusalsSendNothing) {
  // No a.zip is created on disk, so the refusal has to come from the form of the path alone.
  const std::string zip = dirs / "right/a.zip>/inner";
  // The left panel is the active one in all three cases. The second has blanks before the scheme,
  // which must not hide it, and the third has the archive on the inactive side, which is refused
  // all the same.
  const std::pair<std::string, std::string> cases[] = {
      {"sftp://u@h/x", zip}, {" \tftp://h/x", ""}, {"", zip}};
  for (const auto& [left, right] : cases) {
    const auto answer = call("plan_make", request("L", left, right));
    EXPECT_EQ(answer.status, 400) << left << " | " << right;
    // kPlanArchiveText does not contain this phrase, so the archive case shows that the panel gate
    // answered ahead of plan_make's own check.
    EXPECT_NE(answer.body.find("不支援"), std::string::npos) << answer.body;
  }
  auto no_selected = request();
  no_selected["left"].erase("selected");
  EXPECT_EQ(call("plan_make", no_selected).body,
            "invalid args `left` for command `plan_make`: missing field `selected`");
  (void)ai::key_store()->remove(ai::key_entry_name(AiProvider::DeepSeek));
  // The key was removed after entry was built and after earlier calls, so the configuration must
  // be looked up anew for this call.
  EXPECT_EQ(json::parse(call("plan_make", request("L")).body),
            json({{"kind", "noKey"}, {"detail", "DeepSeek"}}));
  EXPECT_TRUE(server.requests().empty());
  // No refused call may fill the plan slot, so the message is still that there is no plan.
  EXPECT_EQ(call("plan_resolve", {{"ops", json::array()}}).body, "沒有進行中的計畫");
}

// The planner reads its scope with the AI features' reader: the detail the dialog allows.
TEST(PlanScopeReader, ObjectOrArray) {
  // The expected text is the depth followed by a 0 or 1 for size, newest and exts: depth 2 with
  // exts gives "2001". Missing keys and short arrays leave the rest at zero, so [3] gives "3000",
  // while a fifth element is refused.
  const struct {
    json value;
    std::string answer;  // depth,size,newest,exts or the reader's error
  } cases[] = {
      {json::object(), "0000"},
      {{{"depth", 2}, {"exts", true}}, "2001"},
      {json::array({1, true, false, true}), "1101"},
      {json::array({3}), "3000"},
      {json::array({1, true, true, true, true}),
       "invalid length 5, expected struct AiScopeArg with 4 elements"},
      {{{"depth", 300}}, "invalid value: integer `300`, expected u8"},
      {{{"size", 1}}, "invalid type: integer `1`, expected a boolean"},
      {nullptr, "invalid type: null, expected struct AiScopeArg"},
  };
  for (const auto& c : cases) {
    // There is no loose conversion: a depth of 300 does not fit in a u8 and is an error instead of
    // wrapping, and the number 1 is not taken for true.
    const auto got = ai_features::de_ai_scope(c.value);
    const std::string text = got ? std::to_string(got->depth) + (got->size ? "1" : "0") +
                                       (got->newest ? "1" : "0") + (got->exts ? "1" : "0")
                                 : got.error().message;
    EXPECT_EQ(text, c.answer) << c.value.dump();
  }
}

}  // namespace
}  // namespace tw::app
