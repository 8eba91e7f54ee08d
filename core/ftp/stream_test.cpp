/*
 * Exercises `FtpStream` over real loopback sockets. Each connection test starts a `ScriptedPeer`
 * whose lambda plays the server's part, connects to its port, and checks how reads end: by token,
 * by deadline, by the peer's end of data, or by an error kind. The TLS case adds a certificate
 * made for the test and a context pinned to its hash.
 */
#include "core/ftp/stream.h"

#include <gtest/gtest.h>

#include <future>

#include "base/io_kind.h"
#include "core/ftp/peer_testing.h"
#include "core/tlspin/tlspin.h"

namespace tw::ftp {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedPeer;

Clock::time_point in(std::chrono::milliseconds d) { return Clock::now() + d; }

FtpStream connect_to(const ScriptedPeer& peer) {
  auto stream = FtpStream::connect({"127.0.0.1", peer.port()}, in(5s));
  EXPECT_TRUE(stream) << stream.error().message;
  return std::move(*stream);
}

// Does one read of up to 256 bytes. The end of the data comes back as an empty string and a
// failure as text starting with "error: ", so one comparison tells them apart.
std::string read_some(FtpStream& s) {
  char buffer[256];
  auto n = s.read(buffer, sizeof buffer);
  return n ? std::string(buffer, *n) : "error: " + n.error().message;
}

TEST(FtpStream, RaisingTheTokenEndsABlockedReadAtOnce) {
  // The script sends nothing and waits on this promise, so before the 30 s deadline only the token
  // can end the read.
  std::promise<void> finished;
  ScriptedPeer peer([&](asio::ip::tcp::socket&) { finished.get_future().wait(); });
  FtpStream s = connect_to(peer);
  CancelSource cancel;
  s.set_cancel(cancel.token());
  s.set_deadline(in(30s));
  std::atomic<Clock::time_point> raised{};
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    raised = Clock::now();
    cancel.cancel();
  });
  char buffer[16];
  auto n = s.read(buffer, sizeof buffer);
  auto ended = Clock::now();
  // Joined before the ASSERT, which returns from the test on failure; destroying a thread that is
  // still joinable would terminate the process.
  canceller.join();
  finished.set_value();
  ASSERT_FALSE(n);
  EXPECT_TRUE(is_cancelled(n.error()));
  EXPECT_EQ(n.error().message, "已取消");
  EXPECT_LT(ended - raised.load(), 100ms);
}

TEST(FtpStream, PassedDeadlineFailsWithoutTouchingTheSocket) {
  ScriptedPeer peer([](asio::ip::tcp::socket& s) { testing::send_text(s, "220 ready\r\n"); });
  FtpStream s = connect_to(peer);
  // Gives the greeting time to arrive, so the read below fails on its deadline although data may
  // already be waiting.
  std::this_thread::sleep_for(50ms);
  s.set_deadline(Clock::now() - 1ms);
  char buffer[16];
  auto late = s.read(buffer, sizeof buffer);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, kTimedOut);
  EXPECT_EQ(late.error().message, "FTP 伺服器沒有在時限內回應");
  auto write = s.write("NOOP\r\n");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind, kTimedOut);
  // The bytes are still there for a read with time left.
  s.set_deadline(in(5s));
  EXPECT_EQ(read_some(s), "220 ready\r\n");
}

TEST(FtpStream, SilentPeerTimesOutAtTheDeadline) {
  std::promise<void> finished;
  ScriptedPeer peer([&](asio::ip::tcp::socket&) { finished.get_future().wait(); });
  FtpStream s = connect_to(peer);
  CancelSource never_raised;
  // Runs once without and once with a token that stays unraised: the deadline has to end the read
  // either way.
  for (bool with_token : {false, true}) {
    SCOPED_TRACE(with_token);
    if (with_token) s.set_cancel(never_raised.token());
    s.set_deadline(in(150ms));
    char buffer[16];
    auto n = s.read(buffer, sizeof buffer);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, kTimedOut);
  }
  finished.set_value();
}

TEST(FtpStream, PeerShuttingItsSendingSideEndsTheData) {
  ScriptedPeer peer([](asio::ip::tcp::socket& s) {
    testing::send_text(s, "bye");
    s.shutdown(asio::socket_base::shutdown_send);
    testing::receive_line(s);  // until the client closes
  });
  FtpStream s = connect_to(peer);
  s.set_deadline(in(5s));
  EXPECT_EQ(read_some(s), "bye");
  EXPECT_EQ(read_some(s), "");
}

TEST(FtpStream, ConnectToAClosedPortIsRefused) {
  unsigned short port;
  {
    // Port 0 makes the system pick a free port; the acceptor closes at the end of this scope,
    // leaving the port with no listener.
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  auto s = FtpStream::connect({"127.0.0.1", port}, in(5s));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, kConnectionRefused);
}

class FtpTlsStream : public ::testing::Test {
 protected:
  tw::testing::TempDir dir;
  // Declared after `dir`, because members are initialised in order and the certificate is made in
  // that directory.
  testing::TestCertificate cert = testing::make_test_certificate(dir, "localhost");

  std::shared_ptr<tlspin::TlsContext> pinned_context() {
    auto config = tlspin::pinned_tls_config(cert.sha256);
    EXPECT_TRUE(config);
    auto ctx = tlspin::TlsContext::make(*config);
    EXPECT_TRUE(ctx);
    return *ctx;
  }
};

TEST_F(FtpTlsStream, ClosingMessageEndsTheDataAndABareSocketEndIsAnError) {
  struct Case {
    bool close_notify;
    bool clean;
  };
  for (Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.close_notify);
    ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
      testing::TlsServerEnd tls(s, cert);
      if (!tls.ok()) return;
      tls.send("listing");
      // The only difference between the two cases; the socket itself is shut down in both.
      if (c.close_notify) tls.close_notify();
      s.shutdown(asio::socket_base::shutdown_both);
    });
    FtpStream s = connect_to(peer);
    s.set_deadline(in(10s));
    auto ctx = pinned_context();
    ASSERT_TRUE(s.start_tls(ctx->get(), "localhost", nullptr));
    EXPECT_EQ(read_some(s), "listing");
    char buffer[16];
    auto end = s.read(buffer, sizeof buffer);
    if (c.clean) {
      ASSERT_TRUE(end) << end.error().message;
      EXPECT_EQ(*end, 0u);
    } else {
      ASSERT_FALSE(end);
      EXPECT_EQ(end.error().kind, kUnexpectedEnd);
    }
  }
}

}  // namespace
}  // namespace tw::ftp
