/*
 * Builds the argument vectors that open a shell or coding tool in the desktop's terminal emulator;
 * it starts no process itself. look_up_programs fills a Programs value, from which term_list tells
 * what can be opened and plan_launch builds the vector. That vector runs from the outside in: the
 * emulator and its arguments, then for an administrator pkexec and a small script, then the
 * program from kind_program. The folder and program paths stay separate arguments and are not
 * pasted into script text.
 */
#include "core/terminals/launcher.h"

#include <cerrno>

#include "base/path_names.h"
#include "platform/fs.h"

namespace tw::terminals {

namespace {

// One table serves parse_kind and kind_name, so the two directions cannot disagree. kind_program
// passes these names on to find_agent, which has to know the ones for claude and codex.
constexpr std::pair<std::string_view, Kind> kKinds[] = {
    {"cmd", Kind::cmd},       {"powershell", Kind::powershell}, {"pwsh", Kind::pwsh},
    {"claude", Kind::claude}, {"codex", Kind::codex},           {"gitbash", Kind::gitbash},
};

// Runs the program given as the following arguments, then stays open in the user's shell (named
// by $0), as a console that outlives the tool does.
constexpr std::string_view kThenShellScript = "\"$@\"; exec \"$0\"";
// Enters the folder given as $1, then runs the rest: the working folder pkexec does not keep.
constexpr std::string_view kEnterFolderScript = "cd -- \"$1\" || exit; shift; exec \"$@\"";

// The program vector of a kind, without the emulator.
Result<LaunchPlan> kind_program(Kind kind, const Programs& p, const std::string& folder) {
  // Each plan carries two lists: the full arguments, and the bare program paths that plan_launch
  // checks before raising rights. A program added to the first belongs in the second too, while
  // options such as "-NoLogo" do not.
  switch (kind) {
    case Kind::cmd:
    case Kind::powershell:
      return LaunchPlan{{p.shell}, {p.shell}};
    case Kind::pwsh:
      if (!p.pwsh) return fail(std::string(kPwshMissingText));
      return LaunchPlan{{*p.pwsh, "-NoLogo"}, {*p.pwsh}};
    case Kind::gitbash:
      if (!p.bash) return fail(std::string(kBashMissingText));
      return LaunchPlan{{*p.bash}, {*p.bash}};
    case Kind::claude:
    case Kind::codex: {
      const auto agent = TW_TRY(find_agent(p, kind_name(kind)));
      // After `sh -c script` the next argument becomes $0 and the rest "$@". With /bin/bash and
      // /usr/bin/codex, the script runs codex with its options and, once it ends, replaces itself
      // with bash.
      LaunchPlan plan{{"/bin/sh", "-c", std::string(kThenShellScript), p.shell, agent},
                      {"/bin/sh", p.shell, agent}};
      // These land behind the agent's path and so inside "$@", which makes them options of codex
      // and not of the shell.
      if (kind == Kind::codex) {
        plan.argv.push_back("-C");
        plan.argv.push_back(folder);
      }
      return plan;
    }
  }
  // Reached only when `kind` holds a value outside the enumerators.
  return fail(std::string(kUnknownTerminalText));
}

}  // namespace

std::optional<Kind> parse_kind(std::string_view text) {
  for (const auto& [name, kind] : kKinds)
    if (name == text) return kind;
  return std::nullopt;
}

std::string_view kind_name(Kind kind) {
  for (const auto& [name, k] : kKinds)
    if (k == kind) return name;
  return {};
}

Programs look_up_programs() {
  Programs p;
  p.emulator = platform::find_terminal_emulator();
  p.shell = platform::login_shell();
  p.pwsh = platform::find_on_path("pwsh");
  p.claude = platform::find_on_path("claude");
  p.codex = platform::find_on_path("codex");
  // The first listed shell whose last path component is "bash" wins; PATH is searched only when
  // the list has none.
  for (const auto& shell : platform::listed_shells())
    if (last_name(shell) == "bash") {
      p.bash = shell;
      break;
    }
  if (!p.bash) p.bash = platform::find_on_path("bash");
  return p;
}

std::vector<TermRow> term_list(const Programs& p) {
  // What every row needs first: a terminal emulator to show it in.
  const std::string note = p.emulator ? p.emulator->name : std::string(kNoEmulatorText);
  // A missing program is reported before a missing emulator, so with both absent the row names the
  // program.
  auto row = [&](std::string_view kind, std::string_view label, bool found,
                 const std::string& found_detail, std::string_view missing_detail) {
    const bool available = found && p.emulator.has_value();
    std::string detail = !found        ? std::string(missing_detail)
                         : !p.emulator ? std::string(kNoEmulatorText)
                                       : found_detail;
    return TermRow{std::string(kind), std::string(label), available, std::move(detail)};
  };
  auto shell_detail = [&](const std::string& program) { return note + " · " + program; };
  std::vector<TermRow> out;
  // "cmd" and "powershell" both name the login shell here; the labels say what opens.
  out.push_back(row("cmd", "登入 shell", true, shell_detail(p.shell), ""));
  out.push_back(row("powershell", "登入 shell", true, shell_detail(p.shell), ""));
  // The arguments are evaluated before `row` looks at `found`, so the path may be dereferenced
  // only when it is present.
  out.push_back(row("pwsh", "PowerShell 7", p.pwsh.has_value(),
                    p.pwsh ? shell_detail(*p.pwsh) : std::string(), "未安裝"));
  out.push_back(row("claude", "Claude Code", p.claude.has_value(), "在此資料夾啟動 claude",
                    "未安裝(找不到 claude)"));
  out.push_back(row("codex", "Codex CLI", p.codex.has_value(), "在此資料夾啟動 codex",
                    "未安裝(找不到 Codex)"));
  out.push_back(row("gitbash", "bash", p.bash.has_value(),
                    p.bash ? shell_detail(*p.bash) : std::string(), "未安裝 bash"));
  return out;
}

Result<std::string> find_agent(const Programs& p, std::string_view name) {
  if (name == "codex") {
    if (!p.codex) return fail(std::string(kCodexMissingText));
    return *p.codex;
  }
  if (name == "claude") {
    if (!p.claude) return fail(std::string(kClaudeMissingText));
    return *p.claude;
  }
  return fail(std::string(kUnknownAgentText));
}

Result<LaunchPlan> plan_launch(Kind kind, const Programs& p, const std::string& folder, bool admin,
                               const std::optional<std::string>& pkexec,
                               bool (*protected_program)(std::string_view)) {
  // The program is resolved before the emulator is checked, so its error comes first, in the same
  // order as the rows of term_list.
  auto program = TW_TRY(kind_program(kind, p, folder));
  if (!p.emulator) return fail(std::string(kNoEmulatorText));
  LaunchPlan plan;
  plan.argv.push_back(p.emulator->path);
  for (const auto& a : p.emulator->run_args) plan.argv.push_back(a);
  if (admin) {
    // The emulator runs as the user (a window under pkexec could not reach the session's
    // display); only the program inside it is raised.
    if (!pkexec) return fail(platform::os_error(ENOENT));
    // `protected_program` is called without a null check, so an admin launch must supply it. One
    // refused path ends the whole plan, and the error names that path.
    for (const auto& path : program.programs)
      if (!protected_program(path)) return fail(std::string(kNotProtectedText) + path);
    // "sh" fills $0 and the folder $1. The script enters the folder, shifts it away and executes
    // what is left, which is the program appended below; if the folder cannot be entered, nothing
    // is run.
    for (const auto& a : {*pkexec, std::string("/bin/sh"), std::string("-c"),
                          std::string(kEnterFolderScript), std::string("sh"), folder})
      plan.argv.push_back(a);
  }
  for (auto& a : program.argv) plan.argv.push_back(std::move(a));
  plan.programs = std::move(program.programs);
  return plan;
}

std::vector<std::string> run_command_argv(const platform::TerminalEmulator& emulator,
                                          const std::string& shell, std::string_view script_var) {
  std::vector<std::string> argv{emulator.path};
  for (const auto& a : emulator.run_args) argv.push_back(a);
  argv.push_back(shell);
  argv.push_back("-c");
  // `script_var` is the variable's name, not the command: "CMD" gives `eval "$CMD"; exec
  // "$SHELL"`. It is pasted in as it is, so it must be a plain variable name, and the caller has
  // to set that variable in the environment.
  argv.push_back("eval \"$" + std::string(script_var) + "\"; exec \"$SHELL\"");
  return argv;
}

}  // namespace tw::terminals
