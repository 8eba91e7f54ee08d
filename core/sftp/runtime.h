#pragma once
// The SFTP runtime and the blocking bridge.
//
// The runtime is the one process-wide asio::io_context on which every SSH client connection,
// SFTP request and SFTP timer of the program runs: two threads named "tw-sftp-rt", created at
// the first use and never shut down.
//
// The bridge is how a synchronous caller (a command body, a job, a listing, the SFTP file
// backend) runs one operation there and waits for its outcome: under a time limit, woken by the
// caller's cancel token the moment it is raised, and with the rule for broken sessions:
// after a lost connection, no reply or a cancel the slot's session is dropped, so that the next
// operation on the slot connects afresh.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "base/cancel.h"
#include "core/sftp/error.h"

namespace tw::sftp {

inline constexpr std::string_view kRuntimeThreadName = "tw-sftp-rt";

// The runtime, created at the first call. Failing to start its threads (no system resources)
// throws std::runtime_error whose text begins "SFTP runtime"; a later call tries again.
asio::io_context& sftp_runtime();

// True on a thread named like the runtime's threads; the bridge refuses to wait there, since
// that would hold up the threads that must deliver the answer.
bool on_runtime_thread();

// --- the one-shot channel ----------------------------------------------------------------------

// One message from a task on the runtime to the waiting thread. The sender dropped without
// sending closes the channel; a message sent after the receiver is gone is discarded.
namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::optional<T> message;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) = delete;
  ~OneShotSender() { finish(std::nullopt); }

  // Sends the one message; later calls do nothing.
  void send(T message) { finish(std::move(message)); }

 private:
  void finish(std::optional<T> message) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_gone && message) state_->message = std::move(message);
      state_->sender_gone = true;
    }
    state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) = delete;
  ~OneShotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->message.reset();
  }

  struct Closed {};
  struct Empty {};
  // The message, or Empty when none arrived within `wait` or before `cancel` was raised, or
  // Closed when the sender is gone without sending.
  std::variant<T, Empty, Closed> receive_for(std::chrono::nanoseconds wait,
                                             const CancelToken& cancel = {}) {
    std::unique_lock lock(state_->mutex);
    cancel.wait_for(state_->ready, lock, wait,
                    [&] { return state_->message || state_->sender_gone; });
    if (state_->message) {
      T out = std::move(*state_->message);
      state_->message.reset();
      return out;
    }
    if (state_->sender_gone) return Closed{};
    return Empty{};
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

// --- deadlines ---------------------------------------------------------------------------------

namespace detail {
// The runtime's table of deadlines: one timer for every time limit and reply time-out of the
// process, so that a request neither arms nor cancels a timer of its own (a cancelled timer hands
// its wait back through the scheduler, often waking the other runtime thread for nothing).
//
// `at` runs on a runtime thread at or after its time unless `cancel` came first; it must return
// quickly (it dispatches to the strand of whatever it ends). A `cancel` that races with the run
// may come too late: the callback then finds its work done and does nothing.
class DeadlineKey {
 public:
  DeadlineKey() = default;
  DeadlineKey(std::chrono::steady_clock::time_point at, std::uint64_t seq) : at_(at), seq_(seq) {}
  bool operator<(const DeadlineKey& o) const {
    return at_ < o.at_ || (at_ == o.at_ && seq_ < o.seq_);
  }
  std::chrono::steady_clock::time_point at() const { return at_; }
  bool set() const { return seq_ != 0; }

 private:
  std::chrono::steady_clock::time_point at_{};
  std::uint64_t seq_ = 0;
};
DeadlineKey deadline_add(std::chrono::steady_clock::time_point at, std::function<void()> callback);
void deadline_cancel(const DeadlineKey& key);

// Cancels its deadline when it goes out of scope.
class DeadlineGuard {
 public:
  DeadlineGuard(std::chrono::steady_clock::time_point at, std::function<void()> callback)
      : key_(deadline_add(at, std::move(callback))) {}
  ~DeadlineGuard() { deadline_cancel(key_); }
  DeadlineGuard(const DeadlineGuard&) = delete;
  DeadlineGuard& operator=(const DeadlineGuard&) = delete;

 private:
  DeadlineKey key_;
};
}  // namespace detail

// --- tasks -------------------------------------------------------------------------------------

// A task spawned on the runtime, on a strand of its own, that can be aborted: the abort reaches
// the task at its next wait (a reply, a timer), which then ends with the operation dropped.
class TaskHandle {
 public:
  virtual ~TaskHandle() = default;
  // Asks the runtime to stop the task; returns at once. Harmless after the task has ended.
  virtual void abort() = 0;
};

// Spawns `task` on the runtime. An exception that ends the task (an abort ends it with one) is
// swallowed. Dropping the handle leaves the task running.
std::shared_ptr<TaskHandle> spawn_task(asio::awaitable<void> task);

// What a time-limited task delivers: the request's own result, or none when its time limit ran
// out first (the elapsed mark).
template <class T>
using TaskOutcome = std::optional<ClientResult<T>>;

// Awaits `request` under `limit`, counted from the task's first run. A reply that is ready in the
// same step as the expiry counts as the result; when the timer wins, the request is dropped (a
// late reply is discarded by the protocol layer). A limit too long for the clock never expires.
template <class T>
asio::awaitable<TaskOutcome<T>> sftp_timed_task(TimeLimit limit,
                                                asio::awaitable<ClientResult<T>> request);

// --- the bridge --------------------------------------------------------------------------------

struct NoReplyOutcome {
  bool cancelled = false;
};
// The bridge's outcome: the value, the protocol layer's error, or no reply.
template <class T>
using BridgeOutcome = std::variant<T, ClientError, NoReplyOutcome>;

// The wait: dropped unstarted when `cancel` is already raised (cancelled) or when called on a
// runtime thread (not cancelled); else one wait of up to limit + 2 s that `cancel` wakes, and the
// task is aborted when the token is raised or the time has passed.
template <class T>
BridgeOutcome<T> sftp_block_on(asio::awaitable<ClientResult<T>> operation, TimeLimit limit,
                               const CancelToken& cancel = {});

// What the bridge needs of a pool slot: the request time-out of its pool's options, and the drop
// of a failed session by its connection number (so that a session another thread connected in
// the meantime is never dropped). The session pool implements it.
class SlotLink {
 public:
  virtual ~SlotLink() = default;
  virtual TimeLimit request_timeout() const = 0;
  virtual void drop_session(std::uint64_t connection_number) = 0;
};

// Runs one operation built on the slot's session with the number `connection_number` through
// `sftp_block_on`. A lost connection, no reply or a cancel drops that session from the slot; a
// cancel seen before anything started leaves it there.
template <class T>
SftpResult<T> sftp_slot_run(SlotLink& slot, std::uint64_t connection_number,
                            asio::awaitable<ClientResult<T>> operation,
                            const CancelToken& cancel = {});

// Maps a bridge outcome onto the SFTP error (no drop rule).
template <class T>
SftpResult<T> sftp_outcome_result(BridgeOutcome<T> outcome) {
  if (auto* v = std::get_if<T>(&outcome)) return std::move(*v);
  if (auto* e = std::get_if<ClientError>(&outcome))
    return std::unexpected(sftp_error_from_client(std::move(*e)));
  if (std::get<NoReplyOutcome>(outcome).cancelled) return std::unexpected(SftpError::cancelled());
  return std::unexpected(SftpError::no_reply());
}

}  // namespace tw::sftp

#include "core/sftp/runtime_impl.h"
