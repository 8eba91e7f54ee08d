#pragma once
// The set-up step's calls into subsystems that are not built yet. Each subsystem fills in its
// own function when it lands; until then each does nothing (and a thread that is not started
// cannot fail), so the set-up step already runs in its final order.

#include <cstdint>
#include <string>
#include <vector>

#include "app/state/managed.h"
#include "base/error.h"
#include "base/json.h"
#include "contract/remote_edit.h"
#include "shell/core/host.h"

namespace tw::app {

// The remote services: the settings store of settings.json, the host-key prompter, the path of
// known_hosts, the SSH client options and connection pool (entered as the "sftp" backend), the
// WebDAV clients ("dav", "davs") and the FTP clients ("ftp", "ftps"); registers RemoteHub.
void setup_remote_services(shell::Host& host, ManagedStates& states, const std::string& data_dir);

// Registers RemoteEditHub (no open remote edits yet).
void setup_remote_edits(ManagedStates& states);

// Starts the thread that removes the program's leftover temporary folders once.
Result<void> start_temp_cleanup();

// Sets the external RAR tool named in rar_tool.txt.
void set_rar_tool_path(const std::string& path);

// Starts the operation-log writer (thread "operation-log", queue of 512 entries, files in
// "logs" of the data folder) and registers it (oplog::OperationLog), and with it the item
// commands' records (ItemRecords: the undo journal of the data folder and that log).
Result<void> start_operation_log(ManagedStates& states, const std::string& data_dir);

// Registers ViewerHub (empty). The transfer queue (QueueHub) is made with the command entry.
void setup_queue_and_viewers(ManagedStates& states);

// The built-in servers: the ServerHost, the server state from servers.json with its drivers
// (VPN, SSH and SFTP, remote desktop, in this order), the autostart of the servers marked for
// it; registers ServerState, RdpServerHub and VpnClientHub.
void setup_servers(shell::Host& host, ManagedStates& states, const std::string& data_dir);

// Starts the thread that brings the file manager's context-menu entries up to date.
Result<void> start_explorer_menu_reconcile(bool english);

// What the close guard reads of the hubs: the open remote edits as the page's question lists
// them ([] while there are none), and the number of pending or running queue items.
std::vector<PendingEdit> open_remote_edits(ManagedStates& states);
std::uint64_t active_queue_items(ManagedStates& states);

}  // namespace tw::app
