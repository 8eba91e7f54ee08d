// The command line's command through the command entry (window access, panel gate, dispatcher),
// starting a stand-in terminal emulator that runs the real shell in scratch folders.
#include "app/cmds/run_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/cmds/main_table.h"
#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/items/items.h"
#include "platform/linux/stub_terminal.h"

namespace tw::app {
namespace {

using tw::testing::read_text;
using tw::testing::ScopedEnv;
using tw::testing::TempDir;

using testing::quoted;

// The text of `path` once the started shell has written it (the command does not wait for it).
std::string wait_for_file(const std::string& path) {
  // Waits about 5 seconds at most (500 times 10 ms). The ".done" file is the signal because the
  // shell creates the output file before the command has filled it; each command must therefore
  // touch it last.
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path + ".done")) return read_text(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A text none of the commands writes, so a timeout shows up as a readable mismatch.
  return "<never written>";
}

class RunCommand : public ::testing::Test {
 protected:
  // Uses the program's whole command table, so the test also covers that run_command is listed in
  // it.
  RunCommand() : entry_(command_table(Program::tarnwright), host_, {}) {
    std::filesystem::create_directory(bin_.path() + "/bin");
    tw::testing::write_stub_terminal(bin_.path() + "/bin", bin_ / "log");
  }
  shell::WireResponse run(const std::string& path, const std::string& command) {
    return app::testing::call_entry(
        entry_, "run_command",
        R"({"path":)" + quoted(path) + R"(,"command":)" + quoted(command) + "}");
  }

  app::testing::RecordingHost host_;
  GatedEntry entry_;
  TempDir dir_;
  TempDir bin_;
  // Must stand after bin_ and before path_, which are initialized in that order. The stub's folder
  // comes first to win the search; the system folders stay for touch, ls and tr.
  std::string path_value_ = bin_ / "bin" + ":/usr/bin:/bin";
  ScopedEnv path_{"PATH", path_value_.c_str()};
  // Fixed so that the logged arguments and `$0` do not depend on the shell of whoever runs the
  // tests.
  ScopedEnv shell_{"SHELL", "/bin/sh"};
};

TEST_F(RunCommand, RunsTheTextWithTheShellInTheFolder) {
  ASSERT_TRUE(dir_.ok());
  auto r = run(dir_.path(), "pwd > out; touch out.done");
  EXPECT_EQ(r.status, 200) << r.body;
  // The answer says only that the terminal was started, so the output has to be waited for.
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(wait_for_file(dir_ / "out"), std::filesystem::canonical(dir_.path()).string() + "\n");
  // The terminal ran the user's shell with a fixed script; the command came in the environment.
  EXPECT_EQ(read_text(bin_ / "log"),
            "cwd=" + std::filesystem::canonical(dir_.path()).string() +
                "\narg=-e\narg=/bin/sh\narg=-c\narg=eval \"$TW_RUN_COMMAND\"; exec \"$SHELL\"\n"
                "command=pwd > out; touch out.done\n");
}

TEST_F(RunCommand, WithoutATerminalNothingRuns) {
  ASSERT_TRUE(dir_.ok());
  // Hides the stub for this test alone; the fixture's PATH returns at the end of the scope.
  // TERMINAL is cleared too, so the user's own setting cannot supply an emulator.
  ScopedEnv path("PATH", "/nonexistent");
  ScopedEnv terminal("TERMINAL", nullptr);
  auto r = run(dir_.path(), "touch ran");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "找不到終端機程式");
}

TEST_F(RunCommand, TextReachesTheShellUnchanged) {
  ASSERT_TRUE(dir_.ok());
  // Quotes, expansions and a line break are the shell's to read, exactly as typed; nothing on
  // the way adds or removes quoting.
  const std::string command =
      "printf '%s|' \"it's\" 'a b' \"$0\" > out\nprintf 'x' >> out; touch out.done";
  ASSERT_EQ(run(dir_.path(), command).status, 200);
  // printf repeats its format for each argument, giving `it's|a b|/bin/sh|`, and the second line
  // appends x. `$0` is the shell because no name follows the `-c` script.
  EXPECT_EQ(wait_for_file(dir_ / "out"), "it's|a b|/bin/sh|x");
}

TEST_F(RunCommand, ChildKeepsOnlyTheStandardDescriptors) {
  ASSERT_TRUE(dir_.ok());
  const int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(stray, 0);
  // The copy made by dup2 has no close-on-exec flag either, so it would reach the child unless it
  // is closed on the way. The number 200 is easy to find in the listing.
  ASSERT_EQ(::dup2(stray, 200), 200);
  auto r = run(dir_.path(), "ls /proc/$$/fd | tr '\\n' ' ' > out; touch out.done");
  ::close(200);
  ::close(stray);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto listed = wait_for_file(dir_ / "out");
  EXPECT_EQ(listed.find("200"), std::string::npos) << listed;
  // Shows that the listing really was made; an empty one would pass the check above.
  EXPECT_NE(listed.find("0 1 2"), std::string::npos) << listed;
}

TEST_F(RunCommand, RefusesWhatIsNotAnExistingLocalFolder) {
  ASSERT_TRUE(dir_.ok());
  struct Case {
    std::string path;
    std::string text;
  };
  // An empty text is found in any body, so for the last two paths only the status counts.
  const Case cases[] = {
      {dir_ / "missing", "(os error 2)"},
      {"relative/folder", ""},
      {"sftp://u@h/x", ""},
  };
  for (const auto& c : cases) {
    // Absolute paths, so a command run by mistake would leave its file here whatever folder it
    // started in.
    auto r = run(c.path, "touch " + (dir_ / "ran") + "; touch " + (dir_ / "ran.done"));
    EXPECT_EQ(r.status, 400) << c.path;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << c.path << ": " << r.body;
  }
  // Gives a wrongly started shell time to act before the file's absence is taken as proof.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ran"));
}

TEST_F(RunCommand, ArgumentsMustBeTexts) {
  auto r = app::testing::call_entry(entry_, "run_command", R"({"path": "/tmp", "command": 5})");
  EXPECT_EQ(r.status, 400);
  r = app::testing::call_entry(entry_, "run_command", R"({"path": "/tmp"})");
  EXPECT_EQ(r.status, 400);
}

// Only the leading slash is looked at: "bash" and the empty text fail that test, and null is
// caught before it.
TEST(CommandShell, TakesAnAbsoluteShellElseTheSystemShell) {
  EXPECT_EQ(command_shell("/bin/bash"), "/bin/bash");
  EXPECT_EQ(command_shell("bash"), "/bin/sh");
  EXPECT_EQ(command_shell(""), "/bin/sh");
  EXPECT_EQ(command_shell(nullptr), "/bin/sh");
}

}  // namespace
}  // namespace tw::app
