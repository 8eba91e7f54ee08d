// Folder change notifications with inotify. The process has one inotify instance for every
// watcher, read by one thread; the watches are added and removed on that thread too, so an event
// never meets a half-made registration, and ending a watcher never joins a thread.
//
// inotify gives one folder one watch per instance, so watchers that watch the same folder share
// its watch: it is removed when the last of them lets go.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/threads.h"
#include "platform/fs.h"
#include "platform/watch.h"

namespace tw::platform {

// One watcher's side of the shared reader: its handler and whether the watcher still lives.
struct DirWatcher::State {
  std::mutex mu;  // held while the handler runs; the watcher's end takes it
  bool alive = true;
  DirChangeHandler handler;

  void call(const DirChange& change) {
    std::lock_guard lock(mu);
    if (alive) handler(change);
  }
};

namespace {

using Subscriber = std::shared_ptr<DirWatcher::State>;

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

// The failure of inotify_add_watch as the caller reports it. ENOSPC there is the watch limit,
// not a full disk, and says so.
Error add_watch_error(int err) {
  if (err == ENOSPC) {
    errno = err;
    Error e = last_os_error();
    e.message = "the system's limit of folder watches is reached (fs.inotify.max_user_watches): " +
                e.message;
    return e;
  }
  errno = err;
  return last_os_error();
}

struct AddRequest {
  Subscriber subscriber;
  std::string path;
  std::shared_ptr<std::promise<Result<void>>> done;
};
struct RemoveRequest {
  Subscriber subscriber;
};
using Request = std::variant<AddRequest, RemoveRequest>;

class Reader {
 public:
  static Result<Reader*> instance() {
    static std::mutex mu;
    static Reader* reader = nullptr;  // lives as long as the process
    std::lock_guard lock(mu);
    if (reader) return reader;
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return fail(last_os_error());
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      Error e = last_os_error();
      ::close(fd);
      return fail(std::move(e));
    }
    reader = new Reader(fd, wake);
    std::thread([r = reader] {
      pthread_setname_np(pthread_self(), "tw-watch");
      r->run();
    }).detach();
    return reader;
  }

  void post(Request request) {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(std::move(request));
    }
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

 private:
  Reader(int inotify_fd, int wake_fd) : inotify_fd_(inotify_fd), wake_fd_(wake_fd) {}

  struct Watch {
    Subscriber subscriber;
    std::string path;
  };

  void run();
  void serve_requests();
  void deliver(const inotify_event& ev);
  void add(AddRequest& request);
  void remove(DirWatcher::State* subscriber);

  const int inotify_fd_;
  const int wake_fd_;
  std::mutex mu_;
  std::deque<Request> requests_;
  // The reader thread's own: who watches through each watch descriptor, and the descriptors of
  // each watcher.
  std::unordered_map<int, std::vector<Watch>> by_wd_;
  std::unordered_map<DirWatcher::State*, std::vector<int>> wds_of_;
};

void Reader::run() {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
      serve_requests();
    }
    if (!fds[0].revents) continue;
    ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // Notifications were lost: every watcher hears of it, and the reader goes on (requests
      // wait for it), after a pause so a lasting fault does not spin.
      inotify_event lost{};
      lost.wd = -1;
      lost.mask = IN_Q_OVERFLOW;
      deliver(lost);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      deliver(*ev);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
}

void Reader::serve_requests() {
  std::deque<Request> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(requests_);
  }
  for (Request& r : taken) {
    if (auto* add_request = std::get_if<AddRequest>(&r))
      add(*add_request);
    else
      remove(std::get<RemoveRequest>(r).subscriber.get());
  }
}

void Reader::add(AddRequest& request) {
  int wd = ::inotify_add_watch(inotify_fd_, request.path.c_str(), kWatchMask);
  if (wd < 0) {
    request.done->set_value(fail(add_watch_error(errno)));
    return;
  }
  auto& watches = by_wd_[wd];
  auto mine = std::ranges::find_if(
      watches, [&](const Watch& w) { return w.subscriber == request.subscriber; });
  if (mine != watches.end()) {
    // Two paths of one folder share a watch; the later path names its changes.
    mine->path = std::move(request.path);
  } else {
    watches.push_back({request.subscriber, std::move(request.path)});
    wds_of_[request.subscriber.get()].push_back(wd);
  }
  request.done->set_value({});
}

void Reader::remove(DirWatcher::State* subscriber) {
  auto it = wds_of_.find(subscriber);
  if (it == wds_of_.end()) return;
  for (int wd : it->second) {
    auto watches = by_wd_.find(wd);
    if (watches == by_wd_.end()) continue;
    std::erase_if(watches->second,
                  [&](const Watch& w) { return w.subscriber.get() == subscriber; });
    if (watches->second.empty()) {
      by_wd_.erase(watches);
      ::inotify_rm_watch(inotify_fd_, wd);  // its IN_IGNORED then finds no one
    }
  }
  wds_of_.erase(it);
}

void Reader::deliver(const inotify_event& ev) {
  if (ev.mask & IN_Q_OVERFLOW) {
    std::vector<Subscriber> all;
    for (auto& [wd, watches] : by_wd_)
      for (auto& w : watches)
        if (std::ranges::find(all, w.subscriber) == all.end()) all.push_back(w.subscriber);
    for (auto& s : all) s->call(DirChange{ChangeKind::other, {}, true});
    return;
  }
  auto it = by_wd_.find(ev.wd);
  if (it == by_wd_.end()) return;
  if (ev.mask & IN_IGNORED) {
    // The watch is gone (the folder was removed or its file system unmounted).
    for (auto& w : it->second) std::erase(wds_of_[w.subscriber.get()], ev.wd);
    by_wd_.erase(it);
    return;
  }
  // A handler may not add or drop watches on this thread, so the list stays as it is.
  for (auto& w : it->second) {
    DirChange change;
    change.kind = kind_of(ev.mask);
    change.path = ev.len > 0 ? join(w.path, std::string_view(ev.name)) : w.path;
    try {
      w.subscriber->call(change);
    } catch (...) {
      // A throwing handler loses this notification only.
    }
  }
}

}  // namespace

DirWatcher::DirWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<DirWatcher>> DirWatcher::create(DirChangeHandler handler) {
  TW_TRY(Reader::instance());
  auto state = std::make_shared<State>();
  state->handler = std::move(handler);
  return std::unique_ptr<DirWatcher>(new DirWatcher(std::move(state)));
}

DirWatcher::~DirWatcher() {
  {
    // Waits only for a handler call under way; from here on the handler is not called.
    std::lock_guard lock(state_->mu);
    state_->alive = false;
  }
  if (auto reader = Reader::instance()) (*reader)->post(RemoveRequest{state_});
}

Result<void> DirWatcher::add(std::string_view path) {
  // The reader thread adds the watch; this waits for its answer.
  assert_not_main_thread();
  Reader* reader = TW_TRY(Reader::instance());
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto answer = done->get_future();
  reader->post(AddRequest{state_, std::string(path), done});
  return answer.get();
}

}  // namespace tw::platform
