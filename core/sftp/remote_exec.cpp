#include "core/sftp/remote_exec.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

#include "base/io_kind.h"
#include "core/sftp/runtime.h"
#include "core/sftp/ssh_session.h"

namespace tw::sftp {

std::string shell_single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string sh_command(std::string_view script) { return "sh -c " + shell_single_quoted(script); }

std::string python_command(std::string_view script) {
  return "python3 -I -c " + shell_single_quoted(script);
}

namespace {

using Clock = std::chrono::steady_clock;
using Step = SshExecChannel::Step;

Error aborted() {
  return Error("the command channel failed", std::string(io_kind::kConnectionAborted));
}
Error unsupported() {
  return Error("the server did not run the command", std::string(io_kind::kUnsupported));
}

// The release of a finished or dropped run, in the background and within 2 s; its outcome is
// dropped. The steps never wait, so the limit only guards against a stuck library call.
asio::awaitable<ClientResult<Done>> release_now(std::shared_ptr<SshExecChannel> channel,
                                                bool exit_status_seen) {
  channel->release(exit_status_seen);
  co_return Done{};
}

asio::awaitable<void> exec_channel_close_task(std::shared_ptr<SshExecChannel> channel,
                                              bool exit_status_seen) {
  co_await sftp_timed_task<Done>(TimeLimit::of_seconds(2),
                                 release_now(std::move(channel), exit_status_seen));
}

void exec_channel_release(std::shared_ptr<SshExecChannel> channel, bool exit_status_seen) {
  try {
    spawn_task(exec_channel_close_task(channel, exit_status_seen));
  } catch (const std::exception&) {
    // No runtime to run it on (the process is ending): release it here.
    channel->release(exit_status_seen);
  }
}

// Holds the open channel of one run; however the run ends, the channel is released.
struct ExecChannelGuard {
  std::shared_ptr<SshExecChannel> channel;
  bool exit_status_seen = false;
  ExecChannelGuard() = default;
  ExecChannelGuard(const ExecChannelGuard&) = delete;
  ExecChannelGuard& operator=(const ExecChannelGuard&) = delete;
  ~ExecChannelGuard() {
    if (channel) exec_channel_release(std::move(channel), exit_status_seen);
  }
};

// The pause between two steps: short at first, so quick answers come quickly, then 10 ms.
asio::awaitable<void> pause(asio::steady_timer& timer, int& round) {
  const auto wait = std::chrono::milliseconds(round < 10 ? 1 : round < 40 ? 3 : 10);
  ++round;
  timer.expires_after(wait);
  co_await timer.async_wait(asio::use_awaitable);
}

std::optional<Clock::time_point> step_deadline(TimeLimit limit) {
  return detail::deadline_after(Clock::now(), limit, std::chrono::nanoseconds(0));
}

bool passed(const std::optional<Clock::time_point>& deadline) {
  return deadline && Clock::now() >= *deadline;
}

}  // namespace

asio::awaitable<ClientResult<ExecResult>> ssh_exec_run(ExecRequest request) {
  auto connection = std::static_pointer_cast<SshConnection>(request.session.connection);
  if (!connection) co_return ExecResult(std::unexpected(aborted()));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  int round = 0;

  auto made = connection->new_exec_channel(request.output_limit);
  if (!made) co_return ExecResult(std::unexpected(aborted()));
  // From here the channel is released however the run ends, also when it is dropped.
  ExecChannelGuard guard;
  guard.channel = *made;
  SshExecChannel& ch = *guard.channel;

  for (auto deadline = step_deadline(request.step_limit);;) {
    const Step s = ch.open();
    if (s == Step::Done) break;
    if (s == Step::Failed || passed(deadline)) co_return ExecResult(std::unexpected(aborted()));
    co_await pause(timer, round);
  }
  for (auto deadline = step_deadline(request.step_limit);;) {
    const Step s = ch.exec(request.command);
    if (s == Step::Done) break;
    if (s == Step::Failed || passed(deadline)) co_return ExecResult(std::unexpected(unsupported()));
    co_await pause(timer, round);
  }

  round = 0;
  std::string_view left = request.input;
  while (!left.empty()) {
    auto n = ch.write_now(left);
    if (!n) co_return ExecResult(std::unexpected(aborted()));
    left.remove_prefix(*n);
    if (*n == 0) {
      // The command has not taken what it was sent: its end or a failure shows here.
      if (ch.poll().closed) co_return ExecResult(std::unexpected(aborted()));
      co_await pause(timer, round);
    }
  }
  if (!ch.send_eof()) co_return ExecResult(std::unexpected(aborted()));

  round = 0;
  for (;;) {
    SshExecChannel::Seen seen = ch.poll();
    if (seen.output_over_limit || seen.exit_signal)
      co_return ExecResult(std::unexpected(aborted()));
    if (seen.closed) {
      if (!seen.exit_status) co_return ExecResult(std::unexpected(aborted()));
      guard.exit_status_seen = true;
      co_return ExecResult(ExecOutcome{*seen.exit_status, ch.take_output()});
    }
    co_await pause(timer, round);
  }
}

}  // namespace tw::sftp
