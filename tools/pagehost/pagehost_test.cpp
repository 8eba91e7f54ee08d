#include "tools/pagehost/pagehost.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "shell/core/request_body.h"
#include "tools/pagehost/testing/host_process.h"

namespace tw::pagehost {
namespace {

using tw::testing::HostProcess;

std::string read_fixture(const std::string& relative) {
  std::ifstream in(std::string(TW_FIXTURE_DIST) + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

HostProcess& host() {
  static HostProcess h(TW_PAGEHOST_BIN);
  return h;
}

TEST(PageHost, ParsesArguments) {
  auto o = parse_args({});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->program, app::Program::tarnwright);
  o = parse_args({"--port", "8123", "--program", "twrdp"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->port, 8123);
  EXPECT_EQ(o->program, app::Program::twrdp);
  for (auto bad : std::vector<std::vector<std::string>>{
           {"--port"}, {"--port", "x"}, {"--port", "70000"}, {"--program", "other"}, {"-v"}})
    EXPECT_FALSE(parse_args(bad)) << bad[0];
}

TEST(PageHost, PrintsOneReadyLine) {
  ASSERT_GT(host().port(), 0) << "ready line: " << host().line();
}

TEST(PageHost, RefusesRequestsWithoutTheToken) {
  auto c = host().client();
  const std::string& t = host().token();
  std::string wrong = t;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(c.Post("/ipc/is_debug_build", "{}", "application/json")->status, 403);
  EXPECT_EQ(
      c.Post("/ipc/is_debug_build", {{"X-Tw-Token", wrong}}, "{}", "application/json")->status,
      403);
  EXPECT_EQ(
      c.Post("/ipc/is_debug_build", {{"X-Tw-Token", t + "0"}}, "{}", "application/json")->status,
      403);
  EXPECT_EQ(
      c.Post("/test/emit", {{"X-Tw-Token", wrong}}, R"({"event":"x"})", "application/json")->status,
      403);
  EXPECT_EQ(c.Get("/events?token=" + wrong)->status, 403);
  EXPECT_EQ(c.Get("/events")->status, 403);
}

TEST(PageHost, ServesPagesWithTheirPolicyWithoutToken) {
  auto c = host().client();
  const std::string origin = "http://127.0.0.1:" + std::to_string(host().port());
  auto r = c.Get("/?token=" + host().token());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html");
  EXPECT_EQ(r->body, read_fixture("/index.html"));
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), origin);
  EXPECT_NE(r->get_header_value("Content-Security-Policy").find("; script-src 'self' 'sha256-"),
            std::string::npos);

  r = c.Get("/viewer");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, read_fixture("/viewer.html"));

  r = c.Get("/assets/main-AbCd1234.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript");
  EXPECT_EQ(r->body, read_fixture("/assets/main-AbCd1234.js"));
  EXPECT_FALSE(r->has_header("Content-Security-Policy"));
}

TEST(PageHost, CallsCommands) {
  auto c = host().client();
  httplib::Headers auth{{"X-Tw-Token", host().token()}};
  auto r = c.Post("/ipc/is_debug_build", auth, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->body, "false");

  r = c.Post("/ipc/x", auth, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "Command x not found");
}

TEST(PageHost, ChecksWindowOperationsAgainstTheGrants) {
  auto c = host().client();
  struct Case {
    std::string window, op;
    int status;
    std::string body;
  } cases[] = {
      {"", "close", 200, "null"},
      {"viewer-2", "set-title", 200, "null"},
      {"main", "is-maximized", 200, "false"},
      {"rdp-ask-1", "start-dragging", 200, "null"},
      {"rdp-ask-1", "close", 400, "core:window:allow-close not allowed on window 'rdp-ask-1'"},
      {"main", "warp", 400, "unknown window operation \"warp\""},
  };
  for (const auto& k : cases) {
    httplib::Headers h{{"X-Tw-Token", host().token()}};
    if (!k.window.empty()) h.emplace("X-Tw-Window", k.window);
    auto r = c.Post("/ipc/__window/" + k.op, h, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << k.window << " " << k.op;
    EXPECT_EQ(r->body, k.body) << k.window << " " << k.op;
  }
  EXPECT_EQ(c.Post("/ipc/__window/close", "{}", "application/json")->status, 403);
}

// Bodies no reader can hold (a number out of range, nesting far too deep) are the request's
// error, on the window operations and the command route alike, and the host lives on.
TEST(PageHost, BadBodiesAreTheRequestsErrorAndTheHostLivesOn) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string path, body;
  } cases[] = {
      {"/ipc/__window/isMaximized", "1e999"}, {"/ipc/__window/is-maximized", deep},
      {"/ipc/__window/set-title", "[1]"},     {"/ipc/__window/close", "{"},
      {"/ipc/is_debug_build", "1e999"},
  };
  for (const auto& k : cases) {
    auto r = host().post(k.path, k.body, host().token());
    EXPECT_EQ(r.status, 400) << k.path << " " << k.body.substr(0, 8) << ": " << r.body;
    EXPECT_FALSE(r.body.empty()) << k.path;
  }
  EXPECT_EQ(host().post("/ipc/__window/set-title", "[1]", host().token()).body,
            "window operation \"set-title\" needs a JSON object");
  EXPECT_EQ(host().call("is_debug_build", "{}"), (HostProcess::Answer{200, "false"}));
  EXPECT_EQ(host().post("/ipc/__window/is-maximized", "", host().token()),
            (HostProcess::Answer{200, "false"}));
}

// Sends `head` (a request line and headers announcing a body) over a raw connection and sends
// no body: the answer must come without it. Answers the status line and body of the reply, or
// empty when none came within five seconds.
std::string answer_without_body(const std::string& head) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(host().port()));
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "no connection";
  timeval timeout{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  send(s, head.data(), head.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  close(s);
  return reply;
}

TEST(PageHost, BodiesOverTheLimitOrWithoutTheTokenAreRefusedUnread) {
  const std::string huge = std::to_string(shell::kMaxRequestBody + 1);
  struct Case {
    std::string path, token, length;
    std::string status, text;
  } cases[] = {
      {"/ipc/is_debug_build", host().token(), huge, "413", shell::kBodyTooLargeText},
      {"/ipc/__window/close", host().token(), huge, "413", shell::kBodyTooLargeText},
      {"/test/emit", host().token(), "99999999999999999999999", "413", shell::kBodyTooLargeText},
      {"/ipc/is_debug_build", "wrong", "100", "403", "forbidden"},
      {"/ipc/is_debug_build", "", huge, "403", "forbidden"},
  };
  for (const auto& k : cases) {
    // The connection closes after the answer, so the reply ends.
    std::string reply = answer_without_body(
        "POST " + k.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tw-Token: " + k.token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + k.length + "\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + k.status)) << k.path << ": " << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + k.text)) << k.path << ": " << reply;
  }
  // The host keeps serving, on new connections.
  EXPECT_EQ(host().call("is_debug_build", "{}"), (HostProcess::Answer{200, "false"}));
}

// Reads one window's event stream on a thread and collects what arrives.
class EventReader {
 public:
  explicit EventReader(std::string window) : window_(window) {
    thread_ = std::thread([this, window] {
      auto c = host().client();
      c.Get("/events?token=" + host().token() + "&window=" + window,
            [this](const char* data, std::size_t n) {
              std::lock_guard lock(mu_);
              text_.append(data, n);
              cv_.notify_all();
              return !stop_;
            });
    });
  }
  ~EventReader() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    // The reader stops at the next data it gets.
    host().client().Post("/test/emit", {{"X-Tw-Token", host().token()}},
                         R"({"event":"bye","window":")" + window_ + "\"}", "application/json");
    thread_.join();
  }
  // Waits until the stream's text holds `what`.
  bool wait_for(const std::string& what) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10),
                        [&] { return text_.find(what) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool stop_ = false;
  std::string window_;
  std::thread thread_;
};

TEST(PageHost, DeliversEventsToTheirWindow) {
  EventReader w1("w1"), w2("w2");
  ASSERT_TRUE(w1.wait_for(": connected\n\n"));
  ASSERT_TRUE(w2.wait_for(": connected\n\n"));
  auto c = host().client();
  httplib::Headers auth{{"X-Tw-Token", host().token()}};
  auto r =
      c.Post("/test/emit", auth, R"({"event":"tw:one","payload":{"a":[1,"x\ny"]},"window":"w1"})",
             "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  r = c.Post("/test/emit", auth, R"({"event":"tw:all","payload":2})", "application/json");
  ASSERT_TRUE(r);

  ASSERT_TRUE(w1.wait_for("event: tw:all\ndata: 2\n\n")) << w1.text();
  ASSERT_TRUE(w2.wait_for("event: tw:all\ndata: 2\n\n")) << w2.text();
  EXPECT_EQ(w1.text(),
            ": connected\n\nevent: tw:one\ndata: {\"a\":[1,\"x\\ny\"]}\n\n"
            "event: tw:all\ndata: 2\n\n");
  EXPECT_EQ(w2.text().find("tw:one"), std::string::npos);
}

TEST(PageHost, ListensOnTheGivenPortAndStopsOnTerm) {
  // A port that was free a moment ago.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);

  HostProcess h(TW_PAGEHOST_BIN, {"--port", std::to_string(port), "--program", "twedit"});
  EXPECT_EQ(h.port(), port) << h.line();
  EXPECT_EQ(h.stop(), 0);
}

}  // namespace
}  // namespace tw::pagehost
