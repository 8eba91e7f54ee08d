#include "app/cmds/transfer_jobs.h"

#include <fmt/format.h>

#include <utility>

#include "app/cmds/archive_change_jobs.h"
#include "app/cmds/job_guards.h"
#include "app/cmds/result_keys.h"
#include "app/cmds/seams.h"
#include "app/cmds/sftp_copy_job.h"
#include "app/state/app_state.h"
#include "app/state/backends.h"
#include "app/state/managed.h"
#include "contract/transfer_jobs.h"
#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "core/fs/location.h"
#include "core/journal/journal.h"
#include "core/oplog/oplog.h"
#include "core/settings/data_dir.h"
#include "core/transfer/copy_engine.h"
#include "core/transfer/delete_engine.h"
#include "core/transfer/move_engine.h"

namespace tw::app {

using transfer::Policy;
using transfer::TransferReport;

Result<Policy> ArgValue<Policy>::read(const json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  if (auto policy = transfer::policy_from_text(value.get_ref<const std::string&>())) return *policy;
  return fail("unknown variant, expected one of `overwrite`, `skip`, `rename`, `newer`, `ask`");
}

namespace {

// Masks separated by spaces, tabs and ';' outside double quotes; quotes group and are dropped.
std::vector<std::string> split_mask_list(std::string_view text) {
  std::vector<std::string> out;
  std::string mask;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t' || c == ';')) {
      if (!mask.empty()) out.push_back(std::exchange(mask, {}));
    } else {
      mask.push_back(c);
    }
  }
  if (!mask.empty()) out.push_back(std::move(mask));
  return out;
}

}  // namespace

transfer::ItemFilter parse_name_filter(std::string_view text) {
  transfer::ItemFilter filter;
  const auto bar = text.find('|');
  const std::string_view include = text.substr(0, bar);
  const std::string_view exclude = bar == std::string_view::npos ? "" : text.substr(bar + 1);
  for (auto& mask : split_mask_list(include)) {
    if (mask == "*" || mask == "*.*") {
      filter.file_include.clear();
      break;
    }
    filter.file_include.push_back(std::move(mask));
  }
  for (auto& mask : split_mask_list(exclude)) {
    if (mask.back() == '/' || mask.back() == '\\') {
      mask.pop_back();
      if (!mask.empty()) filter.folder_exclude.push_back(std::move(mask));
    } else {
      filter.file_exclude.push_back(std::move(mask));
    }
  }
  return filter;
}

std::optional<transfer::ItemFilter> name_filter_from_mask(const std::optional<std::string>& mask) {
  if (!mask) return std::nullopt;
  auto filter = parse_name_filter(*mask);
  if (filter.empty()) return std::nullopt;
  return filter;
}

Result<JobEnv> job_env(const Call& call) {
  if (!call.context) return fail("no application context");
  return job_env(call.context->states, call.window);
}

Result<JobEnv> job_env(ManagedStates& states, std::string window) {
  auto state = TW_TRY(states.get<AppState>());
  // A host that skipped the program's set-up step (the loopback page host) has neither the data
  // folder nor the operation log yet: both come from the same place the set-up takes them from.
  JobEnv env{state->data_dir.empty() ? settings::app_data_dir() : state->data_dir, nullptr,
             std::move(window), backend_registry(states)};
  auto log = states.get<oplog::OperationLog>();
  if (!log) {
    TW_TRY(start_operation_log(states, env.data_dir));
    log = states.get<oplog::OperationLog>();
  }
  if (log) env.log = *log;
  return env;
}

json transfer_report_value(const TransferReport& report) {
  try {
    // Dumping checks every text for UTF-8; a name that is none fails the whole report.
    return json::parse(report.to_json().dump());
  } catch (const std::exception&) {
    return json(nullptr);
  }
}

Result<json> stopped_before_start(Error error) {
  if (!is_cancelled(error)) return std::unexpected(std::move(error));
  TransferReport report;
  report.cancelled = true;
  return transfer_report_value(report);
}

transfer::ProgressSink job_progress_sink(JobContext& ctx) {
  return {[&ctx](const transfer::TransferProgress& p) {
            JobProgress out;
            out.files_done = p.files_done;
            out.files_total = p.files_total;
            out.bytes_done = p.bytes_done;
            out.bytes_total = p.bytes_total;
            out.current = p.current;
            out.scanning = p.scanning;
            out.bytes_per_second = p.bytes_per_second;
            ctx.report(out);
          },
          ctx.token()};
}

std::string label_name(std::string_view path) {
  // Labels are stored as text: bytes that are no UTF-8 become U+FFFD.
  return utf8_lossy(transfer::last_name(path));
}

std::string copy_label(std::size_t pairs, std::size_t interrupted, std::string_view first_source) {
  if (interrupted > 0)
    return fmt::format("複製 {} 個項目(已取消,{} 個只做到一半)", pairs + interrupted, interrupted);
  if (pairs == 1) return fmt::format("複製 {}", label_name(first_source));
  return fmt::format("複製 {} 個項目", pairs);
}

std::string move_label(std::size_t moved, std::size_t interrupted, std::string_view first_source) {
  if (interrupted > 0)
    return fmt::format("移動 {} 個項目(已取消,{} 個只複製到一半,原件還在)", moved + interrupted,
                       interrupted);
  if (moved == 1) return fmt::format("移動 {}", label_name(first_source));
  return fmt::format("移動 {} 個項目", moved);
}

std::string delete_label(std::size_t deleted, std::string_view first_path) {
  if (deleted == 1) return fmt::format("刪除 {}", label_name(first_path));
  return fmt::format("刪除 {} 個項目", deleted);
}

Result<SameBackend> resolve_same_backend(std::span<const fs::Place> places, fs::OpContext& ctx) {
  if (places.empty()) return fail(std::string(kNoItemsText));
  SameBackend out;
  for (const auto& place : places) {
    auto at = TW_TRY(fs::resolve(place, ctx));
    if (!out.backend) {
      out.backend = at.backend;
      out.kind = at.kind;
    } else if (at.backend->location_id() != out.backend->location_id() ||
               at.backend->capabilities().is_local_fs !=
                   out.backend->capabilities().is_local_fs) {
      return fail(std::string(kNotOneLocationText));
    }
    out.paths.push_back(std::move(at.path));
  }
  return out;
}

namespace {

bool any_remote(std::span<const fs::Place> sources, const fs::Place& dest) {
  if (dest.on_server()) return true;
  for (const auto& s : sources)
    if (s.on_server()) return true;
  return false;
}

// The location ids of the ends the seam found on servers, whose budgets count an engine's
// workers.
std::vector<std::uint64_t> server_ends(
    std::initializer_list<std::pair<const fs::FileBackendPtr*, fs::LocationKind>> ends) {
  std::vector<std::uint64_t> out;
  for (const auto& [backend, kind] : ends)
    if (kind == fs::LocationKind::Remote && *backend) out.push_back((*backend)->location_id());
  return out;
}

bool can_overwrite(Policy p) { return p == Policy::Overwrite || p == Policy::Newer || p == Policy::Ask; }

transfer::RunOptions run_options(JobContext& ctx, Policy policy,
                                 const std::optional<transfer::ItemFilter>& filter,
                                 const WorkerReservation& reserved) {
  transfer::RunOptions o;
  o.workers = reserved.workers;
  o.policy = policy;
  o.asker = &ctx.asker();
  o.filter = filter;
  o.progress = job_progress_sink(ctx);
  return o;
}

// The result object of a work; a report that could not be written becomes an object holding
// only what the journal adds.
json& as_object(json& value) {
  if (!value.is_object()) value = json::object();
  return value;
}

// A copy asked for on the server where the two ends offer none.
constexpr std::string_view kNoServerCopyText = "此 SFTP 連線未提供伺服器端複製，請改用一般傳輸";

struct TransferArgs {
  std::vector<fs::Place> sources;
  fs::Place dest;
  Policy policy;
  std::optional<transfer::ItemFilter> filter;
  // Asked for a copy on the server: both ends must be one location that offers it.
  bool on_server = false;

  // The copy workers, from the budgets of the devices and the servers on both ends.
  WorkerReservation reserve_workers(JobContext& ctx, std::span<const std::uint64_t> servers) const {
    std::vector<fs::Place> places = sources;
    places.push_back(dest);
    return ctx.reserve_workers(places, servers, 8);
  }
};

// The undo record of a copy on this machine: what it made, and what it left half made.
json journal_copy(const JobEnv& env, const TransferReport& report, json result) {
  std::vector<std::string> undo = report.created;
  undo.insert(undo.end(), report.interrupted.begin(), report.interrupted.end());
  if (undo.empty()) return result;
  const std::string label = copy_label(report.pairs.size(), report.interrupted.size(),
                                       report.pairs.empty() ? "" : report.pairs.front().first);
  const auto id = journal::journal_append(
      env.data_dir, label, journal::Action{journal::act::Copy{std::move(undo)}}, env.log.get());
  // A record that could not be written has no id for the page to undo (the journal's failure
  // is in the operation log).
  if (id != 0) record_into(as_object(result), AddedResultKeys{.journal_id = id});
  return result;
}

// The undo record of a move on this machine.
json journal_move(const JobEnv& env, const TransferReport& report, json result) {
  // A pair merged into an existing folder cannot be taken back by moving it back.
  std::vector<journal::PathPair> moved;
  for (const auto& pair : report.pairs) {
    bool merged = false;
    if (report.merged_moves)
      for (const auto& m : *report.merged_moves) merged = merged || transfer::same_path(m, pair.second);
    if (!merged) moved.push_back(pair);
  }
  const std::size_t c = moved.size();
  const std::size_t m = report.interrupted.size();
  std::vector<journal::Action> actions;
  if (report.made_dirs)
    for (const auto& dir : *report.made_dirs) actions.push_back({journal::act::Mkdir{dir}});
  const std::string label = move_label(c, m, moved.empty() ? "" : moved.front().first);
  if (c > 0) actions.push_back({journal::act::Move{std::move(moved)}});
  if (m > 0) actions.push_back({journal::act::Copy{report.interrupted}});
  if (actions.empty()) return result;
  journal::Action action = actions.size() == 1
                               ? std::move(actions.front())
                               : journal::Action{journal::act::Batch{std::move(actions)}};
  const auto id = journal::journal_append(env.data_dir, label, std::move(action), env.log.get());
  if (id != 0) record_into(as_object(result), AddedResultKeys{.journal_id = id, .undo_moved = c});
  return result;
}

// Copies or moves through the backends the seam resolves for both ends. Only changes on this
// machine's file system (as the backends' capabilities say) leave an undo record.
Result<json> transfer_work(JobContext& ctx, const JobEnv& env, const TransferArgs& a, bool move) {
  fs::OpContext op{ctx.token(), &ctx.asker(), env.window, env.registry};
  auto sources = resolve_same_backend(a.sources, op);
  if (!sources) return stopped_before_start(std::move(sources.error()));
  auto dest = fs::resolve(a.dest, op);
  if (!dest) return stopped_before_start(std::move(dest.error()));
  const SameBackend& from = *sources;
  const fs::ResolvedPath& to = *dest;
  // The engine copies on the server wherever both ends offer it; asked for explicitly, nothing
  // else will do.
  if (a.on_server &&
      (from.backend->location_id() == 0 ||
       from.backend->location_id() != to.backend->location_id() || !from.backend->server_copy()))
    return fail(std::string(kNoServerCopyText));
  const auto servers = server_ends({{&from.backend, from.kind}, {&to.backend, to.kind}});
  const auto reserved = a.reserve_workers(ctx, servers);
  auto options = run_options(ctx, a.policy, a.filter, reserved);
  options.on_server = a.on_server;
  const TransferReport report =
      move ? transfer::move_items(from.backend, from.paths, to.backend, to.path, std::move(options))
           : transfer::copy_items(from.backend, from.paths, to.backend, to.path, std::move(options));
  json result = transfer_report_value(report);
  if (a.on_server && result.is_object()) record_into(result, AddedResultKeys{.server_copy = true});
  if (!from.backend->capabilities().is_local_fs || !to.backend->capabilities().is_local_fs)
    return result;
  return move ? journal_move(env, report, std::move(result))
              : journal_copy(env, report, std::move(result));
}

template <class Args>
TransferRequest transfer_request(const Args& args) {
  TransferRequest r;
  r.sources = args.sources;
  r.dest = args.dest;
  r.policy = args.policy;
  r.confirm_prod = args.confirm_prod;
  if constexpr (requires { args.server_copy; }) r.server_copy = args.server_copy;
  r.filter = name_filter_from_mask(args.mask);
  return r;
}

constexpr std::string_view kServerCopyFilterText =
    "伺服器端複製不支援檔案篩選,請清空篩選或改用一般複製";

}  // namespace

JobWork copy_transfer_work(const ManagedStates& states, const JobEnv& env,
                           const TransferRequest& r) {
  const bool destructive = can_overwrite(r.policy);
  if (r.dest.in_local_archive()) return archive_put_work(env, r, false, destructive);
  if (r.server_copy && r.filter)
    return failing_work(std::string(kServerCopyFilterText), destructive);
  if (r.server_copy)
    if (auto on_server = sftp_server_copy_work(states, env, r)) return std::move(*on_server);
  TransferArgs a{r.sources, r.dest, r.policy, r.filter};
  a.on_server = r.server_copy;
  if (a.on_server || any_remote(r.sources, r.dest)) {
    // A copy from a server writes into a local folder like any other copy.
    if (auto refusal = refuse_settings_destination(r.dest))
      return failing_work(std::string(*refusal), destructive);
    if (destructive && !r.confirm_prod)
      if (auto refusal = prod_guard(states, r.dest, false))
        return failing_work(std::string(*refusal), destructive);
    return JobWork([env, a](JobContext& ctx) { return transfer_work(ctx, env, a, false); },
                   destructive);
  }
  // Sources inside the settings folders may be copied out.
  if (auto refusal = refuse_settings_destination(r.dest))
    return failing_work(std::string(*refusal), destructive);
  return JobWork([env, a](JobContext& ctx) { return transfer_work(ctx, env, a, false); },
                 destructive);
}

JobWork move_transfer_work(const ManagedStates& states, const JobEnv& env,
                           const TransferRequest& r) {
  if (r.dest.in_local_archive()) return archive_put_work(env, r, true, true);
  TransferArgs a{r.sources, r.dest, r.policy, r.filter};
  if (auto refusal = guard_settings_folder_pair(r.sources, &r.dest))
    return failing_work(std::string(*refusal), true);
  if (any_remote(r.sources, r.dest)) {
    if (!r.confirm_prod) {
      for (const auto& source : r.sources)
        if (auto refusal = prod_guard(states, source, false))
          return failing_work(std::string(*refusal), true);
      if (can_overwrite(r.policy))
        if (auto refusal = prod_guard(states, r.dest, false))
          return failing_work(std::string(*refusal), true);
    }
    return JobWork([env, a](JobContext& ctx) { return transfer_work(ctx, env, a, true); }, true);
  }
  return JobWork([env, a](JobContext& ctx) { return transfer_work(ctx, env, a, true); }, true);
}

namespace {

Result<JobWork> copy_job_work(Call& call, const cmd::RunCopy::Args& args) {
  const auto r = transfer_request(args);
  return copy_transfer_work(call.context->states, TW_TRY(job_env(call)), r);
}

Result<JobWork> move_job_work(Call& call, const cmd::RunMove::Args& args) {
  const auto r = transfer_request(args);
  return move_transfer_work(call.context->states, TW_TRY(job_env(call)), r);
}

// --- delete --------------------------------------------------------------------------------

// Deletes through the backend the seam resolves for the targets. Only this machine's file system
// has a recycle bin (servers have none: what is deleted there goes for good), and only its
// changes leave an undo record.
Result<json> delete_work(JobContext& ctx, const JobEnv& env, const std::vector<fs::Place>& targets,
                         bool permanent) {
  fs::OpContext op{ctx.token(), &ctx.asker(), env.window, env.registry};
  auto resolved = resolve_same_backend(targets, op);
  if (!resolved) return stopped_before_start(std::move(resolved.error()));
  auto& at = *resolved;
  const bool here = at.backend->capabilities().is_local_fs;
  const bool for_good = permanent || !here;
  const auto reserved =
      ctx.reserve_workers(targets, server_ends({{&at.backend, at.kind}}), 8);
  transfer::DeleteOptions options;
  options.progress = job_progress_sink(ctx);
  options.workers = reserved.workers;
  TransferReport report = transfer::delete_items(at.backend, at.paths, for_good, std::move(options));
  if (here && !for_good && !report.pairs.empty()) {
    std::vector<std::string> paths;
    for (const auto& pair : report.pairs) paths.push_back(pair.first);
    const std::string label = delete_label(paths.size(), paths.front());
    (void)journal::journal_append(
        env.data_dir, label, journal::Action{journal::act::Trash{std::move(paths)}}, env.log.get());
  }
  return transfer_report_value(report);
}

Result<JobWork> delete_job_work(Call& call, const cmd::RunDelete::Args& args) {
  const auto& targets = args.targets;
  const bool permanent = args.permanent;
  const bool confirm_prod = args.confirm_prod;
  auto env = TW_TRY(job_env(call));

  for (const auto& target : targets)
    if (target.in_local_archive()) return archive_delete_work(env, targets);

  // Local items are guarded even beside remote ones.
  if (auto refusal = guard_settings_folder_pair(targets, nullptr))
    return failing_work(std::string(*refusal), true);
  bool remote = false;
  for (const auto& target : targets) remote = remote || target.on_server();
  if (remote && !confirm_prod)
    for (const auto& target : targets)
      if (auto refusal = prod_guard(call.context->states, target, false))
        return failing_work(std::string(*refusal), true);
  return JobWork([env, targets,
                  permanent](JobContext& ctx) { return delete_work(ctx, env, targets, permanent); },
                 true);
}

}  // namespace

std::vector<CommandRow> transfer_job_command_rows() {
  return {typed_job_row<cmd::RunCopy>("copy", copy_job_work),
          typed_job_row<cmd::RunMove>("move", move_job_work),
          typed_job_row<cmd::RunDelete>("delete", delete_job_work)};
}

}  // namespace tw::app
