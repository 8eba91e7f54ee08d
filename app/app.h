#pragma once
// The application library's face to the hosts: the command entry of each program.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/command.h"
#include "shell/core/host.h"

namespace tw::app {

enum class Program { tarnwright, twedit, twssh, twrdp };

// What the program hands to its commands besides the host.
struct EntryOptions {
  // The process's command-line arguments, the program first (`ed_args` reads them).
  std::vector<std::string> args;
  // Asks the application to end with an exit code (`app_exit_confirmed`); none in tests.
  std::function<void(int)> request_exit;
  // The clipboard's change counter (`clip_seq`); none where no clipboard is built.
  std::function<std::uint32_t()> clipboard_sequence;
};

// Builds the command entry of a program (window access, panel gate, dispatcher and the command
// handlers) over its host. The host must outlive the entry.
std::unique_ptr<shell::CommandEntry> make_command_entry(Program program, shell::Host& host,
                                                        EntryOptions options = {});

}  // namespace tw::app
