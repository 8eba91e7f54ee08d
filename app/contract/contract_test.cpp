/*
 * Holds the declared contract against the command tables, the argument reader and the emit
 * functions. The row comparison works on plain maps and lists, so one test can feed it the real
 * tables and another small tables that are wrong in a known way. The remaining tests compare exact
 * texts or JSON: the keys of hand-written structs, the problem found in a payload, the answer to a
 * bad argument, and what an emit call hands to the host.
 */
#include "contract/contract.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/cmds/job_control.h"
#include "app/cmds/main_table.h"
#include "app/cmds/queue_commands.h"
#include "app/editor/editor_table.h"
#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"
#include "app/testing/window_host.h"
#include "contract/bound_records.h"
#include "contract/jobs.h"

namespace tw::app {
namespace {

// One name's rows across both programs' tables: its handler kind, and whether any of its rows
// runs something (a handler or a job check); an unbuilt command's rows run nothing.
struct RowFacts {
  std::string kind;
  // Starts false and is only ever switched on, so a name with no handler and no job check in any
  // row stays unhandled.
  bool handled = false;
};

std::map<std::string, RowFacts> table_rows() {
  std::map<std::string, RowFacts> out;
  // Both tables are folded into one map. A name found in both keeps the kind of its last row, here
  // the editor's, while handled is true if either row runs something.
  for (auto rows : {main_command_rows(), editor::editor_command_rows()})
    for (const auto& row : rows) {
      auto& facts = out[std::string(row.name)];
      facts.kind = std::string(handler_kind_name(row.kind));
      facts.handled =
          facts.handled || static_cast<bool>(row.handler) || static_cast<bool>(row.check);
    }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char above 127 can become.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The declaration side as owned strings, with the kind in lower case as the declarations spell it;
// row_problems lowers only the row's kind before it compares the two.
struct DeclaredKind {
  std::string name;
  std::string kind;
};

// What is wrong between the rows, the declared commands and the list of unbuilt ones: every
// declared command has a row of its declared kind; a listed one has a row that runs nothing (a
// built command is declared, so only an unbuilt one goes without a result type); and every row
// is declared or listed.
std::vector<std::string> row_problems(const std::map<std::string, RowFacts>& rows,
                                      const std::vector<DeclaredKind>& declarations,
                                      const std::vector<std::string>& unbuilt) {
  // Problems are collected in a fixed order: declarations, then the unbuilt list, then rows by
  // name. Callers compare the whole vector, so changing the order of these passes changes the
  // expected results.
  std::vector<std::string> out;
  std::set<std::string> declared;
  for (const auto& command : declarations) {
    // The name is recorded even when its row is missing or of another kind, so that the last pass
    // does not report the same command a second time as undeclared.
    declared.insert(command.name);
    auto it = rows.find(command.name);
    if (it == rows.end())
      out.push_back(command.name + " is declared and has no row");
    else if (lower(it->second.kind) != command.kind)
      out.push_back(command.name + " is declared " + command.kind + " and its row is " +
                    lower(it->second.kind));
  }
  // A set for the lookups of the last pass; the loop below walks the vector itself, so its
  // problems keep the order of the list.
  const std::set<std::string> listed(unbuilt.begin(), unbuilt.end());
  for (const auto& name : unbuilt) {
    auto it = rows.find(name);
    if (it == rows.end())
      out.push_back(name + " is listed as unbuilt and has no row");
    else if (it->second.handled)
      out.push_back(name + " is listed as unbuilt and its row has a handler: declare it");
  }
  // A listed name counts as accounted for here even if its row has a handler, since the loop above
  // has already reported that. With `drives` listed and handled, the result is therefore one
  // problem and not two.
  for (const auto& [name, facts] : rows)
    if (!declared.contains(name) && !listed.contains(name))
      out.push_back(name + " has a row and no declaration");
  return out;
}

TEST(Contract, EveryRowIsDeclaredOrListedAndEveryDeclarationHasItsRow) {
  std::vector<DeclaredKind> declared;
  for (const auto& command : contract::declared_commands())
    declared.push_back({std::string(command.name), std::string(command.kind)});
  std::vector<std::string> unbuilt;
  for (auto name : contract::unbuilt_commands()) unbuilt.emplace_back(name);
  // Comparing with an empty vector instead of testing for emptiness makes a failure print each
  // problem text.
  EXPECT_EQ(row_problems(table_rows(), declared, unbuilt), std::vector<std::string>());
}

TEST(Contract, RowCheckRefusesWhatTheTablesDoNotHold) {
  // One command that runs and one that does not are enough to reach every branch of row_problems.
  // The kinds are capitalised as in a row, so the first case also shows that `Task` matches a
  // declared `task`.
  const std::map<std::string, RowFacts> rows = {
      {"drives", {"Task", true}},
      {"ai_topup", {"Immediate", false}},
  };
  struct Case {
    const char* what;
    std::vector<DeclaredKind> declared;
    std::vector<std::string> unbuilt;
    std::vector<std::string> problems;
  };
  // Apart from the first, each case departs from the orderly one in a single way and expects
  // exactly one problem, which also proves that no other pass reports it again.
  const Case cases[] = {
      {"all in order", {{"drives", "task"}}, {"ai_topup"}, {}},
      {"a built command left on the unbuilt list",
       {},
       {"drives", "ai_topup"},
       {"drives is listed as unbuilt and its row has a handler: declare it"}},
      {"a built command neither declared nor listed",
       {},
       {"ai_topup"},
       {"drives has a row and no declaration"}},
      {"an unbuilt command neither declared nor listed",
       {{"drives", "task"}},
       {},
       {"ai_topup has a row and no declaration"}},
      {"a listed name without row",
       {{"drives", "task"}},
       {"ai_topup", "vanished"},
       {"vanished is listed as unbuilt and has no row"}},
      {"a declaration without row",
       {{"drives", "task"}, {"gone", "immediate"}},
       {"ai_topup"},
       {"gone is declared and has no row"}},
      {"a declared kind apart from the row's",
       {{"drives", "blocking"}},
       {"ai_topup"},
       {"drives is declared blocking and its row is task"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(row_problems(rows, c.declared, c.unbuilt), c.problems) << c.what;
}

// The records declared for structs written by hand write the declared keys, in order.
TEST(Contract, HandDeclaredStructsWriteTheDeclaredKeys) {
  EXPECT_EQ(contract::bound_record_problems(), std::vector<std::string>());
}

TEST(Contract, PayloadCheckRefusesWhatTheDeclarationDoesNot) {
  // The numbers are signed C++ literals and so become signed JSON numbers; the whole payload
  // passing shows that a signed 3 is accepted where an unsigned number is declared.
  const json done = {{"id", 3}, {"kind", "copy"}, {"ok", true}, {"cancelled", false}};
  const json hit = {{"path", "/a/b"},      {"name", "b"},     {"isDir", false},    {"size", 1},
                    {"modified", nullptr}, {"line", nullptr}, {"snippet", nullptr}};
  // Both helpers take the JSON by value, so each case alters a copy and the shared `done` and
  // `hit` stay whole for the next one.
  const auto without = [](json v, const char* key) {
    v.erase(key);
    return v;
  };
  const auto with = [](json v, const char* key, json value) {
    v[key] = std::move(value);
    return v;
  };
  struct Case {
    const char* what;
    std::string_view event;
    json payload;
    std::optional<std::string> problem;
  };
  // The expected texts carry the path as well as the complaint: `search-hits.hits[1]` points at
  // the second hit, the one whose name was removed, while the first passes.
  const Case cases[] = {
      {"a whole job-done", "job-done", done, std::nullopt},
      {"with its optional keys", "job-done", with(with(done, "data", {{"n", 1}}), "qid", 2),
       std::nullopt},
      {"a missing key", "job-done", without(done, "cancelled"),
       "job-done: the key `cancelled` of JobDone is missing"},
      {"a key of another type", "job-done", with(done, "ok", "yes"),
       "job-done.ok: a boolean was expected"},
      {"a negative id", "job-done", with(done, "id", -1),
       "job-done.id: an unsigned number was expected"},
      {"an undeclared key", "job-done", with(done, "colour", "red"),
       "job-done: the key `colour` is not declared in JobDone"},
      {"nested records and lists", "search-hits", {{"id", 1}, {"hits", {hit, hit}}}, std::nullopt},
      {"a nested missing key",
       "search-hits",
       {{"id", 1}, {"hits", {hit, without(hit, "name")}}},
       "search-hits.hits[1]: the key `name` of SearchHit is missing"},
      {"a text outside its enum",
       "queue-update",
       {{"paused", false},
        {"items",
         {{{"dest", "/d"},
           {"error", nullptr},
           {"job", nullptr},
           {"kind", "copy"},
           {"label", "x"},
           {"problems", 0},
           {"qid", 1},
           {"state", "sleeping"}}}}},
       "queue-update.items[0].state: one of the texts of QueueItemState was expected"},
      {"a scalar payload", "confirm-exit-queue", 2, std::nullopt},
      {"no payload", "screen-recording-close-blocked", nullptr, std::nullopt},
      {"an undeclared event", "job-finished", done, "the event `job-finished` is not declared"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(contract::payload_problem(c.event, c.payload), c.problem) << c.what;
}

// A declared command reads its arguments with the argument reader's texts, as the rows that read
// them by hand did: the same answer for a missing key, a type apart, an unknown variant.
TEST(Contract, DeclaredArgumentsAnswerTheReadersTexts) {
  struct Case {
    const char* command;
    const char* body;
    // The read that fails, as the row made it by hand.
    std::function<Error(const ArgReader&)> by_hand;
  };
  // In order: a key left out, a fraction for an integer, a negative number for an unsigned one,
  // and a variant name that does not exist.
  const Case cases[] = {
      {"queue_move", R"({"qid":1})",
       [](const ArgReader& a) { return a.get<std::int32_t>("delta").error(); }},
      {"queue_move", R"({"qid":1,"delta":5.5})",
       [](const ArgReader& a) { return a.get<std::int32_t>("delta").error(); }},
      {"cancel_job", R"({"id":-1})",
       [](const ArgReader& a) { return a.get<std::uint64_t>("id").error(); }},
      {"job_answer", R"({"id":1,"answer":{"kind":"explode"}})",
       [](const ArgReader& a) { return a.get<ConflictAnswer>("answer").error(); }},
  };
  testing::RecordingHost host;
  std::vector<CommandRow> rows;
  // The loop variable is a copy of each list, so its rows can be moved out into the one table that
  // serves both areas.
  for (auto area : {queue_command_rows(), job_control_command_rows()})
    for (auto& row : area) rows.push_back(std::move(row));
  GatedEntry entry(*CommandTable::build(std::move(rows)), host, {});
  for (const auto& c : cases) {
    // Must outlive the ArgReader below, which is given a pointer to it.
    const json body = json::parse(c.body);
    const auto answer = testing::call_entry(entry, c.command, c.body);
    EXPECT_EQ(answer.status, 400) << c.command << " " << c.body;
    // The expected text comes from running the failing read directly, so rewording the reader's
    // messages does not break this test; only a difference between the two ways of reading does.
    EXPECT_EQ(answer.body, c.by_hand(ArgReader(c.command, &body)).message)
        << c.command << " " << c.body;
  }
}

// The typed emit functions send the declared name with the record as the page reads it.
TEST(Contract, TypedEmitSendsTheDeclaredPayload) {
  testing::WindowHost host;
  // Fields are filled by position. The empty braces leave the error unset here, and the data and
  // qid unset in the next call; the expected payloads show that unset keys are left out and not
  // sent as null.
  emit_job_done(host, JobDone{4, "copy", true, false, json{{"pairs", json::array()}}, {}, 9});
  emit_job_done_to(host, "viewer-1", JobDone{5, "copy", false, true, {}, "cancelled", {}});
  // Stops the test on a wrong count, since the lines below index into the list.
  ASSERT_EQ(host.emitted.size(), 2u);
  EXPECT_EQ(host.emitted[0].window, "");
  EXPECT_EQ(host.emitted[0].event, "job-done");
  EXPECT_EQ(host.emitted[0].payload, json::parse(R"({"id":4,"kind":"copy","ok":true,
      "cancelled":false,"data":{"pairs":[]},"qid":9})"));
  EXPECT_EQ(host.emitted[1].window, "viewer-1");
  EXPECT_EQ(host.emitted[1].payload, json::parse(R"({"id":5,"kind":"copy","ok":false,
      "cancelled":true,"error":"cancelled"})"));
  // Sends the emitted payloads back through the schema check, which ties the generated writers to
  // the declarations.
  for (const auto& e : host.emitted)
    EXPECT_EQ(contract::payload_problem(e.event, e.payload), std::nullopt);
}

}  // namespace
}  // namespace tw::app
