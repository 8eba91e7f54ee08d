#pragma once
// Test support: starts a program with its own arguments and environment, reads what it writes,
// and waits for it with a time limit.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tw::testing {

// The current environment with `changes` applied (an empty value removes the variable).
inline std::vector<std::string> environment_with(
    const std::map<std::string, std::string>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!changes.contains(name)) out.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (!value.empty()) out.push_back(name + "=" + value);
  return out;
}

class Child {
 public:
  // Starts `program` with `args` (after the program path); its standard output and error are
  // read through one pipe.
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && !code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads output until `done(all output so far)` holds, the output ends, or the time is up.
  template <class Pred>
  bool read_until(Pred done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done(output_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        close(out_);
        out_ = -1;
        return done(output_);
      }
      output_.append(buffer, std::size_t(n));
    }
    return true;
  }

  // The exit code (128 + signal when a signal ended it); none when it is still running at the
  // limit.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    // The output can end a while before the program does (a loaded machine), so the wait for
    // its end lasts to the same limit, with a short grace after the output ended.
    const auto limit_end = std::chrono::steady_clock::now() + limit;
    read_until([](const std::string&) { return false; }, limit);
    auto end =
        std::max(limit_end, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    do {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      usleep(10000);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }

  // Whether the program has ended (reaped here, its code kept).
  bool exited() {
    if (code_) return true;
    int status;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  void terminate() {
    if (pid_ > 0 && !code_) kill(pid_, SIGTERM);
  }

  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::optional<int> code_;
};

// Runs a Debian tool that makes or reads a test's files: in the C.UTF-8 locale, with `home` as
// its home folder (so a tool's profile stays in the test's own folder), for up to four minutes.
// Its exit code, -1 when it did not end in time; its output in `output` when asked.
inline int run_tool(const std::string& program, const std::vector<std::string>& args,
                    const std::string& home, std::string* output = nullptr) {
  Child child(program, args, environment_with({{"LC_ALL", "C.UTF-8"}, {"HOME", home}}));
  const auto code = child.wait(std::chrono::seconds(240));
  if (output) *output = child.output();
  return code.value_or(-1);
}

}  // namespace tw::testing
