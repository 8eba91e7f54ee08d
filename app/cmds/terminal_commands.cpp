/*
 * Answers the page's commands that list terminals, start a terminal, shell or system tool, or
 * report locks, and picks the editor program for other callers. The handlers that take a location
 * refuse server paths first. Those that start a program then check the folder and the programs
 * they need, and start it as the last step, so a refusal leaves nothing running. Failures go back
 * as texts in the `Result`. No state is kept here between calls.
 */
#include "app/cmds/terminal_commands.h"

#include <cstdlib>

#include "app/cmds/locations.h"
#include "contract/terminal_commands.h"
#include "core/settings/data_dir.h"
#include "core/settings/settings.h"
#include "core/items/items.h"
#include "core/locks/locks.h"
#include "core/terminals/launcher.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/terminals.h"

namespace tw::app {

namespace {

// A stat that fails counts as no folder, so a missing folder and one that cannot be examined get
// the same refusal.
bool is_folder(const std::string& path) {
  auto st = platform::stat_path(path, true);
  return st && st->is_dir();
}

Result<std::vector<terminals::TermRow>> term_list(Call&, const cmd::TermList::Args&) {
  return terminals::term_list(terminals::look_up_programs());
}

// The order of the checks decides which text the caller sees: with both a bad folder and an
// unknown kind, the folder is reported.
Result<std::nullptr_t> term_open(Call&, const cmd::TermOpen::Args& args) {
  const std::string& kind_text = args.kind;
  const fs::Place& path = args.path;
  const bool admin = args.admin;
  if (path.on_server()) return fail(std::string(items::kRemoteUnsupportedText));
  const std::string& folder = path.normal;
  // The form is tested before the disk is asked, so a relative text is never looked up against
  // this program's working folder.
  if (!vpath::is_posix_form(folder) || !is_folder(folder))
    return fail(std::string(terminals::kFolderNotFoundText) + folder);
  const auto kind = terminals::parse_kind(kind_text);
  if (!kind) return fail(std::string(terminals::kUnknownTerminalText) + kind_text);
  // `pkexec` is looked up even when `admin` is false; the planner gets both and decides. If it
  // refuses, `TW_TRY` returns its failure before anything is started.
  const auto plan =
      TW_TRY(terminals::plan_launch(*kind, terminals::look_up_programs(), folder, admin,
                                    platform::find_on_path("pkexec"), platform::root_protected));
  TW_TRY(platform::start_program(plan.argv, platform::detached_options(folder)));
  return nullptr;
}

// Unlike `term_open`, this does not ask whether the folder exists; a missing one is left to
// `start_program`.
Result<std::nullptr_t> open_terminal(Call&, const cmd::OpenTerminal::Args& args) {
  const fs::Place& path = args.path;
  if (path.on_server()) return fail(std::string(items::kRemoteUnsupportedText));
  const std::string& folder = path.normal;
  // Only absolute local folders: a relative one would name this program's own working folder.
  if (!vpath::is_posix_form(folder)) return fail(platform::os_error(ENOENT));
  const auto emulator = platform::find_terminal_emulator();
  if (!emulator) return fail(std::string(terminals::kNoEmulatorText));
  // No program named: the emulator opens the user's shell.
  TW_TRY(platform::start_program({emulator->path}, platform::detached_options(folder)));
  return nullptr;
}

// The order is part of the code: `local_shell_launch` uses the value as an index into
// `kShellNames`, so `pwsh` (2) must stay the third name there. Change both together.
enum class LocalShellKind { cmd, powershell, pwsh };

}  // namespace

// A specialisation has to stand in a namespace that encloses its template, so the unnamed
// namespace is closed around it. It must also come before the first `get<LocalShellKind>`.
template <>
struct ArgValue<LocalShellKind> {
  static Result<LocalShellKind> read(const json& v) {
    // The type is tested first because `get_ref` throws on a value that is not a string. The names
    // after it match exactly; "PWSH" is refused.
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    const auto& s = v.get_ref<const std::string&>();
    if (s == "cmd") return LocalShellKind::cmd;
    if (s == "powershell") return LocalShellKind::powershell;
    if (s == "pwsh") return LocalShellKind::pwsh;
    return fail("unknown variant, expected one of `cmd`, `powershell`, `pwsh`");
  }
};

namespace {

Result<std::nullptr_t> local_shell_launch(Call& call, const cmd::LocalShellLaunch::Args& args) {
  const fs::Place& directory = args.directory;
  // The kind is one of three texts: read again as such, with the argument reader's texts.
  const auto kind = TW_TRY(call.args().get<LocalShellKind>("kind"));
  const auto& theme = args.theme;
  const auto& agent = args.agent;
  if (directory.on_server()) return fail(std::string(items::kRemoteUnsupportedText));
  // Tested before the folder and the programs, so an elevated program gives this refusal whatever
  // else is wrong.
  if (platform::running_elevated()) return fail(std::string(kElevatedLocalShellText));
  const std::string& folder = directory.normal;
  if (!vpath::is_posix_form(folder) || !is_folder(folder))
    return fail(std::string(kNoSuchFolderText));
  const auto programs = terminals::look_up_programs();
  // Only the failure matters here; the agent's name itself goes to `twssh` further down.
  if (agent) TW_TRY(terminals::find_agent(programs, *agent));
  // Of the three shells only `pwsh` is checked here; the other two are passed on without a
  // look-up.
  if (kind == LocalShellKind::pwsh && !programs.pwsh)
    return fail(std::string(terminals::kPwshMissingText));
  const auto own = platform::own_program_folder();
  const auto twssh = own ? *own + "/twssh" : std::string();
  // With no program folder known, a made-up failure stands in for the stat, so one test covers
  // both cases. Its text "none" never reaches the caller.
  auto st = own ? platform::stat_path(twssh, true) : Result<platform::FileStat>(fail("none"));
  if (!st || !st->is_regular()) return fail(std::string(kTerminalProgramMissingText));
  // For `pwsh`, theme "dark" and folder /srv/a the arguments become --theme=dark,
  // --local-shell=pwsh, --local-directory, /srv/a.
  std::vector<std::string> argv{twssh};
  static constexpr std::string_view kThemes[] = {"nc", "dark", "light", "silver", "moranti"};
  // A theme outside the list is dropped without an error, and the shell starts with no theme
  // argument.
  if (theme)
    for (auto t : kThemes)
      if (*theme == t) argv.push_back("--theme=" + *theme);
  static constexpr std::string_view kShellNames[] = {"cmd", "powershell", "pwsh"};
  argv.push_back("--local-shell=" + std::string(kShellNames[int(kind)]));
  argv.push_back("--local-directory");
  argv.push_back(folder);
  if (agent) argv.push_back("--agent=" + *agent);
  TW_TRY(platform::start_program(argv, platform::detached_options(folder)));
  return nullptr;
}

// The tool's text only selects one of the fixed argument lists and never becomes part of one, so
// the page cannot name a program of its own.
Result<std::nullptr_t> sys_open_tool(Call&, const cmd::SysOpenTool::Args& args) {
  const std::string& tool = args.tool;
  // The desktop's counterparts of the Windows tools: the disk usage analyser, the trash folder
  // in the file manager, the region and language settings. Disk clean-up has none: its start
  // fails as a missing program does.
  std::vector<std::string> argv;
  if (tool == "storage")
    argv = {"baobab"};
  else if (tool == "recycle")
    argv = {"xdg-open", "trash:///"};
  else if (tool == "language")
    argv = {"gnome-control-center", "region"};
  else if (tool == "cleanmgr")
    return fail(platform::os_error(ENOENT));
  else
    return fail(std::string(kUnknownToolText));
  TW_TRY(platform::start_program(argv, platform::detached_options()));
  return nullptr;
}

// One server path refuses the whole list before any lock is looked up.
Result<locks::LockReport> who_locks(Call&, const cmd::WhoLocks::Args& args) {
  for (const auto& p : args.paths)
    if (p.on_server()) return fail(std::string(items::kRemoteUnsupportedText));
  return locks::lock_report(fs::given_texts(args.paths));
}

}  // namespace

// A configured editor that is not found is an error and does not fall back to `twedit`, so the
// user learns that the setting is wrong. The flag in the answer is true only for the built-in
// editor.
Result<EditorChoice> resolve_editor(const std::string& data_dir) {
  std::string setting;
  // A missing or unreadable settings file names no editor.
  if (auto doc = settings::settings_read_object(settings::join_path(data_dir, "settings.json"))) {
    // A value that is not a string, or is blank after trimming, counts as no setting and leads to
    // the built-in editor.
    auto it = doc->find("editor");
    if (it != doc->end() && it->is_string())
      setting = std::string(vpath::trim_spaces(it->get_ref<const std::string&>()));
  }
  if (!setting.empty()) {
    // `getenv` gives null when PATH is unset, and a `string_view` must not be built from null, so
    // that case is passed on as `nullopt`.
    const char* path = std::getenv("PATH");
    if (auto found = platform::find_program(
            setting, path ? std::optional<std::string_view>(path) : std::nullopt))
      return EditorChoice{*found, false};
    return fail(std::string(kEditorMissingText) + setting);
  }
  if (const auto own = platform::own_program_folder()) {
    const auto builtin = *own + "/twedit";
    if (auto st = platform::stat_path(builtin, true); st && st->is_regular())
      return EditorChoice{builtin, true};
  }
  return fail(std::string(kBuiltInEditorMissingText));
}

// The page reaches a handler through its row here, so a new command needs one too.
std::vector<CommandRow> terminal_command_rows() {
  return {
      typed_row<cmd::TermList>(term_list),
      typed_row<cmd::TermOpen>(term_open),
      typed_row<cmd::OpenTerminal>(open_terminal),
      typed_row<cmd::LocalShellLaunch>(local_shell_launch),
      typed_row<cmd::SysOpenTool>(sys_open_tool),
      typed_row<cmd::WhoLocks>(who_locks),
  };
}

}  // namespace tw::app
