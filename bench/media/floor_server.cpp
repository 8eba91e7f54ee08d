// The least a server can do to hand a file over HTTP on this machine: one thread, one connection
// at a time, no checks, each answer's head in one send and its body by sendfile(2) from one open
// descriptor. A GET with "Range: bytes=A-B" gets those bytes (206), any other GET the whole file
// (200); connections are kept alive. The media benchmark reads it with the same client as the
// page host's route, so its time is the floor that loopback TCP and the client's receiving set
// for any server here, and the route's time over it is what the route itself costs.
//
// Prints the port it listens on (127.0.0.1, chosen by the kernel), then serves until killed.
//   tw-bench-media-floor <file>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "tw-bench-media-floor: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

struct Span {
  std::uint64_t from = 0;
  std::uint64_t to = 0;  // past the last byte
};

// The "bytes=A-B" of a request's head, when it has one that lies within the file.
std::optional<Span> range_of(std::string_view head, std::uint64_t size) {
  constexpr std::string_view key = "\r\nRange: bytes=";
  const auto at = head.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const char* p = head.data() + at + key.size();
  const char* end = head.data() + head.size();
  Span s;
  std::uint64_t last = 0;
  auto r = std::from_chars(p, end, s.from);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '-') return std::nullopt;
  r = std::from_chars(r.ptr + 1, end, last);
  if (r.ec != std::errc() || last < s.from || s.from >= size) return std::nullopt;
  s.to = std::min(last + 1, size);
  return s;
}

bool send_all(int sock, std::string_view bytes, int flags) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(sock, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool send_span(int sock, int fd, Span s) {
  off_t at = static_cast<off_t>(s.from);
  while (static_cast<std::uint64_t>(at) < s.to) {
    const std::uint64_t left = s.to - static_cast<std::uint64_t>(at);
    const ssize_t n = ::sendfile(sock, fd, &at, left < (4u << 20) ? left : (4u << 20));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
  }
  return true;
}

// Answers the requests of one connection until the peer closes it.
void serve(int sock, int fd, std::uint64_t size) {
  std::vector<char> buf(16u << 10);
  std::size_t have = 0;
  for (;;) {
    std::size_t end;
    while ((end = std::string_view(buf.data(), have).find("\r\n\r\n")) == std::string_view::npos) {
      if (have == buf.size()) return;
      const ssize_t n = ::recv(sock, buf.data() + have, buf.size() - have, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      have += static_cast<std::size_t>(n);
    }
    const std::string_view head(buf.data(), end + 2);
    const auto range = range_of(head, size);
    const Span span = range ? *range : Span{0, size};
    std::string answer = range ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                     std::to_string(span.from) + "-" + std::to_string(span.to - 1) +
                                     "/" + std::to_string(size) + "\r\n"
                               : std::string("HTTP/1.1 200 OK\r\n");
    answer += "Content-Length: " + std::to_string(span.to - span.from) + "\r\n\r\n";
    if (!send_all(sock, answer, MSG_MORE) || !send_span(sock, fd, span)) return;
    const std::size_t used = end + 4;
    std::memmove(buf.data(), buf.data() + used, have - used);
    have -= used;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tw-bench-media-floor <file>\n", stderr);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("open");
  struct stat st {};
  if (::fstat(fd, &st) != 0) die("fstat");
  const int lsock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lsock < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(lsock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  if (::listen(lsock, 8) != 0) die("listen");
  if (::getsockname(lsock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) die("getsockname");
  std::printf("%u\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int sock = ::accept4(lsock, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      die("accept");
    }
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    serve(sock, fd, static_cast<std::uint64_t>(st.st_size));
    ::close(sock);
  }
}
