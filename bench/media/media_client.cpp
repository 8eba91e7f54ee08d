// Reads one file from an HTTP server over loopback and prints the seconds it took: in ranges of
// 1 MiB, one request after the other as a video element pulls them, or whole in one GET. One
// connection is kept alive and a new one opened when the server has closed it; every answer is
// received into one buffer allocated once, its head parsed and its body counted by
// Content-Length. Driven by bench/media/run.sh, which reads every server with it alike.
//   tw-bench-media-client <http://127.0.0.1:port/target> ranges|whole <size>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Bounds both an answer's head and the bytes one body read may take.
constexpr std::size_t kBuffer = 4u << 20;
constexpr std::uint64_t kRange = 1u << 20;

// Being [[noreturn]], it lets callers use a checked value straight after the check. The message
// goes to stderr, so a failed run leaves no time on stdout.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "tw-bench-media-client: %s\n", what.c_str());
  std::exit(1);
}

struct Url {
  std::string host;
  std::uint16_t port = 0;
  std::string target;
};

// Only the form the benchmark hands: http://<IPv4>:<port><target>.
Url parse_url(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) die("not an http:// address");
  url.remove_prefix(scheme.size());
  const auto slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || slash == std::string_view::npos) die("no port or path");
  Url u;
  u.host = std::string(authority.substr(0, colon));
  const std::string_view port = authority.substr(colon + 1);
  // The 16-bit target makes from_chars refuse a port above 65535.
  if (std::from_chars(port.data(), port.data() + port.size(), u.port).ec != std::errc())
    die("bad port");
  u.target = std::string(url.substr(slash));
  return u;
}

// Folds only A to Z, so the result does not depend on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Holds one connection, opened on demand by fetch and kept between calls until an answer says it
// closes or an attempt gets no answer. All receiving goes into buf_, first the head, then the body
// over it, so a call must read its body to the end before the next request is sent.
class Client {
 public:
  // The vector is created at full size, because recv writes into existing elements and size()
  // serves as the capacity.
  explicit Client(Url url) : url_(std::move(url)), buf_(kBuffer) {
    host_header_ = url_.host + ":" + std::to_string(url_.port);
  }
  ~Client() { close_socket(); }

  // One GET with `extra` header lines; the body's length.
  std::uint64_t fetch(const std::string& extra) {
    request_.clear();
    request_ += "GET ";
    request_ += url_.target;
    request_ += " HTTP/1.1\r\nHost: ";
    request_ += host_header_;
    request_ += "\r\n";
    request_ += extra;
    request_ += "\r\n";
    // A kept-alive connection the server has closed meanwhile is opened again once, as a
    // browser does.
    std::optional<Head> head;
    for (int attempt = 0; attempt < 2 && !head; ++attempt) {
      if (sock_ < 0) connect_socket();
      if (send_all(request_)) head = answer_head();
      // Closing sets sock_ to -1, which is what makes the second attempt connect afresh.
      if (!head) close_socket();
    }
    if (!head) die("the server closed every connection unanswered");
    if (head->status != 200 && head->status != 206) die("status " + std::to_string(head->status));
    if (!head->length) die("no Content-Length");
    const std::uint64_t length = *head->length;
    // Requests are never sent ahead of an answer, so bytes beyond the body would belong to no
    // request.
    if (head->body_read > length) die("more than the answer's body arrived");
    // The read that completed the head may already hold the start of the body, or all of it.
    std::uint64_t left = length - head->body_read;
    while (left > 0) {
      // Never asks for more than the body still owes, so the stream stands at the next answer's
      // first byte afterwards. Each read overwrites the last, since only the count matters.
      const std::size_t want = left < buf_.size() ? static_cast<std::size_t>(left) : buf_.size();
      const ssize_t n = ::recv(sock_, buf_.data(), want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) die("connection closed within a body");
      left -= static_cast<std::uint64_t>(n);
    }
    // The next fetch then connects at once instead of spending an attempt on a closing connection.
    if (head->closes) close_socket();
    return length;
  }

 private:
  // Holds numbers rather than views into buf_, because reading the body overwrites the head's
  // text.
  struct Head {
    int status = 0;
    // Empty means the header was absent, which is different from a length of 0.
    std::optional<std::uint64_t> length;
    bool closes = false;
    std::uint64_t body_read = 0;
  };

  void connect_socket() {
    sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock_ < 0) die("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(url_.port);
    if (::inet_pton(AF_INET, url_.host.c_str(), &addr.sin_addr) != 1) die("not an IPv4 host");
    if (::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
    const int one = 1;
    ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  void close_socket() {
    if (sock_ >= 0) ::close(sock_);
    sock_ = -1;
  }

  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
      // that would end the process, so fetch can retry.
      const ssize_t n = ::send(sock_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      // send may take only part of the request; the rest goes in the next round.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until the end of an answer's head; none when the server closed the connection before
  // answering.
  std::optional<Head> answer_head() {
    std::size_t have = 0;
    std::size_t end = std::string_view::npos;
    while (end == std::string_view::npos) {
      if (have == buf_.size()) die("an answer's head fills the buffer");
      const ssize_t n = ::recv(sock_, buf_.data() + have, buf_.size() - have, 0);
      if (n < 0 && errno == EINTR) continue;
      // A reset returns none, so fetch can try again on a new connection.
      if (n < 0 && (errno == ECONNRESET || errno == EPIPE)) return std::nullopt;
      if (n < 0) die("recv");
      if (n == 0) {
        if (have == 0) return std::nullopt;
        die("connection closed within an answer's head");
      }
      // The blank line may straddle two reads.
      const std::size_t from = have >= 3 ? have - 3 : 0;
      have += static_cast<std::size_t>(n);
      // If 10 bytes are held and the last three are \r\n\r, the search starts at 7 and finds the
      // end as soon as \n arrives, without rescanning the whole head.
      end = std::string_view(buf_.data(), have).find("\r\n\r\n", from);
    }
    const std::string_view text(buf_.data(), end);
    Head h;
    // With 300 bytes held and the blank line found at 196, the head takes 200 and 100 belong to
    // the body.
    h.body_read = have - end - 4;
    std::size_t line_end = text.find("\r\n");
    const std::string_view status_line = text.substr(0, line_end);
    const auto space = status_line.find(' ');
    if (space == std::string_view::npos) die("bad status line");
    // In "HTTP/1.1 206 Partial Content" the space is at 8, so this takes 206.
    const std::string_view code = status_line.substr(space + 1, 3);
    if (std::from_chars(code.data(), code.data() + code.size(), h.status).ec != std::errc())
      die("bad status");
    // HTTP/1.0 closes after an answer by default.
    h.closes = status_line.starts_with("HTTP/1.0");
    while (line_end != std::string_view::npos) {
      const std::size_t start = line_end + 2;
      line_end = text.find("\r\n", start);
      // The last header line has no \r\n left in text, so line_end is npos; substr then clamps the
      // huge count to the rest, and the loop ends after this line.
      const std::string_view line = text.substr(start, line_end - start);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = trimmed(line.substr(0, colon));
      const std::string_view value = trimmed(line.substr(colon + 1));
      if (ascii_iequals(name, "content-length")) {
        std::uint64_t v = 0;
        if (std::from_chars(value.data(), value.data() + value.size(), v).ec != std::errc())
          die("bad Content-Length");
        h.length = v;
      } else if (ascii_iequals(name, "connection") && ascii_iequals(value, "close")) {
        h.closes = true;
      }
    }
    return h;
  }

  Url url_;
  std::string host_header_;
  std::string request_;
  std::vector<char> buf_;
  // -1 means no connection is open.
  int sock_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: tw-bench-media-client <url> ranges|whole <size>\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[2];
  if (mode != "ranges" && mode != "whole") die("mode is ranges or whole");
  const std::string_view size_text = argv[3];
  std::uint64_t size = 0;
  if (std::from_chars(size_text.data(), size_text.data() + size_text.size(), size).ec !=
      std::errc())
    die("bad size");
  Client client(parse_url(argv[1]));
  // Parsing and the buffer's allocation are done by now, but the first connect falls within the
  // measured time.
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t got = 0;
  if (mode == "whole") {
    got = client.fetch("");
  } else {
    std::string range;
    while (got < size) {
      // Both ends are inclusive: 0-1048575, then 1048576-2097151. For a size of 2500000 the third
      // range asks past the end, and the server answers with the 402848 bytes that remain.
      range =
          "Range: bytes=" + std::to_string(got) + "-" + std::to_string(got + kRange - 1) + "\r\n";
      const std::uint64_t length = client.fetch(range);
      // Without progress in got the loop would ask for the same range forever.
      if (length == 0) die("an empty range answer");
      got += length;
    }
  }
  // Checked before printing, so a short or long read yields no time.
  if (got != size) die("read " + std::to_string(got) + " bytes of " + std::to_string(size));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count());
  return 0;
}
