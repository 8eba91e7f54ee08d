/*
 * Exercises the page host from outside, as a child process spoken to over HTTP and raw sockets;
 * only the argument test calls into the host's code directly. Tests that need no more than a
 * running host share one process, so whatever a test does to it is still there for the next one.
 * The tests for streams, for credit and for stopping start a process of their own, the streaming
 * ones from a separate binary that serves counter-stream commands. Expected bytes come from the
 * fixture pages, a computed counter pattern or a generated sound file, and are compared with what
 * arrived.
 */
#include "tools/pagehost/pagehost.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/sanitizers.h"
#include "base/testing/temp_dir.h"
#include "shell/core/checked.h"
#include "shell/core/request_body.h"
#include "shell/core/stream_credit.h"
#include "shell/core/testing/counter_stream.h"
#include "tools/pagehost/testing/event_stream.h"

namespace tw::pagehost {
namespace {

using tw::testing::EventStream;
using tw::testing::HostProcess;

// The path is joined to TW_FIXTURE_DIST without a separator, so callers pass it with a leading
// slash. A file that cannot be opened reads as an empty string, which then shows up as a mismatch
// with the served body.
std::string read_fixture(const std::string& relative) {
  std::ifstream in(std::string(TW_FIXTURE_DIST) + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Started by the first test that calls it and kept until the test program exits. A test that stops
// the host or measures its memory must therefore make its own HostProcess.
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
  // After "--" everything is the served program's, even what looks like the host's own.
  o = parse_args({"--program", "twedit", "--", "--compare", "a", "--port"});
  ASSERT_TRUE(o);
  // The last "--port" has no value, yet parsing succeeds: parse_args copies the rest and leaves
  // its loop at "--", before its check for a missing value can see it.
  EXPECT_EQ(o->program_args, (std::vector<std::string>{"--compare", "a", "--port"}));
  // Each list fails at a different check. 70000 does not fit the 16-bit port, so from_chars
  // reports it as out of range; it must not wrap to 70000 - 65536 = 4464.
  for (auto bad : std::vector<std::vector<std::string>>{
           {"--port"}, {"--port", "x"}, {"--port", "70000"}, {"--program", "other"}, {"-v"}})
    EXPECT_FALSE(parse_args(bad)) << bad[0];
}

TEST(PageHost, PrintsOneReadyLine) {
  // No port is asked for here, so the number in the line has to be the one the system gave when
  // the host bound its socket.
  ASSERT_GT(host().port(), 0) << "ready line: " << host().line();
}

TEST(PageHost, RefusesRequestsWithoutTheToken) {
  auto c = host().client();
  const std::string& t = host().token();
  std::string wrong = t;
  // Replaces the first character by one that surely differs, so the wrong token keeps the right
  // length and only its content can give it away.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(c.Post("/ipc/is_debug_build", "{}", "application/json")->status, 403);
  EXPECT_EQ(
      c.Post("/ipc/is_debug_build", {{"X-Tw-Token", wrong}}, "{}", "application/json")->status,
      403);
  // The right token with one character more: a comparison that stopped at the token's own length
  // would let it through.
  EXPECT_EQ(
      c.Post("/ipc/is_debug_build", {{"X-Tw-Token", t + "0"}}, "{}", "application/json")->status,
      403);
  EXPECT_EQ(
      c.Post("/test/emit", {{"X-Tw-Token", wrong}}, R"({"event":"x"})", "application/json")->status,
      403);
  // The event stream takes its token from the query, because a browser's EventSource cannot send
  // headers of its own.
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
  // Matches only the start of the hash, so the fixture's inline script can change without breaking
  // this. The leading "; " ties the match to the start of a directive.
  EXPECT_NE(r->get_header_value("Content-Security-Policy").find("; script-src 'self' 'sha256-"),
            std::string::npos);

  // Asked for without any token, and by a path without an extension that has to lead to the .html
  // file.
  r = c.Get("/viewer");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, read_fixture("/viewer.html"));

  r = c.Get("/assets/main-AbCd1234.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript");
  EXPECT_EQ(r->body, read_fixture("/assets/main-AbCd1234.js"));
  // The policy belongs to documents; a script is sent without one.
  EXPECT_FALSE(r->has_header("Content-Security-Policy"));
}

TEST(PageHost, CallsCommands) {
  auto c = host().client();
  httplib::Headers auth{{"X-Tw-Token", host().token()}};
  auto r = c.Post("/ipc/is_debug_build", auth, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  // The answer is JSON text, so the boolean arrives as the bare word false.
  EXPECT_EQ(r->body, "false");

  r = c.Post("/ipc/x", auth, "{}", "application/json");
  ASSERT_TRUE(r);
  // An unknown command is reported like any failed command, with 400 and a plain text, not with
  // 404.
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "Command x not found");
}

TEST(PageHost, ChecksWindowOperationsAgainstTheGrants) {
  auto c = host().client();
  // `body` is JSON for an allowed operation and the refusal text for a refused one. The two
  // rdp-ask-1 rows show that grants are held per operation: that window may start dragging but may
  // not close.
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
    // An empty name leaves the header out, so the first case runs as the default window "main".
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
  // Balanced brackets, hence well-formed JSON of 200000 bytes. Only its depth is wrong, which a
  // reader that recurses once per level would pay for with its stack.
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
    // Prints only the first 8 characters of the body, or the deep case would put 200000 brackets
    // into the log.
    EXPECT_EQ(r.status, 400) << k.path << " " << k.body.substr(0, 8) << ": " << r.body;
    EXPECT_FALSE(r.body.empty()) << k.path;
  }
  EXPECT_EQ(host().post("/ipc/__window/set-title", "[1]", host().token()).body,
            "window operation \"set-title\" needs a JSON object");
  EXPECT_EQ(host().call("is_debug_build", "{}"), (HostProcess::Answer{200, "false"}));
  // An empty body is accepted where a malformed one is refused: an operation without arguments
  // need not send any.
  EXPECT_EQ(host().post("/ipc/__window/is-maximized", "", host().token()),
            (HostProcess::Answer{200, "false"}));
}

// Sends `head` (a request line and headers announcing a body) over a raw connection and sends
// no body (only `later`, a moment after): the answer must come without it. Answers the status line
// and body of the reply, or empty when none came within five seconds.
std::string answer_without_body(const std::string& head, const std::string& later = {}) {
  // A raw socket, because an HTTP client would send the announced body by itself and hide whether
  // the host had waited for it.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(host().port()));
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "no connection";
  timeval timeout{5, 0};
  // The limit holds for each recv, not for the whole reply. If the host answers but keeps the
  // connection open, the text so far is returned after five silent seconds.
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  send(s, head.data(), head.size(), MSG_NOSIGNAL);
  if (!later.empty()) {
    // Once the host has taken the first request in.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The host may have closed the connection by now, so the result is ignored, and MSG_NOSIGNAL
    // keeps a broken pipe from killing the test program.
    send(s, later.data(), later.size(), MSG_NOSIGNAL);
  }
  std::string reply;
  char buffer[4096];
  // Ends on 0, when the host closes the connection, and on -1, when the time runs out or the
  // connection is reset.
  for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  close(s);
  return reply;
}

TEST(PageHost, BodiesOverTheLimitOrWithoutTheTokenAreRefusedUnread) {
  // One byte over the limit, the smallest length that has to be refused.
  const std::string huge = std::to_string(shell::kMaxRequestBody + 1);
  // The 23-digit length does not fit 64 bits and must count as too large instead of wrapping to a
  // small number. The last row breaks both rules and expects 403, so the token is judged before
  // the length.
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
    // The text must follow the blank line directly and end the reply, so nothing else may be in
    // the body.
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + k.text)) << k.path << ": " << reply;
  }
  // The host keeps serving, on new connections.
  EXPECT_EQ(host().call("is_debug_build", "{}"), (HostProcess::Answer{200, "false"}));
}

// Connections stay open between requests, so a request written after a body that the host did
// not read whole must never be answered: the body's bytes would be taken for it.
TEST(PageHost, AnUnreadBodyEndsTheConnection) {
  // Sent after each first request. Its size is the Content-Length announced in the first case, so
  // it fills that unread body exactly; a host that kept the connection would parse it as a
  // request.
  const std::string next = "GET /ipc/is_debug_build HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string cases[] = {
      // Refused before the body is read: no token.
      "POST /ipc/is_debug_build HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
          std::to_string(next.size()) + "\r\n\r\n",
      // A body in chunks that breaks off: what follows is no longer read as a body.
      "POST /ipc/is_debug_build HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tw-Token: " + host().token() +
          "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const auto& request : cases) {
    std::string reply = answer_without_body(request, next);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 4")) << reply;
    // The search starts at 1 to skip the reply's own status line at 0; a second one would mean
    // that `next` was answered too.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << reply;
  }
}

// One window's event stream as the host writes it.
class EventReader : public EventStream {
 public:
  // Connects to the shared host, so its streams stand beside those of other tests in this program.
  explicit EventReader(std::string window) : EventStream(host(), std::move(window)) {}
  bool wait_for(const std::string& what) { return wait_for_text(what); }
};

TEST(PageHost, DeliversEventsToTheirWindow) {
  EventReader w1("w1"), w2("w2");
  // A window is registered only while its stream is connected, so both must have reported in
  // before anything is emitted, or the event could be lost.
  ASSERT_TRUE(w1.wait_for(": connected\n\n"));
  ASSERT_TRUE(w2.wait_for(": connected\n\n"));
  auto c = host().client();
  httplib::Headers auth{{"X-Tw-Token", host().token()}};
  // The line break inside the payload stays escaped as JSON. A raw one would split the event's
  // data line, as Server-Sent Events end a field at each line break.
  auto r =
      c.Post("/test/emit", auth, R"({"event":"tw:one","payload":{"a":[1,"x\ny"]},"window":"w1"})",
             "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  r = c.Post("/test/emit", auth, R"({"event":"tw:all","payload":2})", "application/json");
  ASSERT_TRUE(r);

  // The event for all windows was emitted last. Once w2 has it, an event wrongly sent to w2
  // earlier would already be in its text, which gives the check for tw:one below its meaning.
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
  // The port stays 0, which asks the system to pick a free one; getsockname then reads which it
  // was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  // Must be closed before the host starts, or the host could not bind the same port.
  close(s);

  HostProcess h(TW_PAGEHOST_BIN, {"--port", std::to_string(port), "--program", "twedit"});
  EXPECT_EQ(h.port(), port) << h.line();
  // The 0 comes from the end of run(), which is reached once its signal thread has told the main
  // loop to quit.
  EXPECT_EQ(h.stop(), 0);
}

// Resident memory of a process, in bytes.
std::size_t resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The value is in kB: for "VmRSS:   2048 kB", stoull skips the blanks, stops before the unit and
  // gives 2048, so 2097152 bytes.
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

TEST(PageHost, StreamsAByteChannelInOrderWithBoundedMemory) {
  HostProcess h(TW_PAGEHOST_STREAM_BIN);
  ASSERT_TRUE(h.ready()) << h.line();
  // Three times the 64 MiB of growth allowed below, so a host that gathered the stream in memory
  // while the reader is slow would stand out.
  constexpr std::uint64_t kTotal = 200ull << 20;
  constexpr std::uint64_t kSlowPart = 32ull << 20;
  constexpr std::size_t kCapacity = 1u << 20;
  const std::size_t resident_before = resident_bytes(h.pid());

  httplib::Request req;
  req.method = "POST";
  req.path = "/ipc/test_counter_stream";
  req.headers = {{"X-Tw-Token", h.token()}, {"Content-Type", "application/json"}};
  req.body = fmt::format(R"({{"bytes":{},"capacity":{}}})", kTotal, kCapacity);
  std::uint64_t got = 0, next_pause = 0;
  std::size_t resident_peak = 0;
  std::string expected;
  bool in_order = true;
  auto fast_start = std::chrono::steady_clock::now();
  // Checks each piece against the counter pattern computed from its offset `got`, so the pieces
  // may come in any size. Returning false ends the transfer at the first wrong one.
  req.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
    expected.resize(n);
    shell::testing::fill_counter(expected.data(), got, n);
    if (std::memcmp(expected.data(), data, n) != 0) {
      in_order = false;
      return false;
    }
    got += n;
    if (got < kSlowPart && got >= next_pause) {
      // A slow page: the producer must wait for it instead of filling memory.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      resident_peak = std::max(resident_peak, resident_bytes(h.pid()));
      // Pauses about every 256 KiB, so the first 32 MiB take some 128 pauses of 5 ms, time enough
      // for an unchecked producer to run far ahead.
      next_pause = got + (256u << 10);
      // Restarts the clock at the last pause, once fewer than 256 KiB of the slow part remain, so
      // the printed rate leaves the pauses out.
      if (got + (256u << 10) >= kSlowPart) fast_start = std::chrono::steady_clock::now();
    }
    return true;
  };
  auto c = h.client();
  auto r = c.send(req);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - fast_start).count();
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(in_order) << "first wrong byte within the chunk at " << got;
  EXPECT_EQ(got, kTotal);

  auto stats = parse_json(h.call("test_channel_stats", "{}").body);
  ASSERT_TRUE(stats);
  // The channel's own count of its fullest moment, which holds even in builds where the resident
  // size says nothing.
  EXPECT_LE((*stats)["highWater"].get<std::size_t>(), kCapacity);
  if (tw::testing::kResidentSizeIsMeaningful) {
    EXPECT_LT(resident_peak, resident_before + (64u << 20))
        << "resident " << resident_before << " before, " << resident_peak << " while streaming";
  }
  std::printf(
      "page host channel: %.0f MiB/s (%.0f MiB after a slow start), resident %.1f MiB "
      "before, at most %.1f MiB while the reader was slow\n",
      double(kTotal - kSlowPart) / (1 << 20) / seconds, double(kTotal - kSlowPart) / (1 << 20),
      resident_before / 1048576.0, resident_peak / 1048576.0);
}

// The media route's bodies are the file's bytes at the answered positions, over one kept-alive
// connection: a body one byte longer or shorter than its Content-Length would spoil every
// answer after it.
TEST(PageHost, ServesMediaRangesAndWholeFilesAsTheFileHoldsThem) {
  tw::testing::TempDir dir;
  // Noise, so that every range's bytes differ from its neighbours'; about 3.5 MB.
  const std::string file = dir / "tone.wav";
  tw::testing::Child make("/usr/bin/ffmpeg",
                          {"-loglevel", "error", "-f", "lavfi", "-i", "anoisesrc=d=40", file},
                          tw::testing::environment_with({}));
  ASSERT_EQ(make.wait(std::chrono::seconds(60)), 0) << make.output();
  const std::string bytes = tw::testing::read_text(file);
  const std::string target = shell::checked_host_target(file, "kind=audio&token=" + host().token());
  const std::uint64_t size = bytes.size();

  auto c = host().client();
  // Keeps the connection for all requests below; with a new one per request, a wrong body length
  // would go unnoticed by the next answer.
  c.set_keep_alive(true);
  struct Case {
    std::string range;
    int status;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
  };
  // An answer carries at most 1 MiB. The second row asks for 1048631 bytes and gets 1048576,
  // ending at 2097145. The last row expects everything from 3000000 on, so the generated file must
  // be longer than that but by no more than 1 MiB; keep this in mind when changing its duration.
  const Case cases[] = {
      {"bytes=0-", 206, 0, 1u << 20},
      {"bytes=1048570-2097200", 206, 1048570, 1u << 20},  // cut to 1 MiB
      {"bytes=-500", 206, size - 500, 500},
      {"bytes=100-100", 206, 100, 1},
      {fmt::format("bytes={}-", size), 416},
      {"bytes=3000000-", 206, 3000000, size - 3000000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.range);
    auto r = c.Get(target, {{"Range", k.range}});
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, k.status);
    if (k.status != 206) {
      // An unsatisfiable range starts at or past the end; the answer still names the file's size
      // so that the client can ask again.
      EXPECT_EQ(r->get_header_value("Content-Range"), fmt::format("bytes */{}", size));
      EXPECT_TRUE(r->body.empty());
      continue;
    }
    // The end position is inclusive, hence the - 1: one byte at 100 reads "bytes 100-100/" and the
    // size.
    EXPECT_EQ(r->get_header_value("Content-Range"),
              fmt::format("bytes {}-{}/{}", k.first, k.first + k.length - 1, size));
    EXPECT_EQ(r->body.size(), k.length);
    // Compared as a plain bool so that a failure does not print a megabyte of noise.
    EXPECT_TRUE(r->body == bytes.substr(k.first, k.length)) << "the body differs from the file";
  }
  auto whole = c.Get(target);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body == bytes) << "the whole body differs from the file";
  // Read range by range, as a video element reads.
  std::string read;
  while (read.size() < size) {
    auto r = c.Get(target, {{"Range", fmt::format("bytes={}-", read.size())}});
    // Each answer must add bytes, or the loop would never end. A file of about 3.5 MB takes four
    // requests, three of 1 MiB and one for the rest.
    ASSERT_TRUE(r && r->status == 206 && !r->body.empty());
    read += r->body;
  }
  EXPECT_TRUE(read == bytes) << "the ranges read differ from the file";
}

// The credit a page grants its stream is checked as in the GTK shell: only the window that
// opened the stream may grant it credit, for no more than it was sent, and an ended stream is
// unknown. (TCP holds the producer back here, so the credit is not waited for.)
TEST(PageHost, ChecksTheCreditPagesGrantTheirStreams) {
  HostProcess h(TW_PAGEHOST_STREAM_BIN);
  ASSERT_TRUE(h.ready()) << h.line();
  httplib::Request req;
  req.method = "POST";
  req.path = "/ipc/test_counter_stream";
  req.headers = {
      {"X-Tw-Token", h.token()}, {"X-Tw-Window", "viewer"}, {"Content-Type", "application/json"}};
  req.body = R"({"bytes":4000000,"capacity":65536})";
  std::string id, window;
  // Runs when the headers are in and before the first piece of the body, so the receiver below
  // already knows the id.
  req.response_handler = [&](const httplib::Response& r) {
    id = r.get_header_value("X-Tw-Stream");
    window = r.get_header_value("X-Tw-Stream-Window");
    return true;
  };
  struct Case {
    const char* name;
    std::string window, body;
    int status;
    std::string answer;
  };
  std::vector<Case> cases;
  std::uint64_t got = 0;
  bool asked = false;
  req.content_receiver = [&](const char*, std::size_t n, std::uint64_t, std::uint64_t) {
    got += n;
    // The cases run once, on the first piece; later pieces are only counted.
    if (asked) return true;
    asked = true;
    // While the stream is live.
    const std::string other_id = std::to_string(std::stoull(id) + 1);
    // `got` is what the page has really received, so it is a valid grant. 4000001 is one more than
    // the whole stream holds and is refused however much has been sent by then.
    cases = {
        {"the opening window", "viewer", fmt::format(R"({{"id":{},"consumed":{}}})", id, got), 200,
         "null"},
        {"another window", "main", fmt::format(R"({{"id":{},"consumed":{}}})", id, got), 400,
         "no such stream: " + id},
        {"an unknown id", "viewer", fmt::format(R"({{"id":{},"consumed":0}})", other_id), 400,
         "no such stream: " + other_id},
        {"more than was sent", "viewer", fmt::format(R"({{"id":{},"consumed":4000001}})", id), 400,
         "a page cannot consume more of a stream than it was sent"},
        {"no id", "viewer", R"({"consumed":0})", 400,
         R"(expected {"id": stream id, "consumed": bytes})"},
    };
    // Called from inside the receiver: until it returns, the client reads no more of the body,
    // which keeps the stream open while the credit is checked.
    for (const Case& c : cases) {
      auto a = h.call("__channel/credit", c.body, c.window);
      EXPECT_EQ(a.status, c.status) << c.name;
      EXPECT_EQ(a.body, c.answer) << c.name;
    }
    return true;
  };
  auto c = h.client();
  auto r = c.send(req);
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(got, 4000000u);
  EXPECT_EQ(window, std::to_string(shell::kStreamWindow));
  ASSERT_TRUE(asked);
  // Once the host has let go of the ended stream, its id is unknown.
  const std::string late = fmt::format(R"({{"id":{},"consumed":{}}})", id, got);
  auto a = h.call("__channel/credit", late, "viewer");
  // The client can see the end before the host has released the stream, and until then the grant
  // is still answered with 200. Waits at most 100 times 20 ms, two seconds.
  for (int i = 0; i < 100 && a.status == 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    a = h.call("__channel/credit", late, "viewer");
  }
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "no such stream: " + id);
}

TEST(PageHost, AClientThatLeavesStopsTheChannelsProducer) {
  HostProcess h(TW_PAGEHOST_STREAM_BIN);
  ASSERT_TRUE(h.ready()) << h.line();
  httplib::Request req;
  req.method = "POST";
  req.path = "/ipc/test_counter_stream";
  req.headers = {{"X-Tw-Token", h.token()}, {"Content-Type", "application/json"}};
  // A trillion bytes cannot be sent within the test, so the producer can only be done because its
  // reader left.
  req.body = R"({"bytes":1000000000000,"capacity":65536})";
  std::uint64_t got = 0;
  req.content_receiver = [&](const char*, std::size_t n, std::uint64_t, std::uint64_t) {
    got += n;
    return got < (1u << 20);  // then the connection is dropped
  };
  auto c = h.client();
  // The result is ignored: a transfer broken off by its receiver is reported as an error, which is
  // intended here.
  c.send(req);
  bool stopped = false;
  for (int i = 0; i < 100 && !stopped; ++i) {
    auto stats = parse_json(h.call("test_channel_stats", "{}").body);
    // Statistics that cannot be parsed count as not stopped yet, and the loop asks again, for
    // about five seconds in all.
    stopped = stats && (*stats)["writerDone"].get<bool>();
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(stopped) << "the producer still runs after " << got << " bytes were read";
}

}  // namespace
}  // namespace tw::pagehost
