#pragma once
// The copy engine: copies a list of sources into one destination folder, between any two
// locations (local folders, remote servers). Each source lands as the destination folder joined
// with its last name; conflicts follow the run's policy; individual failures are listed in the
// report and never end the run early; only a cancel does.

#include <span>
#include <string>
#include <string_view>

#include "core/fs/backend.h"
#include "core/transfer/context.h"

namespace tw::transfer {

// The refusal of a folder copied into itself.
inline constexpr std::string_view kIntoItselfText = "不能把資料夾複製到它自己裡面";

// One item to copy and the name it gets in the destination folder.
struct CopySource {
  std::string path;
  // Empty: the source's own last name.
  std::string name;
  // The name must be free: anything already there (a dangling link included) is one error in
  // the report, whatever the policy, and nothing is copied.
  bool must_be_new = false;
};

// The whole run lands through one update session of the destination (`begin_update`): it is
// committed once at the end, and aborted when the run is cancelled. A batch that could not be
// committed lists nothing as copied.
TransferReport copy_items(fs::FileBackendPtr source_backend, std::span<const CopySource> sources,
                          fs::FileBackendPtr destination_backend, std::string_view destination_folder,
                          RunOptions options);
// Each source under its own last name.
TransferReport copy_items(fs::FileBackendPtr source_backend, std::span<const std::string> sources,
                          fs::FileBackendPtr destination_backend, std::string_view destination_folder,
                          RunOptions options);

// True when `destination`'s folder lies in `source` (or is it), both canonicalised through the
// one backend that holds them; false when the two backends are different locations.
bool path_is_inside(fs::FileBackend& source_backend, std::string_view source,
                    fs::FileBackend& destination_backend, std::string_view destination,
                    const CancelToken& cancel);

// After a stopped transfer: lists the top folder the run made and left half done in
// `interrupted` (once).
void record_interrupted(TransferContext& ctx, std::string_view destination, bool was_absent);

// Counts the sources' files and bytes into the shared totals while the copy runs (on a thread of
// its own), so a copy starts at once and its progress still knows the whole.
void count_sources(std::shared_ptr<SharedState> shared, fs::FileBackendPtr backend,
                   std::vector<std::string> sources, CancelToken cancel);

}  // namespace tw::transfer
