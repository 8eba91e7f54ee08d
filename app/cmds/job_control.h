#pragma once
// The three small commands through which the page speaks to a running job: `job_ready` (the page
// has filed the job's id, so the job may start), `cancel_job` and `job_answer` (the answer to the
// job's pending question). Each answers null, also for an id that is not (or no longer) running.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

// The answer to a conflict question: {"kind": "overwrite" | "skip" | "overwriteAll" | "skipAll" |
// "overwriteOlder" | "renameTo" | "autoRename" | "cancel"}, "renameTo" with a text `name`. Read as
// the argument `answer`; other members are dropped.
struct ConflictAnswer {
  json value;
};
template <>
struct ArgValue<ConflictAnswer> {
  static Result<ConflictAnswer> read(const json& value);
};

std::vector<CommandRow> job_control_command_rows();

}  // namespace tw::app
