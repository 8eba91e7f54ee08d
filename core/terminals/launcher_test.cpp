// The launcher's rows and argument vectors over fixed lookups, so every kind and failure shows
// without the programs being installed.
#include "core/terminals/launcher.h"

#include <gtest/gtest.h>

namespace tw::terminals {
namespace {

using Argv = std::vector<std::string>;

// Tests take a copy and reset the members they want absent, so the failure they then see comes
// from that missing program.
Programs all_found() {
  Programs p;
  // The path begins the argument vectors, the name shows in the row details, and the list holds
  // what goes between the emulator and the program it runs.
  p.emulator =
      platform::TerminalEmulator{"/usr/bin/x-terminal-emulator", "x-terminal-emulator", {"-e"}};
  p.shell = "/bin/zsh";
  p.pwsh = "/opt/pwsh/pwsh";
  p.claude = "/home/u/.local/bin/claude";
  p.codex = "/usr/bin/codex";
  p.bash = "/bin/bash";
  return p;
}

bool everything_protected(std::string_view) { return true; }
// Of the paths in all_found() only claude's starts with /home/, so this refuses claude and accepts
// codex and the shells.
bool nothing_under_home(std::string_view p) { return !p.starts_with("/home/"); }

TEST(Kinds, ExactlyTheSixNamesCaseSensitively) {
  for (auto name : {"cmd", "powershell", "pwsh", "claude", "codex", "gitbash"}) {
    auto kind = parse_kind(name);
    ASSERT_TRUE(kind) << name;
    EXPECT_EQ(kind_name(*kind), name);
  }
  // Near misses: case is not folded, blanks are not trimmed, and bash is no substitute for
  // gitbash.
  for (auto name : {"CMD", "bash", "", " cmd"}) EXPECT_FALSE(parse_kind(name)) << name;
}

TEST(TermList, SixRowsInOrderWithAvailabilityAndDetail) {
  Programs p = all_found();
  p.pwsh.reset();
  p.codex.reset();
  const auto rows = term_list(p);
  ASSERT_EQ(rows.size(), 6u);
  // Compared as dumped text, so the order of the JSON fields is pinned along with their values.
  EXPECT_EQ(record_json(rows[0]).dump(), R"({"kind":"cmd","label":"登入 shell","available":true,)"
                                         R"("detail":"x-terminal-emulator · /bin/zsh"})");
  EXPECT_EQ(record_json(rows[2]).dump(),
            R"({"kind":"pwsh","label":"PowerShell 7","available":false,"detail":"未安裝"})");
  EXPECT_EQ(rows[3].detail, "在此資料夾啟動 claude");
  EXPECT_EQ(rows[4].detail, "未安裝(找不到 Codex)");
  EXPECT_EQ(rows[5].detail, "x-terminal-emulator · /bin/bash");

  // Without an emulator nothing can be opened, and the rows say why.
  p.emulator.reset();
  // pwsh is still missing too, and its row keeps its own text: a missing program is reported ahead
  // of a missing emulator. The cmd row, whose shell is present, names the emulator.
  const auto none = term_list(p);
  for (const auto& row : none) EXPECT_FALSE(row.available) << row.kind;
  EXPECT_EQ(none[0].detail, kNoEmulatorText);
  EXPECT_EQ(none[2].detail, "未安裝");
}

TEST(PlanLaunch, EachKindInTheEmulator) {
  const auto p = all_found();
  const std::string term = "/usr/bin/x-terminal-emulator";
  struct Case {
    Kind kind;
    Argv argv;
  };
  // For the agents, sh -c takes the argument after the script as $0 and the rest as "$@". So
  // claude runs first, and exec "$0" then turns the same window into /bin/zsh once it ends. The
  // folder holds a semicolon, a blank and a dollar sign to show that it reaches codex as one
  // argument after -C, never as script text.
  const Case cases[] = {
      {Kind::cmd, {term, "-e", "/bin/zsh"}},
      {Kind::powershell, {term, "-e", "/bin/zsh"}},
      {Kind::pwsh, {term, "-e", "/opt/pwsh/pwsh", "-NoLogo"}},
      {Kind::gitbash, {term, "-e", "/bin/bash"}},
      {Kind::claude,
       {term, "-e", "/bin/sh", "-c", R"("$@"; exec "$0")", "/bin/zsh",
        "/home/u/.local/bin/claude"}},
      {Kind::codex,
       {term, "-e", "/bin/sh", "-c", R"("$@"; exec "$0")", "/bin/zsh", "/usr/bin/codex", "-C",
        "/w/a;b $c"}},
  };
  for (const auto& c : cases) {
    auto plan = plan_launch(c.kind, p, "/w/a;b $c", false, std::nullopt, everything_protected);
    ASSERT_TRUE(plan) << kind_name(c.kind) << ": " << plan.error().message;
    EXPECT_EQ(plan->argv, c.argv) << kind_name(c.kind);
  }
}

TEST(PlanLaunch, MissingProgramsGiveTheirTexts) {
  Programs p = all_found();
  p.pwsh.reset();
  p.claude.reset();
  p.codex.reset();
  p.bash.reset();
  const std::pair<Kind, std::string_view> cases[] = {
      {Kind::pwsh, kPwshMissingText},
      {Kind::claude, kClaudeMissingText},
      {Kind::codex, kCodexMissingText},
      {Kind::gitbash, kBashMissingText},
  };
  for (const auto& [kind, text] : cases) {
    auto plan = plan_launch(kind, p, "/w", false, std::nullopt, everything_protected);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, text);
  }
  p.emulator.reset();
  // The shell is still set, so only the emulator can make this fail.
  auto plan = plan_launch(Kind::cmd, p, "/w", false, std::nullopt, everything_protected);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message, kNoEmulatorText);
}

TEST(PlanLaunch, AdministratorRunsTheProgramThroughPkexecInTheFolder) {
  const auto p = all_found();
  // The inner sh gets "sh" as $0 and /w/x as $1; after the shift, "$@" is just /bin/zsh. The
  // folder is entered inside the raised shell because pkexec does not keep the caller's working
  // directory by default. A failed cd exits before the program could start elsewhere, and the --
  // keeps a folder name with a leading dash from being read as an option.
  auto plan = plan_launch(Kind::cmd, p, "/w/x", true, "/usr/bin/pkexec", everything_protected);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->argv,
            (Argv{"/usr/bin/x-terminal-emulator", "-e", "/usr/bin/pkexec", "/bin/sh", "-c",
                  R"(cd -- "$1" || exit; shift; exec "$@")", "sh", "/w/x", "/bin/zsh"}));

  // pkexec missing: the start fails as a missing program does.
  plan = plan_launch(Kind::cmd, p, "/w/x", true, std::nullopt, everything_protected);
  ASSERT_FALSE(plan);
  EXPECT_NE(plan.error().message.find("(os error 2)"), std::string::npos) << plan.error().message;

  // A program users can replace is never raised.
  plan = plan_launch(Kind::claude, p, "/w/x", true, "/usr/bin/pkexec", nothing_under_home);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message, std::string(kNotProtectedText) + "/home/u/.local/bin/claude");
  // Same predicate, but codex lies in /usr/bin: the refusal depends on the program's path, not on
  // its being an agent.
  EXPECT_TRUE(plan_launch(Kind::codex, p, "/w", true, "/usr/bin/pkexec", nothing_under_home));
}

TEST(FindAgent, ByNameOrItsText) {
  Programs p = all_found();
  EXPECT_EQ(*find_agent(p, "codex"), "/usr/bin/codex");
  EXPECT_EQ(find_agent(p, "gemini").error().message, kUnknownAgentText);
  p.claude.reset();
  // A known name whose program is absent gets that program's text, not the one for unknown names.
  EXPECT_EQ(find_agent(p, "claude").error().message, kClaudeMissingText);
}

TEST(RunCommandArgv, TheShellReadsTheCommandFromTheVariable) {
  platform::TerminalEmulator gnome{"/usr/bin/gnome-terminal", "gnome-terminal", {"--"}};
  // Only the variable's name enters the script, so the command needs no quoting here. The closing
  // exec uses $SHELL from the environment, not the /bin/bash passed in.
  EXPECT_EQ(run_command_argv(gnome, "/bin/bash", "TW_RUN_COMMAND"),
            (Argv{"/usr/bin/gnome-terminal", "--", "/bin/bash", "-c",
                  R"(eval "$TW_RUN_COMMAND"; exec "$SHELL")"}));
}

}  // namespace
}  // namespace tw::terminals
