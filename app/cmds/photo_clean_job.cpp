/*
 * Copies chosen photos into a folder as a job and records the copies in the journal. A check step
 * looks over the places and turns them into normalised texts; the work it returns makes the
 * folder, takes the sources one by one and answers with the destination, a count and the errors. A
 * source that fails adds a line to the errors and the loop goes on, so a partly failed run still
 * answers with data.
 */
#include "app/cmds/photo_clean_job.h"

#include <fmt/format.h>

#include "app/cmds/job_guards.h"
#include "base/path_names.h"
#include "base/record.h"
#include "contract/photo_clean_job.h"
#include "core/fs/local_backend.h"
#include "core/journal/journal.h"
#include "core/photoclean/photoclean.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

// The job's data: the folder the copies went to, how many were made, and why the others failed.
struct PhotoCleanDone {
  std::string dest;
  std::size_t count = 0;
  std::vector<std::string> errors;
};
inline auto record_fields(const PhotoCleanDone*) {
  return record<PhotoCleanDone>("PhotoCleanDone", field("dest", &PhotoCleanDone::dest),
                                field("count", &PhotoCleanDone::count),
                                field("errors", &PhotoCleanDone::errors));
}

// A refused place is answered with a JobWork built by failing_work, not with a failed Result; only
// an error from job_env fails the check itself.
Result<JobWork> photo_clean_check(Call& call, const cmd::RunPhotoClean::Args& args) {
  const auto& source_places = args.sources;
  const auto& dest_place = args.dest;
  const JobEnv env = TW_TRY(job_env(call));
  for (const auto& s : source_places)
    if (s.on_server_or_in_archive()) return failing_work(std::string(kRemoteRefusalText), false);
  if (dest_place.on_server_or_in_archive())
    return failing_work(std::string(kRemoteRefusalText), false);
  if (auto refusal = refuse_settings_destination(dest_place))
    return failing_work(std::string(*refusal), false);
  auto sources = fs::normal_texts(source_places);
  auto dest = dest_place.normal;
  // Only absolute paths: a relative one would name a place in the program's working folder.
  if (!vpath::is_posix_form(dest)) return failing_work(fs::bad_local_path_error().message, false);
  // Everything is captured by value, so the work refers to neither `call` nor `args` when it runs.
  return JobWork([env, sources = std::move(sources), dest = std::move(dest)](JobContext& ctx) {
    return photo_clean_data(ctx, env, sources, dest);
  });
}

}  // namespace

Result<json> photo_clean_data(JobContext& ctx, const JobEnv& env,
                              const std::vector<std::string>& sources, const std::string& dest) {
  // This comes before the loop, so a folder that cannot be made ends the job with nothing copied.
  if (auto made = platform::create_dir_all(dest); !made)
    return fail(std::string(kMakeFolderFailedText) + made.error().message);
  std::vector<std::string> created;
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // Leaving the loop instead of returning keeps the finished copies in the count and the
    // journal: a cancel seen before the third of five sources still records the first two if they
    // succeeded.
    if (ctx.cancelled()) break;
    // Its last name as the progress and the error list show it; empty when it has none.
    const std::string name(last_name(sources[i]));
    JobProgress p;
    p.current = name;
    // Counts the sources already dealt with, failed ones too: three sources report 0, 1 and 2.
    p.files_done = i;
    p.files_total = sources.size();
    ctx.report(p);
    // A relative source would be read from the program's working folder.
    auto copy = vpath::is_posix_form(sources[i])
                    ? photoclean::photo_clean_file(sources[i], dest, ctx.token())
                    : Result<std::string>(fail(std::string(photoclean::kReadFailedText) +
                                               fs::bad_local_path_error().message));
    if (copy)
      created.push_back(std::move(*copy));
    else
      errors.push_back(name + ": " + copy.error().message);
  }
  // Taken before `created` is moved into the journal action, since the answer needs it afterwards.
  const std::size_t count = created.size();
  // A run without copies leaves no journal entry. The result of the append is dropped: the copies
  // exist by then, so a failed append does not fail the job.
  if (count > 0)
    (void)journal::journal_append(env.data_dir,
                                  fmt::format("製作 {} 個沒有拍攝資訊的副本", count),
                                  journal::Action{journal::act::Copy{std::move(created)}},
                                  env.log.get());
  return record_json<json>(PhotoCleanDone{dest, count, std::move(errors)});
}

std::vector<CommandRow> photo_clean_command_rows() {
  return {typed_job_row<cmd::RunPhotoClean>("photo-clean", photo_clean_check)};
}

}  // namespace tw::app
