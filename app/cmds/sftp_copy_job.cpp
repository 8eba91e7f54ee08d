#include "app/cmds/sftp_copy_job.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "app/cmds/job_guards.h"
#include "app/cmds/remote_commands.h"
#include "app/cmds/result_keys.h"
#include "app/cmds/sftp_tool_jobs.h"
#include "app/gate/gate.h"
#include "app/gate/gate_rules.h"
#include "app/state/remote_hub.h"
#include "base/io_kind.h"
#include "contract/sftp_copy_job.h"
#include "core/fs/location.h"
#include "core/fs/place.h"
#include "core/journal/journal.h"
#include "core/sftp/server_copy.h"
#include "core/transfer/conflict.h"
#include "core/transfer/context.h"
#include "core/transfer/copy_engine.h"

namespace tw::app {

namespace {

using transfer::Policy;

// The saved profile of a location: a server-side copy needs both ends on one saved connection.
gate::ProfileFinder saved_profiles(const ManagedStates& states) {
  auto hub = states.get<RemoteHub>();
  remotes::RemotesPtr remotes = hub ? (*hub)->remotes : nullptr;
  return [remotes](const vpath::RemoteKey& key) -> Result<std::optional<json>> {
    if (!remotes || !remotes->settings) return std::optional<json>();
    auto found = TW_TRY(remotes::remotes_find_for_location(*remotes->settings, key));
    if (!found) return std::optional<json>();
    return std::optional<json>(json(remotes::profile_json(*found)));
  };
}

Result<gate::SftpPair> pair_of(const ManagedStates& states, const fs::Place& source,
                               const fs::Place& dest) {
  return gate::sftp_pair_connection(gate::gate_rules(), saved_profiles(states), source, dest);
}

struct CopyOnServer {
  JobEnv env;
  fs::Place source_place, dest_place;
  vpath::RemoteUrl source, destination;
  Policy policy;
};

// Whole seconds since 1970, as the server keeps times.
std::optional<std::int64_t> unix_seconds(const std::optional<fs::FileTime>& t) {
  constexpr std::int64_t kUnixEpochTicks = 116444736000000000;
  if (!t || *t < kUnixEpochTicks) return std::nullopt;
  return (*t - kUnixEpochTicks) / 10'000'000;
}

// The question for a namesake of the source in the destination folder, from what the server says
// of both (links followed); a source it cannot read stays without facts.
transfer::ConflictQuestion namesake_question(fs::FileBackend& server, const std::string& source,
                                             const std::string& target, const fs::ItemMeta& there,
                                             const CancelToken& cancel) {
  transfer::ConflictQuestion q;
  q.src = source;
  q.dst = target;
  std::optional<std::int64_t> src_time;
  if (auto src = server.stat(source, true, cancel)) {
    q.src_size = src->size;
    src_time = unix_seconds(src->modified);
  }
  const auto dst_time = unix_seconds(there.modified);
  q.dst_size = there.size;
  q.dst_is_dir = there.is_dir;
  if (src_time) q.src_modified = *src_time * 1000;
  if (dst_time) q.dst_modified = *dst_time * 1000;
  if (src_time && dst_time)
    q.newer = *src_time > *dst_time ? "src" : *src_time < *dst_time ? "dst" : "same";
  return q;
}

// The policy "ask" turned into the policy the server copy follows: the user is asked only when
// the destination folder holds the name already. None when the user cancelled (which raised the
// job's cancel) or the question could not be answered.
std::optional<Policy> settle_ask(JobContext& ctx, const CopyOnServer& run,
                                 fs::FileBackend& server) {
  const std::string source = sftp_absolute_path(run.source);
  const std::string folder = sftp_absolute_path(run.destination);
  const std::string name = run.source.segments.empty() ? "" : run.source.segments.back();
  if (name.empty()) return Policy::Skip;
  const std::string target = folder == "/" ? "/" + name : folder + "/" + name;
  auto there = server.stat(target, true, ctx.token());
  // Nothing readable under the name: nothing to ask about.
  if (!there) return Policy::Skip;
  transfer::ConflictQuestion question =
      namesake_question(server, source, target, *there, ctx.token());
  for (;;) {
    auto answer = ctx.ask("conflict", record_json<json>(question));
    if (!answer || !answer->is_object()) return std::nullopt;
    const auto kind_it = answer->find("kind");
    const std::string kind =
        kind_it != answer->end() && kind_it->is_string() ? kind_it->get<std::string>() : "";
    if (kind == "overwrite" || kind == "overwriteAll") return Policy::Overwrite;
    if (kind == "overwriteOlder") return Policy::Newer;
    if (kind == "autoRename") return Policy::Rename;
    if (kind == "cancel") return std::nullopt;
    if (kind != "renameTo") return Policy::Skip;  // skip, skipAll, or an unknown answer
    // The server copies under the source's name only.
    question.note = std::string(kServerCopyNoNewNameText);
  }
}

json cancelled_result() {
  transfer::TransferReport report;
  report.cancelled = true;
  return transfer_report_value(report);
}

// The reason of the one failure of a copy of one file, without the path the engine put first.
std::string failure_text(const std::string& error, std::initializer_list<std::string_view> paths) {
  for (std::string_view path : paths) {
    const std::string prefix = std::string(path) + ": ";
    if (error.starts_with(prefix)) return error.substr(prefix.size());
  }
  return error;
}

// The server's own copy of the file, through the copy engine's road for copies on a server (the
// engine settles the policy, the backend's server copy moves the bytes within the server).
Result<json> copy_on_server(JobContext& ctx, const CopyOnServer& run) {
  // The server's connection as the panels reach it: signed in through the job's questions when
  // it has gone meanwhile.
  fs::OpContext op{ctx.token(), &ctx.asker(), run.env.window, run.env.registry};
  auto from = fs::resolve(run.source_place, op);
  auto to = from ? fs::resolve(run.dest_place, op) : Result<fs::ResolvedPath>(from);
  for (auto* end : {&from, &to})
    if (!*end) {
      if (is_cancelled(end->error())) return cancelled_result();
      return std::unexpected(std::move(end->error()));
    }
  fs::ServerCopy* server = from->backend->server_copy();
  if (!server || from->backend->location_id() != to->backend->location_id() ||
      !server->can_copy(from->path, ctx.token())) {
    if (ctx.cancelled()) return cancelled_result();
    return fail(Error(std::string(sftp::kCopyUnsupportedText), std::string(io_kind::kUnsupported)));
  }
  Policy policy = run.policy;
  if (policy == Policy::Ask) {
    auto settled = settle_ask(ctx, run, *from->backend);
    if (!settled) return cancelled_result();
    policy = *settled;
  }

  const std::string target = transfer::join_path(to->path, transfer::last_name(from->path));
  // The server replaces regular files only; a folder under the name is refused as such, not as
  // the engine's type mismatch.
  if (policy == Policy::Overwrite || policy == Policy::Newer)
    if (auto there = to->backend->stat(target, true, ctx.token()); there && there->is_dir)
      return fail(std::string(sftp::kCopyOverwriteOnlyFilesText));

  const std::vector<fs::Place> places = {run.source_place, run.dest_place};
  const std::uint64_t servers[] = {from->backend->location_id()};
  const auto reserved = ctx.reserve_workers(places, servers, 8);
  transfer::RunOptions options;
  options.workers = reserved.workers;
  options.policy = policy;
  options.asker = &ctx.asker();
  options.progress = job_progress_sink(ctx);
  options.on_server = true;
  const std::vector<std::string> sources = {from->path};
  transfer::TransferReport report =
      transfer::copy_items(from->backend, sources, to->backend, to->path, std::move(options));
  if (report.cancelled) return cancelled_result();
  if (!report.errors.empty())
    return fail(failure_text(report.errors.front(), {from->path, target}));

  if (!report.pairs.empty()) {
    const std::string name(transfer::last_name(report.pairs.front().second));
    const std::string source_text = vpath::remote_url_text(run.source);
    const std::string made = vpath::remote_url_text(vpath::vpath_push(run.destination, name));
    report.pairs = {{source_text, made}};
    // A record that cannot be written changes nothing in the result (its failure is logged).
    (void)journal::journal_append(
        run.env.data_dir, fmt::format("SFTP 伺服器端複製 {}", label_name(name)),
        journal::Action{journal::act::SftpCopy{source_text, made}}, run.env.log.get());
  }
  json result = transfer_report_value(report);
  if (!result.is_object()) result = json::object();
  record_into(result, AddedResultKeys{.server_copy = true});
  return result;
}

Result<bool> sftp_copy_available(Call& call, const cmd::SftpCopyAvailable::Args& args) {
  const auto& source = args.source;
  const auto& dest = args.dest;
  if (!call.context) return fail("no application context");
  ManagedStates& states = call.context->states;
  TW_TRY(pair_of(states, source, dest));
  if (check_sftp_server_tools(states)) return false;
  // Nobody is asked: the offer is for a server the panel reaches already.
  fs::OpContext ctx = op_context(call);
  ctx.asker = nullptr;
  auto at = fs::resolve(source, ctx);
  if (!at) return false;
  fs::ServerCopy* server = at->backend->server_copy();
  return server && server->can_copy(at->path, ctx.cancel);
}

}  // namespace

std::optional<JobWork> sftp_server_copy_work(const ManagedStates& states, const JobEnv& env,
                                             const TransferRequest& r) {
  auto service = states.get<SftpService>();
  if (!service || !(*service)->protocol || !env.registry) return std::nullopt;
  const bool destructive =
      r.policy == Policy::Overwrite || r.policy == Policy::Newer || r.policy == Policy::Ask;
  auto refuse = [&](std::string text) { return failing_work(std::move(text), destructive); };
  if (auto refusal = check_sftp_server_tools(states)) return refuse(*refusal);
  if (r.sources.size() != 1) return refuse(std::string(kServerCopyOneFileText));
  auto pair = pair_of(states, r.sources.front(), r.dest);
  if (!pair) return refuse(pair.error().message);
  if (destructive && !r.confirm_prod)
    if (auto refusal = prod_guard(states, r.dest, false)) return refuse(std::string(*refusal));
  CopyOnServer run{
      env,     r.sources.front(), r.dest, std::move(pair->source), std::move(pair->destination),
      r.policy};
  return JobWork([run = std::move(run)](JobContext& ctx) { return copy_on_server(ctx, run); },
                 destructive);
}

std::vector<CommandRow> sftp_copy_command_rows() {
  return {typed_row<cmd::SftpCopyAvailable>(sftp_copy_available)};
}

}  // namespace tw::app
