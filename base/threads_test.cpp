#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>
#include <thread>

#include "base/threads.h"

namespace tw {
namespace {

TEST(ElasticPool, LongJobsDoNotStarveShortOnes) {
  ElasticPool pool(64, std::chrono::milliseconds(200));
  std::latch release(1);
  // Occupy several threads with jobs that wait; a later short job must still run at once.
  for (int i = 0; i < 8; ++i) pool.submit([&] { release.wait(); });
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.count_down();
}

TEST(ElasticPool, JobsQueuedAtOnceDoNotShareIdleThreads) {
  constexpr int kIdle = 8;
  ElasticPool pool(64, std::chrono::seconds(10));
  for (int round = 0; round < 5; ++round) {
    // Leave kIdle threads waiting for work.
    auto busy = std::make_shared<std::latch>(kIdle);
    for (int i = 0; i < kIdle; ++i) pool.submit([busy] { busy->arrive_and_wait(); });
    busy->wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // As many long jobs as idle threads, then a short one: it must not wait behind them.
    auto release = std::make_shared<std::latch>(1);
    for (int i = 0; i < kIdle; ++i) pool.submit([release] { release->wait(); });
    std::promise<void> ran;
    pool.submit([&] { ran.set_value(); });
    auto status = ran.get_future().wait_for(std::chrono::seconds(2));
    release->count_down();
    ASSERT_EQ(status, std::future_status::ready) << "round " << round;
  }
}

TEST(ElasticPool, RespectsTheCapAndIdleThreadsExit) {
  ElasticPool pool(2, std::chrono::milliseconds(50));
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) pool.submit([&] { ++done; });
  for (int i = 0; i < 200 && done < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(done, 20);
  EXPECT_LE(pool.thread_count(), 2u);
  for (int i = 0; i < 200 && pool.thread_count() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pool.thread_count(), 0u);
}

// At the process's thread limit a job that needs a thread of its own is refused and dropped:
// it never runs later, and the pool counts no thread that was never made.
TEST(ElasticPool, AJobWithoutAThreadIsRefusedAndNeverRuns) {
  auto limit = std::make_shared<std::atomic<int>>(1);  // threads the "system" still gives
  ElasticPool pool(64, std::chrono::milliseconds(100), [limit](std::function<void()> body) {
    if (limit->fetch_sub(1) <= 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(body)).detach();
  });
  std::latch release(1);
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.submit([&] {
    release.wait();
    ++ran;
  }));
  // The one thread is busy: every further job needs a thread of its own, and none is given.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(pool.submit([&] { ran += 100; }));
  EXPECT_EQ(pool.thread_count(), 1u);
  release.count_down();
  for (int i = 0; i < 200 && pool.thread_count() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ran, 1) << "a refused job ran after all";
  EXPECT_EQ(pool.thread_count(), 0u);

  // Threads are given again: the pool works as before.
  limit->store(4);
  std::promise<void> later;
  ASSERT_TRUE(pool.submit([&] { later.set_value(); }));
  EXPECT_EQ(later.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(Threads, BigStackThreadRunsAndJoins) {
  bool ran = false;
  ASSERT_TRUE(run_on_thread_with_stack(8u << 20, [&] {
    volatile char big[6 << 20];  // most of the 8 MiB stack
    big[0] = 1;
    ran = big[0] == 1;
  }));
  EXPECT_TRUE(ran);
}

TEST(Threads, PostMainUsesThePoster) {
  std::vector<int> order;
  std::vector<std::function<void()>> queued;
  set_main_poster([&](std::function<void()> fn) { queued.push_back(std::move(fn)); });
  post_main([&] { order.push_back(1); });
  post_main([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  for (auto& fn : queued) fn();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  set_main_poster(nullptr);
}

TEST(SerialExecutor, RunsInPostingOrderOnOneThreadAndSurvivesAThrow) {
  std::vector<int> order;
  std::promise<void> done;
  std::atomic<bool> all_on_worker{true};
  {
    SerialExecutor worker;
    EXPECT_FALSE(worker.on_this_thread());
    for (int i = 0; i < 100; ++i) {
      worker.post([&, i] {
        if (!worker.on_this_thread()) all_on_worker = false;
        // A job that blocks a moment must not let a later one overtake it.
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        order.push_back(i);
      });
      if (i == 50) worker.post([] { throw std::runtime_error("a programming error"); });
    }
  }  // the destructor runs what is queued
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_worker);
}

std::atomic<int> g_failed_checks{0};
std::string g_failed_what;

TEST(Threads, ThreadChecksReportThroughTheInstalledHandler) {
  auto previous = set_thread_check_failure([](const char* what) {
    ++g_failed_checks;
    g_failed_what = what;
  });
  // No main thread marked: a wait anywhere is fine.
  assert_not_main_thread();
  EXPECT_EQ(g_failed_checks, 0);

  mark_main_thread();
  assert_main_thread();
  EXPECT_EQ(g_failed_checks, 0);
  assert_not_main_thread();
  EXPECT_EQ(g_failed_checks, 1);
  EXPECT_EQ(g_failed_what, "main thread waited");
  std::thread([] {
    assert_not_main_thread();
    assert_main_thread();
  }).join();
  EXPECT_EQ(g_failed_checks, 2);
  EXPECT_EQ(g_failed_what, "GTK touched off the main thread");
  unmark_main_thread();
  set_thread_check_failure(previous);
}

TEST(ThreadsDeathTest, AWaitOnTheMainThreadAbortsWithItsReason) {
  EXPECT_DEATH(
      {
        mark_main_thread();
        assert_not_main_thread();
      },
      "main thread waited");
}

// The ordered worker and the blocking pool live on through the process's exit, and hand work
// to the task pool then too: the task pool must not be taken down under them.
TEST(ThreadsDeathTest, TasksPostedWhileTheProcessExitsFindTheTaskPool) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        post_task([] {});  // the pool exists before the exit starts
        std::atomic<bool> posting{false};
        std::thread([&posting] {
          for (;;) {
            post_task([] {});
            posting = true;
          }
        }).detach();
        while (!posting) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tw
