#pragma once
// The start of every program: the application configuration built on its own thread, the shell
// with the program's command entry, the main window, and the main loop.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/core/assets.h"
#include "shell/core/command.h"
#include "shell/core/host.h"
#include "shell/gtk/shell.h"

namespace tw::shell::gtk {

struct ProgramSpec {
  // The program's name, for "error while building <name>".
  std::string name;
  // The program's data folder (the web views keep their profiles in it); empty: "tarnwright" in
  // the user's configuration folder.
  std::string data_dir;
  // The main window; its label is always "main".
  WindowOptions main_window;
  // Makes the program's command entry over the shell. `request_exit` ends the main loop (from
  // any thread) and run_app then returns the code.
  std::function<std::unique_ptr<CommandEntry>(Host& host, std::function<void(int)> request_exit)>
      make_entry;
  // The program's set-up step: runs on a thread of its own once the main window exists, while
  // the main loop serves the window; page commands wait until it has ended. An error ends the
  // program.
  std::function<Result<void>(Host& host)> setup;
  // Answers a request for local media (checked://localhost/); run on the blocking pool, so it
  // must be safe to call from several threads at once. Empty: every such request answers 404.
  std::function<CheckedResponse(const CheckedRequest& request)> serve_checked;
};

// A set-up step run off the main thread, so that the main window shows and the main loop keeps
// serving while the step works (it may wait on lock files other programs of the suite hold).
// The command entry's requests wait until it has ended, so no handler sees a half set-up
// program; its result comes back to the main thread through post_main.
class SetupStep {
 public:
  SetupStep();
  // A step still running is left to end on its own.
  ~SetupStep();
  SetupStep(const SetupStep&) = delete;
  SetupStep& operator=(const SetupStep&) = delete;

  // `entry` behind the step: requests that come before the step has ended wait, in order.
  std::unique_ptr<CommandEntry> hold(std::unique_ptr<CommandEntry> entry);

  // Runs `setup(host)` on a thread of its own. Its result then goes to `done` on the main
  // thread; after that the waiting requests go on to the entry in their order, or, when the step
  // failed, each is answered with its error. Fails when no thread can be made.
  Result<void> start(std::function<Result<void>(Host& host)> setup, Host& host,
                     std::function<void(const Result<void>& result)> done);

  // Waits at most `limit` for the step's thread to end; false when it still runs. From then on
  // `done` is no longer called.
  bool wait(std::chrono::milliseconds limit);

  // What the step and its held entry share.
  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// How long the end of the program waits for a set-up step that still runs (it uses the shell).
inline constexpr std::chrono::seconds kSetupEndWait{5};

// Builds the configuration over `assets` on a thread with an 8 MiB stack, starts the shell,
// opens the main window (sized to the primary monitor's work area), starts the set-up step
// (SetupStep) and runs until the program ends. Returns the process's exit code: 101 when the
// configuration, the shell, the main window or the set-up step fails, else the main loop's code.
// When the set-up step still runs kSetupEndWait after the main loop has ended, the process ends
// at once with that code: the step still uses the shell, which must not be taken down under it.
int run_app(int argc, char** argv, const AssetTable& assets, ProgramSpec program_spec);

}  // namespace tw::shell::gtk
