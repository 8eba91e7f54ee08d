#pragma once
// Copy as: one item copied next to itself under a new name (`run_copy_as`, arguments `source`
// and `name`). The command refuses a bad name, a destination in the settings folders and a name
// already taken before it registers the job; the job copies without ever overwriting.

#include <vector>

#include "app/dispatch/call.h"
#include "core/fs/backend.h"
#include "core/transfer/context.h"

namespace tw::app {

inline constexpr std::string_view kNoParentText = fs::kNoParentText;

// Copies `source` to the full path `destination` (which must be free) with the copy engine:
// an existing destination, or a folder copied into itself, is one error in the report and
// nothing is copied. `workers` are the engine's workers beside its own thread, as the device
// budgets granted them (none: the engine sizes its pool by itself).
transfer::TransferReport copy_as(fs::FileBackendPtr source_backend, std::string_view source,
                                 fs::FileBackendPtr destination_backend,
                                 std::string_view destination, transfer::ProgressSink progress,
                                 std::optional<unsigned> workers = std::nullopt);

std::vector<CommandRow> copy_as_command_rows();

}  // namespace tw::app
