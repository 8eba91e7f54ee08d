#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/desktop/open_with.h"
#include "platform/fs.h"

extern char** environ;

namespace tw::platform {

namespace {

// The text of a GIO failure, consumed.
Error gio_error(GError*& error, std::string_view fallback) {
  Error out(error && error->message ? std::string(error->message) : std::string(fallback));
  g_clear_error(&error);
  return out;
}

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

}  // namespace

Result<void> open_with_default(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return fail(gio_error(error, "not an absolute path"));
  const gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok) return fail(gio_error(error, "no program is associated with this file"));
  return {};
}

Result<void> open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return fail(gio_error(error, "no program handles this address"));
  return {};
}

Result<pid_t> start_program(const std::string& program, const std::vector<std::string>& args,
                            ProgramEnded ended) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail(os_error(err));
  ChildWatcher::instance().watch(pid, std::move(ended));
  return pid;
}

std::string running_program_folder() {
  std::string exe(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0 || std::size_t(n) >= exe.size()) return {};
  exe.resize(std::size_t(n));
  const auto slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

}  // namespace tw::platform
