// The judging of search results through a command entry: what the preview binds, what leaves
// the machine, and how the batches of a scripted provider's answers come back as verdicts.
#include <gtest/gtest.h>

#include <atomic>

#include "app/ai/features/feature_commands.h"
#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/provider_server_testing.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using testing::call_entry;

// Wraps content as a chat completion with a fixed usage of 7 prompt and 3 completion tokens, so a
// test can tell from the sums how many replies were counted.
std::string judge_chat_reply(const std::string& content) {
  return json{{"choices", json::array({{{"message", {{"content", content}}},
                                        {"finish_reason", "stop"}}})},
              {"usage", {{"prompt_tokens", 7}, {"completion_tokens", 3}}}}
      .dump();
}

// The judge request the provider got: the user message's JSON.
json judge_request(const std::string& body) {
  // Parsed twice because the message content is itself JSON text inside the request's JSON. Index
  // 1 is the user message.
  return json::parse(json::parse(body)["messages"][1]["content"].get<std::string>());
}

// Paths end in the index and sizes equal it, so the rows differ from one another and lists of
// different length give different snapshots.
json judge_file_list(std::size_t count, const std::string& prefix = "/data/f") {
  json files = json::array();
  for (std::size_t i = 0; i < count; ++i)
    files.push_back({{"path", prefix + std::to_string(i)}, {"size", i}});
  return files;
}

// Runs the judge commands through a real entry against a scripted provider on the loopback.
// in_force plays the configuration: target_text writes it as the target the user confirmed, while
// the source hands it out as the target in force, so the two agree until a test changes in_force
// in between.
class JudgeCommands : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(dir.ok());
    // This replaces a setting outside the fixture, so TearDown has to put the shipped deployment
    // back or later tests would still point at this server.
    ai::set_ai_deployment_for_tests(ai::testing::loopback_deployment(server, 10s, 10s));
    in_force = {"deepseek",
                "127.0.0.1",
                std::string(ai::provider_api_root(ai::AiProvider::DeepSeek)),
                "",
                "deepseek-flash",
                980000,
                4096,
                false};
    // Only target_in_force is filled, the one source the judge commands call.
    ai_features::AiSources sources;
    // Captures this and reads in_force at each call, so a test can change the target after the
    // command table has been built.
    sources.target_in_force = [this](const std::string&) {
      return ai_features::TargetInForce{in_force, [this]() -> ai::AiResult<ai::AiClient> {
                                          return ai::build_http_client(
                                              ai::AiProvider::DeepSeek,
                                              SecretText(std::string("sk-test")), in_force.base);
                                        }};
    };
    auto table = CommandTable::build(ai_judge_command_rows(std::move(sources)));
    ASSERT_TRUE(table);
    entry.emplace(std::move(*table), host, EntryOptions{});
    answer_every_row("yes");
  }
  void TearDown() override { ai::set_ai_deployment_for_tests(ai::shipped_deployment()); }

  // Every row of a request gets the verdict `v`; from request `fail_from` on (1 is the first)
  // the provider refuses.
  void answer_every_row(std::string v, int fail_from = 0) {
    // The handler outlives this call, so it shares ownership of the counter. Each call starts a
    // new one, which lets a test script the provider again from request 1.
    auto seen = std::make_shared<std::atomic<int>>(0);
    server.answer([v, fail_from, seen](const httplib::Request& req, httplib::Response& res) {
      // With fail_from 0 the test stops at the first operand and nothing is refused. With 2, the
      // first request counts to 1 and is answered; the second counts to 2 and is refused, as is
      // every later one.
      if (fail_from && ++*seen >= fail_from) {
        res.status = 400;
        res.set_content(R"({"error":{"message":"no"}})", "application/json");
        return;
      }
      json verdicts = json::array();
      const json request = judge_request(req.body);
      for (const json& row : request["files"]) {
        json verdict = json::object();
        // The row number is echoed as it came, since it is what ties a verdict to its file.
        verdict["n"] = row["n"];
        verdict["v"] = v;
        verdict["why"] = "fits";
        verdicts.push_back(std::move(verdict));
      }
      json reply = json::object();
      reply["verdicts"] = std::move(verdicts);
      res.set_content(judge_chat_reply(reply.dump()), "application/json");
    });
  }

  json preview(const json& files, bool content) {
    const auto r = call_entry(*entry, "ai_judge_preview",
                              json{{"files", files}, {"includeContent", content}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }
  // Reads in_force as it is now. A test that wants the confirmed target to differ from the one in
  // force must call this before changing in_force.
  std::string target_text() const {
    return json{{"provider", in_force.provider}, {"host", in_force.host},
                {"base", in_force.base},         {"route", in_force.route},
                {"model", in_force.model},       {"textBytes", in_force.text_bytes},
                {"questionBytes", in_force.question_bytes},
                {"webSearch", in_force.web_search}}
        .dump();
  }
  // ai_judge over `files` with the snapshot of their preview (or `snapshot` when given).
  shell::WireResponse judge(const json& files, bool content, std::string description = "a bill",
                             std::optional<std::string> snapshot = std::nullopt) {
    // A snapshot passed in skips the preview. Cases whose preview would itself be refused need
    // that, because preview expects status 200.
    if (!snapshot) snapshot = preview(files, content)["snapshot"].get<std::string>();
    // Drops the requests of earlier calls, so that requests()[0] is the first one of this judge
    // call.
    server.forget();
    // The keyword has spaces around it on purpose, to show that it is trimmed before it is sent.
    // The description goes through json so that characters such as a tab are escaped.
    const std::string args = R"({"keyword":" bill ","description":)" + json(description).dump() +
                             R"(,"files":)" + files.dump() + R"(,"includeContent":)" +
                             (content ? "true" : "false") + R"(,"target":)" + target_text() +
                             R"(,"snapshot":)" + json(*snapshot).dump() + "}";
    return call_entry(*entry, "ai_judge", args);
  }

  ai::testing::ScriptedProvider server;
  testing::RecordingHost host;
  std::optional<GatedEntry> entry;
  ai::DocumentTarget in_force;
  tw::testing::TempDir dir;
};

TEST_F(JudgeCommands, ThePreviewCountsWhatWouldBeSent) {
  const auto r = call_entry(*entry, "ai_judge_preview",
                            R"({"files":[{"path":"/a","size":1}],"includeContent":false})");
  ASSERT_EQ(r.status, 200);
  // The snapshot is taken from the reply itself; the rest of the body, key order included, has to
  // match exactly.
  EXPECT_EQ(r.body, R"({"snapshot":")" + json::parse(r.body)["snapshot"].get<std::string>() +
                        R"(","files":1,"skipped":0,"chars":39,"contentAllowed":true})");
  // Nothing to judge: zero counts and the snapshot of an empty batch.
  EXPECT_EQ(preview(json::array(), true),
            (json{{"snapshot", "d8f3c32633c80bc56b7d1e9fc71838a752a75dc24058576a4becb29b1068688e"},
                  {"files", 0},
                  {"skipped", 0},
                  {"chars", 0},
                  {"contentAllowed", true}}));
  // Only 2000 of the 2100 files fit in a batch and the other 100 are reported as skipped.
  // contentAllowed is false because it goes by the number of files listed.
  const json capped = preview(judge_file_list(2100), false);
  EXPECT_EQ(capped["files"], 2000);
  EXPECT_EQ(capped["skipped"], 100);
  EXPECT_EQ(capped["contentAllowed"], false);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(JudgeCommands, ContentGoesOnlyWhenAskedForFewerThanFiftyFiles) {
  // 49 and 50 sit on either side of the limit, which is exclusive: content for 49 files is
  // accepted, for 50 refused.
  EXPECT_EQ(preview(judge_file_list(49), true)["contentAllowed"], true);
  const auto refused = call_entry(*entry, "ai_judge_preview",
                                  json{{"files", judge_file_list(50)}, {"includeContent", true}}.dump());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            R"({"kind":"parse","detail":"要附上檔案內容,檔案數量必須少於 50(目前 50);請先在結果中再搜、縮小範圍"})");
  // Without content the same 50 files are previewed; the flag just tells the page that content
  // could not be added.
  EXPECT_EQ(preview(judge_file_list(50), false)["contentAllowed"], false);

  // Without content the page's snippets stay here: the same snapshot as without them.
  json with_lines = judge_file_list(2);
  with_lines[0]["snippets"] = json::array({{{"line", 3}, {"text", "a secret line"}}});
  EXPECT_EQ(preview(with_lines, false)["snapshot"], preview(judge_file_list(2), false)["snapshot"]);
  // The counterpart: once content is asked for, the snippet is part of what would be sent and has
  // to change the snapshot.
  EXPECT_NE(preview(with_lines, true)["snapshot"], preview(judge_file_list(2), true)["snapshot"]);
}

TEST_F(JudgeCommands, WhatIsSentWithAndWithoutContent) {
  tw::testing::write_text(dir / "bill.txt", "Invoice 42\nto pay by May\n");
  // Three kinds of path: a file on disk, one on a server, and a member inside an archive, marked
  // by ">/". Only the first has text that is read for the request.
  json files = json::array({{{"path", (dir / "bill.txt")},
                             {"size", 26},
                             {"modified", 999},
                             {"snippets", json::array({{{"text", "  Invoice 42 "}}})}},
                            {{"path", "sftp://u@h/bill.txt"}, {"size", 2}},
                            {{"path", (dir / "bill.txt") + ">/inner.txt"}, {"size", 3}}});
  ASSERT_EQ(judge(files, true).status, 200);
  ASSERT_EQ(server.requests().size(), 1u);
  json sent = judge_request(server.requests()[0].body);
  EXPECT_EQ(sent["contentSent"], true);
  EXPECT_EQ(sent["keyword"], "bill");
  EXPECT_EQ(sent["files"][0]["head"], "Invoice 42\nto pay by May\n");
  // The snippet came without a line number, which is sent as 0, and its text loses the spaces
  // around it.
  EXPECT_EQ(sent["files"][0]["lines"], json::array({json::array({0, "Invoice 42"})}));
  EXPECT_EQ(sent["files"][0]["date"], "1970-01-01");
  // A server's file and an archive's member are judged by name only.
  EXPECT_FALSE(sent["files"][1].contains("head"));
  EXPECT_FALSE(sent["files"][2].contains("head"));
  // The reply limit grows with the rows: 40 for each of the 3 rows plus 300 makes 420.
  EXPECT_EQ(json::parse(server.requests()[0].body)["max_tokens"], 40 * 3 + 300);

  ASSERT_EQ(judge(files, false).status, 200);
  sent = judge_request(server.requests()[0].body);
  EXPECT_EQ(sent["contentSent"], false);
  // Compared as a whole object, so a head or lines key left in the row would fail here, although
  // the page passed the same snippet again.
  EXPECT_EQ(sent["files"][0],
            (json{{"bytes", 26}, {"date", "1970-01-01"}, {"n", 0}, {"path", files[0]["path"]}}));
}

TEST_F(JudgeCommands, RefusalsSendNothing) {
  tw::testing::write_text(dir / "a.txt", "first text");
  const json local = json::array({{{"path", (dir / "a.txt")}, {"size", 10}}});
  // Taken while the file still holds its first text; the case that rewrites the file sends this
  // snapshot afterwards.
  const std::string seen_before_change = preview(local, true)["snapshot"];
  const struct {
    std::string name;
    std::function<shell::WireResponse(JudgeCommands&)> call;
    std::string body;
  } cases[] = {
      {"blank description", [&](JudgeCommands& t) { return t.judge(local, false, " \t "); },
       R"({"kind":"ai","detail":{"kind":"parse","detail":"請先描述要找什麼"}})"},
      {"no files", [](JudgeCommands& t) { return t.judge(json::array(), false); },
       R"({"kind":"ai","detail":{"kind":"parse","detail":"沒有搜尋結果可以判斷:請先搜尋"}})"},
      {"content of 50 files", [](JudgeCommands& t) { return t.judge(judge_file_list(50), true, "x", ""); },
       R"({"kind":"ai","detail":{"kind":"parse","detail":"要附上檔案內容,檔案數量必須少於 50(目前 50);請先在結果中再搜、縮小範圍"}})"},
      {"another list", [](JudgeCommands& t) {
         // The snapshot covers two files but three are sent, so the digest computed again at the
         // send differs.
         return t.judge(judge_file_list(3), false, "x", t.preview(judge_file_list(2), false)["snapshot"]);
       }, R"({"kind":"snapshotChanged"})"},
      {"content asked after a preview without", [&](JudgeCommands& t) {
         // The list is the same in both calls; the file's text, added by asking for content, is
         // what changes the digest.
         return t.judge(local, true, "x", t.preview(local, false)["snapshot"]);
       }, R"({"kind":"snapshotChanged"})"},
      {"the file changed on disk", [&](JudgeCommands& t) {
         // Path and size stay as listed and only the text on disk changes. The send is refused
         // because it reads the file again instead of relying on the preview.
         tw::testing::write_text(t.dir / "a.txt", "second text");
         return t.judge(local, true, "x", seen_before_change);
       }, R"({"kind":"snapshotChanged"})"},
      {"another provider in force", [](JudgeCommands& t) {
         const std::string snapshot = t.preview(judge_file_list(2), false)["snapshot"];
         // Kept before the host changes, so the request carries the old target while the source
         // already gives the new one. The snapshot still matches, which lets the command reach the
         // target check.
         const std::string confirmed = t.target_text();
         t.in_force.host = "other.example";
         t.server.forget();
         return call_entry(*t.entry, "ai_judge",
                           R"({"keyword":"","description":"x","files":)" + judge_file_list(2).dump() +
                               R"(,"includeContent":false,"target":)" + confirmed +
                               R"(,"snapshot":")" + snapshot + R"("})");
       }, R"({"kind":"targetChanged"})"},
  };
  const ai::DocumentTarget original = in_force;
  for (const auto& c : cases) {
    // One case changes the host in force; restoring it first keeps that change out of whichever
    // case follows.
    in_force = original;
    const auto r = c.call(*this);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_TRUE(server.requests().empty()) << c.name;
  }
}

// Rows this short stay far below the text limit of a request, so the row limit alone splits them:
// 450 files make 200, 200 and 50, and the 2000 kept of 2100 make ten full batches.
TEST_F(JudgeCommands, RowsGoInBatchesOfTwoHundred) {
  const struct {
    std::size_t files;
    std::vector<std::size_t> rows;
    std::uint64_t skipped;
  } cases[] = {
      {450, {200, 200, 50}, 0},
      {2100, std::vector<std::size_t>(10, 200), 100},
  };
  for (const auto& c : cases) {
    const auto r = judge(judge_file_list(c.files), false);
    ASSERT_EQ(r.status, 200) << c.files;
    const json got = json::parse(r.body);
    std::vector<std::size_t> rows;
    for (const auto& req : server.requests()) {
      const json body = json::parse(req.body);
      rows.push_back(judge_request(req.body)["files"].size());
      // A full batch would ask for 40 * 200 + 300 = 8300 and is held at 8000; the batch of 50 asks
      // for 2300.
      EXPECT_EQ(body["max_tokens"], std::min<std::size_t>(40 * rows.back() + 300, 8000));
    }
    EXPECT_EQ(rows, c.rows) << c.files;
    EXPECT_EQ(got["sent"], c.files - c.skipped);
    EXPECT_EQ(got["skipped"], c.skipped);
    ASSERT_EQ(got["verdicts"].size(), c.files - c.skipped) << r.body.substr(0, 300);
    // The last verdict names the last file kept, 449 or 1999, so positions run on through the
    // batches instead of starting again at 0 in each.
    EXPECT_EQ(got["verdicts"].back()["file"], c.files - c.skipped - 1);
    EXPECT_EQ(got["missing"], 0);
    // Usage is added up over the replies: three batches give 21 prompt and 9 completion tokens.
    EXPECT_EQ(got["promptTokens"], 7 * c.rows.size());
    EXPECT_EQ(got["completionTokens"], 3 * c.rows.size());
  }
}

// File 7 is answered twice and keeps the first verdict, with "Yes" lowered and the reason trimmed.
// Number 99 is outside the list and "perhaps" is no known verdict, which makes 2 ignored; the
// repeated answer is not counted there. Two of ten files have a verdict, so 8 are missing, file 2
// among them. Verdicts come back in file order, 1 before 7.
TEST_F(JudgeCommands, TheFirstAnswerPerFileCounts) {
  server.answer_json(200, judge_chat_reply(R"({"verdicts":[{"n":7,"v":"Yes","why":" first "},)"
                                     R"({"n":7,"v":"no","why":"second"},)"
                                     R"({"n":99,"v":"no"},{"n":2,"v":"perhaps"},)"
                                     R"({"n":1,"v":"maybe"}]})"));
  const auto r = judge(judge_file_list(10), false);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"({"verdicts":[{"file":1,"verdict":"maybe","why":""},)"
            R"({"file":7,"verdict":"yes","why":"first"}],)"
            R"("sent":10,"skipped":0,"ignored":2,"missing":8,"promptTokens":7,"completionTokens":3})");
}

TEST_F(JudgeCommands, AFailedBatchKeepsWhatCameBefore) {
  answer_every_row("no", 2);
  const auto partial = judge(judge_file_list(450), false);
  ASSERT_EQ(partial.status, 200) << partial.body;
  const json got = json::parse(partial.body);
  EXPECT_EQ(got["verdicts"].size(), 200u);
  // The refused batch of 200 and the 50 rows after it. sent still counts all 450, since it is set
  // from the whole list before the first request.
  EXPECT_EQ(got["missing"], 250);
  EXPECT_EQ(got["sent"], 450);
  // The loop stops at the refusal, so the third batch is never requested.
  EXPECT_EQ(server.requests().size(), 2u);

  // Nothing answered yet: the failure is the command's.
  answer_every_row("no", 1);
  const auto failed = judge(judge_file_list(3), false);
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(json::parse(failed.body)["kind"], "ai") << failed.body;
  // A reply that arrives but can't be read as verdicts takes the same path as a refusal: with
  // nothing answered before it, its parse error becomes the command's failure.
  server.answer_json(200, judge_chat_reply("no verdicts here"));
  const auto unread = judge(judge_file_list(3), false);
  EXPECT_EQ(json::parse(unread.body)["detail"]["kind"], "parse") << unread.body;
}

}  // namespace
}  // namespace tw::app
