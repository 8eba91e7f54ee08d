#pragma once
// The program's host keys: the known_hosts store in the data folder and what the program
// remembers of host keys for this run (the keys accepted, the keys refused a moment ago), held
// once for every SSH connection pool of the program. The command `hostkey_forget` {label}
// removes a host's keys from both, so that the next connection asks again; it answers the number
// of host names removed from the store.

#include <memory>
#include <string>
#include <vector>

#include "app/dispatch/call.h"
#include "app/state/managed.h"
#include "core/sftp/host_keys.h"

namespace tw::app {

// The label `hostkey_forget` refuses: empty after trimming, or longer than 300 characters.
inline constexpr std::string_view kBadHostLabelText = "主機名稱無效";

struct HostKeys {
  // The known_hosts file of the data folder.
  std::string store;
  // Shared with the connection pools, which add to it as the user answers.
  std::shared_ptr<sftp::HostKeyMemory> memory = std::make_shared<sftp::HostKeyMemory>();
};

// The program's host keys, made the first time they are asked for (from the data folder of the
// program's `AppState`).
Result<std::shared_ptr<HostKeys>> host_keys(ManagedStates& states);

std::vector<CommandRow> host_key_command_rows();

}  // namespace tw::app
