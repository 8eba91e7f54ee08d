// The document commands through a command entry: the target the user confirmed checked against
// the one in force, and what goes to a scripted provider on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "app/ai/features/feature_commands.h"
#include "app/entry/gated_entry.h"
#include "app/gate/gate.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/provider_server_testing.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using testing::call_entry;

// A chat completion body with fixed counts of 7 and 3 tokens. The finish reason "length" marks the
// answer as cut off; without `cached` the details object is left out, which the commands report as
// a null cachedTokens.
std::string document_reply(const std::string& content, std::string_view finish = "stop",
                           bool cached = false) {
  json usage = {{"prompt_tokens", 7}, {"completion_tokens", 3}};
  if (cached) usage["prompt_tokens_details"] = {{"cached_tokens", 5}};
  return json{
      {"choices", json::array({{{"message", {{"content", content}}}, {"finish_reason", finish}}})},
      {"usage", usage}}
      .dump();
}

// Runs the commands through a GatedEntry against a scripted provider. The source callbacks read
// in_force and has_key at the time of each call, so a test can change them after SetUp and the
// next command sees the new state.
class DocumentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    // Stays in force until TearDown puts the shipped deployment back; without that, later tests
    // would still point at this server.
    ai::set_ai_deployment_for_tests(ai::testing::loopback_deployment(server, 10s, 10s));
    // Positional, in the order of the target record: provider, host, base, route, model, text
    // bytes, question bytes, web search.
    in_force = {"deepseek",
                "127.0.0.1",
                std::string(ai::provider_api_root(ai::AiProvider::DeepSeek)),
                "",
                "deepseek-flash",
                980000,
                4096,
                false};
    ai_features::AiSources sources;
    sources.document_target = [this](const std::optional<std::string>&) { return in_force; };
    // Answers the target for the model named in the confirmed record, so a different model alone
    // is no mismatch as long as it is offered.
    sources.target_in_force = [this](const std::string& model) {
      ai::DocumentTarget expected = in_force;
      // The provider's catalogue: its own default for a model it does not offer.
      expected.model = model == "deepseek-v4-pro" ? model : in_force.model;
      // Web search follows from the model, so a record naming "deepseek-v4-pro" with webSearch
      // false differs from what is expected here.
      expected.web_search = expected.model == "deepseek-v4-pro";
      // The client comes from a callable, not a ready value: has_key is looked at only when the
      // command asks for the client.
      return ai_features::TargetInForce{
          expected, [this]() -> ai::AiResult<ai::AiClient> {
            if (!has_key) return ai::ai_fail(ai::AiError::no_key(ai::AiProvider::DeepSeek));
            return ai::build_http_client(ai::AiProvider::DeepSeek,
                                         SecretText(std::string("sk-test")), in_force.base);
          }};
    };
    auto table = CommandTable::build(ai_document_command_rows(std::move(sources)));
    ASSERT_TRUE(table);
    entry.emplace(std::move(*table), host, EntryOptions{});
    // The default answer, for tests that script none of their own.
    server.answer_json(200, document_reply("the answer"));
  }
  void TearDown() override { ai::set_ai_deployment_for_tests(ai::shipped_deployment()); }

  // The target as the page got it from ai_document_target.
 public:
  std::string confirmed() { return call_entry(*entry, "ai_document_target", "{}").body; }

  // These members are public because the `change` functions below reach them through a
  // DocumentCommands reference, which protected access from a derived test class does not allow.
  // The entry is declared after the server and host, so it is destroyed before them.
  ai::testing::ScriptedProvider server;
  testing::RecordingHost host;
  std::optional<GatedEntry> entry;
  ai::DocumentTarget in_force;
  bool has_key = true;
};

// Compares the whole text, not parsed JSON, so a reordered key fails. It also shows that an empty
// route is written out and not dropped.
TEST_F(DocumentCommands, TheTargetRecordKeepsItsKeyOrder) {
  EXPECT_EQ(confirmed(), R"({"provider":"deepseek","host":"127.0.0.1","base":")" + in_force.base +
                             R"(","route":"","model":"deepseek-flash","textBytes":980000,)"
                             R"("questionBytes":4096,"webSearch":false})");
}

// Anything but the key that changed between the confirmation and the send stops the send.
TEST_F(DocumentCommands, AChangedTargetSendsNothing) {
  // Taken while nothing has changed yet; each record below is a variation of it.
  const std::string target = confirmed();
  json without_route = json::parse(target);
  // A missing route reads as an empty one, which equals the route in force, so this record is
  // still accepted.
  without_route.erase("route");
  // Stands for a page that holds a limit other than the current 980000.
  json old_page = json::parse(target);
  old_page["textBytes"] = 1;
  // Model and web search change together, as the provider callback pairs them, so this record is
  // accepted. The copy with webSearch false breaks the pair and is refused.
  json pro = json::parse(target);
  pro["model"] = "deepseek-v4-pro";
  pro["webSearch"] = true;
  json pro_without_search = pro;
  pro_without_search["webSearch"] = false;

  const auto ocr = [](const std::string& t) {
    return R"({"target":)" + t + R"(,"text":"some page text"})";
  };
  // `change` runs after the record was made and before the send. The body is left empty for
  // successes, whose shared answer is spelled out in the loop.
  const struct {
    std::string args;
    std::function<void(DocumentCommands&)> change;
    int status;
    std::string body;
  } cases[] = {
      {ocr(target), {}, 200, ""},
      {ocr(without_route.dump()), {}, 200, ""},
      {ocr(pro.dump()), {}, 200, ""},
      {ocr(pro_without_search.dump()), {}, 400, R"({"kind":"targetChanged"})"},
      {ocr(old_page.dump()), {}, 400, R"({"kind":"targetChanged"})"},
      {ocr(target), [](DocumentCommands& t) { t.in_force.provider = "anthropic"; }, 400,
       R"({"kind":"targetChanged"})"},
      {ocr(target), [](DocumentCommands& t) { t.in_force.host = "other.example"; }, 400,
       R"({"kind":"targetChanged"})"},
      {ocr(target), [](DocumentCommands& t) { t.has_key = false; }, 400,
       R"({"kind":"ai","detail":{"kind":"noKey","detail":"DeepSeek"}})"},
  };
  // The changes write to the fixture itself, so each case starts again from this copy and with the
  // key present.
  const ai::DocumentTarget original = in_force;
  for (const auto& c : cases) {
    in_force = original;
    has_key = true;
    // Clears the recorded requests, so the count of one or none below belongs to this case alone.
    server.forget();
    // An empty std::function tests false; calling it would throw.
    if (c.change) c.change(*this);
    const auto r = call_entry(*entry, "ai_ocr_correct", c.args);
    EXPECT_EQ(r.status, c.status) << c.args << " " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, R"({"content":"the answer","promptTokens":7,"completionTokens":3,)"
                        R"("cachedTokens":null,"outputLimited":false})");
      EXPECT_EQ(server.requests().size(), 1u);
    } else {
      EXPECT_EQ(r.body, c.body) << c.args;
      // The error body alone would not prove that the text stayed here; the empty request list
      // does.
      EXPECT_TRUE(server.requests().empty()) << c.args;
    }
  }
}

TEST_F(DocumentCommands, InputLimitsAreRefusedBeforeAnythingIsSent) {
  const std::string target = confirmed();
  json turns40 = json::array();
  // The turns are tiny, so it is their number and not their size that gets the history refused.
  for (int i = 0; i < 40; ++i) turns40.push_back({{"question", "q"}, {"answer", "a"}});
  // One more than the 4096 that the target record states as questionBytes.
  const std::string long_question(4097, 'q');
  // The first two cases send the same overlong question. With an empty history it is invalid
  // input; with one turn the same refusal is reported as a history limit, since ai_ask_document
  // chooses the kind by whether there are turns.
  const struct {
    std::string command, args, body;
  } cases[] = {
      {"ai_ask_document",
       R"({"target":)" + target + R"(,"text":"doc","question":")" + long_question +
           R"(","partial":false,"history":[]})",
       R"({"kind":"invalidInput"})"},
      {"ai_ask_document",
       R"({"target":)" + target + R"(,"text":"doc","question":")" + long_question +
           R"(","partial":false,"history":[["q","a"]]})",
       R"({"kind":"historyLimit"})"},
      {"ai_ask_document",
       R"({"target":)" + target + R"(,"text":"doc","question":"q","partial":false,"history":)" +
           turns40.dump() + "}",
       R"({"kind":"historyLimit"})"},
      {"ai_ocr_correct", R"({"target":)" + target + R"(,"text":"  "})",
       R"({"kind":"invalidInput"})"},
      {"ai_ocr_image",
       R"({"target":)" + target +
           R"(,"jpeg":"data:image/jpeg;base64,AAAA","language":"","layout":"","noRed":false})",
       R"({"kind":"invalidInput"})"},
      {"ai_ocr_image",
       R"({"target":)" + target +
           R"(,"jpeg":"AAAA","language":"","layout":"vertical","noRed":false})",
       R"({"kind":"invalidInput"})"},
      {"ai_ocr_image",
       R"({"target":)" + target + R"(,"jpeg":"","language":"","layout":"","noRed":false})",
       R"({"kind":"invalidInput"})"},
      // The text is checked before the target: a changed target still reads the text's fault.
      {"ai_summarize",
       R"({"name":"a.txt","text":" \n ","truncated":false,"target":{"provider":"openai","host":"h","base":"b","model":"m","textBytes":1,"questionBytes":1,"webSearch":true}})",
       R"({"kind":"ai","detail":{"kind":"parse","detail":"沒有可摘要的文字"}})"},
  };
  for (const auto& c : cases) {
    const auto r = call_entry(*entry, c.command, c.args);
    EXPECT_EQ(r.status, 400) << c.command << " " << c.args.substr(0, 120);
    EXPECT_EQ(r.body, c.body) << c.command << " " << c.args.substr(0, 120);
  }
  // Checked once for the whole list: a single case that reached the provider would leave a request
  // here.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DocumentCommands, TheProvidersAnswersAsTheDialogsReadThem) {
  const std::string target = confirmed();
  // The history is empty, so the context limit answers below come from the provider's reply and
  // not from the check on the turns.
  const std::string ask = R"({"target":)" + target +
                          R"(,"text":"doc","question":"what?","partial":false,"history":[]})";
  const std::string correct = R"({"target":)" + target + R"(,"text":"page"})";
  const std::string picture =
      R"({"target":)" + target +
      R"(,"jpeg":"/9j/AA==","language":"zh-Hant","layout":"","noRed":true})";
  // `status` and `reply` are what the provider says, `body` is what the page gets. The finish
  // reason "length" gives a question a partial answer marked outputLimited, but gives both OCR
  // commands an error. Status 413 counts as a context limit whatever its text, while a 400 counts
  // by its message: "bad context" stays a plain http error.
  const struct {
    std::string command, args;
    int status;
    std::string reply, body;
  } cases[] = {
      {"ai_ask_document", ask, 200, document_reply("part", "length", true),
       R"({"content":"part","promptTokens":7,"completionTokens":3,"cachedTokens":5,)"
       R"("outputLimited":true})"},
      {"ai_ask_document", ask, 400, R"({"error":{"message":"maximum context length exceeded"}})",
       R"({"kind":"contextLimit"})"},
      {"ai_ask_document", ask, 413, "too big", R"({"kind":"contextLimit"})"},
      {"ai_ask_document", ask, 400, R"({"error":{"message":"bad context"}})", ""},
      {"ai_ocr_correct", correct, 200, document_reply("fixed", "length"),
       R"({"kind":"outputLimit"})"},
      {"ai_ocr_image", picture, 200, document_reply("read", "length"), R"({"kind":"outputLimit"})"},
      {"ai_ocr_image", picture, 503, "busy",
       R"({"kind":"ai","detail":{"kind":"http","detail":[503,"busy"]}})"},
  };
  for (const auto& c : cases) {
    server.answer_json(c.status, c.reply);
    const auto r = call_entry(*entry, c.command, c.args);
    // An empty body means that only the two kinds are compared, not the exact text.
    if (c.body.empty()) {
      EXPECT_EQ(json::parse(r.body)["kind"], "ai") << r.body;
      EXPECT_EQ(json::parse(r.body)["detail"]["kind"], "http") << r.body;
    } else {
      EXPECT_EQ(r.body, c.body) << c.command << " " << c.reply;
    }
  }
  // The last case is the picture answered with 503. Its request was still recorded, so it shows
  // the output limit and the base64 text arriving unaltered.
  const json sent = json::parse(server.requests().back().body);
  EXPECT_EQ(sent["max_tokens"], 12288);
  EXPECT_NE(sent.dump().find("/9j/AA=="), std::string::npos);
}

TEST_F(DocumentCommands, ASummaryComesBackAsItsParts) {
  // The summary is JSON inside the content string of the outer JSON reply, so it is parsed in two
  // steps.
  server.answer_json(
      200, document_reply(R"({"what":"a report","points":["one","two"],"keywords":["k"]})"));
  // The `truncated` flag here speaks of the source text; the answer carries no such flag.
  const auto r = call_entry(
      *entry, "ai_summarize",
      R"({"name":"r.txt","text":"report text","truncated":true,"target":)" + confirmed() + "}");
  EXPECT_EQ(r.body, R"({"summary":{"what":"a report","points":["one","two"],"keywords":["k"]},)"
                    R"("promptTokens":7,"completionTokens":3})");
  EXPECT_EQ(json::parse(server.requests().at(0).body)["max_tokens"], 1200);
}

}  // namespace
}  // namespace tw::app

namespace tw::app {
namespace {

// The preview of a summary reads local files only, and answers its record in the page's order.
// A place on a server or inside an archive is refused before anything is read (by the panel
// gate, ahead of the command's own test).
TEST_F(DocumentCommands, ContentPreviewReadsLocalFilesOnly) {
  tw::testing::TempDir dir;
  const std::string path = dir / "notes.txt";
  // Has blank lines at the start, spaces at a line end and a run of three blank lines, to show
  // what the preview tidies.
  tw::testing::write_text(path, "\n\nfirst line  \n\n\n\nsecond\n");
  const auto preview = [&](const std::string& p) {
    return call_entry(*entry, "ai_content_preview", to_json_text(json{{"path", p}})).body;
  };
  // The tidied text has 10 + 2 + 6 = 18 characters, and `chars` counts those, whereas `size` is
  // that of the file on disk.
  EXPECT_EQ(preview(path),
            R"({"kind":"text","text":"first line\n\nsecond","truncated":false,"chars":18,"size":)" +
                std::to_string(std::filesystem::file_size(path)) + "}");
  // The second path has a leading space and capitals, and the third goes into an archive by way of
  // ">". The text expected is the gate's, not the command's own local-only message.
  for (const std::string& p :
       std::vector<std::string>{"sftp://u@h/notes.txt", " DAVS://h/a.txt", path + ">/inner.txt"})
    EXPECT_EQ(preview(p), gate::kRefusedText) << p;
  // A folder is a local place and passes the gate, so this error comes from the reading step.
  EXPECT_EQ(preview(dir.path()), "這不是檔案");
  // Previewing sends nothing; only ai_summarize talks to the provider.
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace tw::app
