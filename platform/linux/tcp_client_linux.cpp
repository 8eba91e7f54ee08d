/*
 * Opens TCP and Unix-domain stream connections and moves bytes over them under a deadline and a
 * cancel token. A host name is first looked up on a thread of its own; tcp_connect then tries the
 * addresses in turn, while resolve_host only lists them. Connecting, reading and writing share one
 * pattern: try without blocking, and call await_fd when the socket is not ready. Descriptors
 * returned here belong to the caller, who closes them with close_stream.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/io_kind.h"
#include "platform/fd_wait.h"
#include "platform/fs.h"
#include "platform/local_socket.h"
#include "platform/tcp_client.h"

namespace tw::platform {

namespace {

Error timed_out() { return Error("connection timed out", std::string(kStreamTimedOut)); }

// Waits for `fd`; the error of a wait that ended without it being ready.
Result<void> await_fd(int fd, FdInterest interest, StreamClock::time_point deadline,
                      const CancelToken& cancel) {
  switch (wait_fd(fd, interest, deadline, cancel)) {
    case FdReady::Ready:
      return {};
    case FdReady::Cancelled:
      return fail(cancelled_error());
    case FdReady::TimedOut:
      break;
  }
  return fail(timed_out());
}

// A name lookup that a cancelled caller can walk away from: the lookup runs on a thread of its
// own and its outcome is dropped when nobody waits for it.
struct Lookup {
  // Guards done, rc and list while the lookup thread may still write them. Once resolve has
  // returned the Lookup, the thread writes no more and callers read the fields without the lock.
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  int rc = 0;
  addrinfo* list = nullptr;
  bool abandoned = false;
  // Runs when the last holder lets go. That is the lookup thread if the caller has already given
  // up, so a late address list is still freed.
  ~Lookup() {
    if (list) freeaddrinfo(list);
  }
};

// getaddrinfo cannot be interrupted, so it runs on a detached thread that holds copies of its
// inputs and a share of the Lookup; nothing it uses belongs to the caller's stack. Success here
// only means that the lookup finished: callers still have to check rc and list.
Result<std::shared_ptr<Lookup>> resolve(const std::string& host, std::uint16_t port,
                                        StreamClock::time_point deadline, const CancelToken& cancel,
                                        bool addr_config = true) {
  auto lookup = std::make_shared<Lookup>();
  std::string service = std::to_string(port);
  std::thread([lookup, host, service, addr_config] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG leaves out address families this machine has no address for. That suits
    // connecting; resolve_host turns it off to list addresses regardless of the local setup.
    hints.ai_flags = addr_config ? AI_ADDRCONFIG : 0;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    std::lock_guard lock(lookup->mu);
    lookup->rc = rc;
    lookup->list = list;
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mu);
  // A deadline already past becomes a wait of zero instead of a negative one.
  auto left = std::max(deadline - StreamClock::now(), StreamClock::duration::zero());
  if (cancel.wait_for(lookup->cv, lock, left, [&] { return lookup->done; })) return lookup;
  // A false return covers both ways of giving up, so the token is asked which one it was.
  if (cancel.cancelled()) return fail(cancelled_error());
  return fail(timed_out());
}

}  // namespace

// POLLIN is asked for even with want_write, so true can mean readable, writable, or an error or
// hang-up that poll reports unasked. A timeout and a failed poll both give false.
bool wait_stream(int fd, bool want_write, std::chrono::milliseconds timeout) {
  pollfd p{fd, short(POLLIN | (want_write ? POLLOUT : 0)), 0};
  int rc = ::poll(&p, 1, int(timeout.count()));
  return rc > 0;
}

// All addresses share one deadline. A refused address leads on to the next one, but running out of
// time or being cancelled ends the whole call. The returned socket is non-blocking.
Result<int> tcp_connect(std::string_view host_text, std::uint16_t port,
                        StreamClock::time_point deadline, const CancelToken& cancel,
                        bool no_delay) {
  std::string host(host_text);
  auto lookup = TW_TRY(resolve(host, port, deadline, cancel));
  if (lookup->rc != 0 || !lookup->list) {
    // A lookup that succeeds without any address is reported as an unknown name.
    int rc = lookup->rc == 0 ? EAI_NONAME : lookup->rc;
    const char* why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return fail(fmt::format("failed to lookup address information: {}", why),
                std::string(io_kind::kOther));
  }
  std::optional<Error> last;
  for (addrinfo* a = lookup->list; a; a = a->ai_next) {
    // SOCK_NONBLOCK makes connect return with EINPROGRESS instead of blocking, which is what lets
    // await_fd apply the deadline and the token.
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = os_error(errno);
      continue;
    }
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    // After EINTR the connection attempt goes on in the kernel, so it is waited for like
    // EINPROGRESS and connect is not called again. Once the socket is writable, SO_ERROR holds the
    // outcome: 0 ends the loop as connected, ECONNREFUSED ends it as a failure.
    while (err == EINPROGRESS || err == EINTR) {
      if (auto waited = await_fd(fd, {.read = false, .write = true}, deadline, cancel); !waited) {
        ::close(fd);
        return std::unexpected(waited.error());
      }
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    if (err != 0) {
      // Kept in case no later address works. If the first address refuses and the second accepts,
      // this error is dropped and the second socket returned.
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

// Port 0 is a placeholder, since only the addresses are used. They keep the resolver's order,
// repeats are dropped, and families other than IPv4 and IPv6 are skipped.
Result<std::vector<ResolvedAddress>> resolve_host(std::string_view host_text,
                                                  StreamClock::time_point deadline,
                                                  const CancelToken& cancel) {
  auto lookup = TW_TRY(resolve(std::string(host_text), 0, deadline, cancel, false));
  if (lookup->rc != 0 || !lookup->list) {
    int rc = lookup->rc == 0 ? EAI_NONAME : lookup->rc;
    const char* why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return fail(fmt::format("failed to lookup address information: {}", why),
                std::string(io_kind::kOther));
  }
  std::vector<ResolvedAddress> out;
  for (addrinfo* a = lookup->list; a; a = a->ai_next) {
    ResolvedAddress r;
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      // Copied in network byte order: four bytes for IPv4, sixteen for IPv6, with v6 telling the
      // two apart.
      std::memcpy(r.bytes.data(), &in->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      r.v6 = true;
      std::memcpy(r.bytes.data(), &in->sin6_addr, 16);
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  }
  return out;
}

Result<int> unix_connect(const std::string& path) {
  int fd = local_socket(false);
  if (fd < 0) return std::unexpected(last_os_error());
  if (connect_local(fd, path) != 0) {
    // The error is taken before close, which may overwrite errno.
    Error e = last_os_error();
    ::close(fd);
    return std::unexpected(e);
  }
  // Checked before the descriptor is handed out, so no data is exchanged with a server run by
  // another user; the caller sees EACCES.
  if (!peer_is_same_user(fd)) {
    ::close(fd);
    return std::unexpected(os_error(EACCES));
  }
  int flags = ::fcntl(fd, F_GETFL);
  (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return fd;
}

// Sends first and waits only when the socket takes nothing, so a past deadline matters only once a
// wait is needed. If 6 of 10 bytes go out, the next round sends the other 4. On an error, part of
// the data may already have been sent.
Result<void> stream_write_all(int fd, std::span<const char> data, StreamClock::time_point deadline,
                              const CancelToken& cancel) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
    // process. MSG_DONTWAIT keeps the call from blocking on descriptors that are in blocking mode,
    // such as those from stream_pair.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data = data.subspan(std::size_t(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(last_os_error());
    TW_TRY(await_fd(fd, {.read = false, .write = true}, deadline, cancel));
  }
  return {};
}

Result<void> stream_read_exact(int fd, std::span<char> out, StreamClock::time_point deadline,
                               const CancelToken& cancel) {
  while (!out.empty()) {
    ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
    if (n > 0) {
      out = out.subspan(std::size_t(n));
      continue;
    }
    // The peer closed before `out` was full. Bytes already received stay in the buffer, but the
    // call fails. An empty `out` never gets here and succeeds at once.
    if (n == 0) return fail("connection closed");
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(last_os_error());
    TW_TRY(await_fd(fd, {}, deadline, cancel));
  }
  return {};
}

// The bytes are copied into a sockaddr_storage, so the caller's pointer needs no particular
// alignment. The length must cover the whole structure of the family found: an IPv6 family with
// only 16 bytes gives nullopt.
std::optional<ResolvedAddress> socket_ip_address(const void* address, std::size_t length) {
  sockaddr_storage any{};
  if (length < sizeof(sa_family_t) || length > sizeof any) return std::nullopt;
  std::memcpy(&any, address, length);
  ResolvedAddress a;
  if (any.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(&any)->sin_addr, 4);
    return a;
  }
  if (any.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    a.v6 = true;
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(&any)->sin6_addr, 16);
    return a;
  }
  return std::nullopt;
}

int open_socket_cloexec(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

bool stream_pair(int out[2]) {
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) == 0;
}

void close_stream(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace tw::platform
