#pragma once
// The set-up step of the main program: runs once on a thread of its own right after the main
// window exists (the main loop serves the window meanwhile) and before the first page command is
// handled. It fixes the data folder, creates the managed states, starts the background threads,
// keeps this instance's start request for the page and opens the single-instance channel, in an
// order later steps rely on.

#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "app/state/managed.h"
#include "base/error.h"
#include "base/json.h"
#include "shell/core/host.h"

namespace tw::app {

// Installs the main window's close guard on `host`, reading the states (which must outlive the
// host's window events): a recording, open remote edits and queue items hold a close back.
void install_close_guard(shell::Host& host, ManagedStates& states);

// What a program keeps for each window stops when the window goes: the cancel token of its
// requests is raised and its viewers' temporary copies are removed (off the main loop). Held
// by the states for as long as they live; a second call changes nothing.
void follow_window_ends(shell::Host& host, ManagedStates& states);

// Whether the set-up starts what exists once per user session: the single-instance channel
// (a later start hands its path to it) and the file manager's context-menu entries. A process
// that runs beside the user's own program (the loopback page host of the tests) leaves them out;
// everything else of the set-up it runs alike.
enum class SessionServices { kStart, kLeaveOut };

// Runs the set-up over the program's host and managed states; `args` are all arguments, the
// program path first. Fails only with "failed to spawn thread" when a thread cannot be started.
Result<void> app_setup(shell::Host& host, ManagedStates& states, std::span<const std::string> args,
                       SessionServices session = SessionServices::kStart);

// The external RAR tool named in rar_tool.txt of `data_dir`: its text trimmed of white space;
// none when the file cannot be read or holds nothing else.
std::optional<std::string> read_rar_tool_setting(const std::string& data_dir);

// Whether the settings ask for the file manager's context menu (`explorerMenu.on` exactly
// true), and then whether in English (`explorerMenu.lang` exactly "en").
std::optional<bool> explorer_menu_choice(const json& settings);

// The running program's path as text (characters that are no UTF-8 replaced), cleaned by
// clean_shell_path when it passes; the system's error text when the path cannot be read. For
// the file manager's context-menu entries.
Result<std::string> exe_path_string();

// How old a temporary file of an atomic write must be before the start removes it: far longer
// than any write of the data folder's small files takes.
inline constexpr std::chrono::seconds kStaleWriteAge{3600};

// Makes the data folder `dir` private at the start: created with mode 0700 (missing parents
// too) or tightened to 0700, and cleared of the temporary files of atomic writes that were cut
// off (older than kStaleWriteAge). Fails when the folder cannot be made or is not the user's.
Result<void> prepare_data_dir(const std::string& dir);

// The program's data folder, prepared by prepare_data_dir and recorded in the AppState of
// `states` (made when there is none). A failure to prepare it is only logged: it shows later,
// when its files cannot be read or written. No command may run yet, since the state is changed
// without a lock.
std::string open_data_dir(ManagedStates& states);

}  // namespace tw::app
