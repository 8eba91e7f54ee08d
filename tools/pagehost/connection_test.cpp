// The page host's own connections: file bodies sent from the descriptor (with a head held for
// them) arrive whole and in order even when the socket takes them in small bites, a file that
// ends early fails the send, and the keep-alive loop keeps the HTTP library's rules over a real
// loopback server.
#include "tools/pagehost/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "base/testing/temp_dir.h"

namespace tw::pagehost {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Bytes that differ from page to page and within each, so bytes from a wrong offset show.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) % 251);
  return bytes;
}

// `sink` made to write over `stream` as the library's does: each write looped until all is out.
void write_over(httplib::DataSink& sink, ConnectionStream& stream) {
  sink.write = [&stream](const char* d, std::size_t l) {
    std::size_t done = 0;
    while (done < l) {
      const ssize_t n = stream.write(d + done, l - done);
      if (n < 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
}

// Everything the other end receives until it is closed, read slowly on a thread of its own.
std::future<std::string> receive_all(int fd) {
  return std::async(std::launch::async, [fd] {
    std::string out;
    char buf[8192];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  });
}

// A socket pair whose sending end is non-blocking and has a small buffer, so sends come out
// short and meet a full socket again and again.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0);
    const int small = 16384;
    ::setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::fcntl(fd[0], F_SETFL, ::fcntl(fd[0], F_GETFL) | O_NONBLOCK);
  }
  void close_sender() {
    ::close(fd[0]);
    fd[0] = -1;
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

struct FileFixture {
  TempDir dir;
  std::string path = dir / "body.bin";
  std::string bytes;
  int fd = -1;
  explicit FileFixture(std::size_t size) : bytes(pattern(size)) {
    std::ofstream(path, std::ios::binary) << bytes;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~FileFixture() { ::close(fd); }
};

TEST(ConnectionStream, SendsFileBytesBehindTheHeldHead) {
  FileFixture file(9u << 20);
  ASSERT_GE(file.fd, 0);
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t length;
    std::size_t sent;  // what one call sends: at most a piece
  };
  const Case cases[] = {
      {"a range from an odd offset", 12345, 3u << 20, 3u << 20},
      {"more than a piece", 1000, 6u << 20, ConnectionStream::kFilePiece},
      {"the file's last bytes", (9u << 20) - 777, 777, 777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    auto got = receive_all(pipe.fd[1]);
    {
      ConnectionStream stream(pipe.fd[0], 5s, 5s);
      httplib::DataSink sink;
      write_over(sink, stream);
      stream.hold_head();
      ASSERT_EQ(stream.write("HEAD\r\n", 6), 6);
      EXPECT_TRUE(stream.send_file(sink, file.fd, c.offset, c.length));
      // Writes after the file's go out as they are.
      EXPECT_EQ(stream.write("end", 3), 3);
    }
    pipe.close_sender();
    const std::string want = "HEAD\r\n" + file.bytes.substr(c.offset, c.sent) + "end";
    const std::string out = got.get();
    EXPECT_EQ(out.size(), want.size());
    EXPECT_TRUE(out == want) << "the bytes received differ from the file's";
  }
}

TEST(ConnectionStream, HeldHeadGoesOutWhenNoFileFollows) {
  Pipe pipe;
  auto got = receive_all(pipe.fd[1]);
  {
    ConnectionStream stream(pipe.fd[0], 5s, 5s);
    stream.hold_head();
    ASSERT_EQ(stream.write("HTTP/1.1 416\r\n\r\n", 16), 16);
    EXPECT_TRUE(stream.send_held());
  }
  pipe.close_sender();
  EXPECT_EQ(got.get(), "HTTP/1.1 416\r\n\r\n");
}

// A file cut shorter than its answer: the send fails once the file's bytes are out, never
// padding the answer.
TEST(ConnectionStream, FileEndingEarlyFailsTheSend) {
  FileFixture file(100000);
  ASSERT_GE(file.fd, 0);
  Pipe pipe;
  auto got = receive_all(pipe.fd[1]);
  {
    ConnectionStream stream(pipe.fd[0], 5s, 5s);
    httplib::DataSink sink;
    write_over(sink, stream);
    EXPECT_FALSE(stream.send_file(sink, file.fd, 5000, 1u << 20));
  }
  pipe.close_sender();
  EXPECT_TRUE(got.get() == file.bytes.substr(5000)) << "other bytes than the file's rest";
}

// A page server on loopback answering "<remote address> <path> <body size>" to every request.
class ServerOnLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    auto answer = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.remote_addr + " " + req.path + " " + std::to_string(req.body.size()),
                      "text/plain");
    };
    server_.Get(".*", answer);
    server_.Post(".*", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
  }
  void start() {
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    server_.stop();
    if (listener_.joinable()) listener_.join();
    if (sock_ >= 0) ::close(sock_);
  }

  void connect() {
    sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const timeval wait{30, 0};
    ::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  void send_text(const std::string& text) {
    ASSERT_EQ(::send(sock_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  // Everything received until the server closes the connection (`closed_`) or 30 s pass.
  std::string until_closed() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(sock_, buf, sizeof buf, 0)) > 0)
      out.append(buf, static_cast<std::size_t>(n));
    closed_ = n == 0;
    return out;
  }
  static std::string get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  }
  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  PageServer server_;
  int port_ = 0;
  std::thread listener_;
  int sock_ = -1;
  bool closed_ = false;
};

// Requests sent back to back in one write, one sent a byte at a time and one with a body larger
// than the read buffer: each is read whole, none swallowed by the buffering of another.
TEST_F(ServerOnLoopback, BufferedReadsKeepEveryRequest) {
  server_.set_keep_alive_max_count(4);
  start();
  connect();
  send_text(get("/a") + get("/b"));
  const std::string slow = get("/c");
  for (char c : slow) send_text(std::string(1, c));
  const std::string body(100000, 'x');
  send_text(
      "POST /d HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n" +
      body);
  const std::string out = until_closed();
  EXPECT_TRUE(closed_);
  for (const char* want :
       {"127.0.0.1 /a 0", "127.0.0.1 /b 0", "127.0.0.1 /c 0", "127.0.0.1 /d 100000"})
    EXPECT_NE(out.find(want), std::string::npos) << want << " missing from:\n" << out;
  // The fourth answer is the last the count allows, and says so.
  EXPECT_EQ(count(out, "HTTP/1.1 200"), 4u);
  EXPECT_EQ(count(out, "Connection: close"), 1u);
}

TEST_F(ServerOnLoopback, QuietConnectionEndsAfterTheIdleTimeout) {
  server_.set_keep_alive_timeout(1);
  start();
  connect();
  send_text(get("/a"));
  const std::string out = until_closed();
  EXPECT_TRUE(closed_) << "still open after 30 s";
  EXPECT_EQ(count(out, "HTTP/1.1 200"), 1u);
  EXPECT_EQ(count(out, "Connection: close"), 0u) << "closed as if the count had run out";
}

// A connection waiting for its next request does not hold the server's stop for the rest of
// its idle time-out.
TEST_F(ServerOnLoopback, StopEndsAWaitingConnection) {
  server_.set_keep_alive_timeout(120);
  start();
  connect();
  send_text(get("/a"));
  // The whole answer first (its head and body may come in separate pieces): what follows the
  // stop must be only the connection's end.
  std::string answer;
  char buf[4096];
  while (answer.find("127.0.0.1 /a 0") == std::string::npos) {
    const ssize_t n = ::recv(sock_, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << "the answer ended early: " << answer;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  const auto start = std::chrono::steady_clock::now();
  server_.stop();
  listener_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  EXPECT_EQ(until_closed(), "");
  EXPECT_TRUE(closed_);
}

}  // namespace
}  // namespace tw::pagehost
