/*
 * Copies one item to a new name beside itself, as a job. The check runs first, while the command
 * is answered: it validates the name, works out the destination and, for a local source, refuses a
 * settings folder or a taken name. It then hands back a closure that does the copying later, by a
 * local or a server route. Both routes reserve workers and end in the same engine call, but the
 * local one also writes an undo record and puts its id in the result.
 */
#include "app/cmds/copy_as.h"

#include <fmt/format.h>

#include <array>

#include "app/cmds/job_guards.h"
#include "app/cmds/result_keys.h"
#include "app/cmds/transfer_jobs.h"
#include "contract/copy_as.h"
#include "core/fs/local_backend.h"
#include "core/fs/place.h"
#include "core/journal/journal.h"
#include "core/transfer/conflict.h"
#include "core/transfer/copy_engine.h"
#include "core/vpath/names.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::app {

using transfer::TransferReport;

// Splits the destination into folder and name, because the engine takes a target folder plus a
// name for each item: for /d/new.txt it copies one item called new.txt into /d.
transfer::TransferReport copy_as(fs::FileBackendPtr source_backend, std::string_view source,
                                 fs::FileBackendPtr destination_backend,
                                 std::string_view destination, transfer::ProgressSink progress,
                                 std::optional<unsigned> workers) {
  transfer::RunOptions options;
  options.workers = workers;
  // An existing destination is left untouched under this policy. The job relies on it, since the
  // name can be taken between the check and the copy.
  options.policy = transfer::Policy::Skip;
  options.progress = std::move(progress);
  const transfer::CopySource item{std::string(source),
                                  std::string(transfer::last_name(destination)), true};
  // The span views the local item above, which stays alive until the engine returns its report.
  return transfer::copy_items(std::move(source_backend), std::span(&item, 1),
                              std::move(destination_backend), transfer::parent_path(destination),
                              std::move(options));
}

namespace {

std::string copy_as_label(std::string_view source, std::string_view destination) {
  return fmt::format("複製 {} → {}", label_name(source), label_name(destination));
}

// Runs the copy, then records what it left on disk so that the page can undo it.
Result<json> local_copy_as_work(JobContext& ctx, const JobEnv& env, const fs::Place& from,
                                const fs::Place& to) {
  auto local = fs::make_local_backend();
  const std::string& source = from.normal;
  const std::string& destination = to.normal;
  // Workers are granted before the copy starts and for both places, so the engine's pool follows
  // what the device budgets allow.
  const auto reserved = ctx.reserve_workers(std::array{from, to});
  TransferReport report =
      copy_as(local, source, local, destination, job_progress_sink(ctx), reserved.workers);
  json result = transfer_report_value(report);
  // Interrupted items are added to the created ones, so undoing a copy that was cut short also
  // covers its partial output.
  std::vector<std::string> undo = report.created;
  undo.insert(undo.end(), report.interrupted.begin(), report.interrupted.end());
  // When nothing was written, for example because the name was taken, no journal record is made
  // and the report goes back without an id.
  if (undo.empty()) return result;
  const auto id = journal::journal_append(env.data_dir, copy_as_label(source, destination),
                                          journal::Action{journal::act::Copy{std::move(undo)}},
                                          env.log.get());
  // A record that could not be written has no id for the page to undo.
  if (id == 0) return result;
  // The id is merged in as an object key, so a report of another JSON type is replaced by an empty
  // object first.
  if (!result.is_object()) result = json::object();
  record_into(result, AddedResultKeys{.journal_id = id});
  return result;
}

// No undo record for a copy on a server.
Result<json> remote_copy_as_work(JobContext& ctx, const JobEnv& env, const fs::Place& source,
                                 const fs::Place& destination) {
  // Resolving a server place may need to ask the user or be cancelled, so it gets the job's token
  // and asker. Both ends are resolved before any copying, and a failure at either one ends the job
  // with nothing written.
  fs::OpContext op{ctx.token(), &ctx.asker(), env.window, env.registry};
  auto resolved_from = fs::resolve(source, op);
  if (!resolved_from) return stopped_before_start(std::move(resolved_from.error()));
  auto resolved_to = fs::resolve(destination, op);
  if (!resolved_to) return stopped_before_start(std::move(resolved_to.error()));
  const fs::ResolvedPath& from = *resolved_from;
  const fs::ResolvedPath& to = *resolved_to;
  // The workers count on the servers' budgets too.
  std::vector<std::uint64_t> servers;
  // Ids are not deduplicated: when both ends are on the same server, its id is listed twice.
  for (const fs::ResolvedPath* end : {&from, &to})
    if (end->kind == fs::LocationKind::Remote) servers.push_back(end->backend->location_id());
  const auto reserved = ctx.reserve_workers(std::array{source, destination}, servers, 8);
  return transfer_report_value(copy_as(from.backend, from.path, to.backend, to.path,
                                       job_progress_sink(ctx), reserved.workers));
}

// Everything that can be refused cheaply is refused here, before a job exists. The name is tested
// first, because the destination paths below are built from it.
Result<JobWork> copy_as_check(Call& call, const cmd::RunCopyAs::Args& args) {
  const auto& source = args.source;
  const auto& name = args.name;
  if (auto refusal = vpath::check_file_name(name)) return fail(std::string(*refusal));
  auto env = TW_TRY(job_env(call));
  const std::string& normalized = source.normal;

  // On a server only the parent is checked here. A name already taken there shows up in the job's
  // report, not as a refusal of the command.
  if (source.on_server()) {
    auto parent = source.parent();
    if (!parent) return fail(std::string(kNoParentText));
    fs::Place destination = parent->child(name);
    // The closure runs after this function has returned, so it captures its values by copy; args
    // and call must not be captured by reference.
    return JobWork([env, source, destination](JobContext& ctx) {
      return remote_copy_as_work(ctx, env, source, destination);
    });
  }

  // For /home/a.txt and the name b.txt this gives /home and then /home/b.txt. A path with no last
  // name, such as the root, serves as the folder itself.
  std::string destination = transfer::parent_path(normalized);
  if (transfer::last_name(normalized).empty())
    destination = normalized;
  // The name was checked: it stays one item in the source's folder.
  const fs::Place to = fs::Place::parse(transfer::join_path(destination, name));
  if (auto refusal = refuse_settings_item(to)) return fail(std::string(*refusal));
  // Anything there, a dangling link included, holds the name.
  if (platform::stat_path(to.normal, false)) return fail(std::string(transfer::kNameTakenText));
  return JobWork(
      [env, source, to](JobContext& ctx) { return local_copy_as_work(ctx, env, source, to); });
}

}  // namespace

std::vector<CommandRow> copy_as_command_rows() {
  return {typed_job_row<cmd::RunCopyAs>("copy", copy_as_check)};
}

}  // namespace tw::app
