#include "app/jobs/jobs.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "app/jobs/prompt_kinds.h"
#include "base/record.h"
#include "base/threads.h"
#include "contract/jobs.h"
#include "core/oplog/oplog.h"

namespace tw::app {

namespace {

// Events are best effort: a window that cannot take one must not end the job differently.
template <class Send>
void best_effort(EventName event, Send&& send) {
  try {
    send();
  } catch (const std::exception& e) {
    spdlog::warn("event {} not sent: {}", event.text, e.what());
  } catch (...) {
    spdlog::warn("event {} not sent", event.text);
  }
}

// The one kind of question a job puts to the page itself (`job-conflict`); host keys, passwords
// and the like go to the window's prompt.
constexpr std::string_view kConflictQuestion = "conflict";

// The ready gate of one job: opened by the page's `ready`, or given up on after the timeout.
struct Gate {
  std::mutex mu;
  std::condition_variable_any cv;
  bool open = false;
};

// One question a job has put to the page.
struct Question {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<json> answer;
  // A newer question of the same job took this one's place.
  bool dropped = false;
};

// Records of the same class replace one another within the throttle's interval.
int progress_class(const JobProgress& p) {
  int archive = 0;
  if (p.archive) archive = p.archive->phase == ArchiveProgress::Phase::Extracting ? 1 : 2;
  return (p.scanning ? 3 : 0) + archive;
}

}  // namespace

json job_progress_json(JobId id, const JobProgress& p) {
  return record_json<json>(JobProgressEvent{id, p});
}

JobWork failing_work(std::string text, bool destructive) {
  return JobWork([text = std::move(text)](JobContext&) -> Result<json> { return fail(text); },
                 destructive);
}

std::uint8_t job_outcome(bool cancelled, const Result<json>& result) {
  using oplog::Outcome;
  if (cancelled) return static_cast<std::uint8_t>(Outcome::Cancelled);
  if (!result) return static_cast<std::uint8_t>(Outcome::Failed);
  if (result->is_object()) {
    auto it = result->find("errors");
    if (it != result->end() && it->is_array() && !it->empty())
      return static_cast<std::uint8_t>(Outcome::Partial);
  }
  return static_cast<std::uint8_t>(Outcome::Ok);
}

std::optional<std::uint64_t> job_item_count(const Result<json>& result) {
  if (!result || !result->is_object()) return std::nullopt;
  // `pairs`, when present, decides alone, even when it is no array.
  for (const char* key : {"pairs", "report"}) {
    auto it = result->find(key);
    if (it == result->end()) continue;
    if (!it->is_array()) return std::nullopt;
    return it->size();
  }
  return std::nullopt;
}

// --- the registry's state ------------------------------------------------------------------

struct JobRegistry::State {
  Options options;
  std::atomic<JobId> next_id{1};
  // Every job's token is linked to it: `cancel_all`.
  CancelSource all;

  // Each table has its own lock, held only for one insert, lookup or removal; no code holds two.
  std::mutex jobs_mu;
  std::unordered_map<JobId, CancelSource> jobs;
  std::mutex gates_mu;
  std::unordered_map<JobId, std::shared_ptr<Gate>> gates;
  std::mutex questions_mu;
  std::unordered_map<JobId, std::shared_ptr<Question>> questions;

  std::mutex log_mu;
  std::shared_ptr<oplog::OperationLog> log;

  // Bodies queued or running, up to the very end of each (after its job-done).
  mutable std::mutex idle_mu;
  mutable std::condition_variable idle_cv;
  std::size_t active = 0;

  ElasticPool& pool() { return options.pool ? *options.pool : blocking_pool(); }

  DeviceBudgets budgets;

  explicit State(Options o)
      : options(std::move(o)), budgets(options.budget_sizer, options.server_budget_sizer) {}
};

namespace {

// Puts a job's questions to the page: `job-<kind>` {id, <kind>: question}; the answer comes
// through `JobRegistry::answer`.
class PageAsker final : public AskDelegate {
 public:
  PageAsker(std::shared_ptr<JobRegistry::State> state, shell::Host& host, JobId id,
            std::shared_ptr<AskDelegate> prompts, std::string window)
      : state_(std::move(state)),
        host_(host),
        id_(id),
        prompts_(std::move(prompts)),
        window_(std::move(window)) {}

  Result<json> ask(std::string_view kind, const json& question, const CancelToken& cancel) override;

 private:
  std::shared_ptr<JobRegistry::State> state_;
  shell::Host& host_;
  JobId id_;
  std::shared_ptr<AskDelegate> prompts_;
  std::string window_;
};

}  // namespace

// Declared here so PageAsker can reach the tables (State is private to the registry).
Result<json> PageAsker::ask(std::string_view kind, const json& question,
                            const CancelToken& cancel) {
  assert_not_main_thread();
  if (cancel.cancelled()) return fail(cancelled_error());
  // Questions about a server (host keys, passwords, codes) are the window's prompt's, not the
  // job's own.
  if (is_prompt_kind(kind)) {
    if (!prompts_) return fail(cancelled_error());
    return prompts_->ask(kind, question, cancel);
  }
  if (kind != kConflictQuestion) {
    // No page question of that kind is declared: the page could not answer it.
    spdlog::error("job {} asked a question of unknown kind {}", id_, kind);
    return fail(cancelled_error());
  }
  auto q = std::make_shared<Question>();
  std::shared_ptr<Question> replaced;
  {
    std::lock_guard lock(state_->questions_mu);
    replaced = std::exchange(state_->questions[id_], q);
  }
  if (replaced) {
    std::lock_guard lock(replaced->mu);
    replaced->dropped = true;
    replaced->cv.notify_all();
  }
  // Nobody is left to answer once the job's window is gone (or when it is gone already).
  shell::WindowGone::Subscription window_end;
  if (!window_.empty())
    window_end = host_.window_gone().subscribe(window_, [q] {
      std::lock_guard lock(q->mu);
      q->dropped = true;
      q->cv.notify_all();
    });
  best_effort(kJobConflictEvent, [&] { emit_job_conflict(host_, JobConflict{id_, question}); });

  std::optional<json> answer;
  {
    std::unique_lock lock(q->mu);
    cancel.wait(q->cv, lock, [&] { return q->answer.has_value() || q->dropped; });
    answer = std::move(q->answer);
  }
  {
    std::lock_guard lock(state_->questions_mu);
    if (auto it = state_->questions.find(id_); it != state_->questions.end() && it->second == q)
      state_->questions.erase(it);
  }
  if (!answer) return fail(cancelled_error());
  // The user's "cancel" stops the whole job, as `cancel_job` does.
  if (answer->is_object()) {
    auto kind_it = answer->find("kind");
    if (kind_it != answer->end() && *kind_it == "cancel") {
      std::lock_guard lock(state_->jobs_mu);
      if (auto it = state_->jobs.find(id_); it != state_->jobs.end()) it->second.cancel();
    }
  }
  return std::move(*answer);
}

// --- the context ---------------------------------------------------------------------------

struct JobContext::Throttle {
  std::mutex mu;
  std::chrono::nanoseconds interval;
  std::optional<JobProgress> pending;
  bool emitted = false;
  std::chrono::steady_clock::time_point last_at;
  int last_class = 0;
};

JobContext::JobContext(JobId id, CancelToken token, shell::Host& host,
                       std::unique_ptr<AskDelegate> asker, std::chrono::nanoseconds interval,
                       DeviceBudgets* budgets)
    : id_(id),
      token_(std::move(token)),
      host_(host),
      asker_(std::move(asker)),
      throttle_(std::make_unique<Throttle>()),
      stream_(std::make_unique<StreamBatcher>(id,
                                              [&host](EventName event, const json& payload) {
                                                best_effort(event, [&] {
                                                  detail::emit_event(host, event, payload);
                                                });
                                              })),
      budgets_(budgets) {
  throttle_->interval = interval;
}

void JobContext::stream(EventName event, json row) { stream_->add(event, std::move(row)); }

std::shared_ptr<fs::WorkerSlots> JobContext::worker_slots(std::string_view path) {
  return budgets_ ? budgets_->lease(path, token_) : nullptr;
}

WorkerReservation JobContext::reserve_workers(std::span<const fs::Place> places, unsigned most) {
  return budgets_ ? budgets_->reserve(places, most, token_) : WorkerReservation{};
}

WorkerReservation JobContext::reserve_workers(std::span<const fs::Place> places,
                                              std::span<const std::uint64_t> servers,
                                              unsigned most) {
  return budgets_ ? budgets_->reserve(places, servers, most, token_) : WorkerReservation{};
}

JobContext::~JobContext() = default;

void JobContext::report(const JobProgress& progress) {
  Throttle& t = *throttle_;
  const int cls = progress_class(progress);
  std::lock_guard lock(t.mu);
  const auto now = std::chrono::steady_clock::now();
  const auto since = now > t.last_at ? now - t.last_at : std::chrono::nanoseconds(0);
  if (t.emitted && cls == t.last_class && since < t.interval) {
    t.pending = progress;
    return;
  }
  t.emitted = true;
  t.last_at = now;
  t.last_class = cls;
  t.pending.reset();
  // Sent under the lock, so the records of one job leave in the order they were decided.
  best_effort(kJobProgressEvent, [&] {
    emit_job_progress(host_, JobProgressEvent{id_, progress});
  });
}

void JobContext::flush() {
  stream_->flush();
  Throttle& t = *throttle_;
  std::lock_guard lock(t.mu);
  if (!t.pending) return;
  best_effort(kJobProgressEvent, [&] {
    emit_job_progress(host_, JobProgressEvent{id_, *t.pending});
  });
  t.pending.reset();
}

Result<json> JobContext::ask(std::string_view kind, const json& question) {
  return asker_->ask(kind, question, token_);
}

// --- the registry --------------------------------------------------------------------------

JobRegistry::JobRegistry() : JobRegistry(Options{}) {}

JobRegistry::JobRegistry(Options options) : state_(std::make_shared<State>(std::move(options))) {}

JobRegistry::~JobRegistry() = default;

// What a body holds from its start to its end.
struct detail::JobBody {
  std::shared_ptr<JobRegistry::State> state;
  shell::Host* host;
  JobId id;
  std::string kind;
  JobWork work;
  CancelToken token;
  std::shared_ptr<Gate> gate;
  std::optional<QueueLink> queue;
  std::shared_ptr<AskDelegate> prompts;
  std::string window;
};

namespace {

// Whatever happens in the body, the job leaves the tables and the idle count at its end.
struct EndOfBody {
  JobRegistry::State& state;
  JobId id;
  ~EndOfBody() {
    {
      std::lock_guard lock(state.jobs_mu);
      state.jobs.erase(id);
    }
    {
      std::lock_guard lock(state.gates_mu);
      state.gates.erase(id);
    }
    std::lock_guard lock(state.idle_mu);
    if (--state.active == 0) state.idle_cv.notify_all();
  }
};

}  // namespace

void detail::run_job_body(JobBody& b) {
  JobRegistry::State& st = *b.state;
  EndOfBody end{st, b.id};

  if (b.queue && b.queue->on_start) {
    try {
      b.queue->on_start();
    } catch (const std::exception& e) {
      spdlog::error("job {} ({}): the queue's start hook threw: {}", b.id, b.kind, e.what());
    }
  }
  // Wait until the page has filed the id, at most the ready timeout. A job cancelled by its id
  // was filed already (the page knows the id); one cancelled with its window or the program has
  // nobody left to wait for.
  if (b.gate) {
    {
      std::unique_lock lock(b.gate->mu);
      b.token.wait_for(b.gate->cv, lock, st.options.ready_timeout, [&] { return b.gate->open; });
    }
    std::lock_guard lock(st.gates_mu);
    if (auto it = st.gates.find(b.id); it != st.gates.end() && it->second == b.gate)
      st.gates.erase(it);
    b.gate.reset();
  }

  // Run the work once, then send the progress it held back.
  Result<json> result = fail(std::string());
  {
    JobContext ctx(b.id, b.token, *b.host,
                   std::make_unique<PageAsker>(b.state, *b.host, b.id, b.prompts, b.window),
                   st.options.progress_interval, &st.budgets);
    try {
      result = b.work(ctx);
    } catch (const std::exception& e) {
      spdlog::error("job {} ({}) threw: {}", b.id, b.kind, e.what());
      result = fail(fmt::format("job {} failed unexpectedly", b.kind));
    } catch (...) {
      spdlog::error("job {} ({}) threw", b.id, b.kind);
      result = fail(fmt::format("job {} failed unexpectedly", b.kind));
    }
    ctx.flush();
  }

  // The token as it stands now decides `cancelled`, whatever the work answered.
  const bool cancelled = b.token.cancelled();

  // One line in the operation log per job.
  std::shared_ptr<oplog::OperationLog> log;
  {
    std::lock_guard lock(st.log_mu);
    log = st.log;
  }
  if (log)
    log->send(b.kind, static_cast<oplog::Outcome>(job_outcome(cancelled, result)),
              b.work.destructive(), b.id, job_item_count(result));
  b.work = nullptr;

  JobDone job_end{b.id, b.kind, result.has_value(), cancelled};
  if (result)
    job_end.data = std::move(*result);
  else
    job_end.error = std::move(result.error().message);
  if (b.queue) job_end.qid = b.queue->qid;
  const json done = record_json<json>(job_end);

  // Out of the cancel map before the page hears of the end.
  {
    std::lock_guard lock(st.jobs_mu);
    st.jobs.erase(b.id);
  }
  best_effort(kJobDoneEvent, [&] { detail::emit_event(*b.host, kJobDoneEvent, done); });
  if (b.queue && b.queue->on_done) {
    try {
      b.queue->on_done(done);
    } catch (const std::exception& e) {
      spdlog::error("job {} ({}): the queue's done hook threw: {}", b.id, b.kind, e.what());
    }
  }
}

JobId JobRegistry::spawn(shell::Host& host, JobStart start) {
  State& st = *state_;
  const JobId id = st.next_id.fetch_add(1);
  CancelSource source({st.all.token(), start.parent});
  CancelToken token = source.token();
  {
    std::lock_guard lock(st.jobs_mu);
    st.jobs.insert_or_assign(id, std::move(source));
  }
  std::shared_ptr<Gate> gate;
  if (start.wait_for_page && !start.queue) {
    gate = std::make_shared<Gate>();
    std::lock_guard lock(st.gates_mu);
    st.gates.insert_or_assign(id, gate);
  }
  {
    std::lock_guard lock(st.idle_mu);
    ++st.active;
  }
  // Registered before it is queued: `cancel` and `ready` find the job from the moment the page
  // has its id.
  auto body = std::make_shared<detail::JobBody>(detail::JobBody{
      state_, &host, id, std::move(start.kind), std::move(start.work), std::move(token),
      std::move(gate), std::move(start.queue), std::move(start.prompts), std::move(start.window)});
  if (!st.pool().submit([body] { detail::run_job_body(*body); })) {
    // No thread could be made for it: the job never runs, so it leaves the books again and the
    // caller answers the failure (a job that can never end would keep the page waiting).
    {
      std::lock_guard lock(st.jobs_mu);
      st.jobs.erase(id);
    }
    {
      std::lock_guard lock(st.gates_mu);
      st.gates.erase(id);
    }
    {
      std::lock_guard lock(st.idle_mu);
      if (--st.active == 0) st.idle_cv.notify_all();
    }
    throw std::runtime_error("no thread could be started for the job");
  }
  return id;
}

void JobRegistry::ready(JobId id) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(state_->gates_mu);
    auto it = state_->gates.find(id);
    if (it == state_->gates.end()) return;
    gate = std::move(it->second);
    state_->gates.erase(it);
  }
  std::lock_guard lock(gate->mu);
  gate->open = true;
  gate->cv.notify_all();
}

void JobRegistry::cancel(JobId id) {
  std::lock_guard lock(state_->jobs_mu);
  if (auto it = state_->jobs.find(id); it != state_->jobs.end()) it->second.cancel();
}

void JobRegistry::answer(JobId id, json answer) {
  std::shared_ptr<Question> q;
  {
    std::lock_guard lock(state_->questions_mu);
    auto it = state_->questions.find(id);
    if (it == state_->questions.end()) return;
    q = std::move(it->second);
    state_->questions.erase(it);
  }
  std::lock_guard lock(q->mu);
  q->answer = std::move(answer);
  q->cv.notify_all();
}

void JobRegistry::cancel_all() { state_->all.cancel(); }

DeviceBudgets& JobRegistry::budgets() { return state_->budgets; }

void JobRegistry::set_operation_log(std::shared_ptr<oplog::OperationLog> log) {
  std::lock_guard lock(state_->log_mu);
  state_->log = std::move(log);
}

std::size_t JobRegistry::running() const {
  std::lock_guard lock(state_->idle_mu);
  return state_->active;
}

std::size_t JobRegistry::entries() const {
  std::size_t n = 0;
  {
    std::lock_guard lock(state_->jobs_mu);
    n += state_->jobs.size();
  }
  {
    std::lock_guard lock(state_->gates_mu);
    n += state_->gates.size();
  }
  std::lock_guard lock(state_->questions_mu);
  return n + state_->questions.size();
}

bool JobRegistry::wait_idle(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(state_->idle_mu);
  return state_->idle_cv.wait_for(lock, timeout, [&] { return state_->active == 0; });
}

}  // namespace tw::app
