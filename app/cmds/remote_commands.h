#pragma once
// The remote bar's commands on the program's server connections: `remote_state` {path} (the
// state of the path's connection, as the pages name it), `remote_connected` {} (the locations
// connected now, each {proto, user, host, port}), `remote_disconnect` {path} and
// `remote_probe_code` {path} (whether the SFTP server asks the path's user for a verification
// code). Beside them, the SFTP locations' set-up: the pool's SFTP protocol and the resolver of
// sftp:// places.

#include <memory>
#include <string>
#include <vector>

#include "app/dispatch/call.h"
#include "app/state/managed.h"
#include "core/sftp/ssh_client.h"

namespace tw::app {

std::vector<CommandRow> remote_command_rows();
// The commands on saved connections (remote_hub_commands.cpp); part of `remote_command_rows`.
std::vector<CommandRow> remote_hub_command_rows();

// The SFTP protocol of a program, as managed state: made by `install_sftp`.
struct SftpService {
  std::shared_ptr<sftp::SftpProtocol> protocol;
};

// Marks the locations whose saved connection has `env` "prod" as production (`ProductionMarks`),
// for the guards of the jobs that delete, move or overwrite there.
void install_production_marks(ManagedStates& states);

// Registers the resolver of sftp:// places in the registry of `states`, its host keys kept in
// the data folder's known_hosts; a resolver registered before (a test server) stays.
void install_sftp(ManagedStates& states, const std::string& data_dir);

}  // namespace tw::app
