#pragma once
// Starting outside programs: one helper for every program this suite starts. A program starts
// from an argument vector (posix_spawn), never through a shell with text pasted in; standard
// input reads /dev/null; one process-wide watcher thread reaps every child and reports its end.

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tw::platform {

// Called once on the watcher thread when a started program has ended. `ok` is false when the
// wait itself failed (then `error` says why).
using ProgramEnded = std::function<void(bool ok, const Error& error)>;

// How a program starts. The defaults inherit this process's environment, working folder,
// process group and descriptors (other than standard input).
struct StartOptions {
  // The folder the child starts in; empty keeps this process's. A folder that cannot be entered
  // fails the start with the system's error.
  std::string folder;
  // Variables added to (or replacing those of) this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // argv[0] without a slash is looked up on PATH.
  bool search_path = false;
  // A process group of its own, so a terminal signal meant for this program does not reach it.
  bool own_group = false;
  // No descriptor of this process beyond the standard three reaches the child.
  bool close_other_descriptors = false;
  // Called when the program has ended (and been reaped); may be empty.
  ProgramEnded ended;
};

// The options of a program started and left to run on its own (a terminal, a command): argv[0]
// looked up on PATH, a process group of its own, no descriptor beyond the standard three.
inline StartOptions detached_options(std::string folder = {},
                                     std::vector<std::pair<std::string, std::string>> env = {}) {
  StartOptions options;
  options.folder = std::move(folder);
  options.env = std::move(env);
  options.search_path = true;
  options.own_group = true;
  options.close_other_descriptors = true;
  return options;
}

// Starts the program `argv[0]` with `argv` as its argument vector. The child starts with no
// blocked signals and the default SIGPIPE. It is watched by one process-wide watcher thread (a
// pidfd per child), which reaps it and then calls `options.ended` when one is given. Fails with
// the system's error when the program cannot be started.
Result<pid_t> start_program(const std::vector<std::string>& argv, StartOptions options);

// Starts `program` (a path) with `args` after it; otherwise as above with default options.
Result<pid_t> start_program(const std::string& program, const std::vector<std::string>& args,
                            ProgramEnded ended = {});

}  // namespace tw::platform

#include <chrono>
#include <optional>

#include "base/cancel.h"
#include "platform/fs.h"

namespace tw::platform {

// --- programs whose output is read -------------------------------------------------------------

// A program started with pipes on its standard output and error (and its input when asked), in
// a session and process group of its own: it has no controlling terminal, so a program that asks
// for a password reads it from its input, and `kill_group` ends it with everything it started.
// It is killed when the thread that started it ends, so it never outlives this program.
struct PipedProgram {
  pid_t pid = -1;
  File input;   // the write end of its standard input; closed when no input was asked for
  File output;  // the read end of its standard output
  File errors;  // the read end of its standard error
};

struct PipedOptions {
  // A pipe on the standard input; else it reads /dev/null.
  bool input = false;
  // The folder the program starts in; empty keeps this process's.
  std::string folder;
};

// Starts `argv[0]` (a path) with `argv`. Only the three standard descriptors reach it. Fails with
// the system's error when the program cannot be started (a missing or non-executable file too).
Result<PipedProgram> start_piped(const std::vector<std::string>& argv, const PipedOptions& options);

// Writes `data` to a started program's input. A program that has ended or closed its input
// answers the broken-pipe error: the signal such a write raises is kept from this process.
Result<void> write_program_input(File& input, std::string_view data);

// Waits for the program to end and reaps it: its exit code, or 128 plus the signal that ended it.
Result<int> wait_program(pid_t pid);

// Waits for the program to end, up to `deadline` or until `cancel` is raised, and then reaps it
// as wait_program does. None when the deadline or the token came first: the program still runs
// and is not reaped. A program that has ended is answered even when the token is raised too.
Result<std::optional<int>> wait_program_until(pid_t pid,
                                              std::chrono::steady_clock::time_point deadline,
                                              const CancelToken& cancel);

// Sends SIGKILL to the process group that `pid` leads (a started program and its children).
void kill_group(pid_t pid);

// What a program printed before it ended (at most `kept` bytes of each stream), and how.
struct ProgramOutput {
  std::string output;
  std::string errors;
  int code = -1;
  // It did not end within the limit and its group was killed.
  bool timed_out = false;
};
// Runs `argv` (input from /dev/null) on the calling thread for at most `limit`.
Result<ProgramOutput> run_tool_output(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds limit, std::size_t kept);

// Reads `pipe` to its end and drops what it reads, in reads of at most 8 KiB; an interrupted read
// is retried, any other failure ends it. Closes the pipe when done. The body of the thread that
// keeps a program's unread standard error from filling up.
void drain_pipe(File pipe);

}  // namespace tw::platform
