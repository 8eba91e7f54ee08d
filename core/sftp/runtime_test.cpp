/*
 * Runs small coroutines through the blocking bridge and the slot rule, and checks both the outcome
 * and the time taken. Each helper operation plays one way a request can end: an answer after a
 * delay, an error, no reply, or an exception. The time bounds tell apart the mechanisms that can
 * end a wait: the task's own limit, the bridge's limit plus 2 s, and a raised cancel token. The
 * tests share the one process-wide runtime, so a test that blocks its threads has to free them
 * again before it ends.
 */
#include "core/sftp/runtime.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace tw::sftp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The timer runs on the coroutine's own executor, so a cancel of the task reaches this wait and
// ends it with an exception instead of the value.
asio::awaitable<ClientResult<int>> answer_after(std::chrono::milliseconds wait, int value) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

asio::awaitable<ClientResult<int>> fail_with(ClientError error) {
  co_return std::unexpected(std::move(error));
}

// An operation whose reply never comes; it notes when it is stopped.
asio::awaitable<ClientResult<int>> never_answers(std::shared_ptr<std::atomic<bool>> stopped) {
  // Lives in the coroutine frame, so the flag is set however the frame ends, by exception or by
  // destruction. An operation dropped before its first run has no `Note` yet and leaves the flag
  // false.
  struct Note {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Note() { *flag = true; }
  } note{std::move(stopped)};
  // Far beyond the limits used in these tests, so a cancel is what ends the wait.
  asio::steady_timer timer(co_await asio::this_coro::executor, 24h);
  co_await timer.async_wait(asio::use_awaitable);
  co_return 0;
}

asio::awaitable<ClientResult<int>> ends_without_answer() {
  throw std::runtime_error("broken operation");
  // Not reached, but it makes the function a coroutine: the exception then comes out where the
  // operation is awaited, not where the test calls it.
  co_return 0;
}

// Polls because an abort returns at once, while the operation is torn down some time later on a
// runtime thread.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 2s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Asks Linux for the name of each thread of the process; the directory holds one entry per thread,
// next to "." and "..".
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

// The runtime exists before the four threads start, so they must all get the same object and add
// no threads. The posted handler shows that on_runtime_thread() tells the workers from the test's
// own thread.
TEST(SftpRuntime, HasExactlyTwoThreadsNamedForIt) {
  asio::io_context& first = sftp_runtime();
  std::vector<std::thread> racers;
  std::vector<asio::io_context*> seen(4);
  for (int i = 0; i < 4; ++i) racers.emplace_back([&, i] { seen[i] = &sftp_runtime(); });
  for (auto& t : racers) t.join();
  for (auto* r : seen) EXPECT_EQ(r, &first);
  const auto names = thread_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "tw-sftp-rt"), 2);
  EXPECT_FALSE(on_runtime_thread());
  std::promise<bool> inside;
  asio::post(first, [&] { inside.set_value(on_runtime_thread()); });
  EXPECT_TRUE(inside.get_future().get());
}

TEST(SftpBridge, DeliversTheValueOrTheOperationsError) {
  auto value = sftp_block_on<int>(answer_after(5ms, 42), TimeLimit::of_seconds(5));
  ASSERT_TRUE(std::holds_alternative<int>(value));
  EXPECT_EQ(std::get<int>(value), 42);

  auto failed = sftp_block_on<int>(fail_with(ClientError::status(2, "missing")),
                                   TimeLimit::of_seconds(5), CancelSource().token());
  ASSERT_TRUE(std::holds_alternative<ClientError>(failed));
  EXPECT_EQ(std::get<ClientError>(failed).code, 2u);

  // The exception ends the task before it sends, which destroys the sender and closes the channel.
  // The bridge reports that as no reply, not as a cancel.
  auto broken = sftp_block_on<int>(ends_without_answer(), TimeLimit{0, 200'000'000});
  ASSERT_TRUE(std::holds_alternative<NoReplyOutcome>(broken));
  EXPECT_FALSE(std::get<NoReplyOutcome>(broken).cancelled);
}

// The upper bound of 1500 ms lies below the bridge's own deadline of 200 ms + 2 s = 2200 ms, so
// passing it shows that the task's limit ended the wait. It runs with and without a live token,
// since the token takes part in the wait.
TEST(SftpBridge, TheTasksTimeLimitEndsAnOperationThatGetsNoReply) {
  for (bool with_cancel_token : {false, true}) {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    const auto start = Clock::now();
    const TimeLimit limit{0, 200'000'000};
    CancelSource never_raised;
    auto out = sftp_block_on<int>(never_answers(stopped), limit,
                                  with_cancel_token ? never_raised.token() : CancelToken());
    const auto took = Clock::now() - start;
    ASSERT_TRUE(std::holds_alternative<NoReplyOutcome>(out));
    EXPECT_FALSE(std::get<NoReplyOutcome>(out).cancelled);
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_TRUE(wait_until([&] { return stopped->load(); }));
  }
}

// The limits of all tasks share one timer: one that is shorter than the limits already waiting
// must still end its own task at its own time, and the longer ones must keep theirs.
TEST(SftpBridge, AShortLimitEndsItsTaskWhileLongerOnesWait) {
  auto long_stopped = std::make_shared<std::atomic<bool>>(false);
  std::promise<BridgeOutcome<int>> long_out;
  // The bridge blocks its caller, so the 3 s operation needs a thread of its own.
  std::thread waiting([&] {
    long_out.set_value(sftp_block_on<int>(never_answers(long_stopped), TimeLimit{3, 0}));
  });
  // Gives the long limit time to be registered first, so that the short one has to go in ahead of
  // it.
  std::this_thread::sleep_for(50ms);
  auto short_stopped = std::make_shared<std::atomic<bool>>(false);
  const auto start = Clock::now();
  auto out = sftp_block_on<int>(never_answers(short_stopped), TimeLimit{0, 200'000'000});
  const auto took = Clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<NoReplyOutcome>(out));
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(wait_until([&] { return short_stopped->load(); }));
  // About 250 ms into its 3 s, the long task must not have been ended along with the short one.
  EXPECT_FALSE(long_stopped->load());
  // A task that answers in time leaves nothing behind that could end it later.
  auto quick = sftp_block_on<int>(answer_after(10ms, 5), TimeLimit{0, 100'000'000});
  ASSERT_TRUE(std::holds_alternative<int>(quick));
  EXPECT_EQ(std::get<int>(quick), 5);
  auto later = long_out.get_future();
  auto long_result = later.get();
  waiting.join();
  ASSERT_TRUE(std::holds_alternative<NoReplyOutcome>(long_result));
  EXPECT_TRUE(wait_until([&] { return long_stopped->load(); }));
}

TEST(SftpBridge, ACancelRaisedWhileWaitingWakesTheWait) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  CancelSource raise;
  // Written by the raising thread and read here. It is stored before the cancel, so the measured
  // time covers the whole path from the raise to the return.
  std::atomic<Clock::time_point> raised_at{};
  std::thread raiser([&] {
    std::this_thread::sleep_for(100ms);
    raised_at = Clock::now();
    raise.cancel();
  });
  // With a limit of 30 s, a return within milliseconds of the raise can only come from the token.
  auto out = sftp_block_on<int>(never_answers(stopped), TimeLimit::of_seconds(30), raise.token());
  const auto noticed = Clock::now();
  raiser.join();
  ASSERT_TRUE(std::holds_alternative<NoReplyOutcome>(out));
  EXPECT_TRUE(std::get<NoReplyOutcome>(out).cancelled);
  // The raise wakes the wait itself; the bound leaves room for a loaded machine.
  EXPECT_LT(noticed - raised_at.load(), 60ms);
  EXPECT_TRUE(wait_until([&] { return stopped->load(); }));
}

TEST(SftpBridge, ABusyRuntimeStillLetsTheCallerGoAtTheLimitPlusTwoSeconds) {
  // Both workers held up: the task never even starts, so only the bridge's own deadline ends
  // the wait.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held{0};
  // Each handler blocks the thread it runs on, so a count of 2 proves that both workers are held.
  // The shared future is copied into each handler, which lets one set_value() free them both.
  for (int i = 0; i < 2; ++i)
    asio::post(sftp_runtime(), [released, &held] {
      ++held;
      released.wait();
    });
  ASSERT_TRUE(wait_until([&] { return held == 2; }));
  const TimeLimit limit{0, 100'000'000};
  const auto start = Clock::now();
  auto plain = sftp_block_on<int>(answer_after(0ms, 1), limit);
  const auto took_plain = Clock::now() - start;
  CancelSource never_raised;
  auto polled = sftp_block_on<int>(answer_after(0ms, 1), limit, never_raised.token());
  const auto took_both = Clock::now() - start;
  release.set_value();
  // The two dropped operations end on the runtime once its workers are free; let them end before
  // the test does, since a process that exits under them takes the library's statics away.
  for (int i = 0; i < 2; ++i) {
    std::promise<void> settled;
    asio::steady_timer timer(sftp_runtime(), 50ms);
    timer.async_wait([&settled](const std::error_code&) { settled.set_value(); });
    settled.get_future().wait();
  }
  EXPECT_TRUE(std::holds_alternative<NoReplyOutcome>(plain));
  EXPECT_TRUE(std::holds_alternative<NoReplyOutcome>(polled));
  // The limit of 100 ms plus the bridge's 2 s gives 2100 ms. The second call is measured from the
  // end of the first and must wait just as long.
  EXPECT_GE(took_plain, 2100ms);
  EXPECT_LT(took_plain, 3000ms);
  EXPECT_GE(took_both - took_plain, 2100ms);
}

// The other worker is free and could answer, so a bridge that waited here would return the value
// 1. A refusal shows as no reply with `cancelled` false, which sets it apart from a raised token.
TEST(SftpBridge, IsRefusedOnARuntimeThreadWithoutRunningTheOperation) {
  std::promise<std::pair<bool, bool>> seen;
  asio::post(sftp_runtime(), [&] {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto plain = sftp_block_on<int>(answer_after(0ms, 1), TimeLimit::of_seconds(1));
    CancelSource never_raised;
    auto polled =
        sftp_block_on<int>(answer_after(0ms, 1), TimeLimit::of_seconds(1), never_raised.token());
    seen.set_value({std::holds_alternative<NoReplyOutcome>(plain) &&
                        !std::get<NoReplyOutcome>(plain).cancelled,
                    std::holds_alternative<NoReplyOutcome>(polled) &&
                        !std::get<NoReplyOutcome>(polled).cancelled});
  });
  auto [plain_refused, polled_refused] = seen.get_future().get();
  EXPECT_TRUE(plain_refused);
  EXPECT_TRUE(polled_refused);
}

// Covers both ends leaving first. Moving an end away leaves it without state, so its own
// destructor does nothing, and the inner block's end is what closes that side. With a live sender
// and no message the receiver sees Empty; after the sender has gone it sees Closed.
TEST(OneShot, AMessageSentAfterTheReceiverLeftIsDropped) {
  auto [sender, receiver] = one_shot<std::string>();
  auto got = receiver.receive_for(1ms);
  EXPECT_TRUE((std::holds_alternative<OneShotReceiver<std::string>::Empty>(got)));
  { auto gone = std::move(receiver); }
  sender.send("late");  // nobody to take it, nothing kept

  auto [quiet, waiting] = one_shot<std::string>();
  { auto dropped = std::move(quiet); }
  EXPECT_TRUE(
      (std::holds_alternative<OneShotReceiver<std::string>::Closed>(waiting.receive_for(1s))));
}

// A slot that records the sessions it was told to drop.
struct StubSlot final : SlotLink {
  TimeLimit limit = TimeLimit{0, 200'000'000};
  // Keeps each number rather than a flag, so a second drop or a wrong connection number shows up
  // too.
  std::vector<std::uint64_t> dropped;
  TimeLimit request_timeout() const override { return limit; }
  void drop_session(std::uint64_t number) override { dropped.push_back(number); }
};

TEST(SftpSlotRun, DropsTheFailedSessionOnlyWhenTheConnectionIsGoneOrStuck) {
  struct Case {
    const char* what;
    // A factory, because an awaitable can be awaited only once and the table is const; the loop
    // builds the operation just before it runs.
    std::function<asio::awaitable<ClientResult<int>>()> operation;
    bool cancel_at_once;
    bool cancel_later;
    // None means that the case must succeed with the value 7.
    std::optional<SftpError::Kind> error;
    bool dropped;
  };
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  // Status 2 is an answer from a working session, so the session stays, while status 7 counts as a
  // lost connection and drops it. A cancel drops the session only if the operation had started.
  const Case cases[] = {
      {"value", [] { return answer_after(0ms, 7); }, false, false, std::nullopt, false},
      {"status", [] { return fail_with(ClientError::status(2, "no")); }, false, false,
       SftpError::Kind::Status, false},
      {"protocol", [] { return fail_with(ClientError::unexpected_reply()); }, false, false,
       SftpError::Kind::Message, false},
      {"lost", [] { return fail_with(ClientError::io("eof")); }, false, false,
       SftpError::Kind::ConnectionLost, true},
      {"status 7", [] { return fail_with(ClientError::status(7, "")); }, false, false,
       SftpError::Kind::ConnectionLost, true},
      {"time limit", [=] { return never_answers(stopped); }, false, false, SftpError::Kind::NoReply,
       true},
      {"ended silent", [] { return ends_without_answer(); }, false, false, SftpError::Kind::NoReply,
       true},
      {"cancel before", [=] { return never_answers(stopped); }, true, false,
       SftpError::Kind::Cancelled, false},
      {"cancel while waiting", [=] { return never_answers(stopped); }, false, true,
       SftpError::Kind::Cancelled, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StubSlot slot;
    CancelSource cancel;
    if (c.cancel_at_once) cancel.cancel();
    // Declared after `cancel`, so it is destroyed, and thereby joined, before the source its
    // thread uses.
    std::jthread later;
    // 50 ms is well inside the slot's limit of 200 ms, so the cancel comes before the time limit.
    if (c.cancel_later)
      later = std::jthread([&cancel] {
        std::this_thread::sleep_for(50ms);
        cancel.cancel();
      });
    auto result = sftp_slot_run<int>(slot, 5, c.operation(), cancel.token());
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, *c.error);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, 7);
    }
    EXPECT_EQ(slot.dropped,
              c.dropped ? std::vector<std::uint64_t>{5} : std::vector<std::uint64_t>{});
  }
}

TEST(SftpTimedTask, ALimitBeyondTheClockNeverExpires) {
  // The seconds alone exceed what the clock can represent, so there is no deadline: the task
  // awaits its request directly and the bridge waits in steps of one hour. A sum that wrapped
  // round into the past would end the 300 ms answer early.
  const TimeLimit endless{std::numeric_limits<std::uint64_t>::max(), 999'999'999};
  CancelSource never_raised;
  auto out = sftp_block_on<int>(answer_after(300ms, 3), endless, never_raised.token());
  ASSERT_TRUE(std::holds_alternative<int>(out));
  EXPECT_EQ(std::get<int>(out), 3);
  auto plain = sftp_block_on<int>(answer_after(10ms, 4), endless);
  ASSERT_TRUE(std::holds_alternative<int>(plain));
}

}  // namespace
}  // namespace tw::sftp
