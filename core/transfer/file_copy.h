#pragma once
// The copy of one file's data between two backends, and the local file system's own way of
// doing it (kernel copy, links copied as links). Nothing ever appears under the destination name
// before the whole file is written: on a local destination the data goes to an unnamed file in
// the destination folder, linked in under its name at the end (or, where the file system has no
// unnamed files, to a temporary name renamed into place); either way nothing is replaced unless
// the caller decided to replace.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/fs/backend.h"
#include "core/transfer/context.h"
#include "core/transfer/work_queue.h"

namespace tw::transfer {

// Told the bytes just copied; answers false to stop the copy.
using ByteProgress = std::function<bool(std::uint64_t bytes)>;

struct FileCopyResult {
  bool stopped = false;
  // A note on a completed copy: the source grew while it was copied.
  std::optional<std::string> warning;
  // The source as it was when the copy started (for a completed copy).
  std::optional<SourceStamp> source;
};

struct FileCopyOptions {
  // Both ends are the local file system: the kernel copies (clone where the file system can,
  // else an in-kernel copy), with mode bits, times and extended attributes.
  bool local_to_local = false;
  // Flush the data before the file takes its name.
  bool sync = false;
  // A local destination: the folder the walk opened, which the file is made in (the last name
  // of the destination path is its name there). Without it the folder is opened by its path.
  DirRef dest_dir;
  // The process's file-creation mask, when known: a file whose permission bits it keeps is
  // created with them, without a separate change of mode.
  std::optional<std::uint32_t> umask;
  // Where the run records the folders of its temporary names; may be null.
  TempRecord* temp_record = nullptr;
  // A destination other than the local file system: the run's update session, which takes the
  // new file instead of the backend itself; may be null.
  fs::UpdateSession* session = nullptr;
  // The run's token, handed to every backend operation of the copy.
  CancelToken cancel;
};

// Copies the data of one file (a local link is recreated as a link) to `dst_path`, committing
// as `expect` says. The source is never changed; a failure or a stop leaves no temporary file
// and nothing under the destination name.
Result<FileCopyResult> copy_file_data(fs::FileBackend& src, std::string_view src_path,
                                      fs::FileBackend& dst, std::string_view dst_path,
                                      const Expectation& expect, const FileCopyOptions& options,
                                      const ByteProgress& progress);

// Where a run puts temporary names (only where a file system has no unnamed files, and for the
// moment of a replacement): one small file per run in the data folder's "transfers" folder,
// made at the first such name, holding the folders it used, locked while the run lives and
// removed when it ends. A killed run leaves it behind for the next start's sweep.
class TempRecord {
 public:
  TempRecord() = default;
  ~TempRecord();
  TempRecord(const TempRecord&) = delete;
  TempRecord& operator=(const TempRecord&) = delete;
  // Notes the folder (once) before a temporary name is made in it; nothing when the process
  // has no data folder.
  void note(const DirHandle& folder);

 private:
  std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> noted_;
};

// At the start of the program: removes the temporary names that killed runs left in the
// folders they recorded (only names of the engine's own pattern and process, and only when no
// living run holds the record), then the records; from then on runs record in `data_dir`.
// Answers the number of names removed.
std::size_t sweep_killed_transfer_temps(std::string_view data_dir);

// For tests: with false, local copies use temporary names as on a file system without unnamed
// files.
void use_unnamed_files_for_tests(bool on);

// Opens a local folder by its path (the folder a run copies into).
Result<DirRef> open_local_folder(std::string_view path);

enum class FolderMake : std::uint8_t {
  OpenOnly,   // the folder exists
  MayExist,   // made unless it exists
  MustBeNew,  // made; an existing one is an error (the top folder a run makes itself)
};
// Makes (as `make` says) and opens the folder `name` in `parent`, never following a link in
// its place.
Result<DirRef> enter_local_folder(const DirHandle& parent, std::string_view name, FolderMake make);

// Applies `meta` while the folder at its path is still the one the copy made.
Result<void> set_local_folder_meta(const LocalFolderMeta& meta);

// The creation mask of this process, read without changing it; none when it cannot be read.
std::optional<std::uint32_t> process_umask();

}  // namespace tw::transfer
