#pragma once
// The record of one copy, move or delete run: the two backends, the conflict policy, the filter,
// the counters and the speed, the state shared with the copy workers, and the report the run
// hands back. The engines (copy here; move and delete on top of it) build one context per run
// and drop it at the end; only the report outlives it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ask.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "base/path_names.h"
#include "base/paths.h"
#include "base/record.h"
#include "core/fs/backend.h"
#include "core/transfer/work_queue.h"

namespace tw::transfer {

// The error kind of a backend that cannot tell whether a request took effect (a connection lost
// after the request went out). Recorded like any error; it raises the report's `outcomeUnknown`.
inline constexpr std::string_view kOutcomeUnknownKind = "outcome-unknown";
inline bool is_outcome_unknown(const Error& e) { return e.kind == kOutcomeUnknownKind; }

// A stat failure that means "nothing is there": not found, or the Windows errors of an invalid
// name, a bad path, a name too long and "not a folder" (123, 161, 206, 267).
bool is_not_found_class(const Error& e);

// The path joined with one more name, in the '/'-separated form every backend path has.
using tw::join_path;
// The last name of a path; empty for a root.
using tw::last_name;
// The folder that holds the path ("/" at the root, "." for a bare name).
std::string parent_path(std::string_view path);
// The names of a path in order; repeated, leading and trailing '/' give no empty names.
std::vector<std::string_view> path_names(std::string_view path);
// Equal component by component (repeated and trailing '/' and "." ignored).
using tw::same_path;

// Conflict policies, as the job's `policy` argument names them.
enum class Policy : std::uint8_t { Overwrite = 0, Skip = 1, Rename = 2, Newer = 3, Ask = 4 };
std::optional<Policy> policy_from_text(std::string_view text);

// The three mask lists of the job's `mask` argument; all empty means no filter.
struct ItemFilter {
  std::vector<std::string> file_include;
  std::vector<std::string> file_exclude;
  std::vector<std::string> folder_exclude;
  bool empty() const {
    return file_include.empty() && file_exclude.empty() && folder_exclude.empty();
  }
};

// One progress record for the job (which throttles and sends it as `job-progress`).
struct TransferProgress {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::string current;
  std::optional<std::uint64_t> bytes_per_second;
  bool scanning = false;
};

// Where a run sends its progress, and the token that cancels it.
struct ProgressSink {
  std::function<void(const TransferProgress&)> report;  // may be empty
  CancelToken cancel;
};

// What the undo record needs to know of a run: every top-level item that was copied completely,
// and whether the run made the destination itself (so that undoing may remove it). Called on the
// thread that runs the engine; the job connects it to the journal.
class TransferRecorder {
 public:
  virtual ~TransferRecorder() = default;
  virtual void copied(std::string_view from, std::string_view to, bool made_by_run) = 0;
};

// The report a run hands back; `to_json` writes it with the keys in the order the page expects.
struct TransferReport {
  std::vector<std::pair<std::string, std::string>> pairs;  // "to" empty for a deletion
  std::uint64_t skipped = 0;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  bool cancelled = false;
  bool outcome_unknown = false;
  std::vector<std::string> interrupted;
  std::optional<std::vector<std::string>> merged_moves;
  std::vector<std::pair<std::string, std::string>> shortened;
  std::vector<std::string> too_long;
  std::optional<std::vector<std::string>> made_dirs;
  // Top-level destination items the run made and completed without new errors (not in JSON).
  std::vector<std::string> created;
  // Files the server of both ends copied within itself ("serverCopy" true in JSON when any).
  std::uint64_t server_copies = 0;

  ojson to_json() const;
};

inline auto record_fields(const TransferReport*) {
  using R = TransferReport;
  return record<R>(
      "TransferReport", field("pairs", &R::pairs), field("skipped", &R::skipped),
      field("errors", &R::errors), field("warnings", &R::warnings),
      field("cancelled", &R::cancelled), field("outcomeUnknown", &R::outcome_unknown),
      field("interrupted", &R::interrupted), field("mergedMoves", &R::merged_moves, Absent::omit),
      field("shortened", &R::shortened), field("tooLong", &R::too_long),
      field("madeDirs", &R::made_dirs, Absent::omit),
      computed<R>(
          "serverCopy", [](const R& r) { return r.server_copies > 0; }, Absent::omit_empty));
}

// The state of a copied source file when its copy started. A move removes a source only while it
// still has this state, so an edit made during the copy is never lost with the source.
struct SourceStamp {
  std::string path;
  bool size_known = false;
  std::uint64_t size = 0;
  std::optional<fs::FileTime> modified;
  // A local source: its identity and change time as well, which also catch an edit that keeps
  // the size and falls within the modification time's granularity.
  std::optional<platform::FileStamp> local;
};

// The state the engine thread shares with its workers and counting threads. Flags and counts are
// atomics; each list has its own lock.
struct SharedState {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> outcome_unknown{false};
  std::atomic<std::int64_t> pending_work{0};
  std::atomic<std::int32_t> scans_running{0};
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint64_t> server_copies{0};
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<std::uint64_t> files_total{0};
  std::atomic<std::uint64_t> bytes_total{0};
  // Bytes counted as done without being copied (filtered or skipped files); kept out of the
  // speed.
  std::atomic<std::uint64_t> bytes_not_transferred{0};

  // Counts a file handed to a worker as done, and wakes `wait_for_work` at the last one.
  void finish_work();
  // Waits at most `limit` for every file handed to the workers to be done; true once they are.
  bool wait_for_work(std::chrono::milliseconds limit);

  void set_worker_name(std::string name);
  std::optional<std::string> take_worker_name() const;
  void add_error(std::string text);
  void add_warning(std::string text);
  std::vector<std::string> take_errors();
  std::vector<std::string> take_warnings();

  // While switched on (by a move, for the length of one item's copy), every completed file copy
  // leaves the stamp of its source here.
  void start_source_stamps();
  void add_source_stamp(SourceStamp stamp);
  // The stamps gathered since the start; switches the gathering off.
  std::vector<SourceStamp> take_source_stamps();

 private:
  std::mutex work_mutex_;
  std::condition_variable work_done_;
  mutable std::mutex name_mutex_;
  std::optional<std::string> worker_name_;
  std::mutex errors_mutex_;
  std::vector<std::string> errors_;
  std::mutex warnings_mutex_;
  std::vector<std::string> warnings_;
  std::mutex stamps_mutex_;
  bool stamps_on_ = false;
  std::vector<SourceStamp> stamps_;
};

// A destination folder that a filtered walk makes only once something goes into it.
struct PendingFolder {
  std::string path;
  bool made = false;
  bool fresh_top = false;
  DirRef dir;  // a local destination's folder, once made or opened
};

struct RunOptions {
  Policy policy = Policy::Skip;
  AskDelegate* asker = nullptr;  // questions for the policy ask; none means skip
  std::optional<ItemFilter> filter;
  ProgressSink progress;
  TransferRecorder* recorder = nullptr;
  // Flush every copied file to the disk before it takes its name (a move does, before it
  // removes the source). A copy flushes only files that replace an existing one.
  bool sync_every_file = false;
  // The speed is measured for the progress.
  bool measure_speed = true;
  // The run asks for copies on the server: a server copy that runs only when asked
  // (`fs::ServerCopy::only_when_asked`) serves it too.
  bool on_server = false;
  // For tests: the number of copy workers instead of the one the two locations suggest.
  std::optional<unsigned> workers;
  // For tests: the clock of the progress throttle and the speed.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

class TransferContext {
 public:
  TransferContext(fs::FileBackendPtr source, fs::FileBackendPtr destination, RunOptions options);
  ~TransferContext();
  TransferContext(const TransferContext&) = delete;
  TransferContext& operator=(const TransferContext&) = delete;

  fs::FileBackend& source() { return *source_; }
  fs::FileBackend& destination() { return *destination_; }
  const fs::FileBackendPtr& source_ptr() const { return source_; }
  const fs::FileBackendPtr& destination_ptr() const { return destination_; }
  // The local file system on both ends: files are copied by the backend's own way (the
  // kernel's), links as links.
  bool local_to_local() const { return local_to_local_; }
  bool destination_is_local() const { return destination_folders_ != nullptr; }
  bool source_is_local() const { return source_folders_ != nullptr; }
  // The operations relative to open folders of a local end (see `fs::FolderOps`); null for
  // any other location.
  fs::FolderOps* destination_folders() const { return destination_folders_; }
  fs::FolderOps* source_folders() const { return source_folders_; }

  Policy policy = Policy::Skip;
  const RunOptions& options() const { return options_; }
  // The run's cancel token, which every backend operation of the run takes.
  const CancelToken& cancel() const { return options_.progress.cancel; }
  const std::shared_ptr<SharedState>& shared() const { return shared_; }

  // Sends a progress record, unless the last one left at most 80 ms ago and `forced` is false.
  void report_progress(bool forced);
  // The cancel check of every step: true when the run must stop (the job was cancelled, a
  // worker saw it, or the user answered cancel).
  bool should_stop();
  // True when the item is filtered out; a filtered-out file counts as done.
  bool excluded_by_filters(std::string_view path, bool is_folder, std::uint64_t size);
  // "{path}: {error}" into `errors`; an outcome-unknown error raises the report's flag.
  void record_transfer_error(std::string_view path, const Error& error);
  void record_error(std::string_view path, std::string_view message);
  // A skipped file counts as done without being copied.
  void count_skipped_file(std::uint64_t size);

  std::string current_name;
  bool stop = false;
  TransferReport report;

  // Walk state of the transfer step.
  std::vector<PendingFolder> folder_stack;
  std::vector<std::pair<std::string, fs::FileTime>> deferred_folder_times;
  // Local destinations: the permission bits and exact times of the source folders, set after
  // the files (a read-only folder must be filled first).
  std::vector<LocalFolderMeta> deferred_folder_meta;
  // Local destinations: the folders the walk is in, outermost first, with their handles.
  std::vector<std::pair<std::string, DirRef>> open_dirs;
  // Local destinations: what the backend keeps for this run (where it made temporary names).
  std::unique_ptr<fs::FolderRun> folder_run;
  std::optional<std::string> top_created;
  WorkQueue* queue = nullptr;  // present while a worker pool runs
  // The destination's update session while the copy engine runs one: the run's new files and
  // folders on a destination other than the local file system go through it, and it lands them
  // when the run ends. Null: they go straight to the destination backend.
  fs::UpdateSession* session = nullptr;

  // Makes the destination folder `path` through the session when one runs.
  Result<void> create_destination_dir(std::string_view path);

 private:
  using Clock = std::chrono::steady_clock;
  fs::FileBackendPtr source_;
  fs::FileBackendPtr destination_;
  RunOptions options_;
  std::shared_ptr<SharedState> shared_;
  bool local_to_local_ = false;
  fs::FolderOps* destination_folders_ = nullptr;
  fs::FolderOps* source_folders_ = nullptr;

  std::optional<Clock::time_point> last_report_;
  struct Speed {
    std::optional<std::pair<Clock::time_point, std::uint64_t>> sample;
    std::optional<std::uint64_t> rate;
  } speed_;
};

// A backend path on the local file system (label 0 and the local capabilities).
bool is_local_backend(fs::FileBackend& backend);

}  // namespace tw::transfer
