#include "app/cmds/size_jobs.h"

#include <utility>

#include "app/cmds/transfer_jobs.h"
#include "base/record.h"
#include "contract/jobs.h"
#include "contract/size_jobs.h"
#include "core/fs/location.h"
#include "core/fs/walk.h"
#include "core/sizes/sizes.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

// The head of one folder's size data: its path, the scan's fields follow.
struct SizedPath {
  std::string path;
};
inline auto record_fields(const SizedPath*) {
  return record<SizedPath>("SizedPath", field("path", &SizedPath::path));
}

// A folder walked through its backend: the totals, with no links and no errors counted.
struct WalkedSize {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  int links = 0;
  int error_count = 0;
  std::vector<std::string> errors;
};
inline auto record_fields(const WalkedSize*) {
  return record<WalkedSize>("WalkedSize", field("path", &WalkedSize::path),
                            field("bytes", &WalkedSize::bytes), field("files", &WalkedSize::files),
                            field("dirs", &WalkedSize::dirs), field("links", &WalkedSize::links),
                            field("errorCount", &WalkedSize::error_count),
                            field("errors", &WalkedSize::errors));
}

// A batch's data: how many folders were asked for and how many were measured to the end.
struct SizeBatchCounts {
  std::uint64_t requested = 0;
  std::uint64_t finished = 0;
};
inline auto record_fields(const SizeBatchCounts*) {
  return record<SizeBatchCounts>("SizeBatchCounts",
                                 field("requested", &SizeBatchCounts::requested),
                                 field("finished", &SizeBatchCounts::finished));
}

// The size fields of a scan result in a page's JSON, after the keys given in `head`.
json with_size(json head, const sizes::SizeResult& result) {
  const ojson fields = sizes::size_result_json(result);
  for (const auto& [key, value] : fields.items()) head[key] = json(value);
  return head;
}

Result<JobWork> dir_size_check(Call& call, const cmd::RunDirSize::Args& args) {
  const auto& path = args.path;
  // The job's line goes to the operation log, which this starts where the set-up did not.
  const JobEnv env = TW_TRY(job_env(call));
  if (!path.is_local()) {
    // Any other place (a server, an archive) is walked through the backend the seam gives for
    // it; the path goes on exactly as sent.
    return JobWork([path, env](JobContext& ctx) -> Result<json> {
      fs::OpContext op{ctx.token(), &ctx.asker(), env.window, env.registry};
      return remote_size_data(path, op);
    });
  }
  return JobWork([local = path.normal](JobContext& ctx) -> Result<json> {
    const auto slots = ctx.worker_slots(local);
    return local_size_data(local, ctx.token(), slots.get());
  });
}

Result<JobWork> dir_sizes_check(Call& call, const cmd::RunDirSizes::Args& args) {
  const auto& paths = args.paths;
  const JobEnv env = TW_TRY(job_env(call));
  // Local folders are measured together by the size scan; every other one through its backend.
  std::vector<std::string> local;
  std::vector<fs::Place> other;
  for (const auto& path : paths) {
    if (path.is_local())
      local.push_back(path.normal);
    else
      other.push_back(path);
  }
  return JobWork([local = std::move(local), other = std::move(other),
                  env](JobContext& ctx) -> Result<json> {
    auto sink = [&ctx](json item) { ctx.stream(kSizeItemEvent, std::move(item)); };
    SizeBatchCounts counts;
    if (!local.empty() || other.empty()) {
      const auto slots = local.empty() ? nullptr : ctx.worker_slots(local.front());
      const json data = TW_TRY(batch_size_data(local, ctx.token(), sink, slots.get()));
      counts.requested = data.at("requested").get<std::uint64_t>();
      counts.finished = data.at("finished").get<std::uint64_t>();
    }
    fs::OpContext op{ctx.token(), &ctx.asker(), env.window, env.registry};
    const auto walked = other_sizes_data(other, op, sink);
    counts.requested += other.size();
    counts.finished += walked;
    return record_json<json>(counts);
  });
}

}  // namespace

json local_size_data(const std::string& path, const CancelToken& cancel, fs::WorkerSlots* slots) {
  return with_size(record_json<json>(SizedPath{path}), sizes::folder_size_local(path, cancel, slots));
}

Result<json> remote_size_data(const fs::Place& place, fs::OpContext& op) {
  const std::string& path = place.text;
  std::uint64_t bytes = 0, files = 0, dirs = 0;
  auto totals = [&] {
    return record_json<json>(WalkedSize{path, bytes, files, dirs, 0, 0, {}});
  };
  // A cancel that stops the job before (or while) the server is opened measured nothing: the
  // totals so far are zero, as a walk cancelled at its first entry answers.
  auto resolved = fs::resolve(place, op);
  if (!resolved && is_cancelled(resolved.error())) return totals();
  auto at = TW_TRY(std::move(resolved));
  std::optional<std::string> failure;
  fs::WalkOptions options;
  options.on_error = [&](const fs::WalkError& e) {
    if (e.stage == fs::WalkErrorStage::Read)
      failure = e.path + ":無法完整讀取資料夾,已停止計算(" + e.error.message + ")";
    else
      failure = e.path + ": " + e.error.message;
    return false;
  };
  auto walked = fs::walk(
      at, options,
      [&](const fs::WalkItem& item) {
        if (item.kind == fs::WalkKind::Folder) {
          ++dirs;
        } else {
          // Links are files here, never followed.
          ++files;
          bytes += item.meta.size;
        }
        return fs::WalkAction::Continue;
      },
      op.cancel);
  // A cancel ends the walk with the totals so far.
  if (!walked && !is_cancelled(walked.error()))
    return fail(at.path + ": " + walked.error().message);
  if (failure) return fail(std::move(*failure));
  return totals();
}

std::uint64_t other_sizes_data(const std::vector<fs::Place>& places, fs::OpContext& op,
                               const SizeItemSink& on_item) {
  std::uint64_t finished = 0;
  for (const auto& place : places) {
    if (op.cancel.cancelled()) break;
    const std::string& path = place.text;
    auto data = remote_size_data(place, op);
    // A folder whose walk the cancel cut short is not finished.
    if (op.cancel.cancelled()) break;
    if (!data) {
      // What failed is the item's error, as a local folder's is.
      sizes::SizeResult failed;
      failed.error_count = 1;
      failed.errors = {{path, data.error().message}};
      data = with_size(record_json<json>(SizedPath{path}), failed);
    }
    ++finished;
    on_item(std::move(*data));
  }
  return finished;
}

Result<json> batch_size_data(const std::vector<std::string>& paths, const CancelToken& cancel,
                             const SizeItemSink& on_item, fs::WorkerSlots* slots) {
  const std::size_t workers = paths.empty() ? 1 : sizes::size_worker_count(paths.front());
  std::uint64_t finished = 0;
  // Called on this thread only: the count needs no lock.
  auto scanned = sizes::sizes_scan_parallel(
      paths, workers, cancel,
      [&](std::size_t index, const sizes::SizeResult& result) {
        ++finished;
        on_item(with_size(record_json<json>(SizedPath{paths[index]}), result));
      },
      slots);
  // No worker could be started: nothing was measured, and the page must not take it for done.
  if (!scanned) return fail(scanned.error().message);
  return record_json<json>(SizeBatchCounts{paths.size(), finished});
}

std::vector<CommandRow> size_job_command_rows() {
  return {typed_job_row<cmd::RunDirSize>("size", dir_size_check),
          typed_job_row<cmd::RunDirSizes>("size-batch", dir_sizes_check)};
}

}  // namespace tw::app
