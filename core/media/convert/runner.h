#pragma once
// The conversion runner: works a batch through one file at a time on a thread of its own, each
// file converted by a worker process (the program itself started with "--tw-convert"), which it
// watches, ends when it makes no progress for too long or when the user skips or stops, and
// whose answer settles the item. The same thread body runs the apply pass of a reviewed batch.
// Both end by recording every replaced source as one undo record and one operation-log entry.
//
// The commands own the live batch slot and the queue lock; they hand the batch, the open lock
// and their notifier to `start_convert_runner`, which runs `convert_thread_main` on a new
// thread. The thread owns the lock from then on and releases it last, after the slot was
// emptied through `drop_live`.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/journal/record.h"
#include "core/media/convert/records.h"
#include "platform/fs.h"
#include "platform/lock_file.h"

namespace tw::oplog {
class OperationLog;
}

namespace tw::media {

// The batch a runner works on, shared by the runner and the commands of this process. The
// queue is read and changed only under `mutex`; the two requests are raised by the skip and
// stop commands without it and taken by the runner atomically.
struct LiveConvertQueue {
  std::mutex mutex;
  ConvertQueue queue;
  std::atomic<bool> skip{false};
  std::atomic<bool> stop{false};
  LiveConvertQueue() = default;
  explicit LiveConvertQueue(ConvertQueue q) : queue(std::move(q)) {}
};

// What changed, for the notifier: the whole batch (index 0), one item (its index in the list),
// or the progress of the item being converted (its index).
enum class ConvertUpdate : std::uint8_t { Queue = 0, Item = 1, Progress = 2 };
// Saves the batch and tells the windows; called on the runner's thread, never under the
// batch's lock.
using ConvertNotifier = std::function<void(ConvertUpdate kind, std::size_t index)>;
// Takes (source path, final path) of every applied conversion; called without the batch lock.
using ConvertJournalSink =
    std::function<void(const std::string& source, const std::string& final_path)>;

// The undo steps collected while a runner works: for every replaced source a "trash" step with
// the source, then a "copy" step whose created list holds the converted file.
class ConvertUndoList {
 public:
  void record_replace_steps(const std::string& source, const std::string& created);
  std::vector<journal::Action> take();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<journal::Action> steps_;
};

// The label of the undo record of `count` replaced files.
std::string convert_replace_label(std::size_t count);

// What the thread needs of the application besides the batch.
struct ConvertRunnerServices {
  // The data folder whose undo journal receives the record; empty: no journal, nothing is
  // recorded.
  std::string data_dir;
  // Receives the "convert-replace" entry; may be null.
  std::shared_ptr<oplog::OperationLog> log;
  // Empties the live batch slot; called before the lock is released. May be empty.
  std::function<void()> drop_live;
  // The program started as the worker; empty: this process's own executable.
  std::string worker_program;
  // The TW_CONVERT_STALL_SECS switch of test builds; the shipped program leaves it unset.
  std::optional<std::string> stall_secs_switch;
};

// The thread body: the apply pass when `apply`, else the run; then, when anything was
// replaced, one operation-log entry and one undo record; then `drop_live`; then the lock is
// released.
void convert_thread_main(std::shared_ptr<LiveConvertQueue> live, platform::LockFile lock,
                         bool apply, ConvertNotifier notify, ConvertRunnerServices services);

// Starts `convert_thread_main` on a new thread. When no thread can be started the slot is
// emptied through `drop_live`, the lock released, and the system's error answered.
Result<void> start_convert_runner(std::shared_ptr<LiveConvertQueue> live, platform::LockFile lock,
                                  bool apply, ConvertNotifier notify,
                                  ConvertRunnerServices services);

// Works the batch until no item is pending or a stop is requested. Returns at once, touching
// nothing, when the batch is already running.
void run_convert_queue(LiveConvertQueue& live, const ConvertJournalSink& sink,
                       const ConvertNotifier& notify, const ConvertRunnerServices& services);

// The longest time in seconds a worker may go without a change of progress: the whole decimal
// number of `stall_switch` when it holds one (an optional "+", no spaces, 0 allowed), else
// 60 + 2 s per whole MiB for pictures, 120 + 3 s per MiB for music, 150 s for videos.
std::uint64_t convert_stall_timeout(ConvertKind kind, std::uint64_t source_bytes,
                                    const std::optional<std::string>& stall_switch = std::nullopt);

// --- the worker's answer, as the reader thread takes it in ------------------------------------

struct WorkerProgress {
  std::mutex mutex;
  std::int64_t value = 0;
  std::chrono::steady_clock::time_point changed = std::chrono::steady_clock::now();
};

struct WorkerResult {
  std::mutex mutex;
  // Set by an "OK" line (the output's size) or an "ERR" line (its text); a later line replaces
  // an earlier one.
  std::optional<std::uint64_t> size;
  std::optional<std::string> error;
};

// Takes in one answer line (without its line end).
void take_worker_line(std::string_view line, WorkerProgress& progress, WorkerResult& result);

// The reader thread's body: reads the worker's standard output line by line to its end and
// closes it. Bad UTF-8 is replaced, and a line longer than the bound is cut there.
void read_worker_output(platform::File output, WorkerProgress& progress, WorkerResult& result);

}  // namespace tw::media
