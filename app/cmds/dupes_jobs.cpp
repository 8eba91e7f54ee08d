/*
 * Finds files with identical contents and confirms them again before a delete. The scan is a job:
 * its check turns the roots into normalised local paths, and the closure verifies and scans them
 * under the job's cancel token. The recheck is a plain command that answers at once. Both refuse
 * server locations before reading any file.
 */
#include "app/cmds/dupes_jobs.h"

#include <fmt/format.h>

#include <utility>

#include "app/cmds/locations.h"
#include "app/cmds/transfer_jobs.h"
#include "contract/dupes_jobs.h"
#include "core/dupes/dupes.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

// A root on a server yields a job that fails with its text, not a refused command, so the page
// hears of it through the job's result.
Result<JobWork> duplicates_check(Call& call, const cmd::RunDuplicates::Args& args) {
  const auto& roots = args.roots;
  const auto min_size = args.min_size;
  // Only the failure matters here; the scan itself needs nothing from the environment.
  TW_TRY(job_env(call));
  for (const auto& root : roots)
    if (root.on_server()) return failing_work(std::string(kRemoteDuplicatesText), false);
  std::vector<std::string> normalized = fs::normal_texts(roots);
  return JobWork([normalized = std::move(normalized), min_size](JobContext& ctx) -> Result<json> {
    // Every root is checked before anything is scanned; a link to a folder is taken as the
    // folder it leads to.
    for (const auto& root : normalized) {
      // Links are followed, so a dangling one has no stat and is refused by name.
      auto st = platform::stat_path(root, true);
      if (!st || !st->is_dir()) return fail(not_local_folder_text(root));
    }
    return record_json<json>(
        dupes::DuplicateList{dupes::find_duplicates(normalized, min_size, ctx.token())});
  });
}

Result<DupRecheckResult> dup_recheck(Call&, const cmd::DupRecheck::Args& args) {
  const auto& read = args.groups;
  // One server path in any keep or remove list refuses the whole request, so no group is left half
  // confirmed.
  for (const auto& g : read)
    for (const auto* list : {&g.keep, &g.remove})
      for (const auto& place : *list)
        if (place.on_server()) return fail(std::string(kRemoteRefusalText));
  std::vector<dupes::RecheckGroup> groups;
  for (const auto& g : read)
    groups.push_back({fs::normal_texts(g.keep), fs::normal_texts(g.remove)});
  auto result = dupes::dup_recheck_groups(groups, CancelToken{});
  return DupRecheckResult{std::move(result.confirmed), std::move(result.refused)};
}

}  // namespace

std::vector<CommandRow> dupes_command_rows() {
  return {typed_job_row<cmd::RunDuplicates>("duplicates", duplicates_check),
          typed_row<cmd::DupRecheck>(dup_recheck)};
}

}  // namespace tw::app
