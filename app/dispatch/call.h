#pragma once
// One page request as the dispatcher and the handlers see it, and the rows of a command table.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/args.h"
#include "app/jobs/jobs.h"
#include "base/ask.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "shell/core/command.h"
#include "shell/core/host.h"

namespace tw::fs {
struct OpContext;
}

namespace tw::app {

class ManagedStates;
struct EntryOptions;

// What a handler may take besides the page's arguments; lives as long as the command entry.
struct AppContext {
  shell::Host& host;
  ManagedStates& states;
  const EntryOptions& options;
};

struct Call {
  // The calling window's label (from the web view, never from the request).
  std::string window;
  std::string command;
  // The arguments: normally a JSON object; null when the page sent none.
  json body;
  // True when the page sent raw bytes (kept in `bytes`) instead of JSON.
  bool bytes_payload = false;
  std::string bytes;
  AppContext* context = nullptr;
  // What a command's first step (`CommandRow::begin`) hands to its body, e.g. a listing's
  // registration.
  std::shared_ptr<void> begun;
  // Who a blocking command or a job asks when its work needs the user (a host key, a
  // password): the calling window's prompt. Set by the dispatcher for those kinds of rows only,
  // since every other kind runs where it must never wait for the user.
  std::shared_ptr<AskDelegate> asker;
  // The places the gate read the path arguments into (none for a command it does not check).
  GatePlaces places;
  // The body keeps the last of a key given twice in one object. For a body that carries an
  // operation list ("ops"), document edits ("edits") or conversion settings ("settings"), where a
  // repeated field must be
  // refused rather than quietly take one of its values, the strict reader's refusal is kept here
  // for the command to answer with.
  std::optional<std::string> repeated_key;

  // Reads the page's arguments by camelCase key with the dispatcher's error texts, taking the
  // gate's places for the path arguments.
  ArgReader args() const { return ArgReader(command, bytes_payload ? nullptr : &body, &places); }
};

// The context of a command's work on locations: `cancel`, the call's asker and window, and the
// program's backend registry.
fs::OpContext op_context(const Call& call, CancelToken cancel = {});

// Where a handler runs: immediate handlers within the dispatch, on the ordered worker that takes
// the requests in the order they came (never on the GTK main thread, unless the row is marked
// `on_main_thread`); task handlers on the task pool, blocking handlers on the elastic pool. A job
// row's check runs within the dispatch too and the call answers the new job's id; its body runs
// on the elastic pool.
enum class HandlerKind : std::uint8_t { Immediate, Task, Blocking, Job };
std::string_view handler_kind_name(HandlerKind kind);

// A handler answers its call by returning: a reply, or the error text for the page.
using Handler = std::function<Result<shell::Reply>(Call&)>;
// A job row's check: reads the arguments and answers the job's body (holding what it read), or
// the error the page gets instead of a job id.
using JobCheck = std::function<Result<JobWork>(Call&)>;

struct CommandRow {
  std::string_view name;
  HandlerKind kind;
  // Empty while the command's subsystem is not built: the call answers kNotBuilt's text.
  Handler handler;
  // An optional first step run within the dispatch (the ordered worker), in the order the
  // requests came,
  // before a task or blocking body is queued (a listing registers for its panel here, so a
  // newer request always replaces an older one). A failure answers the call at once.
  std::function<Result<void>(Call&)> begin = {};
  // A job row (kind Job) has no handler: the job kind ("copy", ...) and the check. Empty while
  // the command's subsystem is not built.
  std::string_view job_kind = {};
  JobCheck check = {};
  // An immediate handler that must touch GTK itself runs on the main thread, still in request
  // order (the dispatch waits for it). No row needs it today: the host's window operations
  // already go to the main loop on their own.
  bool on_main_thread = false;
};

// The row of a job command: name, job kind, check; the check's answer is the body.
inline CommandRow job_row(std::string_view name, std::string_view job_kind, JobCheck check) {
  return CommandRow{name, HandlerKind::Job, {}, {}, job_kind, std::move(check)};
}

}  // namespace tw::app
