#include "app/cmds/size_jobs.h"

#include <utility>

#include "app/cmds/transfer_jobs.h"
#include "core/fs/location.h"
#include "core/sizes/sizes.h"
#include "core/vpath/vpath.h"

namespace tw::app {

namespace {

// The size fields of a scan result in a page's JSON, after the keys given in `head`.
json with_size(json head, const sizes::SizeResult& result) {
  const ojson fields = sizes::size_result_json(result);
  for (const auto& [key, value] : fields.items()) head[key] = json(value);
  return head;
}

bool is_remote(std::string_view text) {
  return vpath::split_remote_scheme(vpath::trim_spaces(text)).has_value();
}

// A remote folder's path and an entry name, joined with "/" unless the folder already ends with
// a separator.
std::string join_remote(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (!out.ends_with('/') && !out.ends_with('\\')) out.push_back('/');
  out.append(name);
  return out;
}

Result<JobWork> dir_size_check(Call& call) {
  const auto path = TW_TRY(call.args().get<std::string>("path"));
  // The job's line goes to the operation log, which this starts where the set-up did not.
  const JobEnv env = TW_TRY(job_env(call));
  if (is_remote(path)) {
    // The remote path goes on exactly as sent.
    return JobWork([path, env](JobContext& ctx) -> Result<json> {
      fs::OpContext op{ctx.token(), &ctx.asker(), env.window, env.registry};
      return remote_size_data(path, op);
    });
  }
  // A path inside an archive is measured like any local text: the scan reports what it cannot
  // read.
  std::string local = vpath::normalize_path_text(path);
  return JobWork([local = std::move(local)](JobContext& ctx) -> Result<json> {
    return local_size_data(local, ctx.token());
  });
}

Result<JobWork> dir_sizes_check(Call& call) {
  const auto paths = TW_TRY(call.args().get<std::vector<std::string>>("paths"));
  TW_TRY(job_env(call));
  for (const auto& path : paths)
    if (is_remote(path) || path.find('>') != std::string::npos)
      return failing_work(std::string(kRemoteRefusalText), false);
  std::vector<std::string> normalized;
  normalized.reserve(paths.size());
  for (const auto& path : paths) normalized.push_back(vpath::normalize_path_text(path));
  return JobWork([normalized = std::move(normalized)](JobContext& ctx) -> Result<json> {
    return batch_size_data(normalized, ctx.token(), [&ctx](json item) {
      item["id"] = ctx.id();
      ctx.host().emit("size-item", item);
    });
  });
}

}  // namespace

json local_size_data(const std::string& path, const CancelToken& cancel) {
  return with_size(json{{"path", path}}, sizes::folder_size_local(path, cancel));
}

Result<json> remote_size_data(const std::string& path, fs::OpContext& op) {
  auto at = TW_TRY(fs::resolve(path, op));
  std::uint64_t bytes = 0, files = 0, dirs = 0;
  std::vector<std::string> stack{at.path};
  const CancelToken& cancel = op.cancel;
  bool stopped = false;
  while (!stack.empty() && !stopped) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    auto listing = at.backend->read_dir(folder, cancel);
    if (!listing) {
      if (is_cancelled(listing.error())) break;
      return fail(folder + ": " + listing.error().message);
    }
    while (auto step = (*listing)->next()) {
      if (cancel.cancelled()) {
        stopped = true;
        break;
      }
      if (!*step) {
        if (is_cancelled(step->error())) {
          stopped = true;
          break;
        }
        return fail(folder + ":無法完整讀取資料夾,已停止計算(" + step->error().message + ")");
      }
      const fs::DirItem& item = **step;
      if (item.meta.is_dir && !item.meta.is_symlink) {
        ++dirs;
        stack.push_back(join_remote(folder, item.name));
      } else {
        ++files;
        bytes += item.meta.size;
      }
    }
  }
  return json{{"path", path}, {"bytes", bytes},  {"files", files},         {"dirs", dirs},
              {"links", 0},   {"errorCount", 0}, {"errors", json::array()}};
}

Result<json> batch_size_data(const std::vector<std::string>& paths, const CancelToken& cancel,
                             const SizeItemSink& on_item) {
  const std::size_t workers = paths.empty() ? 1 : sizes::size_worker_count(paths.front());
  std::uint64_t finished = 0;
  // Called on this thread only: the count needs no lock.
  auto scanned = sizes::sizes_scan_parallel(
      paths, workers, cancel, [&](std::size_t index, const sizes::SizeResult& result) {
        ++finished;
        on_item(with_size(json{{"path", paths[index]}}, result));
      });
  // No worker could be started: nothing was measured, and the page must not take it for done.
  if (!scanned) return fail(scanned.error().message);
  return json{{"requested", paths.size()}, {"finished", finished}};
}

std::vector<CommandRow> size_job_command_rows() {
  return {job_row("run_dir_size", "size", dir_size_check),
          job_row("run_dir_sizes", "size-batch", dir_sizes_check)};
}

}  // namespace tw::app
