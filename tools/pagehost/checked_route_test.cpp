// The media route served by the page server's own reading and by the HTTP library alone gives
// the same bytes: the same answers with the same heads (status line, headers and their order),
// the same bodies, the same connection ends, for every request either reads.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "tools/pagehost/checked_head.h"
#include "tools/pagehost/connection.h"
#include "tools/pagehost/serving.h"

namespace tw::pagehost {
namespace {

using namespace std::chrono_literals;
using tw::testing::TempDir;

constexpr const char* kOrigin = "http://127.0.0.1:4711";

void run(const std::string& program, const std::vector<std::string>& args) {
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << program << ": " << child.output();
}

// A page server with the media route on loopback; `own_reading` false leaves every request to
// the library.
class RouteServer {
 public:
  explicit RouteServer(bool own_reading) {
    server_.set_keep_alive_max_count(3);
    serve_checked(
        server_,
        [](std::string_view token,
           std::optional<std::string_view> window) -> std::optional<std::string> {
          if (token == "t0k") return window ? std::string(*window) : std::string("main");
          if (token == "w1") return std::string("viewer-1");
          return std::nullopt;
        },
        kOrigin);
    if (!own_reading) server_.set_checked_route(nullptr);
    port_ = server_.bind_to_any_port("127.0.0.1");
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~RouteServer() {
    server_.stop();
    listener_.join();
  }
  RouteServer(const RouteServer&) = delete;
  RouteServer& operator=(const RouteServer&) = delete;

  // Sends `bytes` at once and returns everything received until the server closes.
  std::string exchange(const std::string& bytes) const {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const timeval wait{30, 0};
      ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        const ssize_t n = ::send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      char buf[65536];
      ssize_t n;
      while ((n = ::recv(sock, buf, sizeof buf, 0)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
      if (n < 0) out += "<no end within 30 s>";
    }
    ::close(sock);
    return out;
  }

 private:
  PageServer server_;
  int port_ = 0;
  std::thread listener_;
};

// Where two exchanges part, with the heads around it; empty when they are the same.
std::string difference(const std::string& own, const std::string& library) {
  if (own == library) return {};
  std::size_t at = 0;
  while (at < own.size() && at < library.size() && own[at] == library[at]) ++at;
  auto around = [at](const std::string& s) {
    const std::size_t from = at < 300 ? 0 : at - 300;
    std::string part = s.substr(from, 600);
    for (char& c : part)
      if (static_cast<unsigned char>(c) >= 0x7f || (c < 0x20 && c != '\r' && c != '\n')) c = '.';
    return part;
  };
  return "sizes " + std::to_string(own.size()) + " and " + std::to_string(library.size()) +
         ", first difference at " + std::to_string(at) + "\n--- own reading:\n" + around(own) +
         "\n--- library:\n" + around(library);
}

class MediaRoute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const TempDir& d = *dir_;
    // Over 4 MiB, so a whole-file answer goes out in more than one piece.
    run("/usr/bin/ffmpeg",
        {"-loglevel", "error", "-f", "lavfi", "-i", "anoisesrc=d=50", d / "noise.wav"});
    run("/usr/bin/ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=d=1:s=64x48",
                            "-c:v", "ffv1", d / "clip.mkv"});
    run("/usr/bin/qpdf", {"--empty", d / "doc.pdf"});
    ::mkfifo((d / "pipe.wav").c_str(), 0600);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string target(std::string_view name, std::string_view query) {
    return shell::checked_host_target(*dir_ / name, query);
  }
  static inline TempDir* dir_ = nullptr;
};

std::string request(const std::string& target, const std::string& headers = "",
                    const std::string& method = "GET", const std::string& version = "HTTP/1.1") {
  return method + " " + target + " " + version + "\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

TEST_F(MediaRoute, OwnReadingAnswersAsTheLibraryDoes) {
  const RouteServer own(true);
  const RouteServer library(false);
  const std::string wav = target("noise.wav", "kind=audio&token=t0k");
  const std::string mkv = target("clip.mkv", "kind=video&token=t0k");
  const std::string pdf = target("doc.pdf", "kind=pdf&token=t0k");
  // Ends every exchange that has not ended, so each is read to the server's close.
  const std::string closing = request(wav, "Range: bytes=0-0\r\nConnection: close\r\n");
  struct Case {
    const char* what;
    std::string bytes;
    // The first answer's status, so that each case is seen to reach the answer it is about.
    int status;
    // Whether the server's own reading takes the first request's head.
    bool own_reading = true;
  };
  const Case cases[] = {
      {"a range", request(wav, "Range: bytes=1000-2999\r\n"), 206},
      {"a range from a start", request(wav, "Range: bytes=4000000-\r\n"), 206},
      {"a suffix range", request(wav, "range: bytes=-700\r\n"), 206},
      {"a range past the end", request(wav, "Range: bytes=99999999-\r\n"), 416},
      {"a range of no digits", request(wav, "Range: bytes=-\r\n"), 416},
      {"the whole file, in two pieces", request(wav), 200},
      {"HEAD", request(wav, "", "HEAD"), 200},
      {"HEAD of HTTP/1.0", request(wav, "", "HEAD", "HTTP/1.0"), 200},
      {"HTTP/1.0 ends the connection", request(wav, "Range: bytes=0-9\r\n", "GET", "HTTP/1.0"),
       206},
      {"HTTP/1.0 kept alive",
       request(wav, "Range: bytes=0-9\r\nConnection: Keep-Alive\r\n", "GET", "HTTP/1.0"), 206},
      {"Connection: close", request(wav, "Range: bytes=0-9\r\nConnection: close\r\n"), 206},
      {"the own origin", request(wav, "Origin: http://127.0.0.1:4711\r\nRange: bytes=0-9\r\n"),
       206},
      {"another origin", request(wav, "Origin: http://example.org\r\nRange: bytes=0-9\r\n"), 206},
      {"a window's token",
       request(target("noise.wav", "kind=audio&token=w1"),
               "Range: bytes=0-9\r\nX-Tw-Window: other\r\n"),
       206},
      {"compression asked for",
       request(wav, "Accept-Encoding: gzip, deflate, br\r\nRange: bytes=0-9\r\n"), 206},
      {"another kind", request(target("noise.wav", "kind=video&token=t0k")), 403},
      {"no kind", request(target("noise.wav", "token=t0k")), 403},
      {"no such file", request(target("none.wav", "kind=audio&token=t0k")), 403},
      {"a FIFO", request(target("pipe.wav", "kind=audio&token=t0k")), 403},
      {"a held Matroska head", request(mkv, "Range: bytes=0-999\r\n"), 206},
      {"a Matroska file whole", request(mkv), 200},
      {"a PDF", request(pdf, "Range: bytes=0-99\r\n"), 206},
      {"a PDF's HEAD", request(pdf, "", "HEAD"), 200},
      {"another version of a PDF",
       request(target("doc.pdf", "kind=pdf&version=00&token=t0k"), "Range: bytes=0-99\r\n"), 409},
      {"three at once, the third the last the count allows",
       request(wav, "Range: bytes=0-9\r\n") + request(wav, "Range: bytes=10-19\r\n", "HEAD") +
           request(wav, "Range: bytes=20-29\r\n") + request(wav, "Range: bytes=30-39\r\n"),
       206},
      {"one the library cannot read between",
       request(wav, "Range: bytes=0-9\r\n") + request(wav, "Range: bytes=+10-19\r\n") +
           request(wav, "Range: bytes=20-29\r\n"),
       206},
      // A GET's body is not read: its bytes are the next request's.
      {"a body behind a GET", request(wav, "Range: bytes=0-9\r\nContent-Length: 5\r\n") + "hello",
       206},
      // Read, but left to the library by the route: it refuses them with a body of its own.
      {"another token", request(target("noise.wav", "kind=audio&token=bad")), 403},
      {"no token", request(target("noise.wav", "kind=audio")), 403},
      // Left to the library.
      {"a range the library cannot read", request(wav, "Range: bytes=+1-9\r\n"), 206, false},
      {"a reversed range", request(wav, "Range: bytes=9-1\r\n"), 416, false},
      {"two ranges", request(wav, "Range: bytes=0-1,4-5\r\n"), 416, false},
      {"an escaped range", request(wav, "Range: bytes=%31-9\r\n"), 206, false},
      {"Expect", request(wav, "Expect: 100-continue\r\nRange: bytes=0-9\r\n"), 100, false},
      {"a bare LF", "GET " + wav + " HTTP/1.1\nHost: x\n\n", 400, false},
      {"another version", request(wav, "", "GET", "HTTP/1.2"), 400, false},
      {"a header over the line limit", request(wav, "X-Pad: " + std::string(8200, 'p') + "\r\n"),
       400, false},
      // Read whole it would be taken, but it is not whole in the server's buffer.
      {"a head larger than the read buffer",
       request(wav, "X-Pad1: " + std::string(7000, 'p') + "\r\nX-Pad2: " + std::string(7000, 'p') +
                        "\r\nX-Pad3: " + std::string(7000, 'p') + "\r\nRange: bytes=0-9\r\n"),
       206},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(read_checked_head(k.bytes).has_value(), k.own_reading);
    const std::string mine = own.exchange(k.bytes + closing);
    const std::string theirs = library.exchange(k.bytes + closing);
    EXPECT_EQ(difference(mine, theirs), "");
    EXPECT_TRUE(mine.starts_with("HTTP/1.1 " + std::to_string(k.status) + " "))
        << mine.substr(0, 200);
  }
}

// The HTTP library reads a Range header before any route and refuses some values the route
// reads (a '+' before a number) or refuses otherwise (a first position after the last): such
// requests get the route's own answer, by either reading, with the common headers and, for a
// refusal, the unsatisfied Content-Range.
TEST_F(MediaRoute, RangesTheLibraryCannotReadGetTheRoutesAnswer) {
  const std::string wav = target("noise.wav", "kind=audio&token=t0k");
  const std::string size = std::to_string(std::filesystem::file_size(*dir_ / "noise.wav"));
  const std::string bytes = tw::testing::read_text(*dir_ / "noise.wav");
  struct Case {
    const char* range;
    std::string status_line;
    std::string content_range;
    std::string body;
  };
  const Case cases[] = {
      {"bytes=+5-+9", "HTTP/1.1 206 Partial Content", "bytes 5-9/" + size, bytes.substr(5, 5)},
      {"bytes=+0-", "HTTP/1.1 206 Partial Content", "bytes 0-1048575/" + size,
       bytes.substr(0, 1048576)},
      {"bytes=9-5", "HTTP/1.1 416 Range Not Satisfiable", "bytes */" + size, ""},
      {"bytes=0-1,9-5", "HTTP/1.1 416 Range Not Satisfiable", "bytes */" + size, ""},
  };
  for (const bool own_reading : {true, false}) {
    const RouteServer server(own_reading);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.range) + (own_reading ? ", own reading" : ", library"));
      const std::string answer = server.exchange(
          request(wav, std::string("Range: ") + c.range + "\r\nConnection: close\r\n"));
      const auto end = answer.find("\r\n\r\n");
      ASSERT_NE(end, std::string::npos) << answer.substr(0, 300);
      const std::string head = answer.substr(0, end + 2);
      EXPECT_TRUE(head.starts_with(c.status_line + "\r\n")) << head;
      const std::string lines[] = {"Cache-Control: no-store", "X-Content-Type-Options: nosniff",
                                   "Content-Security-Policy: default-src 'none'; sandbox",
                                   "Content-Range: " + c.content_range};
      for (const std::string& line : lines)
        EXPECT_NE(head.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << head;
      EXPECT_EQ(answer.substr(end + 4), c.body);
    }
  }
}

}  // namespace
}  // namespace tw::pagehost
