// Folder change notifications with inotify: one instance per watcher, read by the watcher's own
// thread, which an eventfd wakes when the watcher is dropped.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/fs.h"
#include "platform/watch.h"

namespace tw::platform {

struct DirWatcher::State {
  int inotify_fd = -1;
  int stop_fd = -1;
  DirChangeHandler handler;
  std::mutex mu;  // guards `folders`: watches are added while the thread reads
  std::unordered_map<int, std::string> folders;
  std::thread thread;

  ~State() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  void run();
  void deliver(const inotify_event& ev);
};

namespace {

// Creation, change of content or metadata, removal and both halves of a rename, of the entries;
// removal and move of the folder itself.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

ChangeKind kind_of(std::uint32_t mask) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) return ChangeKind::create;
  if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF)) return ChangeKind::remove;
  if (mask & (IN_MODIFY | IN_ATTRIB)) return ChangeKind::modify;
  return ChangeKind::other;
}

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace

void DirWatcher::State::deliver(const inotify_event& ev) {
  if (ev.mask & IN_Q_OVERFLOW) {
    handler(DirChange{ChangeKind::other, {}, true});
    return;
  }
  std::string folder;
  {
    std::lock_guard lock(mu);
    auto it = folders.find(ev.wd);
    if (it == folders.end()) return;
    // The watch is gone (the folder was removed or its file system unmounted).
    if (ev.mask & IN_IGNORED) {
      folders.erase(it);
      return;
    }
    folder = it->second;
  }
  DirChange change;
  change.kind = kind_of(ev.mask);
  change.path = ev.len > 0 ? join(folder, std::string_view(ev.name)) : folder;
  handler(change);
}

void DirWatcher::State::run() {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!fds[0].revents) continue;
    ssize_t n = ::read(inotify_fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      handler(DirChange{ChangeKind::other, {}, true});
      return;
    }
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      deliver(*ev);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
}

DirWatcher::DirWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<DirWatcher>> DirWatcher::create(DirChangeHandler handler) {
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  state->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify_fd < 0) return fail(last_os_error());
  state->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->stop_fd < 0) return fail(last_os_error());
  State* s = state.get();
  state->thread = std::thread([s] {
    try {
      s->run();
    } catch (...) {
      // A throwing handler ends the notifications of this watcher only.
    }
  });
  return std::unique_ptr<DirWatcher>(new DirWatcher(std::move(state)));
}

DirWatcher::~DirWatcher() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(state_->stop_fd, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
}

Result<void> DirWatcher::add(std::string_view path) {
  std::string text(path);
  // The lock covers the registration too, so an event of the new watch finds its folder.
  std::lock_guard lock(state_->mu);
  int wd = ::inotify_add_watch(state_->inotify_fd, text.c_str(), kWatchMask);
  if (wd < 0) return fail(last_os_error());
  // Two paths of one folder share a watch; the later path names its changes.
  state_->folders.insert_or_assign(wd, std::move(text));
  return {};
}

}  // namespace tw::platform
