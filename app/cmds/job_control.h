#pragma once
// The three small commands through which the page speaks to a running job: `job_ready` (the page
// has filed the job's id, so the job may start), `cancel_job` and `job_answer` (the answer to the
// job's pending question). Each answers null, also for an id that is not (or no longer) running.

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/dispatch/call.h"
#include "base/record.h"

namespace tw::app {

// The answer to a conflict question: {"kind": "overwrite" | "skip" | "overwriteAll" | "skipAll" |
// "overwriteOlder" | "renameTo" | "autoRename" | "cancel"}, "renameTo" with a text `name`. Read as
// the argument `answer`; other members are dropped.
struct RenameToAnswer {
  std::string name;
};
inline auto record_fields(const RenameToAnswer*) {
  return record<RenameToAnswer>("RenameTo", field("name", &RenameToAnswer::name));
}

inline constexpr std::array<std::string_view, 8> kAnswerKinds = {
    "overwrite",      "skip",     "overwriteAll", "skipAll",
    "overwriteOlder", "renameTo", "autoRename",   "cancel"};

struct ConflictAnswer {
  std::variant<TagOnly<0>, TagOnly<1>, TagOnly<2>, TagOnly<3>, TagOnly<4>, RenameToAnswer,
               TagOnly<6>, TagOnly<7>>
      shape;
  // As the engines are handed it.
  json value() const;
};
inline auto record_fields(const ConflictAnswer*) {
  return tagged<ConflictAnswer>("Answer", "kind", &ConflictAnswer::shape, kAnswerKinds);
}
inline json ConflictAnswer::value() const { return record_json<json>(*this); }

std::vector<CommandRow> job_control_command_rows();

}  // namespace tw::app
