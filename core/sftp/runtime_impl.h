#pragma once
// The templates of runtime.h; included from there only.

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

// GCC 12 at -O1 (the sanitizer builds) inlines a coroutine frame's class-specific allocation
// and release into its caller and then takes the pair for a mismatch. The frames here are
// allocated and released by the awaitable's own operator new and delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tw::sftp {

namespace detail {

// What a time-limited task shares with its deadline: the cancel signal of the request, and
// whether the deadline raised it. Touched only on the task's executor.
struct TimedState {
  explicit TimedState(asio::any_io_executor ex) : executor(std::move(ex)) {}
  asio::any_io_executor executor;
  asio::cancellation_signal signal;
  bool expired = false;
  bool finished = false;
};

// The deadline `limit` after `now`; none when it cannot be represented.
std::optional<std::chrono::steady_clock::time_point> deadline_after(
    std::chrono::steady_clock::time_point now, TimeLimit limit, std::chrono::nanoseconds extra);

template <class T>
asio::awaitable<void> deliver(OneShotSender<TaskOutcome<T>> sender, TimeLimit limit,
                              asio::awaitable<ClientResult<T>> operation) {
  TaskOutcome<T> outcome = co_await sftp_timed_task<T>(limit, std::move(operation));
  sender.send(std::move(outcome));
}

template <class T>
BridgeOutcome<T> from_task(TaskOutcome<T>&& outcome) {
  if (!outcome) return NoReplyOutcome{false};
  if (*outcome) return std::move(**outcome);
  return std::move(outcome->error());
}

}  // namespace detail

template <class T>
asio::awaitable<TaskOutcome<T>> sftp_timed_task(TimeLimit limit,
                                                asio::awaitable<ClientResult<T>> request) {
  const auto deadline =
      detail::deadline_after(std::chrono::steady_clock::now(), limit, std::chrono::nanoseconds(0));
  if (!deadline) co_return TaskOutcome<T>(co_await std::move(request));
  // The request runs under a cancel signal of its own, raised by its deadline or by a cancel of
  // this task. It ends as it would for any cancel: with its result when its replies were in by
  // then (a reply ready in the same step as the expiry counts), else with an exception.
  auto state = std::make_shared<detail::TimedState>(co_await asio::this_coro::executor);
  asio::cancellation_state own = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot outer = own.slot();
  if (outer.is_connected())
    outer.assign([state](asio::cancellation_type type) { state->signal.emit(type); });
  // The forwarding from this task's own cancel is taken away again once the request has ended;
  // the request's signal (whose handler holds the request's cancel state) goes with `state`,
  // once the request has handed over its result.
  struct Unhook {
    asio::cancellation_slot outer;
    ~Unhook() {
      if (outer.is_connected()) outer.clear();
    }
  };
  std::optional<ClientResult<T>> result;
  {
    Unhook unhook{outer};
    detail::DeadlineGuard guard(*deadline, [state] {
      asio::dispatch(state->executor, [state] {
        if (state->finished) return;
        state->expired = true;
        state->signal.emit(asio::cancellation_type::terminal);
      });
    });
    try {
      result.emplace(co_await asio::co_spawn(
          state->executor, std::move(request),
          asio::bind_cancellation_slot(state->signal.slot(), asio::use_awaitable)));
    } catch (...) {
      state->finished = true;
      if (!state->expired) throw;
    }
    state->finished = true;
  }
  if (!result) co_return TaskOutcome<T>();
  co_return TaskOutcome<T>(std::move(*result));
}

template <class T>
BridgeOutcome<T> sftp_block_on(asio::awaitable<ClientResult<T>> operation, TimeLimit limit,
                               const CancelToken& cancel) {
  using namespace std::chrono;
  if (cancel.cancelled()) return NoReplyOutcome{true};
  if (on_runtime_thread()) return NoReplyOutcome{false};
  auto [sender, receiver] = one_shot<TaskOutcome<T>>();
  auto task = spawn_task(detail::deliver<T>(std::move(sender), limit, std::move(operation)));
  const auto deadline = detail::deadline_after(steady_clock::now(), limit, seconds(2));
  using Receiver = OneShotReceiver<TaskOutcome<T>>;
  for (;;) {
    // One wait up to the deadline; a limit beyond the clock waits in long steps.
    nanoseconds wait = hours(1);
    bool last = false;
    if (deadline) {
      const nanoseconds left = duration_cast<nanoseconds>(*deadline - steady_clock::now());
      if (left <= wait) {
        wait = std::max(left, nanoseconds(0));
        last = true;
      }
    }
    auto got = receiver.receive_for(wait, cancel);
    if (auto* message = std::get_if<TaskOutcome<T>>(&got))
      return detail::from_task<T>(std::move(*message));
    if (std::holds_alternative<typename Receiver::Closed>(got)) return NoReplyOutcome{false};
    if (cancel.cancelled()) {
      task->abort();
      return NoReplyOutcome{true};
    }
    if (last) {
      task->abort();
      return NoReplyOutcome{false};
    }
  }
}

template <class T>
SftpResult<T> sftp_slot_run(SlotLink& slot, std::uint64_t connection_number,
                            asio::awaitable<ClientResult<T>> operation, const CancelToken& cancel) {
  if (cancel.cancelled()) return std::unexpected(SftpError::cancelled());
  SftpResult<T> result = sftp_outcome_result<T>(
      sftp_block_on<T>(std::move(operation), slot.request_timeout(), cancel));
  if (!result && result.error().drops_session()) slot.drop_session(connection_number);
  return result;
}

}  // namespace tw::sftp

#pragma GCC diagnostic pop
