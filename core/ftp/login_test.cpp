/*
 * Drives the FTP login against two kinds of real server and against a scripted peer, and checks
 * what comes out: a ready connection, the server-full flag, or an error. A test describes its
 * location in a TargetSetup, make_target turns that into an FtpTarget whose callbacks answer from
 * the setup, and the login functions run on the result. The preflight tests call the smaller
 * functions directly and start no server. Error texts are compared literally, often only by their
 * beginning, so rewording a message in the login code means changing it here too.
 */
#include "core/ftp/login.h"

#include <gtest/gtest.h>

#include <map>

#include "base/io_kind.h"
#include "core/ftp/server_testing.h"

namespace tw::ftp {
namespace {

using namespace std::chrono_literals;
using testing::Pyftpd;
using testing::ScriptedPeer;
using testing::Vsftpd;

// A target on loopback; `password` answers the credential provider and counts its calls.
struct TargetSetup {
  // The default host matters beyond reachability: being loopback, it lets a named user's password
  // pass the plain-text rule. Cases that want the refusal must set another host.
  std::string host = "127.0.0.1";
  std::uint16_t port = 21;
  // A missing user and an empty one are different inputs: the first logs in anonymously, the
  // second is a named user.
  std::optional<std::string> user;
  std::string password;
  FtpTlsMode mode = FtpTlsMode::Plain;
  std::optional<tlspin::TlsClientConfig> tls;
  std::optional<std::string> encoding;
  bool allow_plain = false;
};

// Returns a pointer because FtpTarget holds a mutex and so can be neither copied nor moved.
// `asked` may be null, which turns counting off; otherwise the credential callback keeps the raw
// pointer, so the counter must outlive the target.
std::unique_ptr<FtpTarget> make_target(const TargetSetup& s, int* asked = nullptr) {
  auto t = std::make_unique<FtpTarget>();
  t->host = s.host;
  t->port = s.port;
  t->user = s.user;
  t->tls_mode = s.mode;
  t->tls = s.tls;
  t->options.connect_timeout = 5s;
  t->options.io_timeout = 5s;
  // The callbacks capture copies, not the setup itself, because callers often pass a temporary
  // that is gone once this call's statement ends.
  std::string password = s.password;
  t->options.login_methods = [password, asked](
                                 std::string_view, std::string_view,
                                 std::uint16_t) -> Result<std::vector<FtpCredential>> {
    if (asked) ++*asked;
    // The Agent entry with an empty secret comes first on purpose: a lookup that took the first
    // entry instead of the one of kind Password would return empty text, and the tests with a
    // password would fail.
    return std::vector<FtpCredential>{{FtpCredential::Kind::Agent, SecretText("")},
                                      {FtpCredential::Kind::Password, SecretText(password)}};
  };
  bool allow = s.allow_plain;
  t->options.allow_plain = [allow] { return allow; };
  auto encoding = s.encoding;
  t->options.name_encoding = [encoding] { return encoding; };
  return t;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that has a result.
tlspin::TlsClientConfig pin_of(const testing::TestCertificate& cert) {
  auto config = tlspin::pinned_tls_config(cert.sha256);
  EXPECT_TRUE(config);
  return *config;
}

// The server's implicit setting must match the client's mode, since an implicit server expects the
// TLS handshake before its greeting. Each case starts its own server.
TEST(FtpLoginVsftpd, AnonymousLoginPlainExplicitAndImplicit) {
  struct Case {
    const char* name;
    bool implicit_server;
    FtpTlsMode mode;
  };
  for (Case c :
       {Case{"plain", false, FtpTlsMode::Plain}, Case{"explicit", false, FtpTlsMode::Explicit},
        Case{"implicit", true, FtpTlsMode::Implicit}}) {
    SCOPED_TRACE(c.name);
    Vsftpd server({.implicit_tls = c.implicit_server});
    ASSERT_TRUE(server.ready) << server.server->output();
    TargetSetup setup{.port = server.port, .user = "anonymous", .mode = c.mode};
    // The pin can only be set here, once the server exists and its certificate is known. Without
    // it the login would be refused, as the system anchors case in the next test shows.
    if (c.mode != FtpTlsMode::Plain) setup.tls = pin_of(server.cert);
    auto target = make_target(setup);
    auto login = ftp_connect_login(*target);
    ASSERT_TRUE(login) << login.error().message;
    ASSERT_TRUE(login->connection);
    FtpConnection& conn = *login->connection;
    EXPECT_EQ(conn.stream.is_tls(), c.mode != FtpTlsMode::Plain);
    // PROT P was accepted: the data channels get TLS.
    EXPECT_EQ(conn.data_tls != nullptr, c.mode != FtpTlsMode::Plain);
    EXPECT_TRUE(conn.features.known);
    EXPECT_TRUE(conn.features.epsv);
    EXPECT_TRUE(conn.features.size);
    EXPECT_EQ(conn.peer, "127.0.0.1");
    // The connection's label is host and port only, while ftp_target_label puts the user and "@"
    // in front.
    EXPECT_EQ(conn.label, "127.0.0.1:" + std::to_string(server.port));
    EXPECT_TRUE(ftp_noop_ok(conn));
  }
}

// Both cases meet the same server and certificate; only what the client trusts differs. The error
// kind is the same for both, so the text alone tells a changed certificate from an untrusted one.
TEST(FtpLoginVsftpd, RefusedCertificatesGiveTheirTexts) {
  Vsftpd server;
  ASSERT_TRUE(server.ready) << server.server->output();
  tw::testing::TempDir other;
  auto stranger = testing::make_test_certificate(other, "localhost");
  struct Case {
    const char* name;
    tlspin::TlsClientConfig tls;
    std::string start;
  };
  auto system = tlspin::standard_tls_config();
  ASSERT_TRUE(system);
  // The expected texts stop after the host's colon because the port differs from run to run.
  const Case cases[] = {
      {"pin of another certificate", pin_of(stranger), "TLS 憑證已變更:127.0.0.1:"},
      {"system anchors", *system, "TLS 憑證驗證失敗:127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = make_target(
        {.port = server.port, .user = "anonymous", .mode = FtpTlsMode::Explicit, .tls = c.tls});
    auto login = ftp_connect_login(*target);
    ASSERT_FALSE(login);
    EXPECT_TRUE(login.error().message.starts_with(c.start)) << login.error().message;
    EXPECT_EQ(login.error().kind, io_kind::kInvalidData);
  }
}

// `first` stays in scope so that its connection occupies the only place while the second login
// tries. A full server is a successful Result with no connection in it, so callers must look at
// server_full before using the pointer.
TEST(FtpLoginVsftpd, A421GreetingMeansTheServerIsFull) {
  Vsftpd server({.max_per_ip = 1});
  ASSERT_TRUE(server.ready) << server.server->output();
  auto target = make_target({.port = server.port, .user = "anonymous"});
  auto first = ftp_connect_login(*target);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->connection) << "full";
  auto second = ftp_connect_login(*target);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->server_full);
  EXPECT_FALSE(second->connection);
}

TEST(FtpLoginPassword, LoopbackLoginAndAFailedPasswordAsksAgain) {
  Pyftpd server;
  ASSERT_TRUE(server.ready) << server.server->output();
  int asked = 0;
  // A password to this computer needs no consent: the peer is a loopback address.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto target = make_target(
        {.host = host, .port = server.port, .user = Pyftpd::kUser, .password = Pyftpd::kPassword},
        &asked);
    auto login = ftp_connect_login(*target);
    ASSERT_TRUE(login) << login.error().message;
    ASSERT_TRUE(login->connection);
    EXPECT_TRUE(login->connection->features.mlst);
    EXPECT_FALSE(login->connection->stream.is_tls());
  }

  // Drops the lookups counted by the loop above, so the count at the end covers only the two
  // refused logins.
  asked = 0;
  auto target =
      make_target({.port = server.port, .user = Pyftpd::kUser, .password = "wrong"}, &asked);
  auto refused = ftp_connect_login(*target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "FTP 登入失敗:bob@127.0.0.1:" + std::to_string(server.port) + " 的帳號或密碼不正確");
  EXPECT_EQ(refused.error().kind, io_kind::kPermissionDenied);
  // The count of 2 below rests on this being empty. Had the wrong password stayed cached, the
  // second login would reuse it and the count would stop at 1; had preflight and login each asked
  // the provider, it would reach 4.
  EXPECT_FALSE(target->cached_password);
  (void)ftp_connect_login(*target);
  // Preflight and login share one lookup each time; the failure forgot it.
  EXPECT_EQ(asked, 2);
}

// The first connection is held to the end of the test, so the second login, with a correct
// password, finds the single place taken and must not be reported as a wrong password.
TEST(FtpLoginPassword, A421PastTheConnectionLimitMeansTheServerIsFull) {
  Pyftpd server({.max_cons = 1});
  ASSERT_TRUE(server.ready) << server.server->output();
  auto target =
      make_target({.port = server.port, .user = Pyftpd::kUser, .password = Pyftpd::kPassword});
  auto first = ftp_connect_login(*target);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->connection) << "full";
  auto second = ftp_connect_login(*target);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->server_full);
}

// The passing cases do so with no server started, so the preflight has to judge from the target's
// settings alone.
TEST(FtpLoginPreflight, PlainTextPasswordsAndEncodings) {
  struct Case {
    const char* name;
    TargetSetup setup;
    std::string error;  // empty: passes
  };
  const auto refusal_for = [](std::string_view label) {
    return "FTP 不加密:" + std::string(label) +
           " 的密碼會以可被竊聽的方式傳送,已拒絕。請改用 "
           "FTPS,或在連線設定 "
           "/ 登入對話框勾選「允許以明碼傳送密碼」";
  };
  const std::string refusal = refusal_for("alice@fileserver:21");
  // The cases allowed for "fileserver" each change one thing from the refused first case: consent,
  // an anonymous user, or TLS. The "ftps" case sets no TLS configuration and still passes, so the
  // mode alone decides here.
  const Case cases[] = {
      {"remote plain password", {.host = "fileserver", .user = "alice"}, refusal},
      {"allowed by the user", {.host = "fileserver", .user = "alice", .allow_plain = true}, ""},
      {"anonymous", {.host = "fileserver", .user = "anonymous"}, ""},
      {"ftp in capitals", {.host = "fileserver", .user = "FTP"}, ""},
      {"no user", {.host = "fileserver"}, ""},
      // A user name that is there but empty is a named user, not anonymous.
      {"empty user", {.host = "fileserver", .user = ""}, refusal_for("@fileserver:21")},
      {"local name", {.host = "localhost", .user = "alice"}, ""},
      {"ftps", {.host = "fileserver", .user = "alice", .mode = FtpTlsMode::Explicit}, ""},
      {"utf-8 with a space", {.user = "anonymous", .encoding = "UTF-8 "}, ""},
      {"gbk", {.user = "anonymous", .encoding = "gbk"}, ""},
      {"unknown encoding",
       {.user = "anonymous", .encoding = "klingon"},
       "不支援的檔名編碼:klingon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = make_target(c.setup);
    auto done = ftp_login_preflight(*target);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << done.error().message;
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, c.error);
    }
  }
  // The setup's password is empty, so the text expected next can only come from the fixed
  // anonymous password, not from the provider.
  auto anonymous = make_target({.user = "Anonymous"});
  EXPECT_EQ(ftp_password(*anonymous)->text(), "guestuser@");
  // The star unwraps the Result and leaves the optional. "gbk" comes back as configured, while "
  // utf8" is trimmed, recognised as UTF-8 and so becomes nullopt.
  EXPECT_EQ(*ftp_name_encoding(*make_target({.encoding = "gbk"})), "gbk");
  EXPECT_EQ(*ftp_name_encoding(*make_target({.encoding = " utf8"})), std::nullopt);
  EXPECT_EQ(ftp_target_label(*make_target({.host = "[::1]", .port = 2121})),
            "anonymous@[::1]:2121");
}

// Anonymous is a missing user or "ftp" / "anonymous" in any letter case, nothing else: an empty
// name that is there is a named user, whose password comes from the credential provider.
TEST(FtpLoginPreflight, WhoIsAnonymous) {
  struct Case {
    std::optional<std::string> user;
    bool anonymous;
  };
  // The near misses pin down an exact match apart from letter case: spaces are not trimmed, and
  // neither the longer "ftps" nor the shorter "anonymou" counts.
  const Case cases[] = {
      {std::nullopt, true}, {"ftp", true},       {"FTP", true},    {"anonymous", true},
      {"AnonYmous", true},  {"", false},         {" ftp", false},  {"anonymous ", false},
      {"ftps", false},      {"anonymou", false}, {"alice", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user.value_or("(missing)"));
    EXPECT_EQ(is_anonymous_ftp_user(c.user), c.anonymous);
    int asked = 0;
    // The provider offers "typed" in every case, so the password returned shows which path was
    // taken, and a count of 0 shows that an anonymous login never asks.
    auto target = make_target({.user = c.user, .password = "typed"}, &asked);
    auto password = ftp_password(*target);
    ASSERT_TRUE(password) << password.error().message;
    EXPECT_EQ(password->text(), c.anonymous ? "guestuser@" : "typed");
    EXPECT_EQ(asked, c.anonymous ? 0 : 1);
    EXPECT_EQ(ftp_target_label(*target),
              (c.user ? *c.user : std::string("anonymous")) + "@127.0.0.1:21");
  }
}

// A scripted server: the greeting, then one reply per command by its name ("200 ok" when the
// table has none). Records the commands it got.
struct ScriptedFtp {
  std::string greeting = "220 hi\r\n";
  std::map<std::string, std::string> replies;
  // Filled while the script runs; the tests read it after the block holding the peer has ended.
  std::vector<std::string> received;

  // The script captures `this`, so the object must outlive the peer and stay in place. The tests
  // therefore declare it before the block that creates the peer.
  ScriptedPeer::Script script() {
    return [this](asio::ip::tcp::socket& s) {
      testing::send_text(s, greeting);
      for (;;) {
        std::string line = testing::receive_line(s);
        if (line.empty()) return;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        received.push_back(line);
        // With no space in the line, find gives npos and substr keeps everything: "USER anonymous"
        // becomes "USER", "FEAT" stays "FEAT".
        std::string name = line.substr(0, line.find(' '));
        auto it = replies.find(name);
        testing::send_text(s, it != replies.end() ? it->second : "200 ok\r\n");
        // A 421 reply announces that the server is closing the control connection, so the script
        // stops there too.
        if (it != replies.end() && it->second.starts_with("421")) return;
      }
    };
  }
};

TEST(FtpLoginScripted, GreetingsAndRepliesTheLoginJudges) {
  struct Case {
    const char* name;
    std::string greeting;
    std::map<std::string, std::string> replies;
    FtpTlsMode mode;
    std::string outcome;  // "ok", "full" or the error text's start
  };
  // Commands missing from a row get "200 ok", so a row lists only the replies that matter. The
  // last row sends two lines in answer to AUTH: "200 injected" arrives before the handshake, and
  // the login must abort rather than later take it for a reply received under TLS. Both Explicit
  // rows end at the AUTH reply, so the peer needs no TLS.
  const Case cases[] = {
      {"greeting 421", "421 busy\r\n", {}, FtpTlsMode::Plain, "full"},
      {"greeting 554", "554 go away\r\n", {}, FtpTlsMode::Plain, "無法連線到 127.0.0.1:"},
      {"USER 230", "220 hi\r\n", {{"USER", "230 in\r\n"}}, FtpTlsMode::Plain, "ok"},
      {"USER 421", "220 hi\r\n", {{"USER", "421 full\r\n"}}, FtpTlsMode::Plain, "full"},
      {"ACCT asked",
       "220 hi\r\n",
       {{"USER", "332 acct\r\n"}},
       FtpTlsMode::Plain,
       "FTP 伺服器要求帳戶(ACCT)資料,目前不支援"},
      {"FEAT refused",
       "220 hi\r\n",
       {{"USER", "230 in\r\n"}, {"FEAT", "500 no\r\n"}},
       FtpTlsMode::Plain,
       "ok"},
      {"TYPE refused",
       "220 hi\r\n",
       {{"USER", "230 in\r\n"}, {"TYPE", "504 no\r\n"}},
       FtpTlsMode::Plain,
       "FTP TYPE I 失敗:504 no"},
      {"AUTH refused",
       "220 hi\r\n",
       {{"AUTH", "502 no tls\r\n"}},
       FtpTlsMode::Explicit,
       "FTP 伺服器不接受 AUTH TLS(回應 502)"},
      {"plain bytes after 234",
       "220 hi\r\n",
       {{"AUTH", "234 go\r\n200 injected\r\n"}},
       FtpTlsMode::Explicit,
       "FTP 伺服器在 AUTH TLS 之後送出了多餘的明碼資料,已中止連線"},
  };
  tw::testing::TempDir dir;
  auto cert = testing::make_test_certificate(dir, "localhost");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the inner block because the received commands are compared after the peer
    // is gone.
    ScriptedFtp ftp{c.greeting, c.replies, {}};
    std::optional<FtpLogin> kept;
    {
      ScriptedPeer peer(ftp.script());
      TargetSetup setup{.port = peer.port(), .user = "anonymous", .mode = c.mode};
      if (c.mode != FtpTlsMode::Plain) setup.tls = pin_of(cert);
      auto target = make_target(setup);
      auto login = ftp_connect_login(*target);
      if (c.outcome == "ok") {
        ASSERT_TRUE(login) << login.error().message;
        ASSERT_TRUE(login->connection);
        // The default "200 ok" to FEAT counts as known features; only the row that scripts a 500
        // leaves them unknown, and its login still succeeds.
        EXPECT_EQ(login->connection->features.known, c.replies.count("FEAT") == 0);
      } else if (c.outcome == "full") {
        ASSERT_TRUE(login) << login.error().message;
        EXPECT_TRUE(login->server_full);
      } else {
        ASSERT_FALSE(login);
        EXPECT_TRUE(login.error().message.starts_with(c.outcome)) << login.error().message;
      }
      // Hang up, so the peer's script ends.
      if (login && login->connection) login->connection->stream.close();
    }
    // The same list must hold when FEAT was refused, so OPTS UTF8 ON does not depend on the server
    // announcing UTF8.
    if (c.outcome == "ok") {
      // No PASS after a 230 to USER, no PBSZ or PROT without TLS, OPTS UTF8 ON for UTF-8.
      std::vector<std::string> expected = {"USER anonymous", "FEAT", "OPTS UTF8 ON", "TYPE I"};
      EXPECT_EQ(ftp.received, expected);
    }
  }
}

TEST(FtpLoginScripted, ANamedEncodingSendsNoOpts) {
  ScriptedFtp ftp{"220 hi\r\n", {{"USER", "230 in\r\n"}}, {}};
  {
    ScriptedPeer peer(ftp.script());
    auto target = make_target({.port = peer.port(), .user = "anonymous", .encoding = "gbk"});
    auto login = ftp_connect_login(*target);
    ASSERT_TRUE(login && login->connection);
    EXPECT_EQ(login->connection->name_encoding, "gbk");
    login->connection->stream.close();
  }
  // Compared with the UTF-8 logins above, only OPTS UTF8 ON is absent; the 230 to USER again makes
  // PASS unnecessary.
  EXPECT_EQ(ftp.received, (std::vector<std::string>{"USER anonymous", "FEAT", "TYPE I"}));
}

TEST(FtpLoginScripted, ConnectFailures) {
  // Nothing listens on this port, so loopback refuses at once and the error keeps its own kind
  // instead of ending as a time-out.
  unsigned short closed = testing::free_port();
  auto target = make_target({.port = closed, .user = "anonymous"});
  auto refused = ftp_connect_login(*target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, kConnectionRefused);
  EXPECT_TRUE(refused.error().message.starts_with("無法連線到 127.0.0.1:"))
      << refused.error().message;

  // The .invalid top-level domain is reserved and never resolves. The default port 21 makes the
  // whole message predictable, so it is compared in full.
  auto bad_name = make_target({.host = "no-such-host.invalid", .user = "anonymous"});
  auto unknown = ftp_connect_login(*bad_name);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "無法連線到 no-such-host.invalid:21(找不到主機)");
}

}  // namespace
}  // namespace tw::ftp
