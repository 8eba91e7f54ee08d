#pragma once
// The copy of one file's data between two backends. Within one local backend the backend copies
// by its own way (a clone or an in-kernel copy, links as links); into a local folder the walk
// holds open, the new file is made in that folder; elsewhere the data goes through the
// destination's writer (or the run's update session). Nothing ever appears under the destination
// name before the whole file is written, and nothing is replaced unless the caller decided to
// replace.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/fs/backend.h"
#include "core/transfer/context.h"
#include "core/transfer/work_queue.h"

namespace tw::transfer {

// Told the bytes just copied; answers false to stop the copy.
using ByteProgress = fs::ByteProgress;

struct FileCopyResult {
  bool stopped = false;
  // A note on a completed copy: the source grew while it was copied.
  std::optional<std::string> warning;
  // The source as it was when the copy started (for a completed copy).
  std::optional<SourceStamp> source;
  // The server copied the file within itself; its bytes never passed through us.
  bool on_server = false;
};

struct FileCopyOptions {
  // Both ends are the local file system: the destination's folder operations copy the file
  // (clone where the file system can, else an in-kernel copy), with mode bits, times and extended
  // attributes.
  bool local_to_local = false;
  // Flush the data before the file takes its name.
  bool sync = false;
  // A local destination: the folder the walk opened, which the file is made in (the last name
  // of the destination path is its name there). Without it the folder is opened by its path.
  DirRef dest_dir;
  // A local destination: what the backend keeps for the run (where it made temporary names);
  // may be null.
  fs::FolderRun* run = nullptr;
  // A destination other than the local file system: the run's update session, which takes the
  // new file instead of the backend itself; may be null.
  fs::UpdateSession* session = nullptr;
  // The run's token, handed to every backend operation of the copy.
  CancelToken cancel;
  // The run asks for copies on the server (`RunOptions::on_server`).
  bool on_server = false;
};

// Copies the data of one file (a local link is recreated as a link) to `dst_path`, committing
// as `expect` says. When both ends are one location whose backend offers a server copy (and
// takes changes at once, not as a batch), the server copies the file itself. The source is never
// changed; a failure or a stop leaves no temporary file and nothing under the destination name.
Result<FileCopyResult> copy_file_data(fs::FileBackend& src, std::string_view src_path,
                                      fs::FileBackend& dst, std::string_view dst_path,
                                      const Expectation& expect, const FileCopyOptions& options,
                                      const ByteProgress& progress);

// The commit of a new file that meets `expect`.
fs::CommitOptions commit_for(const Expectation& expect);

// At the start of the program: removes the temporary names that killed runs left behind (see
// `fs::sweep_killed_local_temps`); from then on runs record in `data_dir`. Answers the number of
// names removed.
std::size_t sweep_killed_transfer_temps(std::string_view data_dir);

// For tests: with false, local copies use temporary names as on a file system without unnamed
// files.
void use_unnamed_files_for_tests(bool on);

}  // namespace tw::transfer
