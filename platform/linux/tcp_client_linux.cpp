#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/io_kind.h"
#include "platform/fs.h"
#include "platform/local_socket.h"
#include "platform/tcp_client.h"

namespace tw::platform {

namespace {

constexpr auto kTick = std::chrono::milliseconds(20);

Error timed_out() { return Error("connection timed out", std::string(kStreamTimedOut)); }
Error stopped() { return Error("stopped", std::string(kStreamStopped)); }

// The next wait: up to one tick, never past the deadline. None when the wait must end.
std::optional<Error> due(StreamClock::time_point deadline, const StreamStop& stop) {
  if (stop && stop()) return stopped();
  if (StreamClock::now() >= deadline) return timed_out();
  return std::nullopt;
}

int tick_ms(StreamClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - StreamClock::now());
  if (left.count() < 1) return 1;
  return int(std::min<std::int64_t>(left.count(), kTick.count()));
}

// A name lookup that a stopped caller can walk away from: the lookup runs on a thread of its
// own and its outcome is dropped when nobody waits for it.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  addrinfo* list = nullptr;
  bool abandoned = false;
  ~Lookup() {
    if (list) freeaddrinfo(list);
  }
};

Result<std::shared_ptr<Lookup>> resolve(const std::string& host, std::uint16_t port,
                                        StreamClock::time_point deadline, const StreamStop& stop) {
  auto lookup = std::make_shared<Lookup>();
  std::string service = std::to_string(port);
  std::thread([lookup, host, service] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    std::lock_guard lock(lookup->mu);
    lookup->rc = rc;
    lookup->list = list;
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mu);
  while (!lookup->done) {
    if (auto end = due(deadline, stop)) return std::unexpected(*end);
    lookup->cv.wait_for(lock, std::chrono::milliseconds(tick_ms(deadline)));
  }
  return lookup;
}

}  // namespace

bool wait_stream(int fd, bool want_write, std::chrono::milliseconds timeout) {
  pollfd p{fd, short(POLLIN | (want_write ? POLLOUT : 0)), 0};
  int rc = ::poll(&p, 1, int(timeout.count()));
  return rc > 0;
}

Result<int> tcp_connect(std::string_view host_text, std::uint16_t port,
                        StreamClock::time_point deadline, const StreamStop& stop, bool no_delay) {
  std::string host(host_text);
  auto lookup = TW_TRY(resolve(host, port, deadline, stop));
  if (lookup->rc != 0 || !lookup->list) {
    int rc = lookup->rc == 0 ? EAI_NONAME : lookup->rc;
    const char* why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return fail(fmt::format("failed to lookup address information: {}", why),
                std::string(io_kind::kOther));
  }
  std::optional<Error> last;
  for (addrinfo* a = lookup->list; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = os_error(errno);
      continue;
    }
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    while (err == EINPROGRESS || err == EINTR) {
      if (auto end = due(deadline, stop)) {
        ::close(fd);
        return std::unexpected(*end);
      }
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, tick_ms(deadline)) <= 0) continue;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    if (err != 0) {
      last = os_error(err);
      ::close(fd);
      continue;
    }
    if (no_delay) {
      int one = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
  }
  return std::unexpected(last ? *last : os_error(ECONNREFUSED));
}

Result<int> unix_connect(const std::string& path) {
  int fd = local_socket(false);
  if (fd < 0) return std::unexpected(last_os_error());
  if (connect_local(fd, path) != 0) {
    Error e = last_os_error();
    ::close(fd);
    return std::unexpected(e);
  }
  if (!peer_is_same_user(fd)) {
    ::close(fd);
    return std::unexpected(os_error(EACCES));
  }
  int flags = ::fcntl(fd, F_GETFL);
  (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return fd;
}

Result<void> stream_write_all(int fd, std::span<const char> data, StreamClock::time_point deadline,
                              const StreamStop& stop) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data = data.subspan(std::size_t(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(last_os_error());
    if (auto end = due(deadline, stop)) return std::unexpected(*end);
    pollfd p{fd, POLLOUT, 0};
    (void)::poll(&p, 1, tick_ms(deadline));
  }
  return {};
}

Result<void> stream_read_exact(int fd, std::span<char> out, StreamClock::time_point deadline,
                               const StreamStop& stop) {
  while (!out.empty()) {
    ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
    if (n > 0) {
      out = out.subspan(std::size_t(n));
      continue;
    }
    if (n == 0) return fail("connection closed");
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(last_os_error());
    if (auto end = due(deadline, stop)) return std::unexpected(*end);
    pollfd p{fd, POLLIN, 0};
    (void)::poll(&p, 1, tick_ms(deadline));
  }
  return {};
}

bool stream_pair(int out[2]) {
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) == 0;
}

void close_stream(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace tw::platform
