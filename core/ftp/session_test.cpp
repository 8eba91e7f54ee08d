/*
 * Checks the connection pool against real pyftpdlib servers, a bare acceptor that refuses every
 * login and scripted PWD replies. Tests that need the pool exhausted park leases on other threads
 * through Holder, because the pool counts leases per thread and grants a thread that already has
 * one a higher limit. The outcome is read from the lease's freshness, the open count, the learned
 * limit and counters for logins or runs.
 */
#include "core/ftp/session.h"

#include <gtest/gtest.h>

#include <future>

#include "base/io_kind.h"
#include "core/ftp/server_testing.h"

namespace tw::ftp {
namespace {

using namespace std::chrono_literals;
using testing::Pyftpd;

// `asked` counts the calls for login methods and must outlive the session, since the callback
// keeps the pointer. `io` also sets how long acquire() waits at the limit, which is twice its
// value.
std::unique_ptr<FtpTarget> target_for(unsigned short port, int* asked = nullptr,
                                      std::chrono::milliseconds io = 5s) {
  auto t = std::make_unique<FtpTarget>();
  t->host = "127.0.0.1";
  t->port = port;
  t->user = Pyftpd::kUser;
  t->options.connect_timeout = 5s;
  t->options.io_timeout = io;
  t->options.login_methods = [asked](std::string_view, std::string_view,
                                     std::uint16_t) -> Result<std::vector<FtpCredential>> {
    if (asked) ++*asked;
    return std::vector<FtpCredential>{
        {FtpCredential::Kind::Password, SecretText(Pyftpd::kPassword)}};
  };
  return t;
}

// Acquires on a thread of its own and holds the lease until `hold` is set.
struct Holder {
  // Carries only success or the error; the lease itself stays on the holder's thread.
  std::promise<Result<void>> got;
  std::promise<void> hold;
  std::thread thread;
  Holder(std::shared_ptr<FtpSession> s) {
    thread = std::thread([this, s] {
      auto lease = s->acquire();
      got.set_value(lease ? Result<void>{} : Result<void>(std::unexpect, lease.error()));
      hold.get_future().wait();
    });
  }
  // Joining after the signal means the lease has been destroyed, and its connection given back, by
  // the time the destructor returns.
  ~Holder() {
    hold.set_value();
    thread.join();
  }
};

TEST(FtpSessionPool, AWaiterGetsTheConnectionGivenBackOrTimesOut) {
  Pyftpd server;
  ASSERT_TRUE(server.ready);
  // The 300 ms time-out keeps the failing wait to about 600 ms.
  auto session = FtpSession::make(target_for(server.port, nullptr, 300ms), {.max_connections = 1});
  {
    Holder first(session);
    ASSERT_TRUE(first.got.get_future().get());
    // The limit is reached and nothing comes back within twice the I/O time-out.
    auto waited = session->acquire();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message, "等候 FTP 連線逾時(與 bob@127.0.0.1:" +
                                          std::to_string(server.port) + " 的連線數已達上限)");
    EXPECT_EQ(session->open_count(), 1u);
  }
  // Given back: the next acquisition reuses it without a new login.
  auto again = session->acquire();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(again->fresh());
  EXPECT_EQ(session->open_count(), 1u);
}

TEST(FtpSessionPool, A421WithConnectionsOpenTeachesTheLimit) {
  // The server stops at 2 while the pool would allow 4, so the refusal comes from the server and
  // not from the pool's own limit.
  Pyftpd server({.max_cons = 2});
  ASSERT_TRUE(server.ready);
  auto session = FtpSession::make(target_for(server.port), {.max_connections = 4});
  auto a = std::make_unique<Holder>(session);
  auto b = std::make_unique<Holder>(session);
  ASSERT_TRUE(a->got.get_future().get());
  ASSERT_TRUE(b->got.get_future().get());
  // A third thread is refused by the server, learns the limit and waits for a connection.
  std::promise<Result<bool>> third;
  std::thread waiter([&] {
    auto lease = session->acquire();
    third.set_value(lease ? Result<bool>(lease->fresh())
                          : Result<bool>(std::unexpect, lease.error()));
  });
  // Leaves time for the refused login. The waiter's allowance is 10 s, twice the 5 s I/O time-out,
  // so it is still waiting when the limit is read.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(session->learned_limit(), 2u);
  a.reset();  // gives one back
  auto got = third.get_future().get();
  waiter.join();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_FALSE(*got);  // the given-back connection, not a new login
  // Returns the second connection, so close_idle() finds both idle.
  b.reset();
  session->close_idle();
  EXPECT_EQ(session->learned_limit(), std::nullopt);
}

// No connection is open when the 421 arrives, so the pool learns no limit and backs off instead:
// one login plus the three default retries make four, with pauses of 1, 2 and 4 ms.
TEST(FtpSessionPool, A421ToEveryLoginIsTriedFourTimes) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::atomic<int> greeted{0};
  std::atomic<bool> stop{false};
  std::thread server([&] {
    while (!stop) {
      asio::ip::tcp::socket s(io);
      asio::error_code ec;
      acceptor.accept(s, ec);
      if (ec || stop) return;
      ++greeted;
      testing::send_text(s, "421 Too many connections\r\n");
    }
  });
  auto target = target_for(acceptor.local_endpoint().port());
  target->user = "anonymous";
  auto session = FtpSession::make(std::move(target), {.backoff = 1ms});
  auto lease = session->acquire();
  stop = true;
  {
    // The server thread may be blocked in accept(). This connection wakes it, and because `stop`
    // is already set it returns before counting the greeting, which keeps the total at 4.
    asio::ip::tcp::socket poke(io);
    asio::error_code ec;
    poke.connect(acceptor.local_endpoint(), ec);
  }
  server.join();
  ASSERT_FALSE(lease);
  EXPECT_TRUE(lease.error().message.starts_with("FTP 伺服器連線數已滿(421):anonymous@127.0.0.1:"))
      << lease.error().message;
  EXPECT_EQ(lease.error().kind, kConnectionRefused);
  EXPECT_EQ(greeted.load(), 4);
  EXPECT_EQ(session->open_count(), 0u);
}

TEST(FtpSessionPool, ADeadReusedConnectionIsRetriedOnceOnAFreshOne) {
  Pyftpd server;
  ASSERT_TRUE(server.ready);
  int asked = 0;
  auto session = FtpSession::make(target_for(server.port, &asked));
  {
    auto lease = session->acquire();
    ASSERT_TRUE(lease);
    // The server ends this connection while it sits idle.
    ASSERT_TRUE(ftp_command(lease->connection(), "QUIT"));
  }
  // The connection was returned just now, so acquire() hands it out unprobed. The first PWD fails
  // on it, and the second run gets a new login.
  int runs = 0;
  auto home = session->with_retry([&](FtpLease& lease) {
    ++runs;
    return ftp_pwd(lease.connection());
  });
  ASSERT_TRUE(home) << home.error().message;
  EXPECT_EQ(*home, "/");
  EXPECT_EQ(runs, 2);
  // A failure on a fresh connection is not run again.
  runs = 0;
  // Emptying the pool forces a fresh login for the next run.
  session->close_idle();
  auto refused = session->with_retry([&](FtpLease& lease) -> Result<FtpReply> {
    ++runs;
    // Both flags that permit a retry are set, so the lease being fresh is the only thing left that
    // prevents a second run.
    lease.connection().broken = lease.connection().lost = true;
    return fail(Error("boom"));
  });
  EXPECT_FALSE(refused);
  EXPECT_EQ(runs, 1);
  // After a disconnect the next login asks for the password again.
  int before = asked;
  session->disconnect();
  EXPECT_FALSE(session->connected());
  // The temporary lease ends with this statement and its connection returns to the pool. The
  // cached password was wiped, so this login calls the login methods once more.
  ASSERT_TRUE(session->acquire());
  EXPECT_EQ(asked, before + 1);
  EXPECT_TRUE(session->connected());
}

TEST(FtpSessionPool, PwdRepliesNameTheLoginFolder) {
  struct Case {
    std::string reply;
    std::string folder;  // empty: malformed
  };
  // The cases cover a doubled quote, a relative and an empty name that both fall back to "/", and
  // replies lacking the opening or the closing quote.
  const Case cases[] = {
      {"257 \"/home/a\"\"b\" is the current directory\r\n", "/home/a\"b"},
      {"257 \"relative\"\r\n", "/"},
      {"257 \"\"\r\n", "/"},
      {"257 no quotes\r\n", ""},
      {"257 \"/unclosed\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    testing::ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
      testing::receive_line(s);
      testing::send_text(s, c.reply);
      // Keeps the peer's side open after the reply, until the client closes its stream at the end
      // of the case.
      testing::receive_line(s);
    });
    // Built by hand without a login, so the PWD command is the first line the peer receives.
    FtpConnection conn;
    conn.stream = *FtpStream::connect({"127.0.0.1", peer.port()}, Clock::now() + 5s);
    auto folder = ftp_pwd(conn);
    if (c.folder.empty()) {
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error().message, "FTP 伺服器的 PWD 回應格式不正確");
    } else {
      ASSERT_TRUE(folder) << folder.error().message;
      EXPECT_EQ(*folder, c.folder);
    }
    conn.stream.close();
  }
}

}  // namespace
}  // namespace tw::ftp
