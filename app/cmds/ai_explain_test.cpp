// The editor's AI explanation through the editor program's own command entry: two text files
// made here, a key in a throw-away keyring, the provider scripted on loopback.
#include "app/cmds/ai_explain.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/provider_server_testing.h"
#include "core/ai/config/key_entries.h"
#include "platform/linux/secret_service_testing.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using ai::AiProvider;

// The snapshot is fixed to the bytes of its JSON text: key order, "moreLines" only when above
// 0, the new text as null when it is not sent.
TEST(ExplainSnapshot, DigestsTheCompactText) {
  ExplainInput input;
  input.diff.hunks = {{0, 5, 2, 2, {" a", "-b", "+B"}, 0, 2}, {1, 20, 9, 9, {}, 4, 1}};
  input.diff.hunk_count = 2;
  input.diff.chars_sent = 9;
  input.diff.new_file_chars = 12;
  input.old_name = "old.txt";
  input.new_name = "new.txt";
  EXPECT_EQ(explain_snapshot(input),
            "fcbec8e9d061a145aa27adc38df7ae1de0d53b827cda5a88e59f0f61507d18ed");
  input.diff.new_file = "";
  EXPECT_NE(explain_snapshot(input),
            "fcbec8e9d061a145aa27adc38df7ae1de0d53b827cda5a88e59f0f61507d18ed");
}

std::string lines(int n, int changed = -1) {
  std::string out;
  for (int i = 1; i <= n; ++i)
    out += (i == changed ? "changed " : "line ") + std::to_string(i) + "\n";
  return out;
}

class EdAiExplain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing::SecretServiceFixture::shared().ready());
    ASSERT_TRUE(server.ok());
    ai::set_ai_deployment_for_tests(ai::testing::loopback_deployment(server, 3s, 4s));
    for (AiProvider p : ai::kAllProviders) (void)ai::key_store()->remove(ai::key_entry_name(p));
    ASSERT_TRUE(ai::key_store()->set(ai::key_entry_name(AiProvider::DeepSeek),
                                     SecretText(std::string("sk-0123456789abcdef0123"))));
    settings(R"({"aiProvider":"deepseek"})");
    tw::testing::write_text(old_file, lines(100));
    tw::testing::write_text(new_file, lines(100, 50));
    EntryOptions options;
    options.args = {"/usr/bin/twedit", "--compare", old_file, new_file};
    entry = make_command_entry(Program::twedit, host, std::move(options));
  }
  void TearDown() override { ai::set_ai_deployment_for_tests(ai::shipped_deployment()); }

  void settings(std::string_view text) {
    std::filesystem::create_directories(config / "tarnwright");
    tw::testing::write_text(config / "tarnwright/settings.json", text);
  }
  json files(bool ignore_space = false) {
    return {{"left", old_file},
            {"right", new_file},
            {"ignoreCase", false},
            {"ignoreSpace", ignore_space}};
  }
  shell::WireResponse call(const std::string& command, const json& args) {
    return testing::call_entry(*entry, command, to_json_text(args));
  }
  json preview() { return json::parse(call("ed_ai_explain_preview", files()).body); }
  // The target the confirmation showed: the one in force for the provider's default model.
  static json target_in_force(AiProvider provider = AiProvider::DeepSeek) {
    return json::parse(
        to_json_text(record_json(ai::build_ai_target(provider, std::nullopt, std::nullopt))));
  }
  json explain_args(const json& snapshot, json target = target_in_force()) {
    auto args = files();
    args["target"] = std::move(target);
    args["snapshot"] = snapshot;
    return args;
  }

  ai::testing::ScriptedProvider server;
  tw::testing::TempDir config;
  tw::testing::TempDir dir;
  tw::testing::ScopedEnv home{"XDG_CONFIG_HOME", config.path().c_str()};
  std::string old_file = dir / "old.txt";
  std::string new_file = dir / "new.txt";
  testing::RecordingHost host;
  std::unique_ptr<shell::CommandEntry> entry;
};

TEST_F(EdAiExplain, PreviewThenOneExplanationPerHunk) {
  const auto shown = call("ed_ai_explain_preview", files());
  ASSERT_EQ(shown.status, 200) << shown.body;
  auto p = ojson::parse(shown.body);
  const std::string snapshot = p["snapshot"];
  EXPECT_EQ(snapshot.size(), 64u);
  p.erase("snapshot");
  // One hunk of 8 lines: 3 of context, "-" and "+", 3 of context; each line and its LF.
  EXPECT_EQ(
      p.dump(),
      R"({"hunks":1,"totalHunks":1,"chars":75,"truncated":false,"fileSent":true,"fileChars":)" +
          std::to_string(lines(100, 50).size() - 1) +
          R"(,"oldName":"old.txt","newName":"new.txt"})");
  EXPECT_TRUE(shown.body.starts_with(R"({"snapshot":")"));

  server.answer_json(
      200, json({{"choices",
                  {{{"message",
                     {{"content", R"({"summary":"S","changes":[)"
                                  R"({"id":0,"type":"fix","importance":"high","text":"first"},)"
                                  R"({"id":0,"type":"docs","importance":"low","text":"again"},)"
                                  R"({"id":7,"type":"fix","importance":"low","text":"none"}]})"}}},
                    {"finish_reason", "stop"}}}}})
               .dump());
  const auto answer = call("ed_ai_explain", explain_args(snapshot));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body,
            R"({"summary":"S","items":[{"id":0,"kind":"fix","importance":"high","text":"first",)"
            R"("row":49,"leftLine":50,"rightLine":50}],"hunks":1,"totalHunks":1,)"
            R"("truncated":false,"unexplained":0,"dropped":2,"promptTokens":0,)"
            R"("completionTokens":0})");
  const auto sent = json::parse(server.requests().back().body);
  EXPECT_EQ(sent["max_tokens"], 710);
}

// Every refusal comes before anything is sent, each in the shape the page sorts by.
TEST_F(EdAiExplain, RefusalsSendNothing) {
  const std::string snapshot = preview()["snapshot"];
  const auto refused = [&](const json& args) {
    const auto answer = call("ed_ai_explain", args);
    EXPECT_EQ(answer.status, 400);
    return json::parse(answer.body);
  };
  const json snapshot_changed = {{"kind", "snapshotChanged"}};
  const json target_changed = {{"kind", "targetChanged"}};

  EXPECT_EQ(refused(explain_args("0")), snapshot_changed);
  // A blank at the end of line 20 is a second hunk unless blanks are ignored: the options are
  // part of what was confirmed.
  std::string spaced = lines(100, 50);
  spaced.insert(spaced.find("line 20\n") + 7, " ");
  tw::testing::write_text(new_file, spaced);
  const std::string two_hunks = preview()["snapshot"];
  auto other_options = explain_args(two_hunks);
  other_options["ignoreSpace"] = true;
  EXPECT_EQ(refused(other_options), snapshot_changed);
  tw::testing::write_text(new_file, lines(100, 50) + "\n");  // a blank line at the end
  EXPECT_EQ(refused(explain_args(snapshot)), snapshot_changed);
  tw::testing::write_text(new_file, lines(100, 50));

  auto other_model = target_in_force();
  other_model["model"] = "some-other-model";
  EXPECT_EQ(refused(explain_args(snapshot, other_model)), target_changed);
  settings(R"({"aiProvider":"openai"})");
  EXPECT_EQ(refused(explain_args(snapshot)), target_changed);
  settings(R"({"aiProvider":"deepseek"})");

  (void)ai::key_store()->remove(ai::key_entry_name(AiProvider::DeepSeek));
  EXPECT_EQ(refused(explain_args(snapshot)),
            json({{"kind", "ai"}, {"detail", {{"kind", "noKey"}, {"detail", "DeepSeek"}}}}));

  // Equal texts: the preview says 0 hunks, the explanation refuses with the page's text.
  tw::testing::write_text(new_file, lines(100));
  const json same = preview();
  EXPECT_EQ(same["hunks"], 0);
  EXPECT_EQ(refused(explain_args(same["snapshot"])), json(kExplainNoDifferenceText));

  // Not text: a text from the preview, the same text as a JSON string from the explanation.
  tw::testing::write_text(new_file, std::string("a\0b", 3));
  const auto binary = call("ed_ai_explain_preview", files());
  EXPECT_EQ(binary.body, kExplainBinaryText);
  EXPECT_EQ(refused(explain_args(snapshot)), json(kExplainBinaryText));

  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tw::app
