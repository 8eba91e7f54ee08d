#pragma once
// The operation log: one JSON line per file operation the programs carried out (when, which
// process, which operation, how it ended, whether it destroyed data, and where known the job and
// the number of items), never paths, names or contents. Lines go to operations.jsonl in the
// folder "logs" of the data folder, shared by every program of the suite.
//
// Producers on any thread hand entries to a bounded in-process queue and never wait; one writer
// thread per process ("operation-log") decides by the `operationLog` setting which entries are
// written and appends them under the lock file operations.lock, which serialises the programs.
// A file that would grow past 1 MiB is rotated into operations.1.jsonl .. operations.4.jsonl
// first, and files not written for 30 days are deleted once at start and then hourly.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/fs.h"
#include "platform/lock_file.h"

namespace tw::oplog {

// How an operation ended; the numbers are the stored form.
enum class Outcome : std::uint8_t { Ok = 0, Partial = 1, Failed = 2, Cancelled = 3 };
std::string_view outcome_name(Outcome outcome);

struct OperationLogEntry {
  std::uint64_t at_ms = 0;  // milliseconds since 1970-01-01 UTC; 0 for a clock before 1970
  std::uint32_t pid = 0;
  std::string operation;  // a fixed lower-case tag such as "rename" or "journal-write"
  Outcome outcome = Outcome::Ok;
  bool destructive = false;
  std::optional<std::uint64_t> job;
  std::optional<std::uint64_t> items;
};

// An entry stamped with the current wall-clock time and this process's id.
OperationLogEntry oplog_entry_new(std::string_view operation, Outcome outcome, bool destructive,
                                  std::optional<std::uint64_t> job = std::nullopt,
                                  std::optional<std::uint64_t> items = std::nullopt);
// Milliseconds since 1970 of a wall-clock reading, rounded down; 0 before 1970.
std::uint64_t at_ms_of(platform::Timestamp t);

// The entry as one line of the log, closing line feed included: a compact JSON object with the
// keys atMs, pid, operation, outcome, destructive, then job and items only when present.
std::string entry_line(const OperationLogEntry& entry);

// --- files ---------------------------------------------------------------------------------

inline constexpr std::uint64_t kSizeLimit = 1'048'576;
inline constexpr std::int64_t kMaxAgeSeconds = 30 * 24 * 3600;
inline constexpr std::size_t kQueueCapacity = 512;

inline constexpr std::string_view kEntryTooLongText = "operation log entry exceeds its limit";
inline constexpr std::string_view kInvalidDirText = "invalid operation log directory";
inline constexpr std::string_view kInvalidFileText = "invalid operation log file";

// The log folder of a data folder: "logs" in it.
std::string log_dir(std::string_view data_dir);
// operations.jsonl (generation 0) or operations.N.jsonl (N = 1..4) in `folder`.
std::string log_file(std::string_view folder, int generation);

// A log file looked at without following links: nothing when it does not exist; a folder, a
// link or anything but a plain file is "invalid operation log file".
Result<std::optional<platform::FileStat>> oplog_stat_file(std::string_view path);

// Creates the log folder when missing, refuses it unless it is a real folder (a link to one
// included), and waits without a time limit for the exclusive lock on operations.lock.
Result<platform::LockFile> oplog_lock(std::string_view folder);

// Appends the entry's line to operations.jsonl under the lock, rotating the generations first
// when the file would grow past `size_limit`. A line longer than the limit is refused.
Result<void> oplog_write_entry(std::string_view folder, std::uint64_t size_limit,
                               const OperationLogEntry& entry);

// The expiry pass: under the lock, deletes every log file (archives first, the current file
// last) whose last write lies 30 days or more before `now`; a last write in the future stays.
Result<void> oplog_rotate(std::string_view folder);
Result<void> oplog_rotate(std::string_view folder, platform::Timestamp now);

// --- the setting ---------------------------------------------------------------------------

enum class Level { Off, Destructive, Detailed };

// The level named by the bytes of a settings file: "off" or "detailed" as the top-level string
// `operationLog`; anything else, and text that is not UTF-8 JSON (one leading byte-order mark
// allowed), is Destructive.
Level level_from_settings_text(std::string_view bytes);
// The same for the settings file at `path`; an unreadable file is Destructive.
Level level_from_settings_file(std::string_view path);

// --- the handle ----------------------------------------------------------------------------

// One per process. Sending never blocks and never fails for the caller: an entry that finds the
// queue full (512 messages) or the writer gone is dropped and counted as missed, as is every
// failed write and failed expiry pass.
class OperationLog {
 public:
  // Starts the writer thread for the data folder `data_dir`. When the thread cannot be
  // started the handle works all the same and counts every entry as missed.
  static std::shared_ptr<OperationLog> start(std::string_view data_dir);
  // Stops the writer after the entries already queued have been handled.
  ~OperationLog();
  OperationLog(const OperationLog&) = delete;
  OperationLog& operator=(const OperationLog&) = delete;

  void send(OperationLogEntry entry);
  void send(std::string_view operation, Outcome outcome, bool destructive,
            std::optional<std::uint64_t> job = std::nullopt,
            std::optional<std::uint64_t> items = std::nullopt);

  // Logs ok or failed for `result` (no job, no items) and hands it back unchanged.
  template <class T>
  Result<T> note_operation(std::string_view operation, bool destructive, Result<T> result) {
    send(operation, result ? Outcome::Ok : Outcome::Failed, destructive);
    return result;
  }

  // Waits at most 750 ms until everything queued before the call has been handled. For program
  // exit; returns at once when the request cannot be queued.
  void flush();

  std::uint64_t missed() const;
  const std::string& directory() const { return directory_; }

  struct State;

 private:
  OperationLog(std::string directory, std::shared_ptr<State> state);
  std::string directory_;
  std::shared_ptr<State> state_;
};

}  // namespace tw::oplog
