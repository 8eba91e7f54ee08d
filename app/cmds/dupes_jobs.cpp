#include "app/cmds/dupes_jobs.h"

#include <fmt/format.h>

#include <utility>

#include "app/cmds/locations.h"
#include "app/cmds/transfer_jobs.h"
#include "core/dupes/dupes.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

// A re-check group as the page sends it, its paths read as places.
struct PlaceGroup {
  std::vector<fs::Place> keep;
  std::vector<fs::Place> remove;
};

inline auto record_fields(const PlaceGroup*) {
  return record<PlaceGroup>("RecheckGroup", field("keep", &PlaceGroup::keep),
                            field("delete", &PlaceGroup::remove));
}

}  // namespace

namespace {

Result<JobWork> duplicates_check(Call& call) {
  auto args = call.args();
  const auto roots = TW_TRY(args.get<std::vector<fs::Place>>("roots"));
  const auto min_size = TW_TRY(args.get<std::uint64_t>("minSize"));
  TW_TRY(job_env(call));
  for (const auto& root : roots)
    if (root.on_server()) return failing_work(std::string(kRemoteDuplicatesText), false);
  std::vector<std::string> normalized = fs::normal_texts(roots);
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
  const auto read = TW_TRY(call.args().get<std::vector<PlaceGroup>>("groups"));
  for (const auto& g : read)
    for (const auto* list : {&g.keep, &g.remove})
      for (const auto& place : *list)
        if (place.on_server()) return fail(std::string(kRemoteRefusalText));
  std::vector<dupes::RecheckGroup> groups;
  for (const auto& g : read)
    groups.push_back({fs::normal_texts(g.keep), fs::normal_texts(g.remove)});
  const auto result = dupes::dup_recheck_groups(groups, CancelToken{});
  return shell::JsonText{to_json_text(json{{"confirmed", result.confirmed}, {"refused", result.refused}})};
}

}  // namespace

std::vector<CommandRow> dupes_command_rows() {
  return {job_row("run_duplicates", "duplicates", duplicates_check),
          {"dup_recheck", HandlerKind::Blocking, dup_recheck}};
}

}  // namespace tw::app
