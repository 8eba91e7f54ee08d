// The SSH connection against a real OpenSSH server on loopback (sshd_fixture_testing.h).
#include "core/sftp/ssh_session.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/sftp/known_hosts.h"
#include "core/sftp/sshd_fixture_testing.h"

namespace tw::sftp {
namespace {

using namespace std::chrono_literals;
using testing::SshdFixture;
using testing::SshdOptions;
using Kind = SftpConnectError::Kind;

// A key line that doesn't parse marks the test failed but doesn't stop it: EXPECT lets the helper
// go on and return an empty PublicKey, so callers can use the result without a check.
PublicKey host_key_of(const SshdFixture& sshd) {
  auto k = parse_public_key_text(sshd.host_key_line());
  EXPECT_TRUE(k);
  return k ? *k : PublicKey{};
}

// The request already trusts the server's real host key, so a test reaches the sign-in unless it
// replaces `known_keys`. `agent_socket` stays unset here, and a test that wants an agent must fill
// it in.
SshConnectRequest request_for(const SshdFixture& sshd, std::vector<SignInMethod> methods) {
  SshConnectRequest r;
  r.host = "127.0.0.1";
  r.port = sshd.port();
  r.user = sshd.user();
  r.methods = std::move(methods);
  r.known_keys = {host_key_of(sshd)};
  return r;
}

// Turns the limit into an absolute deadline at the moment of the call, so a `start` taken before
// it can't be later than the beginning of the limit. The cancel token has no source, which leaves
// the deadline as the only way to stop early.
auto connect(SshConnectRequest r, std::chrono::milliseconds limit = 10s) {
  return ssh_connect_session(std::move(r), SshClock::now() + limit, CancelToken());
}

// Passes no passphrase, which fits `make_user_key` and its empty default. A file that can't be
// read gives a null pointer and a recorded failure, not an early return.
PrivateKeyPtr key_file(const std::string& path) {
  auto k = read_private_key_file(path, std::nullopt);
  EXPECT_TRUE(k) << path;
  return k ? *k : nullptr;
}

TEST(SshSignIn, KeyFilesOfEveryKind) {
  SshdFixture sshd;
  ASSERT_TRUE(sshd.ready()) << sshd.log();
  for (std::string type : {"ed25519", "ecdsa", "rsa"}) {
    auto made =
        connect(request_for(sshd, {SignInMethod::with_key(key_file(sshd.make_user_key(type)))}));
    ASSERT_TRUE(made) << type << ": " << made.error().text;
    EXPECT_FALSE((*made)->code_login());
    EXPECT_FALSE((*made)->closed());
  }
  // The RSA key signed with SHA-512, as the server announced it accepts.
  EXPECT_NE(sshd.log().find("rsa-sha2-512"), std::string::npos);
}

TEST(SshSignIn, MethodsTriedInOrderUntilOneSignsIn) {
  SshdFixture sshd;
  ASSERT_TRUE(sshd.ready());
  // With `authorize` false the public half is not appended to authorized_keys, so the server
  // refuses this key. The agent entry fails as well because no socket is set, and only the third
  // method can succeed. These refusals fit within the fixture's default of six tries.
  auto stranger = key_file(sshd.make_user_key("ed25519", false));
  auto known = key_file(sshd.make_user_key("ed25519"));
  auto made =
      connect(request_for(sshd, {SignInMethod::with_key(stranger), SignInMethod::with_agent(),
                                 SignInMethod::with_key(known)}));
  ASSERT_TRUE(made) << made.error().text;

  // Nothing signs in: the notes say why the agent was of no help.
  auto failed =
      connect(request_for(sshd, {SignInMethod::with_key(stranger), SignInMethod::with_agent()}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::SignIn);
  // Compares the whole list: the refused key must add no note of its own, only the agent does.
  EXPECT_EQ(failed.error().notes, std::vector<std::string>{std::string(kNoAgentNote)});

  // With no methods at all the attempt still ends as a sign-in failure, but there is nothing to
  // explain, so the notes stay empty.
  auto none = connect(request_for(sshd, {}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, Kind::SignIn);
  EXPECT_TRUE(none.error().notes.empty());
}

TEST(SshSignIn, AgentKeysInTheAgentsOrder) {
  SshdFixture sshd;
  ASSERT_TRUE(sshd.ready());
  std::string stranger = sshd.make_user_key("ecdsa", false);
  std::string known = sshd.make_user_key("rsa");
  auto req = request_for(sshd, {SignInMethod::with_agent()});
  // The unauthorized key is added first, so signing in requires going on to the agent's second key
  // after the first is refused.
  req.agent_socket = sshd.start_agent({stranger, known});
  auto made = connect(std::move(req));
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_NE(sshd.log().find("rsa-sha2-512"), std::string::npos);
}

TEST(SshSignIn, AgentNotes) {
  SshdFixture sshd;
  ASSERT_TRUE(sshd.ready());
  // An unset socket and a path where nothing listens count alike as having no agent. An agent that
  // runs but holds no keys gets a different note.
  struct Case {
    std::optional<std::string> socket;
    std::string note;
  } cases[] = {
      {std::nullopt, std::string(kNoAgentNote)},
      {sshd.path("no-such.sock"), std::string(kNoAgentNote)},
      {sshd.start_agent({}), std::string(kAgentEmptyNote)},
  };
  for (const auto& c : cases) {
    auto req = request_for(sshd, {SignInMethod::with_agent()});
    req.agent_socket = c.socket;
    auto made = connect(std::move(req));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, Kind::SignIn);
    EXPECT_EQ(made.error().notes, std::vector<std::string>{c.note});
  }
}

TEST(SshSignIn, PasswordThenKeyboardInteractiveWithTheSamePassword) {
  // Each case switches on just one of the two server settings, so the same password method has to
  // get through by that route alone. Options go into the configuration when the fixture is built,
  // hence a new server per case.
  struct Case {
    bool password, kbdint;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    SshdOptions o;
    o.password = c.password;
    o.kbdint = c.kbdint;
    SshdFixture sshd(o);
    ASSERT_TRUE(sshd.ready());
    // Without root the fixture turns both password settings off, whatever the options say. The
    // skip returns from the whole test, not just from this case.
    if (!sshd.has_password()) GTEST_SKIP() << "password sign-in needs root for the fixture";
    auto right = connect(
        request_for(sshd, {SignInMethod::with_password(SecretText(SshdFixture::kPassword))}));
    ASSERT_TRUE(right) << "password " << c.password << ": " << int(right.error().kind) << " "
                       << right.error().text << sshd.log();
    // The server's prompt is an ordinary password prompt, not a code.
    EXPECT_FALSE((*right)->code_login());
    auto wrong = connect(request_for(sshd, {SignInMethod::with_password(SecretText("wrong"))}));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, Kind::SignIn);
  }
}

TEST(SshSignIn, ServerClosingDuringTheSignIn) {
  SshdOptions o;
  // One refused key uses up the single try, so the server disconnects before the authorized key
  // gets its turn. The result must be Ssh with the closing text, not SignIn, although a later
  // method would have worked.
  o.max_auth_tries = 1;
  SshdFixture sshd(o);
  ASSERT_TRUE(sshd.ready());
  auto stranger = key_file(sshd.make_user_key("ed25519", false));
  auto known = key_file(sshd.make_user_key("ed25519"));
  auto made =
      connect(request_for(sshd, {SignInMethod::with_key(stranger), SignInMethod::with_key(known)}));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, Kind::Ssh);
  EXPECT_EQ(made.error().text, kClosedDuringSignIn);
}

TEST(SshHostKeyCheck, OutcomeByWhatIsKnown) {
  SshdFixture sshd;
  ASSERT_TRUE(sshd.ready());
  PublicKey server = host_key_of(sshd);
  auto other = parse_public_key_text(
      testing::SshdFixture().host_key_line());  // another server's key of the same kind
  ASSERT_TRUE(other);
  // An empty list means Unknown only if every stored line was readable. With unreadable lines the
  // same empty list gives Changed, so a damaged entry is not taken for a first contact.
  struct Case {
    std::vector<PublicKey> known;
    bool unreadable;
    HostKeyOutcome outcome;
  } cases[] = {
      {{}, false, HostKeyOutcome::Unknown},
      {{*other}, false, HostKeyOutcome::Changed},
      {{}, true, HostKeyOutcome::Changed},
  };
  auto key = key_file(sshd.make_user_key("ed25519"));
  for (const auto& c : cases) {
    auto req = request_for(sshd, {SignInMethod::with_key(key)});
    req.known_keys = c.known;
    req.unreadable_known_lines = c.unreadable;
    // Taken before the request is moved away; this pointer is how the test reads the outcome after
    // the connection has failed.
    auto check = req.host_key_check;
    auto made = connect(std::move(req));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, Kind::HostKey);
    // `mu` guards both the outcome and the presented key; the lock is held to the end of this
    // round.
    std::lock_guard lock(check->mu);
    EXPECT_EQ(check->outcome, c.outcome);
    ASSERT_TRUE(check->presented);
    EXPECT_TRUE(same_key(*check->presented, server));
  }
  // A known key with another comment is the same key.
  auto req = request_for(sshd, {SignInMethod::with_key(key)});
  // Must come before the insert, while the server's key is still at the front. Afterwards the list
  // is the other key, then the renamed one, so the match has to be found in second place.
  req.known_keys.front().comment = "renamed";
  req.known_keys.insert(req.known_keys.begin(), *other);
  EXPECT_TRUE(connect(std::move(req)));
}

TEST(SshConnect, RefusedPortAndUnknownName) {
  SshConnectRequest r;
  r.host = "127.0.0.1";
  // The port was bound briefly and closed again, so nothing listens there and the connection is
  // refused.
  r.port = testing::free_loopback_port();
  r.user = "u";
  // Passes a copy, since `r` is used again below with another host.
  auto refused = connect(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Connect);
  EXPECT_NE(refused.error().io.message.find("Connection refused"), std::string::npos)
      << refused.error().io.message;

  // The .invalid domain is reserved and never resolves, so the failure comes from the name lookup
  // before a port matters.
  r.host = "no-such-host.invalid";
  auto unknown = connect(r);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, Kind::Connect);
  EXPECT_TRUE(unknown.error().io.message.starts_with("failed to lookup address information"))
      << unknown.error().io.message;
}

TEST(SshConnect, StoppedServerEndsAtTheLimitAndCancelEndsAtOnce) {
  SshdFixture sshd;
  ASSERT_TRUE(sshd.ready());
  auto key = key_file(sshd.make_user_key("ed25519"));
  // A stopped sshd still has its listening socket, and the kernel completes the TCP connection for
  // it. The client then waits for a greeting that never comes, which is why the result is Elapsed
  // and not Connect.
  sshd.pause(true);
  auto start = SshClock::now();
  auto elapsed = connect(request_for(sshd, {SignInMethod::with_key(key)}), 1500ms);
  auto took = SshClock::now() - start;
  ASSERT_FALSE(elapsed);
  EXPECT_EQ(elapsed.error().kind, Kind::Elapsed);
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 2500ms);

  CancelSource source;
  // Cancels about 300 ms in, while the deadline is 60 s away, so a return under 600 ms can only be
  // due to the cancel.
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    source.cancel();
  });
  start = SshClock::now();
  auto cancelled = ssh_connect_session(request_for(sshd, {SignInMethod::with_key(key)}),
                                       SshClock::now() + 60s, source.token());
  took = SshClock::now() - start;
  // Joined before the next ASSERT, which may return from the test: destroying a thread that is
  // still joinable would terminate the program.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, Kind::Cancelled);
  EXPECT_LT(took, 600ms);
  sshd.pause(false);
}

TEST(SshConnection, SubsystemChannelCarriesTheSftpGreetingAndKeepaliveSeesAStoppedServer) {
  SshdFixture sshd;
  ASSERT_TRUE(sshd.ready());
  auto made =
      connect(request_for(sshd, {SignInMethod::with_key(key_file(sshd.make_user_key("ed25519")))}));
  ASSERT_TRUE(made) << made.error().text;
  SshConnectionPtr conn = *made;
  auto channel = conn->open_subsystem("sftp", SshClock::now() + 5s, CancelToken());
  ASSERT_TRUE(channel) << channel.error().message;
  // SSH_FXP_INIT version 3; the server answers SSH_FXP_VERSION (type 2).
  const char init[] = {0, 0, 0, 5, 1, 0, 0, 0, 3};
  ASSERT_TRUE((*channel)->write_all(init, SshClock::now() + 5s, CancelToken()));
  std::string got;
  // The answer may arrive in pieces. Five bytes are enough: four of length, then the type at index
  // 4.
  while (got.size() < 5) {
    char buf[256];
    auto n = (*channel)->read_some(buf, SshClock::now() + 5s, CancelToken());
    ASSERT_TRUE(n) << n.error().message;
    ASSERT_GT(*n, 0u);
    got.append(buf, *n);
  }
  EXPECT_EQ(got[4], 2);

  // The same through the SFTP layer's byte stream: calls that never wait, woken by the pump.
  auto second = conn->open_subsystem("sftp", SshClock::now() + 5s, CancelToken());
  ASSERT_TRUE(second);
  auto stream = sftp_byte_channel(*second);
  // The size is given explicitly because the packet begins with a zero byte; a view built from the
  // pointer alone would be empty.
  std::string_view rest(init, sizeof init);
  while (!rest.empty()) {
    auto n = stream->write_some(rest);
    ASSERT_TRUE(n);
    rest.remove_prefix(*n);
  }
  std::string answer;
  auto give_up = SshClock::now() + 5s;
  // A read of zero bytes without `eof` means nothing has arrived yet. Only then does the loop wait
  // for the wake-up; after any data it reads again at once.
  while (answer.size() < 5 && SshClock::now() < give_up) {
    char buf[64];
    auto r = stream->read_some(buf);
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->eof);
    answer.append(buf, r->bytes);
    if (r->bytes) continue;
    // Made anew each round, as a promise can be set only once.
    std::promise<void> woken;
    stream->when_ready(ByteChannel::Interest::Read, [&] { woken.set_value(); });
    ASSERT_EQ(woken.get_future().wait_for(5s), std::future_status::ready);
  }
  // Also catches the loop giving up at its deadline, and keeps the index below within bounds.
  ASSERT_GE(answer.size(), 5u);
  EXPECT_EQ(answer[4], 2);
  stream->close();

  EXPECT_TRUE(conn->keepalive(SshClock::now() + 5s, CancelToken()));
  sshd.pause(true);
  auto start = SshClock::now();
  // The server's processes are stopped but the TCP connection stays up, so only the missing reply
  // reveals the trouble. The failed keepalive must also leave the connection marked closed.
  auto dead = conn->keepalive(SshClock::now() + 1s, CancelToken());
  EXPECT_FALSE(dead);
  EXPECT_LT(SshClock::now() - start, 2s);
  EXPECT_TRUE(conn->closed());
  sshd.pause(false);
}

TEST(SshCodeProbe, AnswersOnlyForTheExactCodePrompt) {
  SshdFixture sshd;
  ASSERT_TRUE(sshd.ready());
  PublicKey server = host_key_of(sshd);
  auto other = parse_public_key_text(testing::SshdFixture().host_key_line());
  ASSERT_TRUE(other);
  auto probe = [&](std::vector<PublicKey> known, std::uint16_t port,
                   std::chrono::milliseconds limit) {
    return probe_code_prompt_session("127.0.0.1", port, sshd.user(), known, false,
                                     SshClock::now() + limit, CancelToken());
  };
  // The server asks a password ("Password: ") or offers no keyboard-interactive: not a code.
  EXPECT_EQ(probe({server}, sshd.port(), 5s), 0);
  EXPECT_EQ(probe({}, sshd.port(), 5s), 0);        // not stored yet: probed as any other
  EXPECT_EQ(probe({*other}, sshd.port(), 5s), 2);  // a key that differs: nothing is sent
  // A refused connection gives the same 2 as a differing host key.
  EXPECT_EQ(probe({server}, testing::free_loopback_port(), 5s), 2);
  sshd.pause(true);
  // The paused server accepts the TCP connection but stays silent, so the 500 ms run out; that
  // gives 255, distinct from the 2 of a refusal.
  EXPECT_EQ(probe({server}, sshd.port(), 500ms), 255);
  sshd.pause(false);
}

}  // namespace
}  // namespace tw::sftp
