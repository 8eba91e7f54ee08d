#include "app/cmds/run_command.h"

#include <cstdlib>

#include "app/cmds/locations.h"
#include "contract/run_command.h"
#include "core/fs/local_backend.h"
#include "core/items/items.h"
#include "core/terminals/launcher.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/terminals.h"

namespace tw::app {

std::string command_shell(const char* shell_env) {
  if (shell_env != nullptr && shell_env[0] == '/') return shell_env;
  return "/bin/sh";
}

namespace {

// The typed text reaches the shell only through the environment: the shell's own script is
// fixed (`eval "$TW_RUN_COMMAND"; exec "$SHELL"`), so nothing on the way adds or removes quoting
// and no text becomes part of another command. The folder is entered by the child.
Result<std::nullptr_t> run_command(Call&, const cmd::RunCommand::Args& args) {
  const fs::Place& path = args.path;
  const std::string& command = args.command;
  if (path.on_server()) return fail(std::string(items::kRemoteUnsupportedText));
  const std::string& folder = path.normal;
  // Only absolute local folders: a relative one would name this program's own working folder.
  if (!vpath::is_posix_form(folder)) return fail(fs::bad_local_path_error());
  const auto emulator = platform::find_terminal_emulator();
  if (!emulator) return fail(std::string(terminals::kNoEmulatorText));
  const std::string shell = command_shell(std::getenv("SHELL"));
  TW_TRY(platform::start_program(
      terminals::run_command_argv(*emulator, shell, kRunCommandVar),
      platform::detached_options(folder,
                                 {{std::string(kRunCommandVar), command}, {"SHELL", shell}})));
  return nullptr;
}

}  // namespace

std::vector<CommandRow> run_command_rows() {
  return {typed_row<cmd::RunCommand>(run_command)};
}

}  // namespace tw::app
