#pragma once
// The program's backend registry as managed state: which backend serves local paths and which
// resolver opens each remote scheme. Each composed program holds its own, so two programs in one
// process (the tests compose several) never see each other's servers.

#include <memory>
#include <string_view>

#include "app/state/managed.h"
#include "base/json.h"
#include "contract/backends.h"
#include "core/dav/protocol.h"
#include "core/fs/backend.h"
#include "core/fs/connection.h"
#include "core/ftp/backend.h"
#include "shell/core/host.h"

namespace tw::app {

// The registry of `states`, made (the local backend, the FTP and FTPS resolvers) the first
// time it is asked for.
std::shared_ptr<fs::BackendRegistry> backend_registry(ManagedStates& states);

// The FTP and WebDAV protocols behind the registry's resolvers, for what they keep per location.
struct NetProtocols {
  std::shared_ptr<ftp::FtpProtocol> ftp;
  std::shared_ptr<dav::DavProtocol> dav;
};

// Drops everything the program holds for a location's sessions: the pooled connection, what the
// FTP and WebDAV clients kept from their sign-ins and the secret remembered this run. A saved
// connection that changed or went away signs in afresh next time.
void forget_remote_session(ManagedStates& states, const vpath::RemoteKey& key);

// The payload of `remote-state`, which tells every window of a change of a server connection's
// state, for the remote bar (user null when the location names none).
RemoteStateEvent remote_state_payload(const fs::ConnectionEvent& event);

// Sends the state changes of the connections of `states`' registry to the windows of `host` as
// `remote-state`, until the states stop.
void forward_connection_states(ManagedStates& states, shell::Host& host);

}  // namespace tw::app
