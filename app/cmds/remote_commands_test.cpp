/*
 * Drives the remote commands through the wire format against the program's own connection pool.
 * For state, list and disconnect, a stub protocol fills the pool, so these need no server. The
 * code probe and the forgetting of host keys use the real SFTP set-up from `install_sftp`, with
 * its files in a scratch folder.
 */
#include "app/cmds/remote_commands.h"

#include <gtest/gtest.h>

#include "app/state/backends.h"
#include "app/testing/job_harness.h"
#include "core/fs/connection.h"
#include "core/sftp/known_hosts.h"
#include "core/sftp/ssh_client.h"

namespace tw::app {
namespace {

// A server that is reached at once and stays alive.
class InstantLink final : public fs::RemoteLink {
 public:
  Result<void> probe(const CancelToken&) override { return {}; }
  // Stays true, so the pool has no reason to see the link as lost during a test.
  bool alive() const override { return true; }
  void close() override {}
};
class InstantProtocol final : public fs::RemoteProtocol {
 public:
  Result<std::unique_ptr<fs::RemoteLink>> connect(const vpath::RemoteKey&,
                                                  fs::OpContext&) override {
    // Succeeds for whatever key it gets, so the key alone tells the connections apart.
    return std::make_unique<InstantLink>();
  }
};

class RemoteCommands : public testing::JobCommandTest {
 protected:
  json call(const std::string& command, const json& body) {
    const auto wire = call_wire(command, body);
    // A failure becomes a string with a prefix, so one comparison can check either outcome.
    return wire.status == 200 ? json::parse(wire.body) : json("error: " + wire.body);
  }
  void connect(const vpath::RemoteKey& key) {
    fs::OpContext ctx;
    // A failed assertion leaves only this helper; the test itself goes on.
    ASSERT_TRUE(backend_registry(entry_.states())
                    ->connections()
                    .get(key, std::make_shared<InstantProtocol>(), ctx));
  }
};

TEST_F(RemoteCommands, StateListAndDisconnect) {
  // Connected in the opposite order to the one expected below, which shows that the list is
  // sorted: the "ftp:" address comes before the "sftp:" one.
  connect({"u", "h", 22, vpath::RemoteKind::Sftp});
  connect({std::nullopt, "f", 2121, vpath::RemoteKind::Ftp});
  EXPECT_EQ(call("remote_state", {{"path", "sftp://u@h/x"}}), "connected");
  // The user is part of the key, so another user on the same host has no connection.
  EXPECT_EQ(call("remote_state", {{"path", "sftp://other@h/x"}}), "disconnected");
  EXPECT_EQ(call_wire("remote_connected", json::object()).body,
            R"([{"proto":"ftp","user":null,"host":"f","port":2121},)"
            R"({"proto":"sftp","user":"u","host":"h","port":22}])");

  // The path below the host does not matter: "/" closes the connection that "/x" reported.
  EXPECT_EQ(call("remote_disconnect", {{"path", "sftp://u@h/"}}), nullptr);
  EXPECT_EQ(call("remote_state", {{"path", "sftp://u@h/x"}}), "disconnected");
  EXPECT_EQ(call("remote_connected", json::object()),
            json::parse(R"([{"proto":"ftp","user":null,"host":"f","port":2121}])"));

  // A local folder is refused as an error instead of being called disconnected.
  EXPECT_EQ(call("remote_state", {{"path", dir_.path()}}), "error: 不是遠端位置");
}

TEST_F(RemoteCommands, CodeProbeAnswersFalseWithoutAnAnswer) {
  // No SFTP set-up yet, an FTP place, and a server nobody listens for: false each time.
  EXPECT_EQ(call("remote_probe_code", {{"path", "sftp://u@127.0.0.1:1/"}}), false);
  // Placed after the first probe on purpose, as that one must find no SFTP service.
  install_sftp(entry_.states(), config_.path());
  // Answered from the kind of location alone, before the service is looked up.
  EXPECT_EQ(call("remote_probe_code", {{"path", "ftp://u@127.0.0.1:1/"}}), false);
  EXPECT_EQ(call("remote_probe_code", {{"path", "sftp://u@127.0.0.1:1/"}}), false);
}

TEST_F(RemoteCommands, ForgettingAHostReachesWhatThePoolAccepted) {
  install_sftp(entry_.states(), config_.path());
  auto service = entry_.states().get<SftpService>();
  ASSERT_TRUE(service.has_value());
  auto key = sftp::parse_public_key_text(
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBcJlUA+fqfdubD8DX0CR1rxSbdMeh3rNdchWYNBs7Lz");
  // Accepted in memory only, as a connection of this run would do it.
  ASSERT_TRUE(key.has_value()) << key.error().message;
  (*service)->protocol->host_key_memory().accept("[h]:2222", *key);
  // The label must be the same text the key was accepted under, brackets and port included.
  call("hostkey_forget", {{"label", "[h]:2222"}});
  // Holds because `install_sftp` shares the protocol's own key memory with the host key commands;
  // a separate copy would still accept the key.
  EXPECT_FALSE((*service)->protocol->host_key_memory().is_accepted("[h]:2222", *key));
}

}  // namespace
}  // namespace tw::app
