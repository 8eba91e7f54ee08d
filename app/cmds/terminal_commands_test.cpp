// The launcher, outside-tool and lock-holder commands through the command entry, with a
// stand-in terminal emulator on PATH that records how it was started.
#include "app/cmds/terminal_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/cmds/main_table.h"
#include "app/entry/gated_entry.h"
#include "app/gate/gate.h"
#include "app/testing/entry_harness.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/items/items.h"
#include "core/terminals/launcher.h"
#include "platform/linux/stub_terminal.h"

namespace tw::app {
namespace {

using tw::testing::read_text;
using tw::testing::ScopedEnv;
using tw::testing::TempDir;
using tw::testing::write_text;

using testing::quoted;

std::string wait_for(const std::string& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return read_text(path);
}

class TerminalCommands : public ::testing::Test {
 protected:
  TerminalCommands() : entry_(command_table(Program::tarnwright), host_, {}) {
    std::filesystem::create_directory(dir_ / "bin");
    std::filesystem::create_directory(dir_ / "work dir");
    tw::testing::write_stub_terminal(dir_ / "bin", log_);
  }
  shell::WireResponse call(const std::string& command, const std::string& args) {
    return app::testing::call_entry(entry_, command, args);
  }

  app::testing::RecordingHost host_;
  GatedEntry entry_;
  TempDir dir_;
  std::string log_ = dir_ / "log";
  // The stand-in first; the system folders for the shells and sleep.
  std::string path_value_ = dir_ / "bin" + ":/usr/bin:/bin";
  ScopedEnv path_{"PATH", path_value_.c_str()};
  ScopedEnv shell_{"SHELL", "/bin/sh"};
};

TEST_F(TerminalCommands, TermListFindsAShellAndATerminal) {
  auto r = call("term_list", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto rows = json::parse(r.body);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0]["kind"], "cmd");
  EXPECT_EQ(rows[0]["available"], true);
  EXPECT_EQ(rows[0]["detail"], "x-terminal-emulator · /bin/sh");
  // What this machine has besides: bash is listed in /etc/shells here.
  for (const auto& row : rows) std::printf("  %s\n", row.dump().c_str());
}

TEST_F(TerminalCommands, TermOpenStartsTheTerminalInThePanelFolder) {
  const std::string folder = dir_ / "work dir";
  auto r = call("term_open",
                R"({"kind":"cmd","path":)" + quoted(folder) + R"(,"admin":false})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null");
  const auto log = wait_for(log_);
  EXPECT_EQ(log, "cwd=" + std::filesystem::canonical(folder).string() +
                     "\narg=-e\narg=/bin/sh\ncommand=\n");
}

TEST_F(TerminalCommands, TermOpenRefusals) {
  struct Case {
    std::string args;
    std::string text;
  };
  const std::string folder = dir_ / "work dir";
  const Case cases[] = {
      {R"({"kind":"CMD","path":)" + quoted(folder) + R"(,"admin":false})",
       std::string(terminals::kUnknownTerminalText) + "CMD"},
      {R"({"kind":"cmd","path":)" + quoted(dir_ / "missing") + R"(,"admin":false})",
       std::string(terminals::kFolderNotFoundText) + (dir_ / "missing")},
      // The panel gate refuses places inside archives and remote ones before the command runs.
      {R"({"kind":"cmd","path":)" + quoted(dir_ / "a.zip>/d") + R"(,"admin":false})",
       std::string(gate::kRefusedText)},
      {R"({"kind":"cmd","path":"sftp://u@h/x","admin":false})", std::string(gate::kRefusedText)},
      // No pkexec on this PATH: the start fails as a missing program does.
      {R"({"kind":"cmd","path":)" + quoted(folder) + R"(,"admin":true})",
       "No such file or directory (os error 2)"},
  };
  ScopedEnv no_pkexec("PATH", (dir_ / "bin").c_str());
  for (const auto& c : cases) {
    auto r = call("term_open", c.args);
    EXPECT_EQ(r.status, 400) << c.args;
    EXPECT_EQ(r.body, c.text) << c.args;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(TerminalCommands, OpenTerminalStartsTheEmulatorAlone) {
  auto r = call("open_terminal", R"({"path":)" + quoted(dir_ / "work dir") + "}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(wait_for(log_),
            "cwd=" + std::filesystem::canonical(dir_ / "work dir").string() + "\ncommand=\n");
}

TEST_F(TerminalCommands, LocalShellLaunchRefusals) {
  if (::geteuid() == 0) {
    // Elevated, the refusal comes before the folder is looked at.
    auto r = call("local_shell_launch", R"({"directory":"/nowhere","kind":"cmd"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, kElevatedLocalShellText);
  } else {
    auto r = call("local_shell_launch", R"({"directory":"/nowhere","kind":"cmd"})");
    EXPECT_EQ(r.body, kNoSuchFolderText);
  }
  auto r = call("local_shell_launch", R"({"directory":"/tmp","kind":"bash"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body,
            "invalid args `kind` for command `local_shell_launch`: unknown variant, expected one "
            "of `cmd`, `powershell`, `pwsh`");
  r = call("local_shell_launch", R"({"directory":"sftp://h/x","kind":"cmd"})");
  EXPECT_EQ(r.body, gate::kRefusedText);
}

TEST_F(TerminalCommands, SysOpenToolKnowsFourNamesExactly) {
  auto r = call("sys_open_tool", R"({"tool":"Recycle"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, kUnknownToolText);
  r = call("sys_open_tool", R"({"tool":"cleanmgr"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("(os error 2)"), std::string::npos) << r.body;
}

TEST_F(TerminalCommands, WhoLocksListsAChildHoldingAFile) {
  write_text(dir_ / "work dir/held", "x");
  tw::testing::Child child("/bin/sh",
                           {"-c", "exec 3<\"$0\"; exec sleep 30", dir_ / "work dir/held"},
                           tw::testing::environment_with({}));
  ASSERT_TRUE(child.started());
  json report;
  for (int i = 0; i < 300; ++i) {
    auto r = call("who_locks", R"({"paths":[)" + quoted(dir_ / "work dir") + "]}");
    ASSERT_EQ(r.status, 200) << r.body;
    report = json::parse(r.body);
    if (report["lockers"].size() == 1 && report["lockers"][0]["name"] == "sleep") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(report["lockers"].size(), 1u) << report.dump();
  EXPECT_EQ(report["lockers"][0]["pid"], child.pid());
  EXPECT_EQ(report["checked"], 1);

  auto r = call("who_locks", R"({"paths":[)" + quoted(dir_.path()) + R"(,"sftp://u@h/f"]})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, gate::kRefusedText);
}

TEST(ResolveEditor, TheSettingElseTheBuiltInEditor) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  std::filesystem::create_directory(d / "bin");
  write_text(d / "bin/myed", "#!/bin/sh\n");
  ::chmod((d / "bin/myed").c_str(), 0755);
  ScopedEnv path("PATH", (d / "bin").c_str());
  struct Case {
    std::string settings;  // empty: no file
    std::string program;   // empty: the built-in editor's outcome
    std::string error;
  };
  const std::string builtin_missing(kBuiltInEditorMissingText);
  const Case cases[] = {
      {R"({"editor":"myed"})", d / "bin/myed", ""},
      {"\xEF\xBB\xBF{\"editor\":\" \\\"" + (d / "bin/myed") + "\\\" \"}", d / "bin/myed", ""},
      {R"({"editor":"nosuch"})", "", std::string(kEditorMissingText) + "nosuch"},
      {R"({"editor":"bin/myed"})", "", std::string(kEditorMissingText) + "bin/myed"},
      {R"({"editor":"   "})", "", builtin_missing},
      {R"({"editor":5})", "", builtin_missing},
      {"not json", "", builtin_missing},
      {"", "", builtin_missing},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(d / "settings.json");
    if (!c.settings.empty()) write_text(d / "settings.json", c.settings);
    auto r = resolve_editor(d.path());
    if (!c.program.empty()) {
      ASSERT_TRUE(r) << c.settings << ": " << r.error().message;
      EXPECT_EQ(r->program, c.program);
      EXPECT_FALSE(r->builtin);
    } else if (r) {
      // The test binary has no twedit beside it unless the build put one there.
      EXPECT_TRUE(r->builtin) << c.settings;
      EXPECT_EQ(c.error, builtin_missing) << c.settings;
    } else {
      EXPECT_EQ(r.error().message, c.error) << c.settings;
    }
  }
}

}  // namespace
}  // namespace tw::app
