#pragma once
// The program's backend registry as managed state: which backend serves local paths and which
// resolver opens each remote scheme. Each composed program holds its own, so two programs in one
// process (the tests compose several) never see each other's servers.

#include <memory>
#include <string_view>

#include "app/state/managed.h"
#include "base/json.h"
#include "core/fs/backend.h"
#include "core/fs/connection.h"
#include "shell/core/host.h"

namespace tw::app {

// The registry of `states`, made (the local backend, the FTP and FTPS resolvers) the first
// time it is asked for.
std::shared_ptr<fs::BackendRegistry> backend_registry(ManagedStates& states);

// The event that tells every window of a change of a server connection's state, for the remote
// bar: {proto, user (null when the location names none), host, port, state}, `state` being
// "disconnected", "connecting", "connected" or "lost".
inline constexpr std::string_view kRemoteStateEvent = "remote-state";
json remote_state_payload(const fs::ConnectionEvent& event);

// Sends the state changes of the connections of `states`' registry to the windows of `host` as
// `kRemoteStateEvent`, until the states stop.
void forward_connection_states(ManagedStates& states, shell::Host& host);

}  // namespace tw::app
