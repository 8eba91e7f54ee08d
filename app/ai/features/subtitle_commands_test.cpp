// The subtitle dialog's AI commands through a command entry against a scripted provider on
// loopback: what is refused before sending, what each provider is sent, and how its replies
// are read.
#include <gtest/gtest.h>

#include "app/ai/features/feature_commands.h"
#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"
#include "base/utf8.h"
#include "core/ai/client/chat_body.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/provider_server_testing.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using testing::call_entry;

// A reply in the chat-completions form. Passing "length" as finish marks it as cut off by the
// token limit, whatever its content.
std::string line_reply(const std::string& content, std::string_view finish = "stop") {
  return json{
      {"choices", json::array({{{"message", {{"content", content}}}, {"finish_reason", finish}}})}}
      .dump();
}

// Runs the commands through a real entry against a scripted server. in_force plays two parts:
// target() writes it into the arguments as what the user confirmed, and the sources return it as
// the target now in effect. The two agree unless a test changes in_force after building its
// arguments.
class SubtitleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    // Must be set before a command runs, so that requests go to the loopback server instead of the
    // real providers.
    ai::set_ai_deployment_for_tests(ai::testing::loopback_deployment(server, 10s, 10s));
    use(ai::AiProvider::DeepSeek, "deepseek-flash");
    ai_features::AiSources sources;
    // These lambdas capture this and read in_force and provider when called, so a later use()
    // takes effect without building the entry again.
    sources.document_target = [this](const std::optional<std::string>&) { return in_force; };
    sources.target_in_force = [this](const std::string&) {
      return ai_features::TargetInForce{in_force, [this]() -> ai::AiResult<ai::AiClient> {
                                          return ai::build_http_client(
                                              provider, SecretText(std::string("sk-test")),
                                              in_force.base);
                                        }};
    };
    auto table = CommandTable::build(ai_subtitle_command_rows(std::move(sources)));
    ASSERT_TRUE(table);
    entry.emplace(std::move(*table), host, EntryOptions{});
  }
  // Puts back what SetUp replaced, so a later test isn't left pointing at a server that is gone.
  void TearDown() override { ai::set_ai_deployment_for_tests(ai::shipped_deployment()); }

  // Sets provider and in_force together: the client is built from the first and the confirmed
  // target compared through the second, so changing one alone would leave them at odds.
  void use(ai::AiProvider p, std::string model) {
    provider = p;
    in_force = {std::string(ai::provider_id(p)),
                "127.0.0.1",
                std::string(ai::provider_api_root(p)),
                "",
                std::move(model),
                980000,
                4096,
                true};
  }
  std::string target() const {
    return json{{"provider", in_force.provider},
                {"host", in_force.host},
                {"base", in_force.base},
                {"route", in_force.route},
                {"model", in_force.model},
                {"textBytes", in_force.text_bytes},
                {"questionBytes", in_force.question_bytes},
                {"webSearch", in_force.web_search}}
        .dump();
  }
  // Joined as text so that lines go in exactly as given, in pair form or with extra fields.
  // Language and title pass through json to be quoted and escaped.
  std::string batch(const json& lines, std::string_view language = "English",
                    const std::string& title = "Film", bool correct = false) const {
    return R"({"target":)" + target() + R"(,"lines":)" + lines.dump() + R"(,"language":)" +
           json(language).dump() + R"(,"title":)" + json(title).dump() +
           R"(,"context":"","correct":)" + (correct ? "true" : "false") + "}";
  }
  std::string reference(const std::string& title) const {
    return R"({"target":)" + target() + R"(,"title":)" + json(title).dump() + "}";
  }

  ai::testing::ScriptedProvider server;
  testing::RecordingHost host;
  std::optional<GatedEntry> entry;
  ai::DocumentTarget in_force;
  ai::AiProvider provider = ai::AiProvider::DeepSeek;
};

// Ids run upwards from first, so they don't repeat: a count of 81 gives 1 to 81 and can fail for
// its number of lines alone.
json numbered_lines(int count, int first = 1) {
  json lines = json::array();
  for (int i = 0; i < count; ++i) lines.push_back({{"id", first + i}, {"text", "line"}});
  return lines;
}

// Each case breaks one rule: too many lines, id 3 used twice, a blank text, no lines, no language
// for a translation, and a title one byte over 512.
TEST_F(SubtitleCommands, ABatchBreakingALimitSendsNothing) {
  const std::string invalid = R"({"kind":"invalidInput"})";
  const struct {
    std::string args;
  } cases[] = {
      {batch(numbered_lines(81))},
      {batch(json::parse(R"([[3,"a"],[3,"b"],[4,"c"]])"))},
      {batch(json::parse(R"([{"id":1,"text":"   "}])"))},
      {batch(json::array())},
      {batch(numbered_lines(2), "")},
      {batch(numbered_lines(2), "English", std::string(513, 't'))},
  };
  for (const auto& c : cases) {
    const auto r = call_entry(*entry, "ai_subtitle_batch", c.args);
    EXPECT_EQ(r.status, 400) << c.args.substr(0, 200);
    EXPECT_EQ(r.body, invalid) << c.args.substr(0, 200);
  }
  // A 400 alone wouldn't show that the check came before the request; the empty log does.
  EXPECT_TRUE(server.requests().empty());
  // The pair form, an empty language when correcting, a blank title and a 512-byte one pass.
  server.answer_json(200, line_reply(R"([{"id":7,"text":"x"},{"id":9,"text":"y"}])"));
  // The first batch mixes both line forms and has an unknown field, the second has the longest
  // title allowed. Both use ids 7 and 9, so one scripted reply fits them.
  for (const auto& args :
       {batch(json::parse(R"([[7,"a"],{"id":9,"text":"b","extra":1}])"), "", "", true),
        batch(json::parse(R"([[7,"a"],[9,"b"]])"), "English", std::string(512, 't'))}) {
    const auto r = call_entry(*entry, "ai_subtitle_batch", args);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"([{"id":7,"text":"x"},{"id":9,"text":"y"}])");
  }
}

// Covers a fenced answer, which is accepted, then swapped ids, a missing line and a blank text,
// which are refused. The "length" case carries a complete, matching answer and must still fail,
// showing that truncation is checked before the content. The last case is a provider error that is
// recognised as a context limit.
TEST_F(SubtitleCommands, ABatchAnswerMustMatchItsLines) {
  const std::string args = batch(json::parse(R"([[1,"hello"],[2,"bye"]])"), "Japanese", "Film");
  const struct {
    int status;
    std::string reply;
    std::string body;
  } cases[] = {
      {200, line_reply("```json\n[{\"id\":1,\"text\":\"a\"},{\"id\":2,\"text\":\"b\"}]\n```"),
       R"([{"id":1,"text":"a"},{"id":2,"text":"b"}])"},
      {200, line_reply(R"([{"id":2,"text":"b"},{"id":1,"text":"a"}])"),
       R"({"kind":"invalidInput"})"},
      {200, line_reply(R"([{"id":1,"text":"a"}])"), R"({"kind":"invalidInput"})"},
      {200, line_reply(R"([{"id":1,"text":"a"},{"id":2,"text":" "}])"),
       R"({"kind":"invalidInput"})"},
      {200, line_reply(R"([{"id":1,"text":"a"},{"id":2,"text":"b"}])", "length"),
       R"({"kind":"outputLimit"})"},
      {400, R"({"error":{"message":"maximum context length exceeded"}})",
       R"({"kind":"contextLimit"})"},
  };
  for (const auto& c : cases) {
    server.answer_json(c.status, c.reply);
    EXPECT_EQ(call_entry(*entry, "ai_subtitle_batch", args).body, c.body) << c.reply;
  }
  // The cases share the same arguments, so the first request stands for the others.
  const json sent = json::parse(server.requests().at(0).body);
  EXPECT_EQ(sent["max_tokens"], 12288);
  // The user message holds JSON as a string, hence the second parse.
  const json user = json::parse(sent["messages"].back()["content"].get<std::string>());
  EXPECT_EQ(user["target_language"], "Japanese");
  // The lines came in as pairs but are sent as objects with named fields.
  EXPECT_EQ(user["subtitles"], json::parse(R"([{"id":1,"text":"hello"},{"id":2,"text":"bye"}])"));

  // A target changed since the confirmation sends nothing.
  server.forget();
  const std::string confirmed = args;
  in_force.host = "other.example";
  EXPECT_EQ(call_entry(*entry, "ai_subtitle_batch", confirmed).body, R"({"kind":"targetChanged"})");
  EXPECT_TRUE(server.requests().empty());
}

// The outer status is fixed at "completed", so search_status tests the search call by itself.
std::string search_reply(std::string_view search_status, const std::string& text) {
  return json{
      {"status", "completed"},
      {"output",
       json::array({{{"type", "web_search_call"}, {"status", search_status}},
                    {{"type", "message"},
                     {"content", json::array({{{"type", "output_text"}, {"text", text}}})}}})}}
      .dump();
}

// The two DeepSeek cases differ by model alone: one sends nothing, the other searches. The
// Anthropic reply has an empty result list, which still counts as a search that ran.
TEST_F(SubtitleCommands, TheReferenceGoesOnlyWhereTheWebCanBeSearched) {
  const struct {
    ai::AiProvider provider;
    std::string model;
    std::string path;  // empty: nothing is sent
    std::string reply;
  } cases[] = {
      {ai::AiProvider::DeepSeek, "deepseek-flash", "", ""},
      {ai::AiProvider::Veldra, "any", "", ""},
      {ai::AiProvider::DeepSeek, "deepseek-v4-pro", "/responses",
       search_reply("completed", "Names")},
      {ai::AiProvider::OpenAi, "gpt", "/responses", search_reply("completed", "Names")},
      {ai::AiProvider::Anthropic, "claude", "/messages",
       json{{"content",
             json::array({{{"type", "web_search_tool_result"}, {"content", json::array()}},
                          {{"type", "text"}, {"text", "Names"}}})},
            {"stop_reason", "end_turn"}}
           .dump()},
  };
  for (const auto& c : cases) {
    // Has to come before reference(), which writes the current in_force into the arguments.
    use(c.provider, c.model);
    // Clears the requests of earlier cases, so the counts below belong to this one.
    server.forget();
    server.answer_json(200, c.reply);
    const auto r = call_entry(*entry, "ai_subtitle_reference", reference(" The Film S01E02"));
    ASSERT_EQ(r.status, 200) << c.model << " " << r.body;
    // No search possible is a success with a null body, not an error, and nothing may reach the
    // server.
    if (c.path.empty()) {
      EXPECT_EQ(r.body, "null") << c.model;
      EXPECT_TRUE(server.requests().empty()) << c.model;
      continue;
    }
    EXPECT_EQ(r.body, R"("Names")") << c.model;
    ASSERT_EQ(server.requests().size(), 1u) << c.model;
    const auto sent = server.requests()[0];
    // Looks for the path inside the sent one, because the provider's API root may put a prefix
    // before it.
    EXPECT_NE(sent.path.find(c.path), std::string::npos) << sent.path;
    const json body = json::parse(sent.body);
    if (c.provider == ai::AiProvider::Anthropic) {
      EXPECT_EQ(
          body["tools"],
          json::parse(R"([{"type":"web_search_20250305","name":"web_search","max_uses":2}])"));
      // The Anthropic form goes through the chat builder, which raises the token limit, while the
      // responses form below sends 2048 unchanged.
      EXPECT_EQ(body["max_tokens"], ai::raised_token_limit(2048));
    } else {
      // The leading space shows that the title is sent as it came; trimming serves just the blank
      // check.
      EXPECT_EQ(body["input"][1]["content"], " The Film S01E02");
      EXPECT_EQ(body["tools"], json::parse(R"([{"type":"web_search"}])"));
      EXPECT_EQ(body["max_output_tokens"], 2048);
      // Both fields must be present for OpenAi and absent for DeepSeek, which shares the rest of
      // this form.
      EXPECT_EQ(body.contains("max_tool_calls"), c.provider == ai::AiProvider::OpenAi);
      EXPECT_EQ(body.contains("store"), c.provider == ai::AiProvider::OpenAi);
    }
  }
}

TEST_F(SubtitleCommands, TheReferenceReplyIsReadAndCut) {
  use(ai::AiProvider::OpenAi, "gpt");
  // Grows by nine bytes a round, three characters of three bytes, and stops at 5004, long enough
  // to be cut.
  std::string chinese;
  while (chinese.size() < 5000) chinese += "角色名";
  // The first three replies give null for different reasons: a search not completed, a blank text
  // and a response that is incomplete. The two bad titles fail before sending, so their scripted
  // replies go unused.
  const struct {
    std::string title;
    int status;
    std::string reply;
    std::string body;  // empty: checked below as the cut text
  } cases[] = {
      {"Film", 200, search_reply("searching", "Names"), "null"},
      {"Film", 200, search_reply("completed", "  \n "), "null"},
      {"Film", 200, R"({"status":"incomplete","output":[]})", "null"},
      {"Film", 200, search_reply("completed", chinese), ""},
      {"  ", 200, "", R"({"kind":"invalidInput"})"},
      {std::string(513, 't'), 200, "", R"({"kind":"invalidInput"})"},
      {"Film", 503, "busy", R"({"kind":"ai","detail":{"kind":"http","detail":[503,"busy"]}})"},
  };
  for (const auto& c : cases) {
    server.answer_json(c.status, c.reply);
    const auto r = call_entry(*entry, "ai_subtitle_reference", reference(c.title));
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.reply.substr(0, 80);
      continue;
    }
    const std::string text = json::parse(r.body).get<std::string>();
    EXPECT_LE(text.size(), 4096u);
    // The cut may give up a few bytes to keep a character whole: 1365 characters of three bytes
    // make 4095. The lower bound catches a cut that drops more than that needs.
    EXPECT_GT(text.size(), 4090u);
    EXPECT_TRUE(utf8_valid(text));
    // Valid UTF-8 within the size could still be the wrong text, so it must also be the start of
    // the original.
    EXPECT_EQ(chinese.substr(0, text.size()), text);
  }
  // A title of exactly 512 bytes goes out.
  server.answer_json(200, search_reply("completed", "ok"));
  // The counterpart of the 513-byte case above: together they pin the limit to the byte.
  EXPECT_EQ(call_entry(*entry, "ai_subtitle_reference", reference(std::string(512, 't'))).body,
            R"("ok")");
}

}  // namespace
}  // namespace tw::app
