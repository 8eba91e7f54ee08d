#pragma once
// Test support: a command entry's SFTP service signed in to a throw-away OpenSSH server with a
// fresh user key, its host key accepted once, as a panel that has connected already leaves it.

#include <memory>
#include <string>

#include "app/cmds/remote_commands.h"
#include "app/state/backends.h"
#include "app/state/managed.h"
#include "core/fs/connection.h"
#include "core/sftp/server_features.h"
#include "core/sftp/ssh_client.h"
#include "core/sftp/ssh_login_testing.h"
#include "core/sftp/sshd_fixture_testing.h"

namespace tw::app::testing {

// The protocol the states now hold, or null when the connection failed. With
// `register_resolver`, sftp:// places of the entry resolve through it as well, to backends with
// the server-side tools' features.
inline std::shared_ptr<sftp::SftpProtocol> connect_to_sshd(ManagedStates& states,
                                                          sftp::testing::SshdFixture& sshd,
                                                          const std::string& known_hosts,
                                                          bool register_resolver) {
  auto o = sftp::ssh_client_defaults(
      known_hosts, std::make_shared<sftp::testing::KeyCredentials>(sshd.make_user_key("ed25519")));
  o.ssh_config_path.reset();
  o.agent_socket.reset();
  auto protocol = std::make_shared<sftp::SftpProtocol>(std::move(o));
  states.manage(std::make_shared<SftpService>(SftpService{protocol}));
  if (register_resolver)
    backend_registry(states)->register_resolver(vpath::RemoteKind::Sftp,
                                                sftp::sftp_tools_resolver(protocol));
  const vpath::RemoteKey key{sshd.user(), "127.0.0.1", sshd.port(), vpath::RemoteKind::Sftp};
  sftp::testing::OnceAsker asker;
  fs::OpContext ctx;
  ctx.asker = &asker;
  if (!backend_registry(states)->connections().get(key, protocol, ctx)) return nullptr;
  return protocol;
}

}  // namespace tw::app::testing
