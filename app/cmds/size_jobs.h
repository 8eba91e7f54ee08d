#pragma once
// The folder size jobs of the panels: `run_dir_size` measures one folder (job kind "size"),
// `run_dir_sizes` a list of folders at once (job kind "size-batch"), sending one `size-item`
// event per folder as that folder is done (streamed through the job, so a burst of small folders
// goes out together). Local folders are measured by the size scan (core/sizes), whose walk
// workers draw from the budget of the folder's device; any other folder (a server, an archive)
// by the tree walker through the backend the location seam resolves.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/cancel.h"
#include "base/json.h"
#include "core/fs/backend.h"
#include "core/fs/walk.h"

namespace tw::app {

// The data of a local size: {path, bytes, files, dirs, links, errorCount, errors}. Never an
// error: what fails inside the folder is in `errors`.
json local_size_data(const std::string& path, const CancelToken& cancel,
                     fs::WorkerSlots* slots = nullptr);

// The data of a remote size, walking depth first through the backend that serves `path` (sent
// as the page sent it): {path, bytes, files, dirs, links 0, errorCount 0, errors []}. Links are
// files here, never followed. A cancel ends the walk with the totals so far; any other failure
// ends the job with its text, naming the folder.
Result<json> remote_size_data(const fs::Place& path, fs::OpContext& op);

// Measures `paths` together; `on_item` gets each folder's `size-item` payload (without `id`) as
// it finishes. Answers {requested, finished}; fails only when the scan cannot start its workers.
using SizeItemSink = std::function<void(json item)>;
Result<json> batch_size_data(const std::vector<std::string>& paths, const CancelToken& cancel,
                             const SizeItemSink& on_item, fs::WorkerSlots* slots = nullptr);

// Measures the folders `paths` that are not local (on a server, inside an archive) one after the
// other through the seam; `on_item` gets each one's `size-item` payload, a folder that fails
// with its failure as the one error. Answers how many were finished before a cancel.
std::uint64_t other_sizes_data(const std::vector<fs::Place>& paths, fs::OpContext& op,
                               const SizeItemSink& on_item);

std::vector<CommandRow> size_job_command_rows();

}  // namespace tw::app
