#pragma once
// The folder size scan: for each root of a list, the total size of the files beneath it with
// the counts of files, sub-folders and links, and the errors met on the way.
//
// Each root is walked in turn through the one walker (fs::walk over the local backend) by up to
// the given number of workers (extra workers start only while folders wait, and only while
// `slots` grants them). Each folder is opened relative to the one that holds it and read in
// large batches. Links are counted and never followed, and neither are mount points below a root
// (both are "links" here), so no folder is reached twice and the walk cannot loop. Sizes are the
// logical sizes of the files; files are never opened.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "core/fs/walk.h"

namespace tw::sizes {

struct ItemError {
  std::string path;
  std::string message;
};

inline auto record_fields(const ItemError*) {
  return record<ItemError>("ItemError", field("path", &ItemError::path),
                           field("message", &ItemError::message));
}

struct SizeResult {
  // The first errors met (at most kKeptErrors); `error_count` counts all of them.
  std::vector<ItemError> errors;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  // Sub-folders at any depth; the root itself is not counted.
  std::uint64_t dirs = 0;
  std::uint64_t links = 0;
  std::uint64_t error_count = 0;
  bool cancelled = false;
};

// The size fields the pages read; `cancelled` is not among them.
inline auto record_fields(const SizeResult*) {
  using R = SizeResult;
  return record<R>("SizeResult", field("bytes", &R::bytes), field("files", &R::files),
                   field("dirs", &R::dirs), field("links", &R::links),
                   field("errorCount", &R::error_count), field("errors", &R::errors));
}

inline constexpr std::size_t kKeptErrors = 20;
inline constexpr std::size_t kMaxWorkers = 64;

// Called on the calling thread, without any lock, for every root that finishes before a
// cancellation, in the order the roots finish.
using OnRootDone = std::function<void(std::size_t index, const SizeResult& result)>;

// Scans `roots` on up to `workers` threads (0 means 1, more than 64 means 64; the calling thread
// is one), the first root taken first. Answers one result per root in the order of `roots`;
// once `cancel` is raised the workers stop, and every result is marked cancelled and holds the
// partial counts. A root that is not an absolute path is never listed (it would name a folder of
// the process's working directory): it counts one error, the invalid-path error. A worker that
// cannot be started leaves the others to carry on; the scan itself does not fail.
Result<std::vector<SizeResult>> sizes_scan_parallel(const std::vector<std::string>& roots,
                                                    std::size_t workers, const CancelToken& cancel,
                                                    const OnRootDone& on_root_done,
                                                    fs::WorkerSlots* slots = nullptr);

// How many workers a size scan of `path` gets: 4 on a network file system, 2 on a rotating disk,
// else 8 (also when the storage does not say).
std::size_t size_worker_count(std::string_view path);

// The size of one local folder: the scan of the one root `path` on `size_worker_count(path)`
// workers. Never fails: what goes wrong inside the folder (the folder itself missing included)
// is in the result's errors.
SizeResult folder_size_local(const std::string& path, const CancelToken& cancel,
                             fs::WorkerSlots* slots = nullptr);

// The fields as the pages read them: bytes, files, dirs, links, errorCount and errors with
// {path, message}.
ojson size_result_json(const SizeResult& result);

}  // namespace tw::sizes
