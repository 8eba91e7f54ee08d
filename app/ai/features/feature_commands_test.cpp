// The AI feature commands through a command entry, against a scripted provider on loopback.
#include "app/ai/features/feature_commands.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/provider_server_testing.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using testing::call_entry;

// Names and sizes both follow the index, so a test can tell an entry's position from its name:
// e199 is the two hundredth.
std::string entries_json(std::size_t n, bool dirs = false) {
  json list = json::array();
  for (std::size_t i = 0; i < n; ++i)
    list.push_back({{"name", "e" + std::to_string(i)}, {"isDir", dirs}, {"size", i}});
  return list.dump();
}

// A chat-completions reply carrying `answer` (a JSON text) and the usage, when given.
std::string chat_reply(const std::string& answer, bool usage = true,
                       std::string_view finish = "stop") {
  // `finish` is set to "length" by the test that acts out a reply cut off at the token limit.
  json reply = {
      {"choices", json::array({{{"message", {{"content", answer}}}, {"finish_reason", finish}}})}};
  // Without this block the provider reports no usage, and the command is expected to answer zero
  // tokens.
  if (usage) reply["usage"] = {{"prompt_tokens", 10}, {"completion_tokens", 4}};
  return reply.dump();
}

// The entries a select or what-is request sent.
json sent_entries(const std::string& request_body) {
  // Message 0 holds the instructions and message 1 the user's part, where the entries are listed.
  const std::string user = json::parse(request_body)["messages"][1]["content"];
  // Skips the nine characters of the label. The helper relies on the prompt keeping this label and
  // writing the list on a single line.
  const auto at = user.find("Entries: ") + 9;
  // If no line break follows, the length wraps to a huge number and substr takes the rest of the
  // text, so a list at the very end also works.
  return json::parse(user.substr(at, user.find('\n', at) - at));
}

// Each test gets its own provider, host and entry, so recorded requests and `configs` start from
// nothing. The deployment, by contrast, is set for the whole process and has to be put back.
class FeatureCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here keeps the test body from running, so no test goes on without its
    // provider.
    ASSERT_TRUE(server.ok());
    ai::set_ai_deployment_for_tests(ai::testing::loopback_deployment(server, 10s, 10s));
  }
  // Restores the normal deployment, so tests that run later in the same process don't point at a
  // provider that is gone.
  void TearDown() override { ai::set_ai_deployment_for_tests(ai::shipped_deployment()); }

  // An entry whose provider in force is the scripted one, or one without a key.
  GatedEntry& entry(bool with_key = true) {
    // Builds the full command table each time. A second call replaces `gated`, so a reference from
    // an earlier call must not be used afterwards.
    ai_features::AiSources sources;
    sources.feature_config =
        [this, with_key](
            const std::optional<std::string>& model) -> ai::AiResult<ai_features::FeatureAiConfig> {
      // Counted before the key is looked at, so a test can show that a call never got as far as
      // the configuration.
      ++configs;
      if (!with_key) return ai::ai_fail(ai::AiError::no_key(ai::AiProvider::DeepSeek));
      auto client = TW_TRY(
          ai::build_http_client(ai::AiProvider::DeepSeek, SecretText(std::string("sk-test")),
                                std::string(ai::provider_api_root(ai::AiProvider::DeepSeek))));
      // A model named in the arguments passes through unchanged, which lets the select test read
      // it back from the request body.
      return ai_features::FeatureAiConfig{std::move(client), model.value_or("deepseek-flash")};
    };
    auto table = CommandTable::build(ai_feature_command_rows(std::move(sources)));
    EXPECT_TRUE(table);
    gated.emplace(std::move(*table), host, EntryOptions{});
    return *gated;
  }

  ai::testing::ScriptedProvider server;
  testing::RecordingHost host;
  std::optional<GatedEntry> gated;
  std::atomic<int> configs{0};
};

// The commands' own checks come before the configuration: a user without a key still reads
// what is wrong with the input. Input that passes them reaches the missing key.
TEST_F(FeatureCommands, InputChecksComeFirstThenTheConfiguration) {
  // Without a key no case can reach the provider: either the input is refused or the configuration
  // fails.
  auto& e = entry(false);
  // 500 characters with wide and plain blanks around them. It passes only if trimming comes before
  // counting and characters are counted, not bytes. With an "x" appended, the last blank becomes
  // inner text and the count is 502.
  const std::string blank500 = "\u3000 " + [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += "字";
    return s;
  }() + " ";
  const std::string no_key = R"({"kind":"noKey","detail":"DeepSeek"})";
  // Refused input carries the kind "parse". The text is pasted in without escaping, so it must not
  // contain quotes or backslashes.
  const auto parse = [](std::string_view text) {
    return R"({"kind":"parse","detail":")" + std::string(text) + R"("})";
  };
  // Limits are tried on both sides where it matters: 400 entries reach the missing key and 401 do
  // not. The select case without entries also ends at the key, as an empty list is allowed there.
  // In the space and suggest cases a single server path after local ones is enough to refuse the
  // call, even with a blank in front of it.
  const struct {
    std::string command, args, body;
  } cases[] = {
      {"ai_whatis", R"({"folder":"/","entries":[],"scope":{}})", parse("沒有項目可以詢問")},
      {"ai_whatis", R"({"folder":"/","entries":)" + entries_json(401) + R"(,"scope":{}})",
       parse("一次最多詢問 400 個項目(目前 401),請先選取要問的項目")},
      {"ai_whatis", R"({"folder":"/","entries":)" + entries_json(400) + R"(,"scope":{}})", no_key},
      {"ai_select", R"({"instruction":" \t","folder":"/","entries":[],"scope":{}})",
       parse("請先描述要選哪些項目")},
      {"ai_select",
       R"({"instruction":"x","folder":"/","entries":)" + entries_json(3001) + R"(,"scope":{}})",
       parse("這個資料夾有 3001 個項目,超過 AI 選取的上限 3000;請先用即時篩選縮小範圍")},
      {"ai_select", R"({"instruction":"x","folder":"/","entries":[],"scope":[]})", no_key},
      {"ai_search_conditions", R"({"description":"  ","today":"2026-01-01"})",
       parse("請先描述要找什麼")},
      {"ai_search_conditions", R"({"description":")" + blank500 + R"(x","today":"2026-01-01"})",
       parse("描述太長了(上限 500 字),請精簡一點")},
      {"ai_search_conditions", R"({"description":")" + blank500 + R"(","today":"2026-01-01"})",
       no_key},
      {"ai_search_conditions", R"({"description":"x","today":"2026-02-30"})",
       parse("今天的日期格式不對")},
      {"ai_search_conditions", R"({"description":"x","today":"2026-2-03"})",
       parse("今天的日期格式不對")},
      {"ai_mkdirs", R"({"request":"\u3000"})", parse("請先描述要建立哪些資料夾")},
      {"ai_diagnose", R"({"server":"ssh","checks":[]})", parse("沒有可供診斷的項目")},
      {"ai_diagnose", R"({"server":"ssh","checks":[{"id":"wan","status":"ok","detail":""}]})",
       no_key},
      {"ai_space", R"({"items":[],"scope":{}})", parse("沒有項目可以詢問")},
      {"ai_space",
       R"({"items":[{"rel":"a","path":"/a","isDir":true,"bytes":1,"files":1},{"rel":"b","path":" ftps://h/b","isDir":true,"bytes":1,"files":1}],"scope":{}})",
       parse("空間顧問只支援本機資料夾")},
      {"ai_find_command", R"({"query":"  ","commands":[{"id":"a","title":"A","group":"g"}]})",
       parse("請先打上你想做什麼")},
      {"ai_find_command", R"({"query":"copy","commands":[]})", parse("指令清單不正確")},
      {"ai_explain_errors", R"({"errors":["/a/b","/c"]})", parse("沒有可解釋的錯誤")},
      {"ai_suggest",
       R"({"instruction":"x","files":[{"path":"/a/1","isDir":false,"size":1},{"path":"/a/2","isDir":false,"size":1},{"path":"sftp://h/a/3","isDir":false,"size":1}],"scope":{}})",
       parse("AI 重新命名尚不支援遠端位置,請先切到本機資料夾")},
  };
  for (const auto& c : cases) {
    const auto r = call_entry(e, c.command, c.args);
    // Only the first 80 characters of the arguments are printed, since some cases carry thousands
    // of entries.
    EXPECT_EQ(r.status, 400) << c.command << " " << c.args.substr(0, 80);
    EXPECT_EQ(r.body, c.body) << c.command << " " << c.args.substr(0, 80);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FeatureCommands, ArgumentErrorsNameTheArgument) {
  // These errors are plain text, not the AI error object. The first case has both a null scope and
  // no entries, and the answer names the scope, so decoding comes before the handler's own checks.
  // The last case is worded the same way but comes from check_status inside the handler.
  auto& e = entry(false);
  const struct {
    std::string command, args, body;
  } cases[] = {
      {"ai_whatis", R"({"folder":"/","entries":[],"scope":null})",
       "invalid args `scope` for command `ai_whatis`: invalid type: null, expected struct "
       "AiScopeArg"},
      {"ai_whatis", R"({"folder":"/","entries":[{"name":"a","size":1}],"scope":{}})",
       "invalid args `entries` for command `ai_whatis`: missing field `isDir`"},
      {"ai_diagnose", R"({"server":"ssh","checks":[{"id":"wan","status":"bad","detail":""}]})",
       "invalid args `checks` for command `ai_diagnose`: unknown variant, expected one of `ok`, "
       "`warn`, `fail`, `unknown`"},
  };
  for (const auto& c : cases) {
    const auto r = call_entry(e, c.command, c.args);
    EXPECT_EQ(r.status, 400) << c.args;
    EXPECT_EQ(r.body, c.body) << c.args;
  }
  // None of the three calls asked for the configuration.
  EXPECT_EQ(configs, 0);
}

TEST_F(FeatureCommands, SelectSendsBatchesAndAnswersNamesInListOrder) {
  // The matches come back out of order on purpose, so the sorted names in the result can't simply
  // be the order of the reply.
  server.answer([](const httplib::Request& req, httplib::Response& res) {
    const json sent = sent_entries(req.body);
    // Names the batch's last entry first, then its second, and one name that fits nothing.
    json matches = json::array({{{"id", sent.back()["id"]}, {"name", sent.back()["name"]}},
                                {{"id", 999999}, {"name", "nothing"}}});
    // A batch of one has no second entry; the last call of this test sends exactly that.
    if (sent.size() > 1) matches.push_back({{"id", sent[1]["id"]}, {"name", sent[1]["name"]}});
    res.set_content(chat_reply(json{{"matches", matches}}.dump()), "application/json");
  });
  auto& e = entry();
  // 450 entries make batches of 200, 200 and 50. The second and last entry of each are chosen,
  // which gives e1, e199, e201, e399, e401 and e449. The made-up match is dropped once per batch,
  // hence 3, and the usage of 10 and 4 tokens adds up to 30 and 12.
  const auto r = call_entry(e, "ai_select",
                            R"({"instruction":"the last ones","folder":"/x","entries":)" +
                                entries_json(450) + R"(,"model":"deepseek-v4-pro","scope":{}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"names":["e1","e199","e201","e399","e401","e449"],"dropped":3,"sent":450,)"
                    R"("listed":0,"cut":0,"partial":0,"promptTokens":30,"completionTokens":12})");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // 40 tokens per entry plus 400: 200 entries give 8400 and the last 50 give 2400.
  const int limits[] = {8400, 8400, 2400};
  for (std::size_t i = 0; i < 3; ++i) {
    const json body = json::parse(requests[i].body);
    EXPECT_EQ(body["max_tokens"], limits[i]);
    EXPECT_EQ(body["model"], "deepseek-v4-pro");
  }

  // Clears the recorded requests, so index 0 below is the request of the next call.
  server.forget();
  const auto one = call_entry(
      e, "ai_select",
      R"({"instruction":"x","folder":"/x","entries":)" + entries_json(1) + R"(,"scope":{}})");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(json::parse(server.requests().at(0).body)["max_tokens"], 440);
}

// An empty list is not an error: with a key in place the answer is an empty result, and the
// provider is never contacted.
TEST_F(FeatureCommands, SelectWithoutEntriesAsksNothing) {
  auto& e = entry();
  const auto r =
      call_entry(e, "ai_select", R"({"instruction":"x","folder":"/x","entries":[],"scope":{}})");
  EXPECT_EQ(r.body, R"({"names":[],"dropped":0,"sent":0,"listed":0,"cut":0,"partial":0,)"
                    R"("promptTokens":0,"completionTokens":0})");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FeatureCommands, WhatisKeepsTheFirstBatchWhenALaterOneFails) {
  // Atomic because the provider's handler runs outside the test's own thread.
  std::atomic<int> count{0};
  server.answer([&](const httplib::Request& req, httplib::Response& res) {
    // Only the second request fails, so the command has one good batch to keep.
    if (++count == 2) {
      res.status = 500;
      res.set_content("busy", "text/plain");
      return;
    }
    json items = json::array();
    const json sent = sent_entries(req.body);
    // The first entry goes unanswered, one answer names no entry.
    for (std::size_t i = 1; i < sent.size(); ++i)
      items.push_back(
          {{"id", sent[i]["id"]}, {"name", sent[i]["name"]}, {"what", "w"}, {"risk", "safe"}});
    // Id 5000 lies far outside the 120 entries, so this answer must be counted as dropped and not
    // be shown.
    items.push_back({{"id", 5000}, {"name", "ghost"}, {"what", "w"}, {"risk", "safe"}});
    res.set_content(chat_reply(json{{"items", items}}.dump()), "application/json");
  });
  auto& e = entry();
  // The folder is on a server, so its directories are described without a look inside although the
  // scope asks for a depth of 1; `listed` stays 0.
  const auto r = call_entry(e, "ai_whatis",
                            R"({"folder":"sftp://h/x","entries":)" + entries_json(120, true) +
                                R"(,"scope":{"depth":1}})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json got = json::parse(r.body);
  // The first batch holds 80 entries and one goes unanswered, which leaves 79. The missing 41 are
  // that one and the 40 of the failed batch.
  ASSERT_EQ(got["items"].size(), 79u);
  EXPECT_EQ(got["items"][0], json({{"name", "e1"}, {"what", "w"}, {"risk", "safe"}}));
  EXPECT_EQ(got["dropped"], 1);
  EXPECT_EQ(got["missing"], 41);
  EXPECT_EQ(got["sent"], 120);
  EXPECT_EQ(got["listed"], 0);
  // Checked on the raw text, because the parsed JSON object no longer shows the order of the
  // fields.
  EXPECT_EQ(r.body.substr(0, 9), R"({"items":)");
}

TEST_F(FeatureCommands, SearchConditionsAndTheProvidersFailures) {
  auto& e = entry();
  const std::string args = R"({"description":"photos from last week","today":"2026-03-10"})";
  // This reply leaves out the usage, so both token counts in the expected body are 0.
  server.answer_json(
      200, chat_reply(R"({"name":"*.jpg","nameRegex":false,"content":"","contentRegex":false,)"
                      R"("caseSensitive":false,"wholeWord":false,"minSize":null,"maxSize":null,)"
                      R"("modifiedAfter":"2026-03-03","modifiedBefore":null,"note":"jpg"})",
                      false));
  auto r = call_entry(e, "ai_search_conditions", args);
  // Comparing the whole body also pins the order of the fields and shows that open bounds are
  // written as null, not left out.
  EXPECT_EQ(r.body,
            R"({"conditions":{"name":"*.jpg","nameRegex":false,"content":"","contentRegex":false,)"
            R"("caseSensitive":false,"wholeWord":false,"minSize":null,"maxSize":null,)"
            R"("modifiedAfter":"2026-03-03","modifiedBefore":null,"note":"jpg"},)"
            R"("promptTokens":0,"completionTokens":0})");
  const json sent = json::parse(server.requests().at(0).body);
  EXPECT_EQ(sent["max_tokens"], 600);
  EXPECT_EQ(sent["temperature"], 0);

  // Whatever the provider answers, the command itself fails with 400. An ordinary failure keeps
  // the provider's status and text in the detail, and 429 has a kind of its own. The reply with
  // "length" is broken JSON too, but is reported as cut off, which tells the user to ask for less.
  const struct {
    int status;
    std::string reply, body;
  } failures[] = {
      {503, "busy", R"({"kind":"http","detail":[503,"busy"]})"},
      {429, "{}", R"({"kind":"rateLimited"})"},
      {200, chat_reply(R"({"name":"*.jpg")", true, "length"),
       R"({"kind":"parse","detail":"回答超過輸出上限而被截斷,請減少項目後再試"})"},
  };
  for (const auto& f : failures) {
    server.answer_json(f.status, f.reply);
    r = call_entry(e, "ai_search_conditions", args);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, f.body) << f.reply;
  }
}

TEST_F(FeatureCommands, ExplainErrorsSendsOneGroupPerKind) {
  // `n` is the number of the group in the prompt; with a single group only 0 fits.
  server.answer([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(chat_reply(R"({"items":[{"n":0,"meaning":"m","fix":"f"}]})"),
                    "application/json");
  });
  json errors = json::array();
  // Fifty different paths with one and the same reason, so the grouping has to fold them by the
  // text after the path.
  for (int i = 0; i < 50; ++i) errors.push_back("/home/u/f" + std::to_string(i) + ": 權限不足");
  auto& e = entry();
  const auto r = call_entry(e, "ai_explain_errors", json{{"errors", errors}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  const json got = json::parse(r.body);
  // One group was sent although fifty errors came in; the fifty reappear as the item's count.
  EXPECT_EQ(got["sent"], 1);
  ASSERT_EQ(got["items"].size(), 1u) << r.body;
  EXPECT_EQ(got["items"][0]["count"], 50);
  EXPECT_EQ(got["items"][0]["message"], "權限不足");
}

// The files have no known time, and the number of files is what decides whether a group is sent.
std::string dedupe_group(std::size_t files) {
  json list = json::array();
  for (std::size_t i = 0; i < files; ++i)
    list.push_back({{"path", "/d/copy" + std::to_string(i)}, {"modified", nullptr}});
  return json{{"size", 10}, {"files", list}}.dump();
}

// One request for the groups that fit; the answers that fit no sent group or repeat one are
// counted, never applied.
TEST_F(FeatureCommands, DedupePicksOneCopyPerSentGroup) {
  // Of the four answers only the first can be applied. The second repeats group 0, the third names
  // file 5 in a group of three, and the fourth names group 7 when two were sent. That makes 3
  // ignored.
  server.answer_json(
      200,
      chat_reply(R"({"keep":[{"g":0,"f":1,"why":"newest"},{"g":0,"f":0,"why":"again"},)"
                 R"({"g":1,"f":5,"why":"no such file"},{"g":7,"f":0,"why":"no such group"}]})"));
  // The group of 13 is skipped as too big and the single file is left out without being counted.
  // The groups at positions 2 and 3 are sent and become 0 and 1 for the model.
  const std::string groups = "[" + dedupe_group(13) + "," + dedupe_group(1) + "," +
                             dedupe_group(2) + "," + dedupe_group(3) + "]";
  auto& e = entry();
  const auto preview = call_entry(e, "ai_dedupe_preview", R"({"groups":)" + groups + "}");
  ASSERT_EQ(preview.status, 200) << preview.body;
  const json p = json::parse(preview.body);
  EXPECT_EQ(p["groups"], 2);
  // The two groups that fit hold 2 and 3 files.
  EXPECT_EQ(p["files"], 5);
  EXPECT_EQ(p["skippedBig"], 1);
  EXPECT_TRUE(server.requests().empty());

  // The pick names group 2, the position in the arguments, although the model answered for group
  // 0. One group stays unanswered because its only answer named a file it doesn't have.
  const auto r = call_entry(e, "ai_dedupe", R"({"groups":)" + groups + R"(,"model":null})");
  EXPECT_EQ(r.body,
            R"({"picks":[{"group":2,"keep":1,"why":"newest"}],"sentGroups":2,"skippedBig":1,)"
            R"("skippedOverLimit":0,"ignored":3,"unanswered":1,"promptTokens":10,)"
            R"("completionTokens":4})");
  ASSERT_EQ(server.requests().size(), 1u);
  // Two groups at 40 tokens each plus 300.
  EXPECT_EQ(json::parse(server.requests()[0].body)["max_tokens"], 380);

  server.forget();
  // A group with one file has no copy to choose between, so nothing is sent and the counts stay 0.
  const auto none = call_entry(e, "ai_dedupe", R"({"groups":[)" + dedupe_group(1) + "]}");
  EXPECT_EQ(none.body,
            R"({"picks":[],"sentGroups":0,"skippedBig":0,"skippedOverLimit":0,"ignored":0,)"
            R"("unanswered":0,"promptTokens":0,"completionTokens":0})");
  EXPECT_TRUE(server.requests().empty());
}

// Plain files only, so no folder is scanned, the paths need not exist, and the large batch size
// applies.
std::string suggest_files(std::size_t n) {
  json list = json::array();
  for (std::size_t i = 0; i < n; ++i)
    list.push_back(
        {{"path", "/nowhere/f" + std::to_string(i) + ".txt"}, {"isDir", false}, {"size", 1}});
  return list.dump();
}

TEST_F(FeatureCommands, SuggestProposesANameForEveryFileInBatches) {
  // Proposes " new<id>.txt " for every sent entry but the first of each batch.
  server.answer([](const httplib::Request& req, httplib::Response& res) {
    const std::string user = json::parse(req.body)["messages"][1]["content"];
    json renames = json::array();
    std::size_t at = 0;
    bool first = true;
    // Finds each entry by the start of its JSON text in the prompt. This depends on the id being
    // the first field of an entry.
    while ((at = user.find("{\"id\":", at)) != std::string::npos) {
      // The number starts after the six characters of the search text; stoull stops by itself at
      // the comma that follows.
      const std::uint64_t id = std::stoull(user.substr(at + 6));
      // Without this step the next search would find the same entry again and never end.
      at += 6;
      if (first) {
        first = false;
        continue;
      }
      // The blanks around the name are there to be trimmed: the result must read "new1.txt".
      renames.push_back({{"id", id}, {"name", " new" + std::to_string(id) + ".txt "}});
    }
    res.set_content(chat_reply(json{{"renames", renames}}.dump()), "application/json");
  });
  auto& e = entry();
  const auto r = call_entry(
      e, "ai_suggest",
      R"({"instruction":"number them","files":)" + suggest_files(700) + R"(,"scope":{}})");
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  const json got = json::parse(r.body);
  ASSERT_EQ(got["items"].size(), 700u);
  // The first file of a batch gets no proposal, so it keeps its name and is marked as unchanged.
  // File 300 opens the second batch and shows the same.
  EXPECT_EQ(got["items"][0], json({{"path", "/nowhere/f0.txt"},
                                   {"oldName", "f0.txt"},
                                   {"newName", "f0.txt"},
                                   {"status", "same"},
                                   {"message", ""}}));
  EXPECT_EQ(got["items"][1]["newName"], "new1.txt");
  EXPECT_EQ(got["items"][300]["newName"], "f300.txt");
  EXPECT_EQ(got["promptTokens"], 30);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // 300 files would need 80 * 300 + 300 = 24300 and are held at 16000; the last 100 need 8300.
  const int limits[] = {16000, 16000, 8300};
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(json::parse(requests[i].body)["max_tokens"], limits[i]);
  // The prompt counts from 1 while the ids count from 0, so the batch with ids 600 to 699 reads
  // 601-700.
  const std::string third = json::parse(requests[2].body)["messages"][1]["content"];
  EXPECT_NE(third.find("files 601-700 of 700"), std::string::npos) << third.substr(0, 200);

  server.forget();
  ASSERT_EQ(call_entry(e, "ai_suggest",
                       R"({"instruction":"x","files":)" + suggest_files(70) + R"(,"scope":{}})")
                .status,
            200);
  // 80 * 70 + 300 = 5900 shows that all 70 files went out in one request; with the smaller batch
  // for described folders the first request would hold 60 and ask for 5100.
  EXPECT_EQ(json::parse(server.requests().at(0).body)["max_tokens"], 5900);
}

}  // namespace
}  // namespace tw::app
