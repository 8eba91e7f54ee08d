#pragma once
// The terminal launcher: which shells and coding tools can be opened in a folder, and the
// argument vector that opens each in the desktop's terminal emulator. The six kinds keep their
// names; on Linux the Windows shells ("cmd", "powershell") are the user's own shell, "pwsh" is
// PowerShell when installed, "gitbash" is bash, and the two coding tools are found on PATH.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "platform/terminals.h"

namespace tw::terminals {

enum class Kind { cmd, powershell, pwsh, claude, codex, gitbash };

// Exactly the six names, case-sensitively.
std::optional<Kind> parse_kind(std::string_view text);
std::string_view kind_name(Kind kind);

// What the lookups found, read again for each request.
struct Programs {
  std::optional<platform::TerminalEmulator> emulator;
  std::string shell;  // the user's shell
  std::optional<std::string> pwsh;
  std::optional<std::string> claude;
  std::optional<std::string> codex;
  std::optional<std::string> bash;
};
Programs look_up_programs();

inline constexpr std::string_view kUnknownTerminalText = "未知的終端機:";
inline constexpr std::string_view kFolderNotFoundText = "找不到資料夾:";
inline constexpr std::string_view kNoEmulatorText = "找不到終端機程式";
inline constexpr std::string_view kPwshMissingText = "找不到 PowerShell 7(pwsh)";
inline constexpr std::string_view kBashMissingText = "找不到 bash";
inline constexpr std::string_view kCodexMissingText =
    "找不到 Codex。請先安裝 Codex CLI";
inline constexpr std::string_view kClaudeMissingText =
    "找不到 Claude Code(claude)。請先安裝:https://docs.claude.com/en/docs/claude-code/setup";
inline constexpr std::string_view kUnknownAgentText = "未知的 AI 代理";
inline constexpr std::string_view kNotProtectedText =
    "這個程式可被一般使用者替換,不能以系統管理員身分執行:";

// One row of `term_list`: a kind, its label, whether it can be opened, and a note (the program
// it starts, or why it cannot).
struct TermRow {
  std::string kind;
  std::string label;
  bool available = false;
  std::string detail;
};

inline auto record_fields(const TermRow*) {
  return record<TermRow>("TermRow", field("kind", &TermRow::kind), field("label", &TermRow::label),
                         field("available", &TermRow::available),
                         field("detail", &TermRow::detail));
}

// The six rows of `term_list`, in the launcher's order.
std::vector<TermRow> term_list(const Programs& programs);

// A coding tool by its name ("claude", "codex"), or the text that says it is missing or unknown.
Result<std::string> find_agent(const Programs& programs, std::string_view name);

// What opening a kind starts: the argument vector (the emulator and its arguments first) and
// the programs in it that run with the requested rights.
struct LaunchPlan {
  std::vector<std::string> argv;
  std::vector<std::string> programs;
};

// The vector that opens `kind` in `folder` (an existing absolute folder, the working folder of
// the start). With `admin` the program runs through pkexec (whose path is `pkexec`, none when
// it is missing) after entering the folder; every program run that way must be one users
// cannot replace (checked by `protected_program`).
Result<LaunchPlan> plan_launch(Kind kind, const Programs& programs, const std::string& folder,
                               bool admin, const std::optional<std::string>& pkexec,
                               bool (*protected_program)(std::string_view));

// The vector that opens the user's shell in the emulator, the shell running `script_var`'s
// command first: `shell -c 'eval "$VAR"; exec "$SHELL"'`. The command itself travels in the
// environment variable, never inside an argument.
std::vector<std::string> run_command_argv(const platform::TerminalEmulator& emulator,
                                          const std::string& shell, std::string_view script_var);

}  // namespace tw::terminals
