#include "tools/pagehost/connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace tw::pagehost {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

thread_local ConnectionStream* t_serving = nullptr;

// Stands for the file's bytes in the library's sink while `send_file` runs: the sink hands the
// stream pointers into this, and the stream sends the file's bytes at the same offsets instead.
// Never read or written, so it costs no memory.
char g_file_stand_in[ConnectionStream::kFilePiece];

// The most read at once when a file cannot be sent from directly.
constexpr std::size_t kReadPiece = 256u << 10;

// The buffer of a connection's reads: a request's head and small bodies in few reads.
constexpr std::size_t kReadBuffer = 16u << 10;

// When the server has no idle interval of its own, how often a connection waiting for its next
// request looks whether the server has stopped.
constexpr microseconds kStopCheck{50'000};

microseconds timeout_of(time_t sec, time_t usec) {
  return std::chrono::seconds(sec) + microseconds(usec);
}

// poll(2) for `events` on `fd` for at most `wait`, resumed after signals: > 0 ready (or failed,
// which the next call on the socket reports), 0 none in time, < 0 a failed poll. `revents`, when
// given, gets what was found.
int poll_for(int fd, short events, microseconds wait, short* revents = nullptr) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const auto left = std::max(microseconds(0),
                               std::chrono::duration_cast<microseconds>(deadline - Clock::now()));
    const timespec ts{static_cast<time_t>(left.count() / 1'000'000),
                      static_cast<long>(left.count() % 1'000'000) * 1000};
    pollfd p{fd, events, 0};
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    if (revents != nullptr) *revents = p.revents;
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Whether a peer whose socket reports a hang-up or an error is still there: bytes still to read
// count as there, the end of the stream or a failed socket as gone.
bool peer_still_there(int sock) {
  char byte;
  ssize_t n;
  do {
    n = ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n > 0 || (n < 0 && errno == EAGAIN);
}

// Some bytes into `ptr`, waiting at most `wait` for the first: > 0 bytes, 0 the end of the
// stream, < 0 none in time or a failure. Bytes already there are taken without a poll.
ssize_t recv_some(int sock, char* ptr, std::size_t size, microseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const ssize_t n = ::recv(sock, ptr, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const auto left = std::chrono::duration_cast<microseconds>(deadline - Clock::now());
    if (left < microseconds(0) || poll_for(sock, POLLIN, left) <= 0) return -1;
  }
}

// All of `size` bytes, sent with `flags`; false when a send fails or the socket takes nothing
// within `wait`.
bool send_all(int sock, const char* ptr, std::size_t size, int flags, microseconds wait) {
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(sock, ptr + sent, size - sent, flags | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (poll_for(sock, POLLOUT, wait) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

ssize_t send_some(int sock, const char* ptr, std::size_t size) {
  ssize_t n;
  do {
    n = ::send(sock, ptr, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void ip_and_port(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
    return;
  ip = host;
  if (addr.ss_family == AF_INET)
    port = ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  else if (addr.ss_family == AF_INET6)
    port = ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
}

// Sets the thread's serving connection for as long as it lives.
class Serving {
 public:
  explicit Serving(ConnectionStream& s) : before_(std::exchange(t_serving, &s)) {}
  ~Serving() { t_serving = before_; }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

 private:
  ConnectionStream* before_;
};

}  // namespace

ConnectionStream::ConnectionStream(int sock, microseconds read_timeout, microseconds write_timeout)
    : sock_(sock),
      read_timeout_(read_timeout),
      write_timeout_(write_timeout),
      buffer_(kReadBuffer) {}

bool ConnectionStream::is_readable() const {
  return has_buffered() || poll_for(sock_, POLLIN, read_timeout_) > 0;
}

// Room to write within the write time-out, and a peer still there: one poll when all is well.
bool ConnectionStream::is_writable() const {
  const auto deadline = Clock::now() + write_timeout_;
  short events = POLLOUT | POLLRDHUP;
  for (;;) {
    const auto left = std::chrono::duration_cast<microseconds>(deadline - Clock::now());
    short found = 0;
    if (poll_for(sock_, events, std::max(left, microseconds(0)), &found) <= 0) return false;
    if ((found & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      if ((found & POLLNVAL) != 0 || !peer_still_there(sock_)) return false;
      // A peer that has only stopped sending may still read the answer.
      events = POLLOUT;
    }
    if ((found & POLLOUT) != 0) return true;
  }
}

ssize_t ConnectionStream::read(char* ptr, std::size_t size) {
  if (!send_held()) return -1;
  if (has_buffered()) {
    const std::size_t n = std::min(size, held_ - taken_);
    std::memcpy(ptr, buffer_.data() + taken_, n);
    taken_ += n;
    return static_cast<ssize_t>(n);
  }
  // A large read (a request body) goes straight to its destination.
  if (size >= buffer_.size()) return recv_some(sock_, ptr, size, read_timeout_);
  const ssize_t got = recv_some(sock_, buffer_.data(), buffer_.size(), read_timeout_);
  if (got <= 0) return got;
  held_ = static_cast<std::size_t>(got);
  const std::size_t n = std::min(size, held_);
  std::memcpy(ptr, buffer_.data(), n);
  taken_ = n;
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, std::size_t size) {
  if (file_fd_ >= 0) return send_file_bytes(ptr, size);
  if (hold_) {
    hold_ = false;
    head_.assign(ptr, size);
    return static_cast<ssize_t>(size);
  }
  if (!send_held() || !is_writable()) return -1;
  return send_some(sock_, ptr, size);
}

bool ConnectionStream::send_held(int flags) {
  hold_ = false;
  if (head_.empty()) return true;
  const bool sent = send_all(sock_, head_.data(), head_.size(), flags, write_timeout_);
  head_.clear();
  return sent;
}

bool ConnectionStream::send_file(httplib::DataSink& sink, int fd, std::uint64_t offset,
                                 std::size_t length) {
  length = std::min(length, kFilePiece);
  // The head goes into the socket marked as having more to follow: the file's first bytes join
  // it.
  if (!send_held(MSG_MORE)) return false;
  file_fd_ = fd;
  file_offset_ = offset;
  const bool ok = sink.write(g_file_stand_in, length);
  file_fd_ = -1;
  return ok;
}

// The file's bytes for the stand-in bytes at `ptr`; the sink calls again for what is left when
// fewer went out.
ssize_t ConnectionStream::send_file_bytes(const char* ptr, std::size_t size) {
  const std::less<const char*> before;
  const char* const end = g_file_stand_in + kFilePiece;
  if (before(ptr, g_file_stand_in) || !before(ptr, end) ||
      size > static_cast<std::size_t>(end - ptr))
    return -1;
  return send_file_at(file_offset_ + static_cast<std::uint64_t>(ptr - g_file_stand_in), size);
}

ssize_t ConnectionStream::send_file_at(std::uint64_t at, std::size_t size) {
  const auto deadline = Clock::now() + write_timeout_;
  for (;;) {
    off_t from = static_cast<off_t>(at);
    const ssize_t n = ::sendfile(sock_, file_fd_, &from, size);
    if (n > 0) return n;
    // The file ends before the answer does: it was cut since its check.
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == ENOSYS) return send_read_bytes(at, size);
    if (errno != EAGAIN) return -1;
    // A socket that takes nothing for the whole write time-out ends the answer.
    const auto left = std::chrono::duration_cast<microseconds>(deadline - Clock::now());
    if (left <= microseconds(0) || poll_for(sock_, POLLOUT, left) <= 0) return -1;
  }
}

bool ConnectionStream::send_file_piece(int fd, std::uint64_t offset, std::size_t length) {
  length = std::min(length, kFilePiece);
  if (!is_writable()) return false;
  file_fd_ = fd;
  std::size_t sent = 0;
  while (sent < length) {
    const ssize_t n = send_file_at(offset + sent, length - sent);
    if (n < 0) break;
    sent += static_cast<std::size_t>(n);
  }
  file_fd_ = -1;
  return sent == length;
}

bool ConnectionStream::send_bytes(const char* ptr, std::size_t size, int flags) {
  return send_all(sock_, ptr, size, flags, write_timeout_);
}

ssize_t ConnectionStream::fill() {
  if (has_buffered()) return static_cast<ssize_t>(held_ - taken_);
  const ssize_t got = recv_some(sock_, buffer_.data(), buffer_.size(), read_timeout_);
  taken_ = 0;
  held_ = got > 0 ? static_cast<std::size_t>(got) : 0;
  return got;
}

// For a file the kernel cannot send from: its bytes read into a buffer and sent from there.
ssize_t ConnectionStream::send_read_bytes(std::uint64_t at, std::size_t size) {
  if (file_buffer_.empty()) file_buffer_.resize(kReadPiece);
  const std::size_t want = std::min(size, file_buffer_.size());
  ssize_t got;
  do {
    got = ::pread(file_fd_, file_buffer_.data(), want, static_cast<off_t>(at));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return -1;
  return send_all(sock_, file_buffer_.data(), static_cast<std::size_t>(got), 0, write_timeout_)
             ? got
             : -1;
}

// The addresses of a connection do not change: each is asked of the kernel once, though the
// library asks for both with every request.
void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  const Address& a = address(remote_, ::getpeername);
  ip = a.ip;
  port = a.port;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  const Address& a = address(local_, ::getsockname);
  ip = a.ip;
  port = a.port;
}

const ConnectionStream::Address& ConnectionStream::address(std::optional<Address>& kept,
                                                           int (*ask)(int, sockaddr*,
                                                                      socklen_t*)) const {
  if (!kept) {
    // Assigned, not emplaced: clang settles whether the nested Address is default-constructible
    // while the class around it is still incomplete (its member initialiser unseen) and says no.
    kept = Address{};
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (ask(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      ip_and_port(addr, len, kept->ip, kept->port);
  }
  return *kept;
}

ConnectionStream* serving_connection() { return t_serving; }

bool PageServer::wait_for_request(const ConnectionStream& stream) const {
  // A request sent right behind the last one may already be read.
  if (stream.has_buffered()) return true;
  microseconds step = timeout_of(idle_interval_sec_, idle_interval_usec_);
  if (step <= microseconds(0)) step = kStopCheck;
  const auto deadline = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
  while (svr_sock_ != INVALID_SOCKET) {
    const auto left = std::chrono::duration_cast<microseconds>(deadline - Clock::now());
    if (left <= microseconds(0)) return false;
    const int r = poll_for(stream.socket(), POLLIN, std::min(step, left));
    if (r != 0) return r > 0;
  }
  return false;
}

std::optional<bool> PageServer::serve_checked(ConnectionStream& stream, CheckedScratch& scratch,
                                              bool last, bool& closed) {
  // The library answers a socket past select(2)'s reach itself.
  if (stream.socket() >= FD_SETSIZE) return std::nullopt;
  // The library's first read would fail the same way: the peer has gone or sent nothing in time.
  if (stream.fill() <= 0) return false;
  const auto head = read_checked_head(stream.buffered());
  if (!head) return std::nullopt;
  const AnswerTerms terms{last, scratch.keep_alive};
  shell::CheckedResponse answer;
  std::optional<std::string> failure;  // what the route threw
  try {
    if (!checked_route_(*head, answer)) return std::nullopt;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "UNKNOWN";
  }
  if (failure) {
    // As the library answers a route that throws.
    write_failed_answer_head(*failure, *head, terms, scratch.head);
    closed = head->closes_connection();
    stream.take(head->size);
    return stream.send_bytes(scratch.head.data(), scratch.head.size());
  }
  const AnswerBody body = write_checked_answer_head(answer, *head, terms, scratch.head);
  closed = head->closes_connection();
  // The head's views point into the buffer: taken only once they are used.
  stream.take(head->size);
  return send_checked(stream, scratch.head, body, answer);
}

bool PageServer::send_checked(ConnectionStream& stream, std::string_view head,
                              const AnswerBody& body, const shell::CheckedResponse& answer) {
  using Kind = AnswerBody::Kind;
  switch (body.kind) {
    case Kind::None:
      return stream.send_bytes(head.data(), head.size());
    case Kind::EndConnection:
      // The library names no length for such a body and ends the connection after the head.
      stream.send_bytes(head.data(), head.size());
      return false;
    case Kind::Held:
      return stream.send_bytes(head.data(), head.size(), MSG_MORE) && stream.is_writable() &&
             stream.send_bytes(answer.body.data(), answer.body.size());
    case Kind::File:
      break;
  }
  // The head goes into the socket marked as having more to follow: the file's first bytes join
  // it. The body goes in pieces, as the library asks for them; once the server stops, no more
  // are sent and the answer ends there.
  if (!stream.send_bytes(head.data(), head.size(), MSG_MORE)) return false;
  const int fd = answer.file->fd();
  for (std::uint64_t done = 0; done < body.length && svr_sock_ != INVALID_SOCKET;) {
    const auto piece = static_cast<std::size_t>(
        std::min<std::uint64_t>(body.length - done, ConnectionStream::kFilePiece));
    if (!stream.send_file_piece(fd, answer.file_offset + done, piece)) return false;
    done += piece;
  }
  return true;
}

bool PageServer::process_and_close_socket(socket_t sock) {
  bool ok = false;
  {
    ConnectionStream stream(sock, timeout_of(read_timeout_sec_, read_timeout_usec_),
                            timeout_of(write_timeout_sec_, write_timeout_usec_));
    Serving serving(stream);
    CheckedScratch scratch;
    if (checked_route_)
      scratch.keep_alive =
          fmt::format("timeout={}, max={}", keep_alive_timeout_sec_, keep_alive_max_count_);
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
      if (svr_sock_ == INVALID_SOCKET || !wait_for_request(stream)) break;
      bool closed = false;
      std::optional<bool> served;
      if (checked_route_) served = serve_checked(stream, scratch, left == 1, closed);
      ok = served ? *served : process_request(stream, left == 1, closed, nullptr);
      ok = stream.send_held() && ok;
      if (!ok || closed) break;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace tw::pagehost
