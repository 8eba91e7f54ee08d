/*
 * Asks the kernel, the environment and the account database about this process, and changes its
 * settings, through thin wrappers. Queries that can fail answer nullopt, false or an empty string,
 * while the setters without a return value drop errors. Nothing is kept here between calls: the
 * state is the process's own, so changing the environment must not overlap with reads in other
 * threads.
 */
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/this_process.h"

namespace tw::platform {

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

std::uint32_t process_id() { return std::uint32_t(::getpid()); }

void set_own_niceness(int niceness) { (void)::setpriority(PRIO_PROCESS, 0, niceness); }

void unset_environment_variable(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

void forbid_core_dumps() { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

std::optional<std::string> own_executable_path() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path silently, so a completely full buffer counts as cut: 4095 bytes
  // pass, 4096 give nullopt.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::uint32_t parent_process_id() { return std::uint32_t(::getppid()); }

bool runs_same_executable(std::uint32_t pid) {
  struct stat theirs {
  }, ours{};
  const std::string path = "/proc/" + std::to_string(pid) + "/exe";
  if (pid == 0 || ::stat(path.c_str(), &theirs) != 0 || ::stat("/proc/self/exe", &ours) != 0)
    return false;
  // Device and inode identify the file, so a hard link to it matches and a new file put at the
  // same path does not.
  return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

bool end_with_parent(std::uint32_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return false;
  // A parent that ended before the tie was made is no longer ours.
  return std::uint32_t(::getppid()) == parent;
}

// Skips atexit handlers, static destructors and the flushing of stdio buffers.
void exit_process_now(int code) { ::_exit(code); }

std::uint32_t effective_user_id() { return std::uint32_t(::geteuid()); }

std::optional<std::string> environment_variable(std::string_view name) {
  // c_str() would end at the first NUL, so "HOME\0X" would read HOME.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const char* value = ::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> account_home_folder() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return std::nullopt;
  // pw_dir points into buf, so the text is copied before the buffer goes.
  return std::string(found->pw_dir);
}

void set_thread_name(std::thread& thread, std::string_view name) {
  // The system refuses a longer name outright; the first 15 bytes are better than none.
  const std::string kept(name.substr(0, 15));
  ::pthread_setname_np(thread.native_handle(), kept.c_str());
}

std::string current_thread_name() {
  char name[32] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return {};
  return std::string(name);
}

}  // namespace tw::platform
