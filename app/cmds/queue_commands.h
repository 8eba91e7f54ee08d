#pragma once
// The commands that fill and steer the transfer queue (`queue_add`, `queue_list`, `queue_move`,
// `queue_remove`, `queue_pause`, `queue_resume`, `queue_clear_done`) and the work a started item
// runs. `queue_add` makes the checks of the job command that will run the item (panel gate,
// settings folders, production connections), so a refusal comes when the user queues the
// transfer; the work makes them again when the item starts, since much may change in between.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "app/jobs/queue.h"
#include "app/state/managed.h"
#include "shell/core/host.h"

namespace tw::app {

template <>
struct ArgValue<QueueItemKind> {
  static Result<QueueItemKind> read(const json& value);
};

inline constexpr std::string_view kMissingSourceText = "來源已不存在(可能已被移動或刪除):";

// The program's queue, made on first use over `host` and the program's job registry.
Result<std::shared_ptr<QueueHub>> queue_hub(shell::Host& host, ManagedStates& states);

// The failure of an item whose inputs are all gone: the text, then the first three paths as
// they were queued, joined by "、", and "…" after them when there were more.
std::string missing_source_text(const std::vector<std::string>& paths);

// The conflicts of `found` that the user has not seen when queuing: the texts not in `known`,
// remote locations compared exactly, all others without regard to letter case.
std::vector<std::string> unseen_conflicts(const std::vector<std::string>& found,
                                          const std::vector<std::string>& known);

std::vector<CommandRow> queue_command_rows();

}  // namespace tw::app
