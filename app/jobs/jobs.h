#pragma once
// The job frame: every long-running operation of the main program (copy, delete, scans, ...)
// runs as a job. A job command checks its arguments, registers the job and answers the page at
// once with the job's id; the work then runs on the elastic pool and talks to the page only
// through events: `job-progress` while it runs, questions (`job-conflict`, ...) when it must ask,
// and exactly one `job-done` at its end, whatever the work does.
//
// `JobRegistry` holds the ids, the cancel sources of running jobs, the ready gates (a job started
// by the page waits, at most a second, until the page has filed its id, so that no event of the
// job comes before the page knows it) and the pending questions. `JobContext` is what the work
// sees: its cancel token, the throttled progress report and `ask()`.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/jobs/budget.h"
#include "app/jobs/stream.h"
#include "base/ask.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "shell/core/host.h"

namespace tw {
class ElasticPool;
}
namespace tw::oplog {
class OperationLog;
}

namespace tw::app {

using JobId = std::uint64_t;

// The phase of an archive extraction, as the progress shows it.
struct ArchiveProgress {
  enum class Phase : std::uint8_t { Extracting, Placing };
  Phase phase = Phase::Extracting;
  // 0-100 while extracting, when the extraction knows it.
  std::optional<std::uint8_t> percent;
};

// {phase, percent} while extracting (percent null when unknown), {phase} while placing.
inline auto record_fields(const ArchiveProgress*) {
  using A = ArchiveProgress;
  using Percent = std::optional<std::optional<std::uint8_t>>;
  return record<A>("ArchiveProgress",
                   computed<A>("phase",
                               [](const A& a) {
                                 return a.phase == A::Phase::Extracting ? "extracting" : "placing";
                               }),
                   computed<A>(
                       "percent",
                       [](const A& a) {
                         return a.phase == A::Phase::Extracting ? Percent(a.percent) : Percent();
                       },
                       Absent::omit));
}

// One progress record of a job.
struct JobProgress {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;  // 0 while not counted yet
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;  // 0 while not counted yet
  std::string current;            // the path or name being worked on
  bool scanning = false;          // still counting the sources
  std::optional<std::uint64_t> bytes_per_second;
  std::optional<ArchiveProgress> archive;
  // What the job is doing now, for jobs whose work has named stages ("scanning", "hashing", ...).
  std::optional<std::string> phase;
  // Counts of the job's own kind ("folders", "matches", ...), in the order they are shown.
  std::vector<std::pair<std::string, std::uint64_t>> counters;
};

inline auto record_fields(const JobProgress*) {
  using P = JobProgress;
  const auto counters = [](const P& p) {
    if (p.counters.empty()) return std::optional<json>();
    json out = json::object();
    for (const auto& [name, count] : p.counters) out[name] = count;
    return std::optional<json>(std::move(out));
  };
  return record<P>(
      "JobProgress", field("filesDone", &P::files_done), field("filesTotal", &P::files_total),
      field("bytesDone", &P::bytes_done), field("bytesTotal", &P::bytes_total),
      field("current", &P::current), field("scanning", &P::scanning),
      field("bytesPerSecond", &P::bytes_per_second, Absent::omit),
      field("phase", &P::phase, Absent::omit), computed<P>("counters", counters, Absent::omit),
      field("archiveProgress", &P::archive, Absent::omit));
}

// The payload of `job-progress`: {id, progress: {filesDone, filesTotal, bytesDone, bytesTotal,
// current, scanning, [bytesPerSecond], [archiveProgress: {phase, [percent]}], [phase],
// [counters: {name: count}]}}; the bracketed members only where set.
json job_progress_json(JobId id, const JobProgress& progress);

class JobContext;
namespace detail {
struct JobBody;
void run_job_body(JobBody& body);
}  // namespace detail

// The work of a job: its result (`data` of job-done) or the error text for the user; and whether
// the operation can delete or overwrite data (`destructive` of the job's operation-log line).
class JobWork {
 public:
  using Fn = std::function<Result<json>(JobContext&)>;

  JobWork() = default;
  JobWork(std::nullptr_t) {}
  template <class F>
  requires(!std::same_as<std::remove_cvref_t<F>, JobWork> && std::constructible_from<Fn, F>)
      JobWork(F&& fn, bool destructive = false)
      : fn_(std::forward<F>(fn)), destructive_(destructive) {}

  Result<json> operator()(JobContext& ctx) const { return fn_(ctx); }
  explicit operator bool() const { return static_cast<bool>(fn_); }
  bool destructive() const { return destructive_; }

 private:
  Fn fn_;
  bool destructive_ = false;
};

// A work that ends the job at once with `text` as its error (a refused request).
JobWork failing_work(std::string text, bool destructive);

// How the operation log counts and judges a finished job: the outcome (cancelled, failed, partial
// when the result object has a non-empty `errors` array, else ok) and the item count (the length
// of the result's `pairs`, else of its `report`, when that member is an array).
std::uint8_t job_outcome(bool cancelled, const Result<json>& result);
std::optional<std::uint64_t> job_item_count(const Result<json>& result);

class JobContext {
 public:
  JobContext(const JobContext&) = delete;
  JobContext& operator=(const JobContext&) = delete;
  ~JobContext();

  JobId id() const { return id_; }
  // Raised by `JobRegistry::cancel`, with the job's parent token, or by `cancel_all`. Hand it to
  // every listing, scan and backend call the work makes.
  const CancelToken& token() const { return token_; }
  bool cancelled() const { return token_.cancelled(); }

  // Offers a progress record; any thread of the work may call it. The first record, and each
  // record whose class (scanning or not, archive phase) differs from the last one sent, goes out
  // at once; within a class at most one record per interval (80 ms) goes out and the newest of
  // those held back is sent before `job-done`.
  void report(const JobProgress& progress);

  // Puts a question of kind `kind` (e.g. "conflict") to the page as the event `job-<kind>`
  // {id, <kind>: question} and waits for the page's answer (`JobRegistry::answer`). Fails with
  // `cancelled_error()` when the job is cancelled first, or when a newer question of the same job
  // takes its place.
  Result<json> ask(std::string_view kind, const json& question);
  // The delegate `ask` goes through, for the calls that take one.
  AskDelegate& asker() { return *asker_; }

  // For the work's own events: to every window.
  shell::Host& host() { return host_; }

  // Streams one result row (a search hit, a folder's size, ...) to the page as `event`, batched
  // (app/jobs/stream.h); what is held back goes out before `job-done`. Any thread may call it.
  void stream(EventName event, json row);

  // A lease on the worker budget of the device that holds `path`, for the walks of this job
  // (app/jobs/budget.h); waits while the device is full. Null when the path cannot be examined
  // or the job is cancelled while it waits.
  std::shared_ptr<fs::WorkerSlots> worker_slots(std::string_view path);
  // The workers of an engine that works on `places`, at most `most`, from the budgets of their
  // devices; waits while a device is full. Held until the reservation ends.
  WorkerReservation reserve_workers(std::span<const fs::Place> places, unsigned most = 8);
  // The same when ends of the engine are on servers: `servers` are the location ids of their
  // backends, whose budgets count too (a job on servers only takes all its workers there).
  WorkerReservation reserve_workers(std::span<const fs::Place> places,
                                    std::span<const std::uint64_t> servers, unsigned most);

 private:
  friend void detail::run_job_body(detail::JobBody& body);
  struct Throttle;
  JobContext(JobId id, CancelToken token, shell::Host& host, std::unique_ptr<AskDelegate> asker,
             std::chrono::nanoseconds interval, DeviceBudgets* budgets);
  // Sends the rows and the record held back, if any.
  void flush();

  JobId id_;
  CancelToken token_;
  shell::Host& host_;
  std::unique_ptr<AskDelegate> asker_;
  std::unique_ptr<Throttle> throttle_;
  std::unique_ptr<StreamBatcher> stream_;
  DeviceBudgets* budgets_;
};

// What ties a job to the transfer queue that started it.
struct QueueLink {
  // Called on the job's thread when the body starts, instead of waiting for the page.
  std::function<void()> on_start;
  // Called with the job-done payload after it was sent.
  std::function<void(const json& done)> on_done;
  // The queue item's id: `qid` of job-done.
  std::uint64_t qid = 0;
};

struct JobStart {
  // The job kind ("copy", "delete", ...): `kind` of job-done and the operation of its log line.
  std::string kind;
  JobWork work;
  // A job the page started waits (at most `ready_timeout`) for the page's `ready`; a job started
  // by the program itself does not, nor does a job of the transfer queue.
  bool wait_for_page = true;
  // The job is cancelled with this token too (the calling window's).
  CancelToken parent = {};
  std::optional<QueueLink> queue = {};
  // Where the job's questions for the user (host keys, passwords, codes: `is_prompt_kind`) go:
  // the prompt of the window that started it. None: such questions fail as cancelled.
  std::shared_ptr<AskDelegate> prompts = {};
  // The window that started it: its own questions (a conflict) end as cancelled when that
  // window goes. Empty: none.
  std::string window = {};
};

class JobRegistry {
 public:
  struct Options {
    std::chrono::nanoseconds ready_timeout = std::chrono::seconds(1);
    std::chrono::nanoseconds progress_interval = std::chrono::milliseconds(80);
    // Where bodies run; the process-wide elastic pool when null.
    ElasticPool* pool = nullptr;
    // The worker budget of each device (tests give a small one).
    DeviceBudgets::Sizer budget_sizer = device_worker_budget;
    // The worker budget of each server, by location id.
    DeviceBudgets::ServerSizer server_budget_sizer = server_worker_budget;
  };

  JobRegistry();
  explicit JobRegistry(Options options);
  // Running bodies keep what they need; they end on their own (see `cancel_all`).
  ~JobRegistry();
  JobRegistry(const JobRegistry&) = delete;
  JobRegistry& operator=(const JobRegistry&) = delete;

  // Registers a job and queues its body; events go out through `host`, which must outlive the
  // job. Answers the id at once: 1 for the first job of the registry, never reused.
  JobId spawn(shell::Host& host, JobStart start);

  // The page has filed the id: the job may start. An unknown id, or a job that has started, is
  // no error.
  void ready(JobId id);
  // Raises the job's token; an id that is not running changes nothing.
  void cancel(JobId id);
  // Delivers the page's answer to the job's pending question; dropped when none is pending.
  void answer(JobId id, json answer);
  // Raises the token of every running job and of every job spawned from now on (the program
  // ends).
  void cancel_all();

  // Where finished jobs write their one line; none until the program's log is started.
  void set_operation_log(std::shared_ptr<oplog::OperationLog> log);

  // Jobs registered and not yet ended.
  std::size_t running() const;
  // Waits until no job runs; false when `timeout` passed first.
  bool wait_idle(std::chrono::nanoseconds timeout) const;
  // Entries of the job tables (cancel map, ready gates, pending questions); 0 once every job
  // has ended.
  std::size_t entries() const;

  // The worker budgets of the devices, shared by every job of the registry.
  DeviceBudgets& budgets();

  // The tables, shared with the running bodies (defined with the registry).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tw::app
