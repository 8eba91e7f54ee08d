#include "app/cmds/dupes_jobs.h"

#include <fmt/format.h>

#include <utility>

#include "app/cmds/locations.h"
#include "app/cmds/transfer_jobs.h"
#include "core/dupes/dupes.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

Result<JobWork> duplicates_check(Call& call) {
  auto args = call.args();
  const auto roots = TW_TRY(args.get<std::vector<std::string>>("roots"));
  const auto min_size = TW_TRY(args.get<std::uint64_t>("minSize"));
  TW_TRY(job_env(call));
  for (const auto& root : roots)
    if (is_remote_text(root)) return failing_work(std::string(kRemoteDuplicatesText), false);
  std::vector<std::string> normalized;
  normalized.reserve(roots.size());
  for (const auto& root : roots) normalized.push_back(vpath::normalize_path_text(root));
  return JobWork([normalized = std::move(normalized), min_size](JobContext& ctx) -> Result<json> {
    // Every root is checked before anything is scanned; a link to a folder is taken as the
    // folder it leads to.
    for (const auto& root : normalized) {
      auto st = platform::stat_path(root, true);
      if (!st || !st->is_dir()) return fail(not_local_folder_text(root));
    }
    const auto groups = dupes::find_duplicates(normalized, min_size, ctx.token());
    return dupes::duplicates_json(groups);
  });
}

Result<shell::Reply> dup_recheck(Call& call) {
  auto groups = TW_TRY(call.args().get<std::vector<dupes::RecheckGroup>>("groups"));
  for (const auto& g : groups)
    for (const auto* list : {&g.keep, &g.remove})
      for (const auto& path : *list)
        if (is_remote_text(path)) return fail(std::string(kRemoteRefusalText));
  for (auto& g : groups)
    for (auto* list : {&g.keep, &g.remove})
      for (auto& path : *list) path = vpath::normalize_path_text(path);
  const auto result = dupes::dup_recheck_groups(groups, CancelToken{});
  return shell::JsonText{to_json_text(json{{"confirmed", result.confirmed}, {"refused", result.refused}})};
}

}  // namespace

std::vector<CommandRow> dupes_command_rows() {
  return {job_row("run_duplicates", "duplicates", duplicates_check),
          {"dup_recheck", HandlerKind::Blocking, dup_recheck}};
}

}  // namespace tw::app
