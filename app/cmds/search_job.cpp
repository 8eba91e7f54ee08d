#include "app/cmds/search_job.h"

#include "app/cmds/transfer_jobs.h"
#include "app/gate/gate.h"
#include "contract/jobs.h"
#include "contract/search_job.h"
#include "core/fs/location.h"
#include "core/search/search.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

// A member left out keeps `out` as it is; one of the wrong type (null included, unless the
// member's type takes it) fails.
template <class T>
Result<void> member(const json& object, std::string_view key, T& out) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  out = TW_TRY(ArgValue<T>::read(*it));
  return {};
}

}  // namespace

Result<search::SearchQuery> ArgValue<search::SearchQuery>::read(const json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "struct SearchQuery"));
  search::SearchQuery q;
  TW_TRY(member(value, "root", q.root));
  TW_TRY(member(value, "name", q.name));
  TW_TRY(member(value, "nameRegex", q.name_regex));
  TW_TRY(member(value, "content", q.content));
  TW_TRY(member(value, "contentRegex", q.content_regex));
  TW_TRY(member(value, "caseSensitive", q.case_sensitive));
  TW_TRY(member(value, "includeHidden", q.include_hidden));
  TW_TRY(member(value, "dirs", q.dirs));
  TW_TRY(member(value, "minSize", q.min_size));
  TW_TRY(member(value, "maxSize", q.max_size));
  TW_TRY(member(value, "modifiedAfter", q.modified_after));
  TW_TRY(member(value, "modifiedBefore", q.modified_before));
  TW_TRY(member(value, "maxDepth", q.max_depth));
  TW_TRY(member(value, "limit", q.limit));
  TW_TRY(member(value, "respectGitignore", q.respect_gitignore));
  TW_TRY(member(value, "skipBinary", q.skip_binary));
  TW_TRY(member(value, "wholeWord", q.whole_word));
  TW_TRY(member(value, "onlyFiles", q.only_files));
  return q;
}

namespace {

Result<search::SearchStats> run(JobContext& ctx, const JobEnv& env, search::SearchQuery& q,
                                const fs::Place& root_place) {
  auto sink = [&](search::SearchHit&& hit) {
    ctx.stream(kSearchHitsEvent, search::search_hits_json(std::span(&hit, 1)).at(0));
  };
  const fs::Location& where = root_place.where;
  // Of the servers only SFTP is searched, and there without ignore files; both are refused
  // before any connection is made.
  if (where.remote) {
    if (where.remote != vpath::RemoteKind::Sftp) return fail(std::string(gate::kSftpOnlyText));
    if (q.respect_gitignore) return fail(std::string(kSftpIgnoreFilesText));
  }
  // A local search walks on several workers from the device's budget.
  std::shared_ptr<fs::WorkerSlots> slots;
  if (root_place.is_local()) slots = ctx.worker_slots(q.root);
  fs::OpContext op{ctx.token(), &ctx.asker(), env.window, env.registry};
  return search::search_place(q, root_place, op, sink, slots.get());
}

Result<json> search_work(JobContext& ctx, const JobEnv& env, search::SearchQuery q,
                         const fs::Place& root) {
  // Hits found before a failure or a cancel still reach the page: the job sends what its stream
  // holds back before it ends.
  auto stats = run(ctx, env, q, root);
  if (!stats) return fail(std::move(stats.error()));
  return search::search_stats_json(*stats);
}

Result<JobWork> search_job_check(Call& call, const cmd::RunSearch::Args& args) {
  auto query = args.query;
  const JobEnv env = TW_TRY(job_env(call));
  // The query's paths are read as places here, where the command takes them: the local search
  // works on normalised texts.
  const fs::Place root = fs::Place::parse(query.root);
  query.root = root.normal;
  if (root.is_local() && query.only_files)
    for (auto& item : *query.only_files) item = fs::Place::parse(item).normal;
  return JobWork([query, root, env](JobContext& ctx) { return search_work(ctx, env, query, root); },
                 false);
}

}  // namespace

std::vector<CommandRow> search_job_command_rows() {
  return {typed_job_row<cmd::RunSearch>("search", search_job_check)};
}

}  // namespace tw::app
