#include "core/sftp/runtime.h"

#include <openssl/crypto.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/this_process.h"

namespace tw::sftp {

namespace {

// The context with the work that keeps it running while it has nothing to do.
struct Runtime {
  asio::io_context context{2};
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
  // Joined at exit once they have left run(); the runtime itself is never destroyed.
  std::vector<std::thread> threads;
};

std::mutex g_runtime_mutex;
std::atomic<Runtime*> g_runtime{nullptr};
// The runtime's threads still inside run().
std::atomic<int> g_serving{0};

void serve(asio::io_context* context) {
  // A handler that throws leaves run(); the runtime goes on serving the others.
  for (;;) {
    try {
      context->run();
      break;
    } catch (...) {
    }
  }
  g_serving.fetch_sub(1);
}

// At exit the runtime stops taking handlers and its threads are given a moment to leave, so none
// runs a handler while the process's statics (the library's error categories among them) are
// torn down under it.
void stop_at_exit() {
  Runtime* runtime = g_runtime.load(std::memory_order_acquire);
  if (!runtime) return;
  runtime->context.stop();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (g_serving.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A thread that has left run() still runs its thread-local destructors (the crypto library's
  // among them) on its way out: joined here, they end before the library's own exit hook frees
  // what they free. A thread still busy is left alone rather than waited for.
  const bool all_left = g_serving.load() == 0;
  for (auto& t : runtime->threads) all_left ? t.join() : t.detach();
}

}  // namespace

asio::io_context& sftp_runtime() {
  if (auto* ready = g_runtime.load(std::memory_order_acquire)) return ready->context;
  std::lock_guard lock(g_runtime_mutex);
  if (auto* ready = g_runtime.load(std::memory_order_acquire)) return ready->context;
  // The categories exist before the exit hook is set, so they are torn down only after it ran.
  // So does the crypto library the SSH sessions on these threads use: its own exit hook, set at
  // its first use, then runs after the threads have stopped, and never frees its locks while a
  // session still takes them.
  OPENSSL_init_crypto(0, nullptr);
  (void)asio::system_category();
  (void)asio::error::get_misc_category();
  (void)asio::error::get_netdb_category();
  (void)asio::error::get_addrinfo_category();
  auto runtime = std::make_unique<Runtime>();
  std::vector<std::thread> threads;
  try {
    for (int i = 0; i < 2; ++i) {
      g_serving.fetch_add(1);
      threads.emplace_back(serve, &runtime->context);
      platform::set_thread_name(threads.back(), kRuntimeThreadName);
    }
  } catch (const std::exception& e) {
    g_serving.store(0);
    runtime->keep_running.reset();
    runtime->context.stop();
    for (auto& t : threads) t.join();
    throw std::runtime_error(std::string("SFTP runtime: cannot start its threads: ") + e.what());
  }
  runtime->threads = std::move(threads);
  // The runtime lives until the process ends: it is never released.
  g_runtime.store(runtime.release(), std::memory_order_release);
  std::atexit(stop_at_exit);
  return g_runtime.load()->context;
}

bool on_runtime_thread() { return platform::current_thread_name() == kRuntimeThreadName; }

namespace {

class SpawnedTask final : public TaskHandle {
 public:
  explicit SpawnedTask(asio::io_context& runtime)
      : strand_(asio::make_strand(runtime)),
        signal_(std::make_shared<asio::cancellation_signal>()) {}

  void abort() override {
    // The signal belongs to the task's strand: it is raised there, never from this thread.
    asio::post(strand_, [signal = signal_] { signal->emit(asio::cancellation_type::terminal); });
  }

  asio::strand<asio::io_context::executor_type> strand_;
  std::shared_ptr<asio::cancellation_signal> signal_;
};

}  // namespace

std::shared_ptr<TaskHandle> spawn_task(asio::awaitable<void> task) {
  auto handle = std::make_shared<SpawnedTask>(sftp_runtime());
  asio::co_spawn(handle->strand_, std::move(task),
                 asio::bind_cancellation_slot(handle->signal_->slot(),
                                              [signal = handle->signal_](std::exception_ptr) {}));
  return handle;
}

namespace detail {

namespace {

// The table behind `deadline_add`: the entries by time, and one timer on a strand of its own set
// for the earliest. A cancelled entry leaves the timer alone: when it fires for nothing it is set
// again for the earliest entry still there, so a stream of requests with the same limit touches
// the timer about once per limit instead of twice per request.
class DeadlineTable {
 public:
  explicit DeadlineTable(asio::io_context& runtime)
      : strand_(asio::make_strand(runtime)), timer_(strand_) {}

  DeadlineKey add(std::chrono::steady_clock::time_point at, std::function<void()> callback) {
    bool rearm = false;
    DeadlineKey key;
    {
      std::lock_guard lock(mutex_);
      key = DeadlineKey(at, ++seq_);
      entries_.emplace(key, std::move(callback));
      if (!armed_ || at < armed_for_) {
        // Marked here, set on the strand: a later add with an earlier time posts again.
        armed_ = true;
        armed_for_ = at;
        rearm = true;
      }
    }
    if (rearm) asio::post(strand_, [this] { arm(); });
    return key;
  }

  void cancel(const DeadlineKey& key) {
    if (!key.set()) return;
    std::lock_guard lock(mutex_);
    entries_.erase(key);
  }

 private:
  // On the strand: the timer set for the earliest entry, or left idle when there is none.
  void arm() {
    std::chrono::steady_clock::time_point at;
    {
      std::lock_guard lock(mutex_);
      if (entries_.empty()) {
        armed_ = false;
        return;
      }
      at = entries_.begin()->first.at();
      armed_ = true;
      armed_for_ = at;
    }
    timer_.expires_at(at);
    timer_.async_wait([this](const std::error_code& ec) {
      // Set again by a later `arm`, which waits in its place.
      if (ec == asio::error::operation_aborted) return;
      fire();
    });
  }

  // On the strand: runs the entries that are due, then sets the timer for the rest.
  void fire() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      while (!entries_.empty() && entries_.begin()->first.at() <= now) {
        due.push_back(std::move(entries_.begin()->second));
        entries_.erase(entries_.begin());
      }
    }
    for (auto& callback : due) callback();
    arm();
  }

  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;  // touched only on `strand_`
  std::mutex mutex_;
  std::map<DeadlineKey, std::function<void()>> entries_;
  std::uint64_t seq_ = 0;
  bool armed_ = false;  // a wait is set, or about to be set, for `armed_for_`
  std::chrono::steady_clock::time_point armed_for_{};
};

DeadlineTable& deadline_table() {
  // Lives as long as the runtime, which is never destroyed.
  static DeadlineTable* table = new DeadlineTable(sftp_runtime());
  return *table;
}

}  // namespace

DeadlineKey deadline_add(std::chrono::steady_clock::time_point at, std::function<void()> callback) {
  return deadline_table().add(at, std::move(callback));
}

void deadline_cancel(const DeadlineKey& key) { deadline_table().cancel(key); }

std::optional<std::chrono::steady_clock::time_point> deadline_after(
    std::chrono::steady_clock::time_point now, TimeLimit limit, std::chrono::nanoseconds extra) {
  const auto span = limit.duration();
  if (!span) return std::nullopt;
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  if (*span > room || extra > room - *span) return std::nullopt;
  return now + *span + extra;
}

}  // namespace detail

}  // namespace tw::sftp
