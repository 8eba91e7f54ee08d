/*
 * Sends commands by name with JSON text through a GatedEntry and compares the replies as text, so
 * argument parsing, the gate and the handlers are tested together. The tests prepare state through
 * handles taken from the entry's own states, which is why a command sees what a test has just set.
 * Effects that a reply doesn't show are read back from cancel sources, flags, recorded host events
 * or a list of exit codes.
 */
#include "app/cmds/shell/shell_commands.h"

#include <gtest/gtest.h>

#include "app/cmds/main_table.h"
#include "app/entry/gated_entry.h"
#include "app/gate/gate.h"
#include "app/state/app_state.h"
#include "app/testing/entry_harness.h"

namespace tw::app {
namespace {

using testing::call_entry;

class ShellCommandsTest : public ::testing::Test {
 protected:
  explicit ShellCommandsTest(EntryOptions options = {})
      : entry_(command_table(Program::tarnwright), host_, std::move(options)) {}

  std::shared_ptr<ShellFlags> flags() { return *entry_.states().get<ShellFlags>(); }
  std::shared_ptr<AppState> app_state() { return *entry_.states().get<AppState>(); }

  // Must stay above `entry_`: members are built in declaration order, and the entry's constructor
  // is given this host.
  testing::RecordingHost host_;
  GatedEntry entry_;
};

TEST_F(ShellCommandsTest, ConstantAnswers) {
  EXPECT_EQ(call_entry(entry_, "is_debug_build").body, "false");
  EXPECT_EQ(call_entry(entry_, "screen_recording_status").body, "null");
  // The default options carry no arguments, so the search, which starts at index 1, finds nothing
  // and answers null.
  EXPECT_EQ(call_entry(entry_, "ed_args").body, "null");
  // Nothing written or read yet: the program's own clipboard counter has not moved.
  EXPECT_EQ(call_entry(entry_, "clip_seq").body, "0");
  // A clipboard without files: the list is null, not left out; the first read counts as a change.
  EXPECT_EQ(call_entry(entry_, "clip_get_files").body, R"({"seq":1,"paths":null,"moves":false})");
  for (const char* name : {"virustotal_quotas"}) {
    auto r = call_entry(entry_, name, R"({"errors": [], "sources": ["/a"], "destZip": "/b.zip"})");
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.body, command_not_built_text(name));
  }
}

TEST_F(ShellCommandsTest, CancelCommandsRaiseTheirTokens) {
  CancelSource load;
  // The load is registered under request 7, so a cancel for 8 must leave it running. Both answer
  // null: only the source shows whether the cancel matched.
  flags()->set_subtitle_load(7, load);
  EXPECT_EQ(call_entry(entry_, "video_subtitle_cancel", R"({"request": 8})").body, "null");
  EXPECT_FALSE(load.cancelled());
  EXPECT_EQ(call_entry(entry_, "video_subtitle_cancel", R"({"request": 7})").body, "null");
  EXPECT_TRUE(load.cancelled());
  // A negative number doesn't fit u32, so the call is refused by argument parsing.
  EXPECT_EQ(call_entry(entry_, "video_subtitle_cancel", R"({"request": -7})").body,
            "invalid args `request` for command `video_subtitle_cancel`: invalid value: integer "
            "`-7`, expected u32");

  CancelSource prep;
  ASSERT_TRUE(flags()->add_subtitle_preparation("job-1", prep));
  // Job ids are matched with their case: "Job-1" doesn't stop "job-1", and the reply is null all
  // the same.
  EXPECT_EQ(call_entry(entry_, "video_subtitle_prepare_cancel", R"({"jobId": "Job-1"})").body,
            "null");
  EXPECT_FALSE(prep.cancelled());
  EXPECT_EQ(call_entry(entry_, "video_subtitle_prepare_cancel", R"({"jobId": "job-1"})").body,
            "null");
  EXPECT_TRUE(prep.cancelled());
  EXPECT_EQ(call_entry(entry_, "video_subtitle_prepare_cancel", "{}").body,
            "invalid args `jobId` for command `video_subtitle_prepare_cancel`: command "
            "video_subtitle_prepare_cancel missing required key jobId");
  EXPECT_TRUE(call_entry(entry_, "video_subtitle_prepare_cancel", R"({"jobId": 5})")
                  .body.starts_with("invalid args `jobId` for command "
                                    "`video_subtitle_prepare_cancel`: "));

  CancelToken diff = flags()->start_binary_diff();
  EXPECT_EQ(call_entry(entry_, "ed_diff_cancel").body, "null");
  EXPECT_TRUE(flags()->binary_diff_cancelled());
  EXPECT_TRUE(diff.cancelled());
  // A comparison that starts afterwards is not stopped by the earlier cancel.
  EXPECT_FALSE(flags()->start_binary_diff().cancelled());
  // Holds only because the line above started a new comparison, which lowered the flag again.
  EXPECT_FALSE(flags()->binary_diff_cancelled());
}

TEST_F(ShellCommandsTest, RecordingStatusKeepsItsKeyOrder) {
  ojson status;
  status["id"] = 3;
  status["revision"] = 1;
  status["phase"] = "recording";
  flags()->set_recording_status(status);
  // The text comparison pins the order of the keys as well as their values.
  EXPECT_EQ(call_entry(entry_, "screen_recording_status").body,
            R"({"id":3,"revision":1,"phase":"recording"})");
}

TEST_F(ShellCommandsTest, CancelList) {
  auto token = listing_begin(app_state()->listings, "0:0", 5);
  EXPECT_EQ(call_entry(entry_, "cancel_list", R"({"panel": "0:0"})").body, "true");
  EXPECT_TRUE(token.cancelled());
  // The first cancel used up the panel's listing, so a repeat answers false, just as a panel that
  // never had one does.
  EXPECT_EQ(call_entry(entry_, "cancel_list", R"({"panel": "0:0"})").body, "false");
  EXPECT_EQ(call_entry(entry_, "cancel_list", R"({"panel": "never"})").body, "false");
  EXPECT_EQ(call_entry(entry_, "cancel_list", R"({"panel": 0})").body,
            "invalid args `panel` for command `cancel_list`: invalid type: integer `0`, expected "
            "a string");
  EXPECT_EQ(call_entry(entry_, "cancel_list", "{}").body,
            "invalid args `panel` for command `cancel_list`: command cancel_list missing required "
            "key panel");
}

TEST_F(ShellCommandsTest, StatPathIsGatedFirst) {
  // The empty object has no `path`, yet the reply is the gate's refusal and not a missing-key
  // error: the gate answers before the arguments are checked.
  EXPECT_EQ(call_entry(entry_, "stat_path", "{}").body, std::string(gate::kRefusedText));
  EXPECT_EQ(call_entry(entry_, "stat_path", R"({"path": "sftp://h/x"})").body,
            std::string(gate::kRefusedText));
}

struct ProgramRun {
  std::vector<int> exits;
};

class ShellCommandsWithProgram : public ShellCommandsTest {
 protected:
  // Static because it runs while the base class is being constructed, before this class's own part
  // exists.
  static EntryOptions options(std::vector<std::string> args, std::shared_ptr<ProgramRun> run) {
    EntryOptions o;
    o.args = std::move(args);
    o.request_exit = [run](int code) { run->exits.push_back(code); };
    o.clipboard_sequence = [] { return std::uint32_t(41); };
    return o;
  }
  ShellCommandsWithProgram()
      : ShellCommandsTest(options({"twedit", "--theme=dark", "/home/a/notes.txt", "x"}, run_)) {}

  // Static for the same reason: the constructor passes it to the base. It is shared by all tests
  // of this fixture, so a test has to clear `exits` first.
  static inline std::shared_ptr<ProgramRun> run_ = std::make_shared<ProgramRun>();
};

TEST_F(ShellCommandsWithProgram, EdArgsClipSeqAndExit) {
  run_->exits.clear();
  // Index 0 is the program and index 1 a switch, so index 2 is returned and "x" is never reached.
  EXPECT_EQ(call_entry(entry_, "ed_args").body, "\"/home/a/notes.txt\"");
  EXPECT_EQ(call_entry(entry_, "clip_seq").body, "41");

  // A running recording holds the exit back (the file would be lost) and tells the page why.
  ojson recording;
  recording["phase"] = "recording";
  flags()->set_recording_status(recording);
  EXPECT_EQ(call_entry(entry_, "app_exit_confirmed").body, "null");
  // The flag is stored before the recording is looked at, so it is set even though the exit was
  // held back.
  EXPECT_TRUE(flags()->exit_confirmed.load());
  EXPECT_TRUE(run_->exits.empty());
  ASSERT_EQ(host_.events.size(), 1u);
  EXPECT_EQ(host_.events[0].name, "screen-recording-close-blocked");

  // A recording in phase "done" is no longer active, so the same command now asks for exit with
  // code 0.
  recording["phase"] = "done";
  flags()->set_recording_status(recording);
  EXPECT_EQ(call_entry(entry_, "app_exit_confirmed").body, "null");
  EXPECT_EQ(run_->exits, std::vector<int>{0});
}

TEST(EdArgs, FirstArgumentThatIsNoSwitch) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // A lone "-" is shorter than two characters and counts as a file, while "--" is a switch. With
  // an empty list the loop from index 1 never runs.
  const Case cases[] = {
      {{"twedit", "--theme=dark", "D:\\notes.txt"}, "\"D:\\\\notes.txt\""},
      {{"twedit", "--theme=dark"}, "null"},
      {{"twedit", "-"}, "\"-\""},
      {{"twedit", "--"}, "null"},
      {{"twedit"}, "null"},
      {{}, "null"},
  };
  testing::RecordingHost host;
  for (const auto& c : cases) {
    EntryOptions o;
    o.args = c.args;
    // The arguments are fixed when an entry is built, so each case needs its own.
    GatedEntry entry(command_table(Program::tarnwright), host, o);
    EXPECT_EQ(call_entry(entry, "ed_args").body, c.want);
  }
}

}  // namespace
}  // namespace tw::app
