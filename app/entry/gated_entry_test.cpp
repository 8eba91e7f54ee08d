/*
 * Tests of a request's way through GatedEntry: window access, body parsing, the panel gate,
 * dispatch and the single answer. The fixture's counting handlers raise runs_, so a refusal is
 * shown both by its text and by a count that did not move. Most tests send through call_entry and
 * look at the status and body, while the boundary tests call invoke with their own responder to
 * count the answers. Requests run on a worker thread, so what a responder or handler touches must
 * be atomic or outlive the request.
 */
#include "app/entry/gated_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <filesystem>

#include "app/cmds/settings/settings_commands.h"
#include "app/gate/gate.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"

namespace tw::app {
namespace {

using testing::call_entry;

const std::string kRefused(gate::kRefusedText);

// An entry over a small table whose handlers count their runs.
class GatedEntryTest : public ::testing::Test {
 protected:
  GatedEntryTest() : entry_(make_table(), host_, {}) {}

  // The names matter, because the gate and the window lists go by command name: stat_path and
  // list_dir are gated, read_bytes is not. The drives row has an empty handler to bring out the
  // answer for a command that is not built.
  CommandTable make_table() {
    // Echoes the command and its arguments, so a test can see that the body reached the handler
    // unchanged.
    auto counted = [this](Call& call) -> Result<shell::Reply> {
      ++runs_;
      return json{{"command", call.command}, {"args", call.body}};
    };
    auto table = CommandTable::build({
        {"stat_path", HandlerKind::Immediate, counted},
        {"list_dir", HandlerKind::Blocking, counted},
        {"viewer_ready", HandlerKind::Immediate, counted},
        {"read_bytes", HandlerKind::Immediate,
         [](Call& call) -> Result<shell::Reply> {
           // TW_TRY returns the argument reader's error from the handler, and that error text
           // becomes the answer the tests compare.
           auto key = TW_TRY(call.args().get<std::string>("key"));
           return json(key);
         }},
        {"drives", HandlerKind::Blocking, {}},
    });
    return std::move(*table);
  }

  // The order of these members counts: entry_ is built from host_ and from handlers that use
  // runs_, so it must come last, which also destroys it first.
  testing::RecordingHost host_;
  std::atomic<int> runs_{0};
  GatedEntry entry_;
};

// Names are looked up exactly as sent: a capital letter or a trailing space makes another name.
// The answer repeats the name unchanged, even the empty one.
TEST_F(GatedEntryTest, UnknownNamesAreNotFound) {
  for (const char* name : {"List_dir", "list_dir ", "mac_permissions", ""}) {
    auto r = call_entry(entry_, name);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, std::string("Command ") + name + " not found");
  }
  EXPECT_EQ(runs_, 0);
}

TEST_F(GatedEntryTest, GateRefusesBeforeTheHandlerRuns) {
  struct Case {
    const char* command;
    const char* body;
    std::string want;
  };
  // "notes.txt" counts as Local for the rule, which stat_path allows, and is refused only by the
  // gate's last check for foreign places. The "null" and empty bodies both reach the gate as null
  // arguments, where the required path is missing.
  const Case cases[] = {
      {"stat_path", "{}", kRefused},
      {"stat_path", R"({"path": "sftp://h/x"})", kRefused},
      {"stat_path", R"({"path": "notes.txt"})", kRefused},
      {"stat_path", "null", kRefused},
      {"stat_path", "", kRefused},           // no arguments at all
      {"stat_path", "{not json", kRefused},  // no JSON: a bytes payload
      {"list_dir", R"({"path": "search:x"})", kRefused},
  };
  for (const auto& c : cases) {
    auto r = call_entry(entry_, c.command, c.body);
    EXPECT_EQ(r.status, 400) << c.command << " " << c.body;
    EXPECT_EQ(r.body, c.want) << c.command << " " << c.body;
  }
  // The same text would pass as JSON. The last argument marks it as raw bytes, which are never
  // parsed, and a gated command refuses a bytes payload because no paths can be read from it.
  auto raw = call_entry(entry_, "stat_path", R"({"path": "/tmp"})", "main", false);
  EXPECT_EQ(raw.body, kRefused);
  EXPECT_EQ(runs_, 0);

  // The gate looks only at the path arguments, so "extra" goes through untouched. The count of 1
  // also proves that the zero above was not a counter that never moves.
  auto passed = call_entry(entry_, "list_dir", R"({"path": "/", "extra": 1})");
  EXPECT_EQ(passed.status, 200);
  EXPECT_EQ(json::parse(passed.body)["args"]["extra"], 1);
  EXPECT_EQ(runs_, 1);
}

// Without a gate the handler's own argument reader reports the trouble, with a different text for
// a wrong type, a missing key and a bytes payload. An empty body counts as null arguments, hence
// as a missing key.
TEST_F(GatedEntryTest, ArgumentsOfUngatedCommands) {
  EXPECT_EQ(call_entry(entry_, "read_bytes", R"({"key": "v"})").body, "\"v\"");
  EXPECT_EQ(call_entry(entry_, "read_bytes", R"({"key": 1})").body,
            "invalid args `key` for command `read_bytes`: invalid type: integer `1`, expected a "
            "string");
  EXPECT_EQ(call_entry(entry_, "read_bytes", "").body,
            "invalid args `key` for command `read_bytes`: command read_bytes missing required key "
            "key");
  EXPECT_EQ(call_entry(entry_, "read_bytes", "\x01\x02", "main", false).body,
            "invalid args `key` for command `read_bytes`: command read_bytes expected a value for "
            "key key but the IPC call used a bytes payload");
  EXPECT_EQ(call_entry(entry_, "drives").body, command_not_built_text("drives"));
}

// list_dir on "/" would pass the gate, so its refusal comes from the window check, which runs
// first. viewer_ready is refused to confirm-1 but granted to viewer-1: the label decides which
// commands a window reaches.
TEST_F(GatedEntryTest, WindowsOtherThanMainReachOnlyTheirCommands) {
  auto refused = call_entry(entry_, "list_dir", R"({"path": "/"})", "viewer-1");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Command list_dir is not allowed in window viewer-1");
  EXPECT_EQ(call_entry(entry_, "viewer_ready", "{}", "confirm-1").status, 400);
  EXPECT_EQ(call_entry(entry_, "stat_path", R"({"path": "/"})", "some-window").status, 400);
  EXPECT_EQ(runs_, 0);
  EXPECT_EQ(call_entry(entry_, "viewer_ready", "{}", "viewer-1").status, 200);
  EXPECT_EQ(runs_, 1);
}

// Such bodies must not fall back to a bytes payload, as text that is no JSON does. The error comes
// before the gate and the name lookup, so no_such_command gets it too. Offsets count from 0: in
// the first body the number starts after the 15 characters up to the colon.
TEST_F(GatedEntryTest, BodiesBeyondTheReaderLimitsAreRefused) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const struct {
    const char* command;
    std::string body;
    std::string reason;
  } cases[] = {
      {"read_bytes", R"({"key":"v","n":1e999})", "number out of range at offset 15"},
      {"list_dir", R"({"path":"/","n":-1e999})", "number out of range at offset 16"},
      {"stat_path", R"({"path":"/","x":)" + deep + "}", "JSON nested deeper than 256 levels"},
      {"no_such_command", "[1e400]", "number out of range at offset 1"},
  };
  for (const auto& c : cases) {
    auto r = call_entry(entry_, c.command, c.body);
    EXPECT_EQ(r.status, 400) << c.command;
    EXPECT_EQ(r.body, std::string("invalid request body for command ") + c.command + ": " +
                          c.reason);
  }
  EXPECT_EQ(runs_, 0);
}

// Whatever a handler or a command's first step throws, on whichever thread it runs, the page
// gets one answer: the error, never a second answer, never none.
// The places the gate read for a command reach its handler with the call, every path argument
// of it (sources and destination alike), so the handler's reader takes them.
TEST(GatedEntryPlaces, TheGatesPlacesReachTheHandler) {
  testing::RecordingHost host;
  auto table = CommandTable::build({
      {"run_copy", HandlerKind::Immediate,
       [](Call& call) -> Result<shell::Reply> {
         // The lookup runs before the sources argument is read, so it shows what the gate handed
         // over.
         json handed = json::array();
         for (const char* text : {"/a/one", "/a/two", "/b", "/c"})
           handed.push_back(call.places.find(text) != nullptr);
         const auto sources = TW_TRY(call.args().get<std::vector<fs::Place>>("sources"));
         return json{{"handed", handed}, {"first", sources.at(0).normal}};
       }},
  });
  ASSERT_TRUE(table);
  GatedEntry entry(std::move(*table), host, {});
  auto r = call_entry(entry, "run_copy", R"({"sources": ["/a/one", "/a/two/"], "dest": "/b"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // "/a/two/" was read as given, so the normalised text is no key of it; "/c" was never read.
  EXPECT_EQ(json::parse(r.body),
            (json{{"handed", {true, false, true, false}}, {"first", "/a/one"}}));
}

TEST(GatedEntryBoundary, ThrowingHandlersAreAnsweredOnce) {
  // Not derived from std::exception, so a boundary that caught only standard exceptions would let
  // it through.
  struct Thrown {};
  auto throws_std = [](Call&) -> Result<shell::Reply> { throw std::runtime_error("boom"); };
  auto throws_other = [](Call&) -> Result<shell::Reply> { throw Thrown{}; };
  auto begin_throws = [](Call&) -> Result<void> { throw std::logic_error("first step"); };
  std::vector<CommandRow> rows;
  std::vector<std::string> names;
  // Three kinds with three names each and two jobs make 11. A push beyond that would reallocate
  // the vector and leave the rows pointing at freed strings, so a new row needs a larger number
  // here.
  names.reserve(11);  // the rows' names point into it
  for (auto kind : {HandlerKind::Immediate, HandlerKind::Task, HandlerKind::Blocking}) {
    const std::string kind_name(handler_kind_name(kind));
    for (const char* what : {"std", "other", "begin"}) names.push_back(kind_name + "_" + what);
    // The three names pushed just before sit at the end in the order std, other, begin, so -3, -2
    // and -1 pick them in turn.
    rows.push_back({*(names.end() - 3), kind, throws_std});
    rows.push_back({*(names.end() - 2), kind, throws_other});
    rows.push_back({*(names.end() - 1), kind, throws_std, begin_throws});
  }
  // A job's check runs within the dispatch, like an immediate handler.
  names.push_back("job_std");
  rows.push_back(job_row(names.back(), "test", [](Call&) -> Result<JobWork> {
    throw std::runtime_error("check");
  }));
  names.push_back("job_other");
  rows.push_back(job_row(names.back(), "test", [](Call&) -> Result<JobWork> { throw 7; }));
  testing::RecordingHost host;
  GatedEntry entry(*CommandTable::build(std::move(rows)), host, {});
  for (const auto& name : names) {
    // Shared with the responder, so an answer that arrives after this round has ended still finds
    // the counter alive. Only the first answer sets the promise, since setting it twice would
    // throw.
    struct Answers {
      std::atomic<int> count{0};
      std::promise<shell::WireResponse> first;
    };
    auto answers = std::make_shared<Answers>();
    entry.invoke({"main", name, "{}", true}, [answers](Result<shell::Reply> reply) {
      if (answers->count++ == 0) answers->first.set_value(shell::to_wire(reply));
    });
    auto got = answers->first.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    auto wire = got.get();
    EXPECT_EQ(wire.status, 400) << name;
    // The text is made from the command name alone, so what the exception said does not reach the
    // page.
    EXPECT_EQ(wire.body, command_failed_text(name));
    // A second answer could come from another thread a little later; reading the count at once
    // would miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(answers->count, 1) << name;
  }
}

// Covers both sources of an answer: the handler's result for stat_path, and the entry's own "not
// found" for a name without a row. The throw reaches gated_invoke as a failure, but the responder
// already counts as answered, so it is not called with the error.
TEST(GatedEntryBoundary, ARespondThatThrowsIsNotCalledAgain) {
  std::vector<CommandRow> rows = {
      {"stat_path", HandlerKind::Immediate,
       [](Call&) -> Result<shell::Reply> { return json(1); }},
  };
  testing::RecordingHost host;
  GatedEntry entry(*CommandTable::build(std::move(rows)), host, {});
  std::atomic<int> calls = 0;
  entry.invoke({"main", "stat_path", R"({"path":"/"})", true}, [&](Result<shell::Reply>) {
    ++calls;
    throw std::runtime_error("transport gone");
  });
  entry.invoke({"main", "nothing", "{}", true}, [&](Result<shell::Reply>) {
    ++calls;
    throw 1;
  });
  // The answers come from the ordered worker; a request queued behind both shows they are done.
  EXPECT_EQ(call_entry(entry, "stat_path", R"({"path":"/"})").status, 200);
  EXPECT_EQ(calls, 2);
}

// The main program builds its entry itself rather than through make_command_entry; the settings
// commands must work there too, so the entry registers the settings store on its own.
TEST(GatedEntrySettings, AnEntryAnswersSettingsCommandsWithoutFurtherSetUp) {
  tw::testing::TempDir config;
  // Must be set before the entry is built, because its constructor works out the settings path and
  // creates the store with it.
  tw::testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
  std::filesystem::create_directories(config / "tarnwright");
  tw::testing::write_text(config / "tarnwright/settings.json", R"({"theme":"nc"})");
  testing::RecordingHost host;
  GatedEntry entry(*CommandTable::build(settings_command_rows()), host, {});
  auto answer = call_entry(entry, "load_settings");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"theme":"nc"})");
}

}  // namespace
}  // namespace tw::app
