#include "app/cmds/sftp_copy_job.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <variant>

#include "app/cmds/job_guards.h"
#include "app/cmds/remote_commands.h"
#include "app/cmds/result_keys.h"
#include "app/cmds/sftp_tool_jobs.h"
#include "app/gate/gate.h"
#include "app/gate/gate_rules.h"
#include "app/state/remote_hub.h"
#include "core/fs/place.h"
#include "core/journal/journal.h"
#include "core/sftp/attrs.h"
#include "core/sftp/server_copy.h"
#include "core/transfer/conflict.h"
#include "core/transfer/context.h"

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

sftp::CopyPolicy copy_policy(Policy p) {
  switch (p) {
    case Policy::Overwrite:
      return sftp::CopyPolicy::Overwrite;
    case Policy::Skip:
      return sftp::CopyPolicy::Skip;
    case Policy::Rename:
      return sftp::CopyPolicy::Rename;
    case Policy::Newer:
      return sftp::CopyPolicy::Newer;
    case Policy::Ask:
      break;
  }
  return sftp::CopyPolicy::Ask;
}

bool is_folder(const sftp::FileAttrs& a) {
  return a.permissions && (*a.permissions & sftp::kFileTypeMask) == sftp::kFileTypeFolder;
}

struct CopyOnServer {
  JobEnv env;
  sftp::SftpSlotPtr slot;
  fs::Place source_place;
  vpath::RemoteUrl source, destination;
  Policy policy;
};

// The question for a namesake of the source in the destination folder, from what the server says
// of both (links followed); a source it cannot read stays without facts.
transfer::ConflictQuestion namesake_question(const CopyOnServer& run, const std::string& source,
                                             const std::string& target,
                                             const sftp::FileAttrs& there,
                                             const CancelToken& cancel) {
  transfer::ConflictQuestion q;
  q.src = source;
  q.dst = target;
  std::optional<std::uint32_t> src_time;
  if (auto src = sftp::sftp_stat(run.slot, source, true, cancel)) {
    q.src_size = src->size.value_or(0);
    src_time = src->mtime;
  }
  q.dst_size = there.size;
  q.dst_is_dir = is_folder(there);
  // Times on the wire are whole seconds since 1970.
  if (src_time) q.src_modified = std::int64_t(*src_time) * 1000;
  if (there.mtime) q.dst_modified = std::int64_t(*there.mtime) * 1000;
  if (src_time && there.mtime)
    q.newer = *src_time > *there.mtime ? "src" : *src_time < *there.mtime ? "dst" : "same";
  return q;
}

// The policy "ask" turned into the policy the server copy follows: the user is asked only when
// the destination folder holds the name already. None when the user cancelled (which raised the
// job's cancel) or the question could not be answered.
std::optional<sftp::CopyPolicy> settle_ask(JobContext& ctx, const CopyOnServer& run) {
  const std::string source = sftp_absolute_path(run.source);
  const std::string folder = sftp_absolute_path(run.destination);
  const std::string name = run.source.segments.empty() ? "" : run.source.segments.back();
  if (name.empty()) return sftp::CopyPolicy::Skip;
  const std::string target = folder == "/" ? "/" + name : folder + "/" + name;
  auto there = sftp::sftp_stat(run.slot, target, true, ctx.token());
  // Nothing readable under the name: nothing to ask about.
  if (!there) return sftp::CopyPolicy::Skip;
  transfer::ConflictQuestion question = namesake_question(run, source, target, *there, ctx.token());
  for (;;) {
    auto answer = ctx.ask("conflict", record_json<json>(question));
    if (!answer || !answer->is_object()) return std::nullopt;
    const auto kind_it = answer->find("kind");
    const std::string kind =
        kind_it != answer->end() && kind_it->is_string() ? kind_it->get<std::string>() : "";
    if (kind == "overwrite" || kind == "overwriteAll") return sftp::CopyPolicy::Overwrite;
    if (kind == "overwriteOlder") return sftp::CopyPolicy::Newer;
    if (kind == "autoRename") return sftp::CopyPolicy::Rename;
    if (kind == "cancel") return std::nullopt;
    if (kind != "renameTo") return sftp::CopyPolicy::Skip;  // skip, skipAll, or an unknown answer
    // The server copies under the source's name only.
    question.note = std::string(kServerCopyNoNewNameText);
  }
}

json cancelled_result() {
  transfer::TransferReport report;
  report.cancelled = true;
  return transfer_report_value(report);
}

Result<json> copy_on_server(JobContext& ctx, const CopyOnServer& run) {
  // The server's connection as the panels reach it: signed in through the job's questions when
  // it has gone meanwhile.
  fs::OpContext op{ctx.token(), &ctx.asker(), run.env.window, run.env.registry};
  if (auto opened = fs::resolve(run.source_place, op); !opened) {
    if (is_cancelled(opened.error())) return cancelled_result();
    return std::unexpected(std::move(opened.error()));
  }
  sftp::CopyPolicy policy = copy_policy(run.policy);
  if (policy == sftp::CopyPolicy::Ask) {
    auto settled = settle_ask(ctx, run);
    if (!settled) return cancelled_result();
    policy = *settled;
  }
  const sftp::CopyJob job{ctx.token(), [&ctx](const sftp::CopyProgress& p) {
                            JobProgress out;
                            out.current = p.current;
                            out.files_total = 1;
                            out.files_done = p.files_done;
                            out.bytes_total = p.bytes_total;
                            out.bytes_done = p.bytes_done;
                            ctx.report(out);
                          }};
  auto copied = sftp::sftp_server_copy(run.slot, sftp_absolute_path(run.source),
                                       sftp_absolute_path(run.destination), policy, job);
  if (!copied) {
    if (is_cancelled(copied.error())) return cancelled_result();
    return std::unexpected(std::move(copied.error()));
  }

  transfer::TransferReport report;
  std::optional<std::string> made;
  if (const auto* c = std::get_if<sftp::Copied>(&*copied)) {
    const std::string from = vpath::remote_url_text(run.source);
    made = vpath::remote_url_text(vpath::vpath_push(run.destination, c->name));
    report.pairs.emplace_back(from, *made);
    // A record that cannot be written changes nothing in the result (its failure is logged).
    (void)journal::journal_append(
        run.env.data_dir, fmt::format("SFTP 伺服器端複製 {}", label_name(c->name)),
        journal::Action{journal::act::SftpCopy{from, *made}}, run.env.log.get());
  } else {
    report.skipped = 1;
  }
  json result = transfer_report_value(report);
  if (!result.is_object()) result = json::object();
  record_into(result, AddedResultKeys{.server_copy = true});
  return result;
}

Result<shell::Reply> sftp_copy_available(Call& call) {
  auto args = call.args();
  const auto source = TW_TRY(args.get<fs::Place>("source"));
  const auto dest = TW_TRY(args.get<fs::Place>("dest"));
  if (!call.context) return fail("no application context");
  ManagedStates& states = call.context->states;
  const gate::SftpPair pair = TW_TRY(pair_of(states, source, dest));
  if (check_sftp_server_tools(states)) return json(false);
  auto slot = sftp_tool_slot(states, pair.source);
  if (!slot) return json(false);
  return json(sftp::sftp_slot_has_copy_data(*slot, sftp_absolute_path(pair.source)));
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
  auto slot = sftp_tool_slot(states, *env.registry, pair->source);
  if (!slot) return refuse(slot.error().message);
  CopyOnServer run{env,
                   std::move(*slot),
                   r.sources.front(),
                   std::move(pair->source),
                   std::move(pair->destination),
                   r.policy};
  return JobWork([run = std::move(run)](JobContext& ctx) { return copy_on_server(ctx, run); },
                 destructive);
}

std::vector<CommandRow> sftp_copy_command_rows() {
  return {{"sftp_copy_available", HandlerKind::Blocking, sftp_copy_available}};
}

}  // namespace tw::app
