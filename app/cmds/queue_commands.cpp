/*
 * Puts page calls into one shared QueueHub and supplies the work that the hub runs for its items.
 * An add call is reshaped into a QueuedTransfer, checked by `admit`, handed to the hub and
 * followed by a pump. When an item starts, the runner made in `queue_hub` calls `queue_runner`,
 * which looks at the inputs again, builds a job environment for the window that queued the item
 * and passes on to the extract, copy or move work. The handlers find the hub through the managed
 * states, so whichever comes first creates it.
 */
#include "app/cmds/queue_commands.h"

#include <utility>

#include "app/cmds/archive_change_jobs.h"
#include "app/cmds/extract_commands.h"
#include "app/cmds/job_guards.h"
#include "app/cmds/locations.h"
#include "app/cmds/result_keys.h"
#include "app/cmds/transfer_jobs.h"
#include "app/gate/gate.h"
#include "app/prompts/prompts.h"
#include "app/state/app_state.h"
#include "app/state/backends.h"
#include "contract/extract.h"
#include "contract/queue_commands.h"
#include "contract/transfer_jobs.h"
#include "core/fs/local_backend.h"
#include "core/fs/location.h"
#include "core/items/items.h"
#include "core/vpath/unicase.h"
#include "core/vpath/vpath.h"

namespace tw::app {

using transfer::Policy;

Result<QueueItemKind> ArgValue<QueueItemKind>::read(const json& value) {
  // The type is tested first because `get_ref` throws on a value that is not a string.
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return queue_item_kind_from_str(value.get_ref<const std::string&>());
}

std::string missing_source_text(const std::vector<std::string>& paths) {
  std::string text(kMissingSourceText);
  // At most four rounds: indices 0 to 2 add a path, index 3 adds only the ellipsis. Five paths a
  // to e give "a、b、c、…" after the text; an empty list gives the text alone.
  for (std::size_t i = 0; i < paths.size() && i < 4; ++i) {
    if (i > 0) text += "、";
    text += i < 3 ? paths[i] : "…";
  }
  return text;
}

std::vector<std::string> unseen_conflicts(const std::vector<std::string>& found,
                                          const std::vector<std::string>& known) {
  auto on_server = [](const std::string& text) { return fs::Place::parse(text).on_server(); };
  auto same = [&](const std::string& a, const std::string& b) {
    if (on_server(a) || on_server(b)) return a == b;
    return vpath::unicode_lower(a) == vpath::unicode_lower(b);
  };
  // The result keeps the order of `found`, and a text that stands there twice is kept twice.
  std::vector<std::string> out;
  for (const auto& conflict : found) {
    bool seen = false;
    for (const auto& k : known) seen = seen || same(conflict, k);
    if (!seen) out.push_back(conflict);
  }
  return out;
}

namespace {

bool can_overwrite(Policy p) {
  // Decides in `admit` whether the destination's production guard is asked at all; a policy not
  // named here passes without it.
  return p == Policy::Overwrite || p == Policy::Newer || p == Policy::Ask;
}

// --- the work of a started item -------------------------------------------------------------

// True while at least one input is there (or lies on a server, which is not asked here): one
// missing source among others is the transfer's own business.
bool any_input_left(const std::vector<fs::Place>& places, fs::OpContext& op) {
  for (const auto& place : places) {
    if (place.on_server()) return true;
    // Through the seam, so an input inside an archive is asked of the archive's backend.
    auto at = fs::resolve(place, op);
    // A place that cannot be resolved counts as absent, like one whose stat fails. The first hit
    // ends the search, so later inputs are not touched.
    if (at && at->backend->stat(at->path, false, op.cancel)) return true;
  }
  return false;
}

// The destination's namesakes of the sources, in the form `check_conflicts` answers (and the
// page sends back in `known`); none when they cannot be found out.
std::vector<std::string> current_conflicts(const QueuedTransfer& t, JobContext& ctx,
                                           std::shared_ptr<const fs::BackendRegistry> registry) {
  // A local archive as destination has its own lookup, which needs no operation context.
  if (t.dest.in_local_archive()) {
    auto names = archive_put_conflicts(t.sources, t.dest);
    // A failed lookup becomes an empty list: the item still runs, and its result just reports no
    // new conflicts.
    return names ? std::move(*names) : std::vector<std::string>{};
  }
  fs::OpContext op{ctx.token(), &ctx.asker(), t.window, std::move(registry)};
  auto names = items::conflict_names(t.sources, t.dest, op);
  return names ? std::move(*names) : std::vector<std::string>{};
}

Result<json> queue_runner(JobContext& ctx, ManagedStates& states, QueueItemKind kind,
                          const QueuedTransfer& t) {
  std::vector<fs::Place> inputs;
  if (kind == QueueItemKind::Extract) {
    // An extraction has the archive as its only input. Without one the list stays empty and the
    // check below is passed over, since `any_input_left` would answer false for an empty list.
    if (t.archive) inputs.push_back(*t.archive);
  } else {
    inputs = t.sources;
  }
  if (!inputs.empty()) {
    // The context carries the job's cancel token and its asker, so the lookup can be cancelled
    // with the job and any question goes through that job.
    fs::OpContext op{ctx.token(), &ctx.asker(), t.window, backend_registry(states)};
    if (!any_input_left(inputs, op)) return fail(missing_source_text(fs::given_texts(inputs)));
  }

  if (kind == QueueItemKind::Extract) {
    // The environment is asked for when the item starts, not when it is queued, and a failure here
    // ends the item before any work.
    const JobEnv env = TW_TRY(job_env(states, t.window));
    ExtractRequest request{t.archive.value_or(fs::Place{}), t.inner, t.dest, t.rename,
                           t.replace};
    return extract_job_work(states, env, std::move(request))(ctx);
  }

  // Must be worked out before the work runs: afterwards the destination also holds what this item
  // has just copied, and those names would look like conflicts. If `known` names a.txt and the
  // destination now has a.txt and b.txt, only b.txt is fresh.
  std::vector<std::string> fresh;
  if (t.policy == Policy::Skip)
    fresh = unseen_conflicts(current_conflicts(t, ctx, backend_registry(states)), t.known);

  const JobEnv env = TW_TRY(job_env(states, t.window));
  // The mask text is turned into a name filter only here; the queue itself keeps the text.
  TransferRequest request{t.sources,      t.dest,        t.policy,
                          t.confirm_prod, t.server_copy, name_filter_from_mask(t.mask)};
  JobWork work = kind == QueueItemKind::Copy ? copy_transfer_work(states, env, request)
                                             : move_transfer_work(states, env, request);
  // A failed work returns at this point, so new conflicts are reported only with a result.
  json result = TW_TRY(work(ctx));
  if (!fresh.empty()) {
    // The conflicts are recorded as a key, which needs an object; a result of another type is
    // replaced by an empty one.
    if (!result.is_object()) result = json::object();
    record_into(result, AddedResultKeys{.new_conflicts = std::move(fresh)});
  }
  return result;
}

// --- the commands -------------------------------------------------------------------------

Result<std::shared_ptr<QueueHub>> hub_of(Call& call) {
  // Handlers call this before they use `call.context` themselves, so that a call without a context
  // fails here instead of dereferencing null.
  if (!call.context) return fail("no application context");
  return queue_hub(call.context->host, call.context->states);
}

// Held apart from the hub so that `admit` can read the whole request before its parts are moved
// into the queue.
struct QueueAddRequest {
  QueueItemKind kind;
  std::string label;
  QueuedTransfer transfer;
};

// Takes the arguments by value: the handler has them as const, and the moves below empty this
// copy.
QueueAddRequest queue_add_request(const Call& call, cmd::QueueAdd::Args args) {
  QueueAddRequest r;
  r.kind = args.kind;
  r.label = std::move(args.label);
  QueuedTransfer& t = r.transfer;
  t.sources = std::move(args.sources);
  t.dest = std::move(args.dest);
  t.policy = args.policy;
  t.confirm_prod = args.confirm_prod;
  t.archive = std::move(args.archive);
  t.inner = std::move(args.inner);
  t.known = std::move(args.known);
  // Kept for a copy only; for a move or an extraction the flag is dropped, whatever the page sent.
  t.server_copy = args.server_copy && r.kind == QueueItemKind::Copy;
  t.rename = args.rename;
  t.replace = std::move(args.replace);
  // An extraction carries no name mask, so one sent with it is left behind.
  if (r.kind != QueueItemKind::Extract) t.mask = std::move(args.mask);
  // The window is stored because the item may start long after this call; its prompts and job
  // environment are tied to it.
  t.window = call.window;
  return r;
}

// The arguments the job command that will run a queued item would get, as the gate checks them.
struct GateCopyArgs {
  std::vector<std::string> sources;
  std::string dest;
  bool server_copy = false;
};
// The pointer is never read; its type alone selects this overload. The key "serverCopy" is the
// spelling the gate sees.
inline auto record_fields(const GateCopyArgs*) {
  return record<GateCopyArgs>("GateCopyArgs", field("sources", &GateCopyArgs::sources),
                              field("dest", &GateCopyArgs::dest),
                              field("serverCopy", &GateCopyArgs::server_copy));
}

struct GateMoveArgs {
  std::vector<std::string> sources;
  std::string dest;
};
inline auto record_fields(const GateMoveArgs*) {
  return record<GateMoveArgs>("GateMoveArgs", field("sources", &GateMoveArgs::sources),
                              field("dest", &GateMoveArgs::dest));
}

struct GateExtractArgs {
  // Optional, so that an extraction queued without an archive still reaches the gate, and is
  // refused after it.
  std::optional<std::string> archive;
  std::string dest;
};
inline auto record_fields(const GateExtractArgs*) {
  return record<GateExtractArgs>("GateExtractArgs", field("archive", &GateExtractArgs::archive),
                                 field("dest", &GateExtractArgs::dest));
}

// The checks of the job command that will run the item, in its order; the refusal text or none.
Result<void> admit(const ManagedStates& states, const QueueAddRequest& r) {
  const QueuedTransfer& t = r.transfer;
  const auto& rules = gate::gate_rules();
  // Copy and Move break out to the shared guards below, while Extract finishes inside its own
  // case. A new kind would need its own gate call here.
  switch (r.kind) {
    case QueueItemKind::Copy:
      TW_TRY(gate::gate_check_command(
          rules, cmd::RunCopy::name,
          record_json<json>(GateCopyArgs{fs::given_texts(t.sources), t.dest.text, t.server_copy})));
      break;
    case QueueItemKind::Move:
      TW_TRY(gate::gate_check_command(
          rules, cmd::RunMove::name,
          record_json<json>(GateMoveArgs{fs::given_texts(t.sources), t.dest.text})));
      break;
    case QueueItemKind::Extract: {
      TW_TRY(gate::gate_check_command(
          rules, cmd::RunExtract::name,
          record_json<json>(GateExtractArgs{
              t.archive ? std::optional(t.archive->text) : std::nullopt, t.dest.text})));
      // Both ends of an extraction must be local, and the archive must be given.
      if (!t.archive || t.archive->on_server() || t.dest.on_server())
        return fail(std::string(kRemoteRefusalText));
      if (auto refusal = refuse_settings_destination(t.dest)) return fail(std::string(*refusal));
      return {};
    }
  }
  // The settings-folder guards of run_copy and run_move: a copy never writes into the folders, a
  // move neither takes items out of them nor puts items in.
  auto settings = r.kind == QueueItemKind::Move ? guard_settings_folder_pair(t.sources, &t.dest)
                                                : refuse_settings_destination(t.dest);
  if (settings) return fail(std::string(*settings));
  bool remote = t.dest.on_server();
  for (const auto& source : t.sources) remote = remote || source.on_server();
  // The user's confirmation skips both guards below. Without it, a move asks about its sources
  // whatever the policy, since it takes them away, while the destination is asked about only if
  // something there may be overwritten. A copy from a production server to a local folder under
  // Skip thus asks neither.
  if (remote && !t.confirm_prod) {
    if (r.kind == QueueItemKind::Move)
      for (const auto& source : t.sources)
        if (auto refusal = prod_guard(states, source, false)) return fail(std::string(*refusal));
    if (can_overwrite(t.policy))
      if (auto refusal = prod_guard(states, t.dest, false)) return fail(std::string(*refusal));
  }
  return {};
}

Result<std::uint64_t> queue_add(Call& call, const cmd::QueueAdd::Args& args) {
  auto request = queue_add_request(call, args);
  // Comes before `admit`, which reads the context that `hub_of` has tested.
  auto hub = TW_TRY(hub_of(call));
  TW_TRY(admit(call.context->states, request));
  // Nothing enters the queue before `admit` has passed; the label and transfer are moved out, so
  // `request` must not be read after this.
  const auto qid = hub->add(request.kind, std::move(request.label), std::move(request.transfer));
  // Adding and resuming can make an item ready to start, so these two pump.
  hub->pump();
  return qid;
}

// The snapshot's keys are sorted, as they always were (the queue-update event's are too).
Result<QueueSnapshot> queue_list(Call& call, const cmd::QueueList::Args&) {
  return TW_TRY(hub_of(call))->snapshot();
}

Result<bool> queue_move(Call& call, const cmd::QueueMove::Args& args) {
  auto hub = TW_TRY(hub_of(call));
  const bool moved = hub->move(args.qid, args.delta);
  // The update goes out even when nothing moved; the answer tells the page which it was.
  hub->emit_update();
  return moved;
}

Result<bool> queue_remove(Call& call, const cmd::QueueRemove::Args& args) {
  auto hub = TW_TRY(hub_of(call));
  // False is an answer, not a failure, and the update is sent either way.
  const bool removed = hub->remove(args.qid);
  hub->emit_update();
  return removed;
}

Result<std::nullptr_t> queue_pause(Call& call, const cmd::QueuePause::Args&) {
  auto hub = TW_TRY(hub_of(call));
  hub->set_paused(true);
  hub->emit_update();
  return nullptr;
}

Result<std::nullptr_t> queue_resume(Call& call, const cmd::QueueResume::Args&) {
  auto hub = TW_TRY(hub_of(call));
  hub->set_paused(false);
  hub->pump();
  return nullptr;
}

Result<std::nullptr_t> queue_clear_done(Call& call, const cmd::QueueClearDone::Args&) {
  auto hub = TW_TRY(hub_of(call));
  hub->clear_done();
  hub->emit_update();
  return nullptr;
}

}  // namespace

Result<std::shared_ptr<QueueHub>> queue_hub(shell::Host& host, ManagedStates& states) {
  if (auto there = states.get<QueueHub>()) return there;
  // If this fails nothing has been registered, and the next call tries again.
  auto app = TW_TRY(states.get<AppState>());
  // The registry lives in AppState; the hub keeps it alive for the jobs it starts.
  std::shared_ptr<JobRegistry> jobs(app, &app->jobs);
  // The states own the hub and outlive the program's jobs, as the host does.
  auto runner = [&states](QueueItemKind kind, const QueuedTransfer& t) -> JobWork::Fn {
    // The transfer is captured by copy because the reference need not outlive this call, while the
    // returned work runs later.
    return [&states, kind, t](JobContext& ctx) { return queue_runner(ctx, states, kind, t); };
  };
  // A queued transfer asks about a server (a host key) the window that queued it.
  auto prompts = [&host, &states](const std::string& window) {
    // The broker is looked up when an asker is wanted, not when the hub is made.
    return window_asker(prompt_broker(states, host), window);
  };
  states.manage(QueueHub::create(host, std::move(jobs), std::move(runner), std::move(prompts)));
  // Another caller may have registered one first: that one is the queue.
  return states.get<QueueHub>();
}

std::vector<CommandRow> queue_command_rows() {
  // Each row ties a contract type to its handler, so a new queue command needs an entry here to be
  // reachable.
  return {typed_row<cmd::QueueAdd>(queue_add),
          typed_row<cmd::QueueList>(queue_list),
          typed_row<cmd::QueueMove>(queue_move),
          typed_row<cmd::QueueRemove>(queue_remove),
          typed_row<cmd::QueuePause>(queue_pause),
          typed_row<cmd::QueueResume>(queue_resume),
          typed_row<cmd::QueueClearDone>(queue_clear_done)};
}

}  // namespace tw::app
