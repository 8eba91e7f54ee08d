/*
 * Runs closures on the main thread, on one ordered worker, on a small fixed task pool or on an
 * elastic pool for blocking work. Each of these routes passes the closure through a common guard,
 * so an exception derived from std::exception becomes a text for the current fault report instead
 * of ending the thread. The two queue-based executors share one pattern: a mutex-protected state
 * struct, jobs taken out under the lock and run without it, and a destructor that lets queued work
 * finish. Thread checks compare the caller with one stored main-thread id. The handlers for faults
 * and failed checks are atomic pointers, so they can be swapped while workers run.
 */
#include "base/threads.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>

namespace tw {

namespace {

// A default id matches no running thread, so until a thread is marked nobody counts as the main
// thread.
std::atomic<std::thread::id> g_main_id{};
// A plain object without a lock: it has to be set before other threads call `post_main`.
std::function<void(std::function<void()>)> g_poster;

void report_to_stderr(std::string_view text) {
  // The precision bounds the print, because a string_view need not end in NUL.
  std::fprintf(stderr, "error: %.*s\n", int(text.size()), text.data());
}

// Never null: the setter turns null into the default, so callers invoke it unchecked.
std::atomic<FaultReport> g_fault_report{&report_to_stderr};

void report_fault(const std::string& text) { g_fault_report.load()(text); }

// Exceptions are programming errors; they stop at thread and callback boundaries, logged.
void run_guarded(const std::function<void()>& fn, const char* where) {
  try {
    fn();
  } catch (const std::exception& e) {
    report_fault(fmt::format("uncaught exception in {}: {}", where, e.what()));
  } catch (...) {
    report_fault(fmt::format("uncaught exception in {}", where));
  }
}

}  // namespace

void mark_main_thread() { g_main_id.store(std::this_thread::get_id()); }

bool is_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void unmark_main_thread() { g_main_id.store(std::thread::id{}); }

namespace {

void abort_on_thread_check(const char* what) {
  std::fprintf(stderr, "fatal: %s (the main thread owns GTK and never waits)\n", what);
  std::abort();
}

std::atomic<ThreadCheckFailure> g_thread_check_failure{&abort_on_thread_check};

}  // namespace

FaultReport set_fault_report(FaultReport report) {
  return g_fault_report.exchange(report ? report : &report_to_stderr);
}

ThreadCheckFailure set_thread_check_failure(ThreadCheckFailure handler) {
  return g_thread_check_failure.exchange(handler ? handler : &abort_on_thread_check);
}

void assert_main_thread() {
  if (!is_main_thread()) g_thread_check_failure.load()("GTK touched off the main thread");
}

void assert_not_main_thread() {
  if (g_main_id.load() != std::thread::id{} && is_main_thread())
    g_thread_check_failure.load()("main thread waited");
}

void set_main_poster(std::function<void(std::function<void()>)> poster) {
  g_poster = std::move(poster);
}

void post_main(std::function<void()> fn) {
  if (g_poster) {
    g_poster([fn = std::move(fn)] { run_guarded(fn, "main-thread task"); });
  } else {
    run_guarded(fn, "main-thread task");
  }
}

// --- ordered worker ------------------------------------------------------------------------

struct SerialExecutor::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::thread thread;
};

SerialExecutor::SerialExecutor() : state_(new State) {
  State* s = state_;
  s->thread = std::thread([s] {
    pthread_setname_np(pthread_self(), "tw-ordered");
    std::unique_lock lock(s->mu);
    for (;;) {
      s->cv.wait(lock, [&] { return !s->queue.empty() || s->stopping; });
      // The wait also ends when stopping is set, but a non-empty queue is served first, so jobs
      // posted before the destructor still run.
      if (s->queue.empty()) return;  // stopping and drained
      auto job = std::move(s->queue.front());
      s->queue.pop_front();
      lock.unlock();
      run_guarded(job, "ordered work");
      // Destroys the captures while the lock is free; a capture whose destructor posts here would
      // otherwise deadlock.
      job = nullptr;
      lock.lock();
    }
  });
}

// Must run on another thread than the worker, since a thread cannot join itself.
SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_one();
  if (state_->thread.joinable()) state_->thread.join();
  delete state_;
}

void SerialExecutor::post(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mu);
    state_->queue.push_back(std::move(fn));
  }
  state_->cv.notify_one();
}

bool SerialExecutor::on_this_thread() const {
  return state_->thread.get_id() == std::this_thread::get_id();
}

SerialExecutor& ordered_worker() {
  static SerialExecutor* worker = new SerialExecutor();
  return *worker;
}

// --- task pool -----------------------------------------------------------------------------

namespace {

struct TaskPool {
  asio::io_context io;
  // Counts as outstanding work, so `io.run()` blocks when there are no tasks instead of returning
  // and ending the threads.
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;

  TaskPool() {
    unsigned n = std::thread::hardware_concurrency();
    // Clamps to 2 to 8 threads: an unknown core count, reported as 0, gives 2, and 16 cores give
    // 8.
    n = n < 2 ? 2 : (n > 8 ? 8 : n);
    for (unsigned i = 0; i < n; ++i) {
      threads.emplace_back([this] {
        pthread_setname_np(pthread_self(), "tw-task");
        // Handlers put straight on the context are not guarded by `post_task`, so their exceptions
        // surface here; the loop then re-enters `run()` and the pool keeps its thread.
        for (;;) {
          try {
            io.run();
            return;
          } catch (const std::exception& e) {
            report_fault(fmt::format("uncaught exception in task: {}", e.what()));
          }
        }
      });
    }
  }
};

TaskPool& task_pool() {
  // Never destroyed: the ordered worker and the blocking pool outlive the static destructors
  // and may still post tasks while the process exits.
  static TaskPool* pool = new TaskPool();
  return *pool;
}

}  // namespace

asio::io_context& task_context() { return task_pool().io; }

// Always queues, even when called from a task, so `fn` never runs inside this call.
void post_task(std::function<void()> fn) {
  asio::post(task_context(), [fn = std::move(fn)] { run_guarded(fn, "task"); });
}

// --- elastic pool --------------------------------------------------------------------------

struct ElasticPool::State {
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable done_cv;
  std::deque<std::function<void()>> queue;
  std::size_t max_threads;
  std::chrono::milliseconds idle;
  std::size_t threads = 0;
  // Includes threads already notified but not yet awake. With one idle thread, a first job gives
  // queue 1 <= 1 and relies on it; a second arriving before it wakes gives 2 > 1 and asks for a
  // new thread.
  std::size_t idle_threads = 0;
  bool stopping = false;
  ThreadStarter start;
};

ElasticPool::ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle,
                         ThreadStarter start)
    : state_(new State) {
  // With a cap of 0 every job would be queued with no thread to run it.
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->idle = idle;
  state_->start = start ? std::move(start)
                        : [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
}

ElasticPool::~ElasticPool() {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->work_cv.notify_all();
  // The threads are detached and cannot be joined, so the count reaching zero stands in for a
  // join.
  state_->done_cv.wait(lock, [&] { return state_->threads == 0; });
  lock.unlock();
  delete state_;
}

bool ElasticPool::submit(std::function<void()> fn) {
  State* s = state_;
  std::unique_lock lock(s->mu);
  s->queue.push_back(std::move(fn));
  // An idle thread takes only one job: a job beyond the idle threads gets a thread of its own,
  // or it would wait behind a long job that an idle thread picked up first.
  if (s->queue.size() <= s->idle_threads || s->threads >= s->max_threads) {
    // At the cap there may be nobody to wake; the job stays queued, and a busy thread finds it
    // when it looks at the queue again after its current job.
    s->work_cv.notify_one();
    return true;
  }
  // Counted before the thread exists, so that other submitters respect the cap and the destructor
  // waits for a thread still starting.
  ++s->threads;
  auto body = [s] {
    pthread_setname_np(pthread_self(), "tw-blocking");
    std::unique_lock lock(s->mu);
    for (;;) {
      if (!s->queue.empty()) {
        auto job = std::move(s->queue.front());
        s->queue.pop_front();
        lock.unlock();
        run_guarded(job, "blocking job");
        job = nullptr;
        lock.lock();
        continue;
      }
      // Looked at only once the queue is empty, so stopping drains the queue first.
      if (s->stopping) break;
      ++s->idle_threads;
      // False only if time ran out with the queue still empty and no stop; a job that arrives
      // right at the deadline is still taken.
      bool woke =
          s->work_cv.wait_for(lock, s->idle, [&] { return !s->queue.empty() || s->stopping; });
      --s->idle_threads;
      if (!woke) break;  // idle too long: this thread exits
    }
    --s->threads;
    // Notified under the lock, so the destructor cannot see zero and delete the state while this
    // thread still uses `done_cv`.
    s->done_cv.notify_all();
  };
  try {
    // Called with the lock held, so a starter has to run the body on another thread; run inline,
    // it would block on this same mutex.
    s->start(std::move(body));
  } catch (const std::exception& e) {
    // The lock was held throughout: the job is still the last in the queue, and no thread has
    // seen it. It leaves unrun, and the thread that was counted for it was never made.
    --s->threads;
    std::function<void()> dropped = std::move(s->queue.back());
    s->queue.pop_back();
    lock.unlock();
    report_fault(fmt::format("no thread for blocking work: {}", e.what()));
    return false;  // `dropped` is destroyed outside the lock
  }
  return true;
}

std::size_t ElasticPool::thread_count() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

ElasticPool& blocking_pool() {
  // Never destroyed: job bodies may still run while static destructors do.
  static ElasticPool* pool = new ElasticPool();
  return *pool;
}

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // Passes the caller's `fn` by address without a copy; it stays valid because the join below
  // comes before the return.
  int rc = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace tw
