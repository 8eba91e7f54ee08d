// The SFTP protocol on the connection pool against a real OpenSSH server on loopback: the
// host-key question and its memory, the sign-in candidates and the user's messages.
#include "core/sftp/ssh_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "core/sftp/known_hosts.h"
#include "core/sftp/sshd_fixture_testing.h"

namespace tw::sftp {
namespace {

using namespace std::chrono_literals;
using testing::SshdFixture;

// Answers the questions from a script and remembers which kinds were asked.
class ScriptedAsker final : public AskDelegate {
 public:
  // Sent back as the "decision" of every host-key answer. The tests set "once", "save" or
  // "reject".
  std::string hostkey_decision = "once";
  // While this is unset, a password question gets a null answer, which the connect treats as the
  // user dismissing it.
  std::optional<std::string> password;
  // Filled before the answer is chosen, so dismissed questions are recorded too. Tests clear it
  // between connects to see what one connect asked.
  std::vector<std::string> asked;
  Result<json> ask(std::string_view kind, const json& question, const CancelToken&) override {
    asked.emplace_back(kind);
    if (kind == "hostkey") return json{{"decision", hostkey_decision}};
    if (kind == "password" && password) return json(*password);
    return json();
  }
};

// Offers the same candidates for whatever location is asked about. It keeps the base class's
// asks_password() of false, so a failed sign-in ends with its error instead of turning into a
// password question.
class ScriptedCredentials final : public CredentialSource {
 public:
  explicit ScriptedCredentials(std::vector<SignInCandidate> c) : candidates(std::move(c)) {}
  Result<std::vector<SignInCandidate>> resolve(const vpath::RemoteKey&, const SshSettings&,
                                               fs::OpContext&) override {
    // Returns a copy, so one source can serve several connects and several protocols.
    return candidates;
  }
  std::vector<SignInCandidate> candidates;
};

// Without a passphrase the field stays unset, which is distinct from an empty passphrase. The test
// of the sign-in notes relies on this to get the note about an encrypted key.
SignInCandidate key_candidate(std::string path, std::optional<std::string> passphrase = {}) {
  SignInCandidate c;
  c.kind = SignInCandidate::Kind::KeyFile;
  c.path = std::move(path);
  if (passphrase) c.passphrase = SecretText(*passphrase);
  return c;
}

// Accepted keys and passwords are remembered inside a protocol object, while saved keys live in
// the store folder. Connecting twice through one protocol therefore acts like a pool reconnect,
// and a second protocol over the same store acts like the program started again.
class SftpProtocolTest : public ::testing::Test {
 protected:
  std::shared_ptr<SftpProtocol> protocol(CredentialSourcePtr credentials,
                                         std::chrono::seconds connect_timeout = 10s) {
    auto o = ssh_client_defaults(store.path() + "/known_hosts", std::move(credentials));
    // The defaults pick up the configuration file and agent of whoever runs the tests. Both are
    // dropped, since either could redirect the host or sign in ahead of the scripted candidates.
    o.ssh_config_path.reset();
    o.agent_socket.reset();
    o.connect_timeout = connect_timeout;
    return std::make_shared<SftpProtocol>(std::move(o));
  }
  vpath::RemoteKey key(std::uint16_t port) const {
    return {sshd.user(), "127.0.0.1", port, vpath::RemoteKind::Sftp};
  }
  Result<std::unique_ptr<fs::RemoteLink>> connect(SftpProtocol& p, std::uint16_t port) {
    // Each connect gets its own context, so whatever a second connect knows without asking was
    // kept by the protocol or the known-hosts file.
    fs::OpContext ctx;
    ctx.asker = &asker;
    return p.connect(key(port), ctx);
  }
  std::string host_text() const { return "[127.0.0.1]:" + std::to_string(sshd.port()); }

  SshdFixture sshd;
  tw::testing::TempDir store;
  ScriptedAsker asker;
};

TEST_F(SftpProtocolTest, UnknownHostKeyAskedOnceThenRemembered) {
  ASSERT_TRUE(sshd.ready());
  auto creds = std::make_shared<ScriptedCredentials>(
      std::vector<SignInCandidate>{key_candidate(sshd.make_user_key("ed25519"))});
  struct Case {
    std::string decision;
    // Whether the link is made, and whether the key is in the known-hosts file afterwards. "once"
    // connects but leaves the file without the key.
    bool connects, stored;
  } cases[] = {{"once", true, false}, {"save", true, true}, {"reject", false, false}};
  for (const auto& c : cases) {
    // A key saved by an earlier case would suppress the question. The new protocol below likewise
    // starts with no key accepted in memory.
    std::filesystem::remove(store.path() + "/known_hosts");
    auto p = protocol(creds);
    asker.asked.clear();
    asker.hostkey_decision = c.decision;
    auto link = connect(*p, sshd.port());
    EXPECT_EQ(bool(link), c.connects) << c.decision << (link ? "" : ": " + link.error().message);
    EXPECT_EQ(asker.asked, std::vector<std::string>{"hostkey"});
    auto stored = known_hosts_read(store.path() + "/known_hosts", host_text());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->keys.size(), c.stored ? 1u : 0u) << c.decision;
    if (!c.connects) {
      EXPECT_TRUE(link.error().message.starts_with("未信任 " + host_text() + " 的主機金鑰"))
          << link.error().message;
      continue;
    }
    // The SFTP session runs on the link, with what this server offers.
    auto& session = static_cast<SshLink&>(**link).session();
    EXPECT_TRUE(session.posix_rename && session.statvfs && session.lsetstat && session.copy_data);
    ASSERT_TRUE(session.sftp);
    // Accepted once or saved: the next link of the pool does not ask again.
    asker.asked.clear();
    // This goes through the same protocol on purpose: after "once" the file holds no key, so only
    // the protocol's memory can spare the question.
    EXPECT_TRUE(connect(*p, sshd.port()));
    EXPECT_TRUE(asker.asked.empty());
  }
}

TEST_F(SftpProtocolTest, ChangedHostKeyIsRefusedWithTheWarning) {
  ASSERT_TRUE(sshd.ready());
  // Started only for its host key, which gives a valid ed25519 key that differs from the one the
  // tested server presents.
  SshdFixture other;
  auto old_key = parse_public_key_text(other.host_key_line());
  ASSERT_TRUE(old_key);
  // Stored under the tested server's host text, so the lookup finds a record for that host whose
  // key does not match. Under any other text the key would count as unknown and be asked about.
  ASSERT_TRUE(known_hosts_learn(store.path() + "/known_hosts", host_text(), *old_key));
  auto p = protocol(std::make_shared<ScriptedCredentials>(
      std::vector<SignInCandidate>{key_candidate(sshd.make_user_key("ed25519"))}));
  auto link = connect(*p, sshd.port());
  ASSERT_FALSE(link);
  auto presented = parse_public_key_text(sshd.host_key_line());
  // The fingerprint shown is that of the key presented now, not of the stored one.
  EXPECT_EQ(link.error().message,
            "警告:" + host_text() + " 的主機金鑰已變更!伺服器目前的金鑰指紋 " +
                ssh_key_fingerprint_text(*presented) +
                "(ssh-ed25519)與已知主機記錄不符,可能遭到中間人攻擊,已拒絕連線。若確定伺服器更換"
                "了金鑰,請用「忘記主機金鑰」(或從 " +
                store.path() + "/known_hosts 刪除該主機的舊記錄)後再連線。");
  EXPECT_EQ(link.error().kind, "permission-denied");
  // The asker would have answered "once", so an empty list shows that a changed key is refused
  // without giving the user a chance to accept it.
  EXPECT_TRUE(asker.asked.empty());
}

TEST_F(SftpProtocolTest, SignInFailureNamesTheNotes) {
  ASSERT_TRUE(sshd.ready());
  std::string encrypted = sshd.make_user_key("ed25519", true, "phrase");
  std::string missing = store.path() + "/none";
  SignInCandidate token;
  token.kind = SignInCandidate::Kind::HttpToken;
  asker.hostkey_decision = "once";
  // Each candidate is unusable for a different reason: no such file, no passphrase, wrong kind.
  // The message lists the three notes in candidate order, joined by semicolons.
  auto p = protocol(std::make_shared<ScriptedCredentials>(
      std::vector<SignInCandidate>{key_candidate(missing), key_candidate(encrypted), token}));
  auto link = connect(*p, sshd.port());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message,
            "SSH 登入失敗:" + sshd.user() + "@127.0.0.1:" + std::to_string(sshd.port()) +
                " 的密碼或金鑰不正確(" + "找不到私鑰檔:" + missing +
                ";私鑰檔已加密,需要密語:" + encrypted + ";HTTP 權杖不能用於 SSH 登入)");
  EXPECT_EQ(link.error().kind, "permission-denied");
  // With its passphrase the same key signs in.
  p = protocol(std::make_shared<ScriptedCredentials>(
      std::vector<SignInCandidate>{key_candidate(encrypted, "phrase")}));
  EXPECT_TRUE(connect(*p, sshd.port()));
}

TEST_F(SftpProtocolTest, PasswordAskedWhenNothingElseSignsIn) {
  ASSERT_TRUE(sshd.ready());
  if (!sshd.has_password()) GTEST_SKIP() << "password sign-in needs root for the fixture";
  auto p = protocol(default_credentials());
  asker.password = SshdFixture::kPassword;
  auto link = connect(*p, sshd.port());
  ASSERT_TRUE(link) << link.error().message;
  // The order matters: the server's key is settled before the user is asked for a password.
  EXPECT_EQ(asker.asked, (std::vector<std::string>{"hostkey", "password"}));
  // A reconnect inside a backend operation cannot ask: it signs in with what the first left.
  fs::OpContext quiet;
  // This context has no asker. The accepted host key and the password both come from the memory of
  // the same protocol, so a new protocol here would fail.
  EXPECT_TRUE(p->connect(key(sshd.port()), quiet));
  // A dismissed password question ends the connect as cancelled.
  auto fresh = protocol(default_credentials());
  // The new protocol remembers no password, so it has to ask, and the unset script answers null.
  asker.password.reset();
  auto dismissed = connect(*fresh, sshd.port());
  ASSERT_FALSE(dismissed);
  EXPECT_TRUE(is_cancelled(dismissed.error()));
}

// A key answered with save, then the password question dismissed: the key is neither stored nor
// trusted unsaved, so the next sign-in asks about it again and stores it once it succeeds, and
// it holds for a new pool (the program started again).
TEST_F(SftpProtocolTest, SavedKeyOfADismissedSignInIsAskedAgainAndStored) {
  ASSERT_TRUE(sshd.ready());
  if (!sshd.has_password()) GTEST_SKIP() << "password sign-in needs root for the fixture";
  const std::string known_hosts = store.path() + "/known_hosts";
  auto p = protocol(default_credentials());
  asker.hostkey_decision = "save";
  auto dismissed = connect(*p, sshd.port());
  ASSERT_FALSE(dismissed);
  EXPECT_TRUE(is_cancelled(dismissed.error()));
  EXPECT_EQ(asker.asked, (std::vector<std::string>{"hostkey", "password"}));
  // Choosing "save" writes nothing by itself; the key reaches the file once the sign-in has
  // succeeded.
  EXPECT_TRUE(known_hosts_read(known_hosts, host_text())->keys.empty());

  asker.asked.clear();
  asker.password = SshdFixture::kPassword;
  auto link = connect(*p, sshd.port());
  ASSERT_TRUE(link) << link.error().message;
  // The same protocol asks about the host key again, so the dismissed attempt left no acceptance
  // in its memory either.
  EXPECT_EQ(asker.asked, (std::vector<std::string>{"hostkey", "password"}));
  auto stored = known_hosts_read(known_hosts, host_text());
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->keys.size(), 1u);
  EXPECT_TRUE(same_key(stored->keys[0], *parse_public_key_text(sshd.host_key_line())));

  asker.asked.clear();
  auto again = protocol(default_credentials());
  EXPECT_TRUE(connect(*again, sshd.port()));
  // The key now comes from the file, so only the password, which is kept in memory alone, has to
  // be asked for again.
  EXPECT_EQ(asker.asked, std::vector<std::string>{"password"});
}

TEST_F(SftpProtocolTest, ConnectionFailureMessages) {
  ASSERT_TRUE(sshd.ready());
  auto creds = std::make_shared<ScriptedCredentials>(
      std::vector<SignInCandidate>{key_candidate(sshd.make_user_key("ed25519"))});
  // Nothing listens on this port, so the connect is refused at once instead of running into the
  // time limit.
  std::uint16_t closed_port = testing::free_loopback_port();
  auto refused = connect(*protocol(creds), closed_port);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with(
      "無法連線到 127.0.0.1:" + std::to_string(closed_port) + ":Connection refused"))
      << refused.error().message;

  sshd.pause(true);
  auto start = std::chrono::steady_clock::now();
  auto late = connect(*protocol(creds, 1s), sshd.port());
  // The limit is 1 second; the bound of 3 leaves slack for a slow machine while still catching a
  // connect that ignores its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Resumed before the fatal check below, which would otherwise return from the test with the
  // server still paused.
  sshd.pause(false);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message,
            "無法在時限內連線並登入 127.0.0.1:" + std::to_string(sshd.port()) + "(逾時 1 秒)");
  EXPECT_EQ(late.error().kind, "timed-out");
}

TEST(SftpPoolSlot, OnlySftpKeys) {
  fs::ConnectionPool::Options o;
  o.timer_thread = false;
  fs::ConnectionPool pool(o);
  // No credentials are needed, because making a slot does not connect.
  auto p = std::make_shared<SftpProtocol>(ssh_client_defaults("/nonexistent", nullptr));
  auto ftp = sftp_pool_slot(pool, {"u", "h", 21, vpath::RemoteKind::Ftp}, p);
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().message, "不是 SFTP 連線");
  // The refused key has left no connection behind in the pool.
  EXPECT_EQ(pool.state({"u", "h", 21, vpath::RemoteKind::Ftp}), fs::ConnectionState::Disconnected);
  auto a = sftp_pool_slot(pool, {std::nullopt, "h", 22, vpath::RemoteKind::Sftp}, p);
  auto b = sftp_pool_slot(pool, {"", "h", 22, vpath::RemoteKind::Sftp}, p);
  auto c = sftp_pool_slot(pool, {"", "H", 22, vpath::RemoteKind::Sftp}, p);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a->get(), b->get());  // no user and an empty user are two locations
  EXPECT_NE(b->get(), c->get());  // as is a host in other letter case
  EXPECT_TRUE(sftp_is_connected(pool).empty());
}

// The host text is the name and port the user's configuration resolves the location to, the
// one its host key is stored under; a configuration that cannot be honoured is the error.
TEST(SftpPoolSlot, HostTextOfTheResolvedHost) {
  tw::testing::TempDir dir;
  // One host changes name and port, one only the name, and one needs a jump host, which the
  // settings resolver refuses.
  tw::testing::write_text(dir / "config",
                          "Host alias\n  HostName real.example\n  Port 2222\n"
                          "Host plain\n  HostName plain.example\n"
                          "Host jumped\n  ProxyJump gate.example\n");
  fs::ConnectionPool::Options o;
  o.timer_thread = false;
  fs::ConnectionPool pool(o);
  auto options = ssh_client_defaults("/nonexistent", nullptr);
  options.ssh_config_path = dir / "config";
  auto p = std::make_shared<SftpProtocol>(options);
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string want;
  };
  // Port 22 gives the bare name, any other port the bracketed form. For alias the configuration's
  // 2222 replaces 22, while 2200 stays for plain, whose block sets no port. A host without a block
  // passes through unchanged, and an IPv6 address on port 22 gets no brackets.
  for (const Case& c :
       {Case{"alias", 22, "[real.example]:2222"}, Case{"plain", 22, "plain.example"},
        Case{"plain", 2200, "[plain.example]:2200"}, Case{"other", 22, "other"},
        Case{"::1", 22, "::1"}}) {
    SCOPED_TRACE(c.host);
    auto slot = sftp_pool_slot(pool, {"u", c.host, c.port, vpath::RemoteKind::Sftp}, p);
    ASSERT_TRUE(slot);
    auto text = sftp_slot_host_text(**slot, options);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.want);
  }
  auto jumped = sftp_pool_slot(pool, {"u", "jumped", 22, vpath::RemoteKind::Sftp}, p);
  // The slot is made even for a host whose configuration cannot be honoured; the error appears
  // when the host text is resolved.
  ASSERT_TRUE(jumped);
  auto refused = sftp_slot_host_text(**jumped, options);
  ASSERT_FALSE(refused);
  // The expected error comes from resolving the same host, user and port directly, so the test
  // checks that the message is passed on unchanged without fixing its wording.
  auto resolved = ssh_settings_for({"jumped", "u", 22}, options.ssh_config_path);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(refused.error().message, resolved.error().message);
}

}  // namespace
}  // namespace tw::sftp
