/*
 * Unpacks archives as jobs and lists the names that would clash beforehand. A request is turned
 * into a closure that picks how to open the archive (the managed opener, the default reader or a
 * server's backend), extracts through staging, and reports progress and the placing phase to the
 * job. Whatever was placed is journaled for undo before success or failure is looked at. On
 * certain failures the page also gets an event carrying the request, so it can be sent again.
 */
#include "app/cmds/extract_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/cmds/job_guards.h"
#include "app/cmds/locations.h"
#include "app/cmds/result_keys.h"
#include "base/utf8.h"
#include "contract/extract.h"
#include "core/archive/options.h"
#include "core/extract/archive_source.h"
#include "core/extract/conflicts.h"
#include "core/fs/local_backend.h"
#include "core/journal/journal.h"
#include "core/transfer/context.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

// The order matters: tell_page compares with the second entry to mark a password as wrong rather
// than missing. Errors are recognised by these leading texts, so they must match what the
// extraction reports.
constexpr std::string_view kPasswordPrefixes[] = {"需要密碼:", "密碼錯誤:"};
constexpr std::string_view kRarToolPrefix = "需要 WinRAR";

// Names from an archive may not be valid UTF-8, so they are made valid before they go into JSON.
std::vector<std::string> texts(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(utf8_lossy(s));
  return out;
}

// An extraction's job data: the names it placed and how many it skipped (the extra keys of
// `AddedResultKeys` follow).
struct ExtractDone {
  std::vector<std::string> created;
  std::uint64_t skipped = 0;
};
inline auto record_fields(const ExtractDone*) {
  return record<ExtractDone>("ExtractDone", field("created", &ExtractDone::created),
                             field("skipped", &ExtractDone::skipped));
}

// Carries all that is needed to repeat the request, including the members and the replace list.
ExtractRetry retry_payload(const ExtractRequest& r) {
  return {utf8_lossy(r.archive.normal), texts(r.inner), utf8_lossy(r.dest.normal), r.rename,
          texts(r.replace)};
}

// Sends at most one event, chosen by how the error text begins; other errors send none and reach
// the page only as the job's result.
void tell_page(JobContext& ctx, const ExtractRequest& r, std::string_view error) {
  for (std::string_view prefix : kPasswordPrefixes) {
    if (!error.starts_with(prefix)) continue;
    ExtractRetry payload = retry_payload(r);
    payload.wrong = prefix == kPasswordPrefixes[1];
    emit_archive_password(ctx.host(), payload);
    return;
  }
  if (error.starts_with(kRarToolPrefix)) emit_rar_tool_needed(ctx.host(), retry_payload(r));
}

// Archives held on a server are read through the server's backend, where the location seam finds
// them under `op` (the job's token and asker).
extract::SourceOpener server_archive_opener(const fs::OpContext& op) {
  return extract::archive_reader_opener(
      archive::archive_session_options, [op](std::string_view text) -> Result<fs::ArchiveSource> {
        // The captured context is const inside the lambda, so each opening resolves with its own
        // copy. The copy still points at the job's asker, so the opener must not outlive the job.
        fs::OpContext ctx = op;
        const fs::ResolvedPath at = TW_TRY(fs::resolve(text, ctx));
        return fs::ArchiveSource{at.backend, at.path, std::string(text)};
      });
}

Result<json> extract_work(JobContext& ctx, const JobEnv& env, extract::SourceOpener open,
                          const ExtractRequest& r) {
  if (auto refusal = refuse_settings_destination(r.dest)) return fail(std::string(*refusal));
  // Replaces the opener that came with the job, because reading from a server needs this job's own
  // token and asker, which did not exist when the job was made.
  if (is_remote_text(r.archive))
    open = server_archive_opener({ctx.token(), &ctx.asker(), env.window, env.registry});

  auto local = fs::make_local_backend();
  extract::StagingHooks hooks;
  hooks.extract.cancel = ctx.token();
  hooks.extract.progress = [&ctx](const extract::ExtractProgress& p) {
    JobProgress out;
    out.files_done = p.files_done;
    out.files_total = p.files_total;
    out.bytes_done = p.bytes_done;
    out.bytes_total = p.bytes_total;
    out.current = p.current;
    ArchiveProgress phase;
    // Dividing the total first avoids overflowing a multiplication by 100: with 250 of 1000 bytes
    // the step is 10 and the result 25. The inner bound keeps the step at 1 for totals under 100,
    // and the outer one caps rounding: 250 of 250 gives 250 / 2 = 125, shown as 100. An unknown
    // total leaves the percentage unset.
    if (p.bytes_total > 0)
      phase.percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(
          100, p.bytes_done / std::max<std::uint64_t>(1, p.bytes_total / 100)));
    out.archive = phase;
    ctx.report(out);
  };
  hooks.placing = [&ctx] {
    JobProgress out;
    out.archive = ArchiveProgress{ArchiveProgress::Phase::Placing, std::nullopt};
    ctx.report(out);
  };
  // The local backend is captured by value, so the hook holds its own handle to it.
  hooks.recycle = [local, &ctx](std::string_view path) {
    return local->recycle(path, ctx.token());
  };

  // Passed in to be filled, not returned, so that it still tells what was placed when the
  // extraction fails.
  extract::ExtractOutcome outcome;
  auto done = extract::extract_via_staging(open, r.archive.normal, r.inner, r.dest.normal, r.rename,
                                           r.replace, hooks, {}, outcome);
  // What was placed is recorded whether or not the extraction failed later.
  if (auto action = extract_undo_action(outcome))
    (void)journal::journal_append(env.data_dir, extract_label(r.archive.normal), std::move(*action),
                                  env.log.get());
  if (!done) {
    // The event is an addition: the same error is still returned and ends the job.
    tell_page(ctx, r, done.error().message);
    return std::unexpected(done.error());
  }
  json result = record_json<json>(ExtractDone{texts(outcome.created), outcome.skipped});
  // Unsafe members turn into a warning on a successful result; they don't fail the job.
  if (outcome.unsafe > 0)
    record_into(result,
                AddedResultKeys{.warnings = {extract::unsafe_members_text(outcome.unsafe)}});
  return result;
}

ExtractRequest request_of(const cmd::RunExtract::Args& args) {
  ExtractRequest r;
  r.archive = args.archive;
  // No member list (absent or null) takes the whole archive, as an empty one does.
  r.inner = args.inner.value_or(std::vector<std::string>{});
  r.dest = args.dest;
  // Without a choice from the page, renaming is on and nothing is listed for replacement.
  r.rename = args.rename.value_or(true);
  r.replace = args.replace.value_or(std::vector<std::string>{});
  return r;
}

Result<JobWork> run_extract(Call& call, const cmd::RunExtract::Args& args) {
  return extract_job_work(call.context->states, TW_TRY(job_env(call)), request_of(args));
}

Result<std::vector<std::string>> extract_conflicts(Call& call,
                                                  const cmd::ExtractConflicts::Args& args) {
  const auto& archive = args.archive;
  const auto& inner = args.inner;
  const auto& dest = args.dest;
  // This is a plain command, so a server destination is refused directly, where the extraction
  // itself answers with a failing job.
  if (is_remote_text(dest)) return fail(std::string(kRemoteRefusalText));
  if (auto refusal = refuse_settings_destination(dest)) return fail(std::string(*refusal));
  // The archive may be on a server even though the destination may not, so the opener is chosen by
  // the archive's place alone.
  auto open = is_remote_text(archive) ? server_archive_opener(op_context(call))
                                      : archive_source_opener(call.context->states);
  auto found =
      TW_TRY(extract::archive_extract_conflicts(open, archive.normal, inner, dest.normal, {}));
  return texts(found);
}

}  // namespace

// A managed opener takes precedence when one is registered and set; otherwise archives are read
// with the default session options.
extract::SourceOpener archive_source_opener(const ManagedStates& states) {
  if (auto sources = states.get<ArchiveSources>(); sources && (*sources)->open)
    return (*sources)->open;
  return extract::archive_reader_opener(archive::archive_session_options);
}

std::string extract_label(std::string_view archive) {
  return fmt::format("解壓縮 {}", utf8_lossy(transfer::last_name(archive)));
}

// With created a and b, of which a replaced an older file, this gives a batch: bring a back from
// the trash, and take back the copy b. With only one kind of change that action stands alone, and
// with none there is nothing to journal.
std::optional<journal::Action> extract_undo_action(const extract::ExtractOutcome& outcome) {
  std::vector<journal::Action> actions;
  if (!outcome.replaced.empty())
    actions.push_back({journal::act::ReplaceFromTrash{outcome.replaced}});
  // A created item that took a recycled file's place is taken back by bringing that file back.
  std::vector<std::string> created;
  // Leaving the replaced names out keeps each path in one action only, so an undo doesn't handle
  // the same item twice.
  for (const auto& c : outcome.created)
    if (std::find(outcome.replaced.begin(), outcome.replaced.end(), c) == outcome.replaced.end())
      created.push_back(c);
  if (!created.empty()) actions.push_back({journal::act::Copy{std::move(created)}});
  if (actions.empty()) return std::nullopt;
  if (actions.size() == 1) return std::move(actions.front());
  return journal::Action{journal::act::Batch{std::move(actions)}};
}

JobWork extract_job_work(const ManagedStates& states, const JobEnv& env, ExtractRequest r) {
  // Only a request that names items to replace counts as destructive, and the flag is set on the
  // failing job as well.
  const bool destructive = !r.replace.empty();
  // Extracting into a server's folder is not built; an archive held on a server is read there.
  if (is_remote_text(r.dest)) return failing_work(std::string(kRemoteRefusalText), destructive);
  return JobWork([env, open = archive_source_opener(states),
                  r](JobContext& ctx) { return extract_work(ctx, env, open, r); },
                 destructive);
}

std::vector<CommandRow> extract_command_rows() {
  return {typed_job_row<cmd::RunExtract>("extract", run_extract),
          typed_row<cmd::ExtractConflicts>(extract_conflicts)};
}

}  // namespace tw::app
