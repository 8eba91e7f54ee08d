#pragma once
// The one threading model of the programs:
//  - the main thread owns every GTK and WebKit object and never waits on another thread; other
//    threads reach it only through `post_main`;
//  - task handlers run on an asio::io_context served by a small fixed pool (`task_context`);
//  - blocking handlers and job bodies run on an elastic pool (`run_blocking`): threads are made
//    on demand up to a high cap and idle ones exit, so a job that runs for hours never starves a
//    listing.

#include <chrono>
#include <cstddef>
#include <functional>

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
// Guards every wait for the user or for another thread.
void assert_not_main_thread();

// How `post_main` reaches the main loop (g_main_context_invoke under GTK; the loopback page
// host installs its own). Set once at start, before any worker runs.
void set_main_poster(std::function<void(std::function<void()>)> poster);
// Runs `fn` on the main thread, in order of posting. Without a poster it runs inline.
void post_main(std::function<void()> fn);

// --- task pool -----------------------------------------------------------------------------

// The io_context that runs task handlers, served by a small fixed pool of threads started on
// first use.
asio::io_context& task_context();
void post_task(std::function<void()> fn);

// --- elastic blocking pool -----------------------------------------------------------------

class ElasticPool {
 public:
  // `max_threads` caps the threads; `idle` is how long an idle thread waits before it exits.
  explicit ElasticPool(std::size_t max_threads = 512,
                       std::chrono::milliseconds idle = std::chrono::seconds(30));
  ~ElasticPool();  // waits for queued work to finish
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  void submit(std::function<void()> fn);
  std::size_t thread_count() const;

 private:
  struct State;
  State* state_;
};

// The process-wide elastic pool for blocking handlers and job bodies.
ElasticPool& blocking_pool();
inline void run_blocking(std::function<void()> fn) { blocking_pool().submit(std::move(fn)); }

// Runs `fn` on a new thread with the given stack size and waits for it (the application
// configuration is built on an 8 MiB stack). Returns false when the thread cannot be made.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace tw
