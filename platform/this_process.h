#pragma once
// This process: its id, the account it acts for, its environment and the names of its threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tw::platform {

std::uint32_t process_id();

// A write to a pipe whose reader is gone then fails with the broken-pipe error instead of
// raising the signal that would end this process. For a program whose output is a pipe.
void ignore_broken_pipe_signal();

// The standard descriptors, for a program that reads its input and writes its answer there.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
// The process that started this one (its parent now: 1 or a reaper once that one has ended).
std::uint32_t parent_process_id();
// True when the process `pid` runs the same executable file as this one (the same file, not
// merely the same name); false when it does not or cannot be told.
bool runs_same_executable(std::uint32_t pid);
// Ties this process's life to the thread that started it: the system kills it when that thread
// ends. False when the parent `parent` has ended already (the tie would then never fire).
bool end_with_parent(std::uint32_t parent);
// Ends the process at once with `code`, from any thread, running no exit handlers.
[[noreturn]] void exit_process_now(int code);
// The path of this program's executable file (from /proc/self/exe), when it can be read.
std::optional<std::string> own_executable_path();
// Keeps this process from leaving a core dump (and from being traced by other processes of the
// account), for a helper whose memory holds a key.
void forbid_core_dumps();
// Sets this process's scheduling niceness (higher runs behind the rest: a background helper that
// must not slow the program the user works in); nothing happens when the system refuses.
void set_own_niceness(int niceness);
// Takes the variable `name` out of this process's environment (and so out of what the programs
// it starts inherit).
void unset_environment_variable(std::string_view name);
// The account whose rights the process acts with.
std::uint32_t effective_user_id();

// The value of an environment variable as it stands (any bytes); none when it is not set.
std::optional<std::string> environment_variable(std::string_view name);
// The home folder the password database gives the effective user, as it stands; none when the
// account has no entry.
std::optional<std::string> account_home_folder();

// Names a thread for debuggers and process listings; the system keeps at most 15 bytes.
void set_thread_name(std::thread& thread, std::string_view name);
// The calling thread's name as the system keeps it (at most 15 bytes). A thread that was never
// named carries the name of the thread that started it (the program's name at first).
std::string current_thread_name();

}  // namespace tw::platform
