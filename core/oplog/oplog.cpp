/*
 * Keeps a log of operations as JSON lines, spread over files numbered from generation 0, which
 * takes the appends, up to 4, the oldest. Senders only place entries in a bounded in-memory queue;
 * a single writer thread takes them out in order, checks the level set in the settings, and does
 * the disk work. Appending, shifting generations and deleting expired ones all happen while
 * holding a lock file in the log folder. Failures on the sending side or in the writer are not
 * reported to the sender but added to a counter.
 */
#include "core/oplog/oplog.h"

#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include "base/io_kind.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "platform/open_file.h"
#include "platform/this_process.h"

namespace tw::oplog {

namespace {

platform::Timestamp wall_clock_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {std::int64_t(ts.tv_sec), std::uint32_t(ts.tv_nsec)};
}

Result<std::string> read_all(std::string_view path) {
  auto file = TW_TRY(platform::File::open_read(path));
  return file.read_to_end();
}

}  // namespace

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return "ok";
    case Outcome::Partial:
      return "partial";
    case Outcome::Failed:
      return "failed";
    case Outcome::Cancelled:
      return "cancelled";
  }
  return "failed";
}

// Times before 1970 become 0, since the result is unsigned. Fractions are cut, not rounded: 12 s
// and 345,678,901 ns give 12345.
std::uint64_t at_ms_of(platform::Timestamp t) {
  if (t.sec < 0) return 0;
  return std::uint64_t(t.sec) * 1000 + t.nsec / 1'000'000;
}

OperationLogEntry oplog_entry_new(std::string_view operation, Outcome outcome, bool destructive,
                                  std::optional<std::uint64_t> job,
                                  std::optional<std::uint64_t> items) {
  return {at_ms_of(wall_clock_now()),
          platform::process_id(),
          std::string(operation),
          outcome,
          destructive,
          job,
          items};
}

// Only the operation name needs JSON escaping; the other values are numbers or fixed words. Empty
// `job` and `items` are left out rather than written as null. The newline is part of the line and
// so counts towards the size limit.
std::string entry_line(const OperationLogEntry& e) {
  std::string out = fmt::format("{{\"atMs\":{},\"pid\":{},\"operation\":", e.at_ms, e.pid);
  append_json_string(out, e.operation);
  out += fmt::format(",\"outcome\":\"{}\",\"destructive\":{}", outcome_name(e.outcome),
                     e.destructive ? "true" : "false");
  if (e.job) out += fmt::format(",\"job\":{}", *e.job);
  if (e.items) out += fmt::format(",\"items\":{}", *e.items);
  out += "}\n";
  return out;
}

// --- files ---------------------------------------------------------------------------------

std::string log_dir(std::string_view data_dir) { return join_path(data_dir, "logs"); }

std::string log_file(std::string_view folder, int generation) {
  return generation == 0 ? join_path(folder, "operations.jsonl")
                         : join_path(folder, fmt::format("operations.{}.jsonl", generation));
}

// An empty optional means the file does not exist, which callers treat as normal; an error means
// it could not be examined or is not a plain file.
Result<std::optional<platform::FileStat>> oplog_stat_file(std::string_view path) {
  auto st = platform::stat_path(path, /*follow_links=*/false);
  if (!st) {
    if (st.error().kind == io_kind::kNotFound) return std::nullopt;
    return fail(st.error());
  }
  // Only a plain file is a log file: a link could lead the appends or the deletes elsewhere, and
  // a pipe would hang the writer.
  if (!st->is_regular()) return fail(std::string(kInvalidFileText));
  return *st;
}

Result<platform::LockFile> oplog_lock(std::string_view folder) {
  TW_TRY(platform::create_dir_all(folder));
  auto st = TW_TRY(platform::stat_path(folder, /*follow_links=*/false));
  // A link to a folder is refused rather than followed.
  if (!st.is_dir()) return fail(std::string(kInvalidDirText));
  const std::string lock_path = join_path(folder, "operations.lock");
  // A missing lock file passes this check; anything other than a plain file in its place stops
  // here, before it is opened.
  TW_TRY(oplog_stat_file(lock_path));
  return platform::LockFile::acquire(lock_path);
}

namespace {

// The caller must hold the folder lock. Missing generations are skipped, so gaps do no harm.
// Afterwards generation 0 no longer exists and the next append starts a new file.
Result<void> rotate_generations(std::string_view folder) {
  if (TW_TRY(oplog_stat_file(log_file(folder, 4))))
    TW_TRY(platform::remove_file(log_file(folder, 4)));
  // Runs from old to new so that each target name is already free: 3 to 4, 2 to 3, 1 to 2, 0 to 1.
  // In the other order, moving 0 to 1 would overwrite generation 1 before it was moved.
  for (int g = 3; g >= 0; --g) {
    if (TW_TRY(oplog_stat_file(log_file(folder, g))))
      TW_TRY(platform::rename_replace(log_file(folder, g), log_file(folder, g + 1)));
  }
  return {};
}

}  // namespace

Result<void> oplog_write_entry(std::string_view folder, std::uint64_t size_limit,
                               const OperationLogEntry& entry) {
  const std::string line = entry_line(entry);
  // Such a line would not fit even in an empty file, so it is refused before any generation is
  // shifted for it.
  if (line.size() > size_limit) return fail(std::string(kEntryTooLongText));
  auto lock = TW_TRY(oplog_lock(folder));
  const std::string current = log_file(folder, 0);
  if (auto st = TW_TRY(oplog_stat_file(current))) {
    // The sum stops at the maximum instead of wrapping to a small number, which would skip the
    // rotation. With a limit of 1000 and a file of 950 bytes, a 50-byte line still fits, while a
    // 60-byte line rotates first.
    const std::uint64_t total =
        st->size > UINT64_MAX - line.size() ? UINT64_MAX : st->size + line.size();
    if (total > size_limit) TW_TRY(rotate_generations(folder));
  }
  auto file = TW_TRY(platform::open_append(current, 0600));
  TW_TRY(file.write_all(line));
  return file.close();
}

Result<void> oplog_rotate(std::string_view folder) {
  return oplog_rotate(folder, wall_clock_now());
}

// Deletes whole files by their last modification and renames nothing. Old entries therefore stay
// as long as their file keeps being appended to. The first error ends the pass and leaves the
// remaining generations for a later one.
Result<void> oplog_rotate(std::string_view folder, platform::Timestamp now) {
  auto lock = TW_TRY(oplog_lock(folder));
  const platform::FileTime now_ft = platform::to_filetime(now);
  // Converts seconds to the 100-nanosecond ticks of `FileTime`.
  const platform::FileTime max_age = platform::FileTime(kMaxAgeSeconds) * 10'000'000;
  for (int g : {1, 2, 3, 4, 0}) {
    const std::string path = log_file(folder, g);
    auto st = TW_TRY(oplog_stat_file(path));
    if (!st) continue;
    const platform::FileTime age = now_ft - platform::to_filetime(st->mtime);
    if (age >= 0 && age >= max_age) TW_TRY(platform::remove_file(path));
  }
  return {};
}

// --- the setting ---------------------------------------------------------------------------

Level level_from_settings_text(std::string_view bytes) {
  if (!utf8_valid(bytes)) return Level::Destructive;
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // The settings file is outside data: whatever the reader makes of it, the level falls back
  // to Destructive rather than ending the writer thread.
  Result<json> value;
  try {
    value = parse_json(bytes);
  } catch (const std::exception&) {
    return Level::Destructive;
  }
  if (!value || !value->is_object()) return Level::Destructive;
  auto it = value->find("operationLog");
  if (it == value->end() || !it->is_string()) return Level::Destructive;
  const auto& text = it->get_ref<const std::string&>();
  if (text == "off") return Level::Off;
  if (text == "detailed") return Level::Detailed;
  return Level::Destructive;
}

Level level_from_settings_file(std::string_view path) {
  auto bytes = read_all(path);
  return bytes ? level_from_settings_text(*bytes) : Level::Destructive;
}

// --- the handle and its writer -------------------------------------------------------------

struct FlushRequest {
  std::shared_ptr<std::promise<void>> reply;
};
using Message = std::variant<OperationLogEntry, FlushRequest>;

// Shared by the handle and the writer thread. `lock` guards `queue`, `closed` and `writer_ended`
// once the thread runs; `missed` is atomic because it is raised outside the lock. The two paths
// are set before the thread starts and only read afterwards.
struct OperationLog::State {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Message> queue;
  bool closed = false;        // the handle is gone: handle what is queued, then end
  bool writer_ended = false;  // no writer takes messages any more
  std::atomic<std::uint64_t> missed = 0;
  std::thread thread;
  std::string folder;
  std::string settings_path;

  // Queues `m` unless the queue is full or no writer takes it.
  bool offer(Message m) {
    std::lock_guard guard(lock);
    if (writer_ended || closed || queue.size() >= kQueueCapacity) return false;
    queue.push_back(std::move(m));
    wake.notify_one();
    return true;
  }
};

namespace {

// Entries filtered out by the level do not count as missed; only a failed write does.
void handle_entry(OperationLog::State& s, const OperationLogEntry& entry) {
  // The setting is read anew for every entry, so a change takes effect at once in every program.
  const Level level = level_from_settings_file(s.settings_path);
  if (level == Level::Off || (level == Level::Destructive && !entry.destructive)) return;
  if (!oplog_write_entry(s.folder, kSizeLimit, entry)) ++s.missed;
}

void writer_run(std::shared_ptr<OperationLog::State> state) {
  auto& s = *state;
  using Clock = std::chrono::steady_clock;
  // Due immediately, so the first expiry pass runs before any message is taken.
  auto next_expiry = Clock::now();
  for (;;) {
    if (Clock::now() >= next_expiry) {
      if (!oplog_rotate(s.folder)) ++s.missed;
      next_expiry = Clock::now() + std::chrono::hours(1);
    }
    std::unique_lock guard(s.lock);
    // False means the hour ran out with nothing queued and the handle still open; the loop then
    // goes back to the expiry pass.
    if (!s.wake.wait_until(guard, next_expiry, [&] { return !s.queue.empty() || s.closed; }))
      continue;
    if (s.queue.empty()) {  // closed and drained
      s.writer_ended = true;
      return;
    }
    Message m = std::move(s.queue.front());
    s.queue.pop_front();
    // Released before the disk work, so senders are not held up by a slow write.
    guard.unlock();
    if (auto* flush = std::get_if<FlushRequest>(&m)) {
      flush->reply->set_value();
    } else {
      handle_entry(s, std::get<OperationLogEntry>(m));
    }
  }
}

}  // namespace

OperationLog::OperationLog(std::string directory, std::shared_ptr<State> state)
    : directory_(std::move(directory)), state_(std::move(state)) {}

// If the thread cannot be started, a usable handle is still returned: each entry sent is counted
// as missed and `flush` returns at once.
std::shared_ptr<OperationLog> OperationLog::start(std::string_view data_dir) {
  auto state = std::make_shared<State>();
  state->folder = log_dir(data_dir);
  state->settings_path = join_path(data_dir, "settings.json");
  try {
    state->thread = std::thread(writer_run, state);
    platform::set_thread_name(state->thread, "operation-log");
  } catch (const std::system_error&) {
    state->writer_ended = true;
  }
  return std::shared_ptr<OperationLog>(new OperationLog(state->folder, state));
}

// Setting `closed` under the lock keeps the writer from missing the wake-up between its check and
// its sleep. The join then lasts until the queued messages have been handled.
OperationLog::~OperationLog() {
  {
    std::lock_guard guard(state_->lock);
    state_->closed = true;
    state_->wake.notify_all();
  }
  if (state_->thread.joinable()) state_->thread.join();
}

void OperationLog::send(OperationLogEntry entry) {
  if (!state_->offer(std::move(entry))) ++state_->missed;
}

// The entry is built on the calling thread, so its time is that of the call, not of the later
// write.
void OperationLog::send(std::string_view operation, Outcome outcome, bool destructive,
                        std::optional<std::uint64_t> job, std::optional<std::uint64_t> items) {
  send(oplog_entry_new(operation, outcome, destructive, job, items));
}

// Waits at most 750 ms, and not at all if the request cannot be queued. Returning is no proof that
// the entries reached the disk. The message owns the promise, so the writer can still answer after
// the wait has ended.
void OperationLog::flush() {
  auto reply = std::make_shared<std::promise<void>>();
  auto done = reply->get_future();
  if (!state_->offer(FlushRequest{std::move(reply)})) return;
  done.wait_for(std::chrono::milliseconds(750));
}

// Also includes failed expiry passes, so it can exceed the number of lost entries.
std::uint64_t OperationLog::missed() const { return state_->missed.load(); }

}  // namespace tw::oplog
