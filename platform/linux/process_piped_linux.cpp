/*
 * Runs programs on pipes and collects their output and exit codes. start_piped forks, and a
 * close-on-exec report pipe tells the parent whether the child reached its program. The caller
 * then owns the pid and the pipe ends: it has to read both outputs while the program runs, or a
 * full pipe stalls it, and reap the pid once. run_tool_output goes through that whole sequence
 * under a time limit.
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_wait.h"
#include "platform/fs.h"
#include "platform/process.h"

extern char** environ;

namespace tw::platform {

namespace {

// An end that is not open is -1, so close_both works on a pipe that was never made.
struct Pipe {
  int read = -1, write = -1;
  Result<void> make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error());
    read = fds[0];
    write = fds[1];
    return {};
  }
  void close_both() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

// In the child, between fork and exec: only calls that are safe there. Reports a failure's
// errno through `report` and ends.
[[noreturn]] void child_start(const std::vector<char*>& argv, const char* folder, int in_fd,
                              int out_fd, int err_fd, int report, pid_t parent) {
  // errno is saved before write can change it, and _exit skips the exit handlers and stdio buffers
  // copied from the parent.
  auto die = [report]() {  // ends the child
    const int err = errno;
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
  };
  // The new session has no controlling terminal, and its group number equals the pid, which
  // kill_group relies on.
  if (::setsid() < 0) die();
  // Killed when the starting thread ends; if that already happened, end now.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die();
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) die();
  if (folder && ::chdir(folder) != 0) die();
  // Everything but the three and the report pipe (close-on-exec) goes.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != report) ::close(fd);
  ::syscall(SYS_close_range, 1024, ~0u, 0);
  ::execve(argv[0], argv.data(), environ);
  die();
  ::_exit(127);
}

}  // namespace

Result<PipedProgram> start_piped(const std::vector<std::string>& args,
                                 const PipedOptions& options) {
  if (args.empty()) return fail(os_error(EINVAL));
  // Built before the fork, because allocating in the child of a threaded process can deadlock. The
  // pointers borrow from args.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Pipe in, out, err, report;
  auto close_all = [&] {
    in.close_both();
    out.close_both();
    err.close_both();
    report.close_both();
  };
  int null_in = -1;
  if (options.input) {
    if (auto r = in.make(); !r) return fail(r.error());
  } else {
    null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0) return fail(last_os_error());
  }
  for (Pipe* p : {&out, &err, &report}) {
    if (auto r = p->make(); !r) {
      close_all();
      if (null_in >= 0) ::close(null_in);
      return fail(r.error());
    }
  }
  const pid_t parent = ::getpid();
  const char* folder = options.folder.empty() ? nullptr : options.folder.c_str();
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Taken first, since the closes below may overwrite errno.
    const Error e = last_os_error();
    close_all();
    if (null_in >= 0) ::close(null_in);
    return fail(e);
  }
  if (pid == 0)
    child_start(argv, folder, options.input ? in.read : null_in, out.write, err.write,
                report.write, parent);

  if (null_in >= 0) ::close(null_in);
  // The parent drops its copies of the child's ends. A kept report.write would block the read
  // below for good, and a kept out.write would withhold end-of-file from the reader.
  for (int* fd : {&in.read, &out.write, &err.write, &report.write}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // The report pipe closes at exec (close-on-exec): nothing read means the program runs.
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report.read, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report.read);
  // A missing program sends errno 2 through the pipe; the child is reaped here because the caller
  // gets no pid.
  if (n == sizeof child_errno) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (in.write >= 0) ::close(in.write);
    ::close(out.read);
    ::close(err.read);
    return fail(os_error(child_errno));
  }
  PipedProgram program;
  program.pid = pid;
  program.input = File(in.write);
  program.output = File(out.read);
  program.errors = File(err.read);
  return program;
}

Result<void> write_program_input(File& input, std::string_view data) {
  // SIGPIPE is held back on this thread while it writes; one raised by the write is taken off
  // the thread's pending signals before the mask is put back.
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was pending before the write is left for whoever it was meant for.
  const bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  auto written = input.write_all(data);
  if (!written && !was_pending) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return written;
}

// Exit code 3 comes back as 3, death by SIGKILL (9) as 137. The pid is reaped, so it must not be
// waited for again.
Result<int> wait_program(pid_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(last_os_error());
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// An empty result means the program was not seen to end: it is not reaped, and the caller still
// has to kill or wait for it.
Result<std::optional<int>> wait_program_until(pid_t pid,
                                              std::chrono::steady_clock::time_point deadline,
                                              const CancelToken& cancel) {
  // The pidfd turns readable when the program ends, so the wait needs no timer of its own.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return fail(last_os_error());
  const File pidfd(fd);
  // An ended program is answered before the token and the clock are looked at.
  pollfd ended{fd, POLLIN, 0};
  if (::poll(&ended, 1, 0) <= 0 || !(ended.revents & (POLLIN | POLLHUP | POLLERR)))
    if (wait_fd(fd, {}, deadline, cancel) != FdReady::Ready) return std::optional<int>();
  return std::optional<int>(TW_TRY(wait_program(pid)));
}

void kill_group(pid_t pid) {
  // A negative number addresses the whole group. With 0 the signal would go to the caller's own
  // group, hence the guard.
  if (pid > 0) ::kill(-pid, SIGKILL);
}

Result<ProgramOutput> run_tool_output(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds limit, std::size_t kept) {
  auto child = TW_TRY(start_piped(argv, {}));
  ProgramOutput result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool open[2] = {true, true};
  File* files[2] = {&child.output, &child.errors};
  std::string* texts[2] = {&result.output, &result.errors};
  // Both streams are polled together, so a program filling one pipe is not stuck while the other
  // is read.
  while (open[0] || open[1]) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[2] = {{open[0] ? files[0]->fd() : -1, POLLIN, 0},
                     {open[1] ? files[1]->fd() : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      auto n = files[i]->read(buf);
      if (!n || *n == 0) {
        open[i] = false;
        continue;
      }
      // Bytes beyond kept are read and dropped so the program can go on writing. With kept at
      // 5000, a full 4096-byte read is followed by at most 904 more.
      if (texts[i]->size() < kept) texts[i]->append(buf, std::min(*n, kept - texts[i]->size()));
    }
  }
  if (result.timed_out) kill_group(child.pid);
  result.code = wait_program(child.pid).value_or(-1);
  return result;
}

// Takes the pipe by value, so a thread can own it; the loop stops at end-of-file or on a read
// error.
void drain_pipe(File pipe) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(pipe.fd(), buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // `pipe` closes here, on every path, once.
}

}  // namespace tw::platform
