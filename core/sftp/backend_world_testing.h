#pragma once
// Test support: a throw-away OpenSSH server on loopback, a scratch folder it serves under its own
// local path, and the SFTP backend on it, signed in with a fresh user key (the host key known).

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/testing/temp_dir.h"
#include "core/fs/connection.h"
#include "core/sftp/known_hosts.h"
#include "core/sftp/sftp_backend.h"
#include "core/sftp/ssh_client.h"
#include "core/sftp/ssh_login_testing.h"
#include "core/sftp/sshd_fixture_testing.h"

namespace tw::sftp::testing {

// A server, a scratch folder it serves under its own local path, and the backend on it.
struct BackendWorld {
  SshdFixture sshd;
  tw::testing::TempDir store;
  tw::testing::TempDir files;
  std::shared_ptr<fs::BackendRegistry> registry;
  std::shared_ptr<SftpProtocol> protocol;
  fs::FileBackendPtr backend;

  explicit BackendWorld(std::function<void(SshClientOptions&)> tweak = {}, SshdOptions server = {})
      : sshd(std::move(server)) {
    if (!sshd.ready()) return;
    const std::string known = store.path() + "/known_hosts";
    auto key = parse_public_key_text(sshd.host_key_line());
    if (!key) return;
    (void)known_hosts_learn(known, "[127.0.0.1]:" + std::to_string(sshd.port()), *key);
    auto o =
        ssh_client_defaults(known, std::make_shared<KeyCredentials>(sshd.make_user_key("ed25519")));
    o.ssh_config_path.reset();
    o.agent_socket.reset();
    // Starting a session on the loopback server can take long on a loaded test machine.
    o.connect_timeout = std::chrono::seconds(30);
    o.request_timeout = std::chrono::seconds(10);
    if (tweak) tweak(o);
    registry = std::make_shared<fs::BackendRegistry>();
    protocol = std::make_shared<SftpProtocol>(std::move(o));
    registry->register_resolver(vpath::RemoteKind::Sftp, sftp_resolver(protocol));
    fs::OpContext ctx;
    ctx.registry = registry;
    auto opened = registry->resolver(vpath::RemoteKind::Sftp)
                      ->open({sshd.user(), "127.0.0.1", sshd.port(), vpath::RemoteKind::Sftp}, ctx);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    if (opened) backend = *opened;
  }

  vpath::RemoteKey key() const {
    return {sshd.user(), "127.0.0.1", sshd.port(), vpath::RemoteKind::Sftp};
  }
  // The pooled slot the backend rides on.
  SftpSlotPtr slot() const {
    return make_sftp_slot(registry->connections().connection(key(), protocol), protocol->options());
  }

  std::string local(std::string_view rel) const { return files.path() + "/" + std::string(rel); }
  // The location path of `rel`, the same text as its local path (the server runs as this user).
  std::string remote(std::string_view rel) const { return local(rel); }

  // Kills the server's session processes: every connection to it breaks, the listener stays.
  void kill_sessions() {
    auto pids = sshd.server_processes();
    for (std::size_t i = 1; i < pids.size(); ++i) ::kill(pids[i], SIGKILL);
  }
};

}  // namespace tw::sftp::testing
