#include "app/cmds/run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "core/fs/local_backend.h"
#include "core/items/items.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

extern char** environ;

namespace tw::app {

std::string command_shell(const char* shell_env) {
  if (shell_env != nullptr && shell_env[0] == '/') return shell_env;
  return "/bin/sh";
}

namespace {

// Starts `shell -c text` in `folder`. The text is one argument and is never pasted into another
// command text; the folder is entered by the child, not by this process. The child keeps none of
// this process's descriptors beyond the standard three (standard input reads nothing), and runs
// without a terminal; a detached thread reaps it, since nothing here waits for what it does.
Result<void> start_in_folder(const std::string& folder, const std::string& text) {
  std::string shell = command_shell(std::getenv("SHELL"));
  std::string dash_c = "-c";
  std::string command = text;
  char* argv[] = {shell.data(), dash_c.data(), command.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so a terminal signal meant for this program does not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, shell.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail(platform::os_error(err));
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

Result<shell::Reply> run_command(Call& call) {
  auto args = call.args();
  const auto path = TW_TRY(args.get<std::string>("path"));
  const auto command = TW_TRY(args.get<std::string>("command"));
  if (vpath::split_remote_scheme(vpath::trim_spaces(path)).has_value())
    return fail(std::string(items::kRemoteUnsupportedText));
  const auto folder = vpath::normalize_path_text(path);
  // Only absolute local folders: a relative one would name this program's own working folder.
  if (!vpath::is_posix_form(folder)) return fail(fs::bad_local_path_error());
  TW_TRY(start_in_folder(folder, command));
  return json(nullptr);
}

}  // namespace

std::vector<CommandRow> run_command_rows() {
  return {{"run_command", HandlerKind::Immediate, run_command}};
}

}  // namespace tw::app
