#pragma once
// The one threading model of the programs:
//  - the main thread owns every GTK and WebKit object and never waits on another thread; other
//    threads reach it only through `post_main`;
//  - task handlers run on an asio::io_context served by a small fixed pool (`task_context`);
//  - blocking handlers and job bodies run on an elastic pool (`run_blocking`): threads are made
//    on demand up to a high cap and idle ones exit, so a job that runs for hours never starves a
//    listing.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

namespace asio {
class io_context;
}

namespace tw {

// --- the main thread -----------------------------------------------------------------------

// Marks the calling thread as the main thread. The shell calls it once at start.
void mark_main_thread();
bool is_main_thread();
// Guards every call that touches GTK.
void assert_main_thread();
// Guards every wait for the user, for another thread or for a lock file. One atomic load and a
// compare, so it stays in release builds too.
void assert_not_main_thread();
// Forgets the main thread (tests that played it hand the part back).
void unmark_main_thread();

// What a failed thread check does: by default it prints which check failed and aborts. Tests
// install their own to observe a failure (the handler may return; the caller then goes on).
// `what` is "main thread waited" or "GTK touched off the main thread". Returns the previous one.
using ThreadCheckFailure = void (*)(const char* what);
ThreadCheckFailure set_thread_check_failure(ThreadCheckFailure handler);

// Where the pools report a programming error they stopped at a thread boundary (an exception
// that escaped a task or job, a thread that could not be made). By default the text goes to
// standard error; the programs send it to their log. Returns the previous one.
using FaultReport = void (*)(std::string_view text);
FaultReport set_fault_report(FaultReport report);

// How `post_main` reaches the main loop (g_main_context_invoke under GTK; the loopback page
// host installs its own). Set once at start, before any worker runs.
void set_main_poster(std::function<void(std::function<void()>)> poster);
// Runs `fn` on the main thread, in order of posting. Without a poster it runs inline.
void post_main(std::function<void()> fn);

// --- hand-offs between two threads ---------------------------------------------------------

// Looks at `ready` until it holds or `limit` has passed, without sleeping: for the two sides of a
// hand-off that is usually less than `limit` away, where a thread that went to sleep would be
// woken late (the wake-up of an idle core can take longer than the work handed over). Only a
// hint: the caller then looks again under its lock and sleeps there if need be.
template <class Ready>
void spin_until(Ready ready, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (unsigned round = 1; !ready(); ++round) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
  }
}

// Waits on `cv` until `ready` holds, `lock` (of `cv`'s mutex) held on entry and on return; when
// it does not hold at once, first looks for it for up to `limit` without the lock, as
// `spin_until` does. `ready` is called with and without the lock, so it reads atomically.
template <class Ready>
void spin_then_wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Ready ready,
                    std::chrono::microseconds limit) {
  if (ready()) return;
  lock.unlock();
  spin_until(ready, limit);
  lock.lock();
  cv.wait(lock, ready);
}

// --- the ordered worker -------------------------------------------------------------------

// One thread that runs what is posted to it in the order of posting: immediate command handlers
// run here, off the main thread but still in request order.
class SerialExecutor {
 public:
  SerialExecutor();
  ~SerialExecutor();  // runs what is queued, then ends the thread
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  void post(std::function<void()> fn);
  // True on this executor's thread.
  bool on_this_thread() const;

 private:
  struct State;
  State* state_;
};

// The process-wide ordered worker (never destroyed: a handler may still run at exit).
SerialExecutor& ordered_worker();

// --- task pool -----------------------------------------------------------------------------

// The io_context that runs task handlers, served by a small fixed pool of threads started on
// first use and never stopped (work may still be posted while the process exits).
asio::io_context& task_context();
void post_task(std::function<void()> fn);

// --- elastic blocking pool -----------------------------------------------------------------

class ElasticPool {
 public:
  // Starts a detached thread running `body`, or throws (std::system_error, as std::thread does
  // when the system has no thread to give). Tests put one in that fails.
  using ThreadStarter = std::function<void(std::function<void()> body)>;

  // `max_threads` caps the threads; `idle` is how long an idle thread waits before it exits;
  // `start` makes the threads (a std::thread when none is given).
  explicit ElasticPool(std::size_t max_threads = 512,
                       std::chrono::milliseconds idle = std::chrono::seconds(30),
                       ThreadStarter start = {});
  ~ElasticPool();  // waits for queued work to finish
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Queues `fn`. When `fn` needs a thread of its own and none can be made (the process's thread
  // limit), it is dropped without running and the answer is false: the caller reports the
  // failure, and the work it refused never happens later behind its back.
  bool submit(std::function<void()> fn);
  std::size_t thread_count() const;

 private:
  struct State;
  State* state_;
};

// The process-wide elastic pool for blocking handlers and job bodies.
ElasticPool& blocking_pool();
// False when `fn` was dropped unrun: no thread could be made for it.
inline bool run_blocking(std::function<void()> fn) { return blocking_pool().submit(std::move(fn)); }

// Runs `fn` on a new thread with the given stack size and waits for it (the application
// configuration is built on an 8 MiB stack). Returns false when the thread cannot be made.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace tw
