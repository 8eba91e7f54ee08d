#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/fs.h"
#include "platform/process.h"

extern char** environ;

namespace tw::platform {

namespace {

// One thread watches every started child through its pidfd: it reaps the child when it ends
// and calls what the starter asked for. One thread serves any number of editors, and no child
// is left a zombie.
class ChildWatcher {
 public:
  static ChildWatcher& instance() {
    // Never destroyed: children may outlive every other object of the process.
    static ChildWatcher* watcher = new ChildWatcher();
    return *watcher;
  }

  // Takes over `pid`: watched through a pidfd, or by a waiting thread of its own where the
  // kernel has no pidfds.
  void watch(pid_t pid, ProgramEnded ended) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0 || epoll_ < 0) {
      if (fd >= 0) ::close(fd);
      std::thread([pid, ended = std::move(ended)] { reap(pid, ended); }).detach();
      return;
    }
    {
      std::lock_guard lock(mu_);
      children_.emplace(fd, Child{pid, std::move(ended)});
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ProgramEnded again;
      {
        std::lock_guard lock(mu_);
        again = std::move(children_[fd].ended);
        children_.erase(fd);
      }
      ::close(fd);
      std::thread([pid, again = std::move(again)] { reap(pid, again); }).detach();
    }
  }

 private:
  struct Child {
    pid_t pid = -1;
    ProgramEnded ended;
  };

  ChildWatcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ >= 0) std::thread([this] { run(); }).detach();
  }

  static void reap(pid_t pid, const ProgramEnded& ended) {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    const int err = got < 0 ? errno : 0;
    if (ended) ended(got >= 0, got >= 0 ? Error() : os_error(err));
  }

  void run() {
    pthread_setname_np(pthread_self(), "tw-child-wait");
    epoll_event events[16];
    for (;;) {
      const int n = ::epoll_wait(epoll_, events, 16, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        Child child;
        {
          std::lock_guard lock(mu_);
          auto it = children_.find(fd);
          if (it == children_.end()) continue;
          child = std::move(it->second);
          children_.erase(it);
        }
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        // The pidfd is readable once the child has ended, so this wait does not block.
        reap(child.pid, child.ended);
      }
    }
  }

  int epoll_;
  std::mutex mu_;
  std::unordered_map<int, Child> children_;
};

// This process's environment with `added` put in place of (or beside) its variables.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : added) replaced = replaced || n == name;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [n, v] : added) out.push_back(n + "=" + v);
  return out;
}

}  // namespace

Result<pid_t> start_program(const std::vector<std::string>& args, StartOptions options) {
  if (args.empty()) return fail(os_error(EINVAL));
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (!options.env.empty()) {
    env_text = environment_with(options.env);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.close_other_descriptors) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
  // The child starts with no blocked signals and the default SIGPIPE, whatever this process
  // has set up for its own threads.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  char** env = options.env.empty() ? environ : envp.data();
  pid_t pid = -1;
  const int err = options.search_path
                      ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env)
                      : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail(os_error(err));
  ChildWatcher::instance().watch(pid, std::move(options.ended));
  return pid;
}

Result<pid_t> start_program(const std::string& program, const std::vector<std::string>& args,
                            ProgramEnded ended) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  StartOptions options;
  options.ended = std::move(ended);
  return start_program(argv, std::move(options));
}

}  // namespace tw::platform
