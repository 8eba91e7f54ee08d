// The program's set-up step off the main thread, under a display: the main window loads and the
// main loop serves while the step waits on a lock file; page requests wait for the step and
// then reach the entry after it, or are answered with its error when it fails.
#include "shell/gtk/run_app.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "base/threads.h"
#include "platform/lock_file.h"
#include "shell/gtk/shell.h"
#include "shell/gtk/testing/display.h"
#include "shell/gtk/testing/main_loop.h"

namespace tw::shell::gtk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHelloPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="/hello.js"></script></head><body>page</body></html>)";
constexpr const char* kHello = "fetch('ipc://localhost/hello', {method: 'POST', body: '{}'});";

// What happened, in order, across the threads of one test.
struct Log {
  void add(std::string entry) {
    std::lock_guard lock(mu);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return entries;
  }
  bool has(const std::string& entry) {
    auto all = snapshot();
    return std::ranges::find(all, entry) != all.end();
  }
  std::mutex mu;
  std::vector<std::string> entries;
};

// The program's entry: logs what reaches it and answers null.
struct Handler : CommandEntry {
  explicit Handler(Log& log) : log(log) {}
  void invoke(Invocation call, Responder respond) override {
    log.add("handled " + call.command);
    respond(Reply{json(nullptr)});
  }
  Log& log;
};

// In front of the step's hold, as the shell sees it: logs what the page sent and how it was
// answered.
struct Arrivals : CommandEntry {
  Arrivals(std::unique_ptr<CommandEntry> next, Log& log) : next(std::move(next)), log(log) {}
  void invoke(Invocation call, Responder respond) override {
    log.add("sent " + call.command);
    next->invoke(std::move(call), [this, respond = std::move(respond)](Result<Reply> answer) {
      log.add(answer ? "answered" : "refused: " + answer.error().message);
      respond(std::move(answer));
    });
  }
  std::unique_ptr<CommandEntry> next;
  Log& log;
};

class SetupStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = tw::testing::why_no_display()) GTEST_SKIP() << *why;
    ASSERT_TRUE(scratch_.ok());
    ShellOptions options;
    options.serve_page = [](std::string_view url) -> SchemeResponse {
      if (url.starts_with("tw://localhost/hello.js")) return {200, "text/javascript", {}, kHello};
      return {200, "text/html", {}, kHelloPage};
    };
    shell_ = std::make_unique<Shell>(std::move(options));
    shell_->set_command_entry(
        std::make_unique<Arrivals>(step_.hold(std::make_unique<Handler>(log_)), log_));
  }
  void TearDown() override {
    shell_.reset();
    EXPECT_TRUE(step_.wait(10s));
  }

  template <class Pred>
  bool spin_until(Pred done, std::chrono::milliseconds limit = 10s) {
    return tw::testing::spin_until(std::move(done), limit);
  }

  void open_main_window() {
    WindowOptions main;
    main.label = "main";
    main.page = "index.html";
    main.title = "set-up test";
    ASSERT_TRUE(shell_->create_window(main));
  }

  tw::testing::TempDir scratch_;
  Log log_;
  SetupStep step_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(SetupStepTest, TheWindowServesWhileTheStepWaitsOnALockAndRequestsFollowTheStep) {
  const std::string lock_path = scratch_ / "settings.lock";
  auto held = platform::LockFile::acquire(lock_path);
  ASSERT_TRUE(held);

  open_main_window();
  std::atomic<bool> step_thread_was_main{true};
  std::optional<Result<void>> result;
  ASSERT_TRUE(step_.start(
      [&](Host&) -> Result<void> {
        step_thread_was_main = is_main_thread();
        TW_TRY(platform::LockFile::acquire(lock_path));
        log_.add("set up");
        return {};
      },
      *shell_,
      [&](const Result<void>& r) {
        EXPECT_TRUE(is_main_thread());
        result = r;
      }));

  // The page loads and sends its first request while the lock keeps the step waiting; the
  // request waits for the step, not the main loop.
  ASSERT_TRUE(spin_until([&] { return log_.has("sent hello"); }));
  EXPECT_FALSE(step_thread_was_main);
  EXPECT_FALSE(result);
  EXPECT_EQ(log_.snapshot(), std::vector<std::string>{"sent hello"});

  held->release();
  ASSERT_TRUE(spin_until([&] { return log_.has("answered") && result.has_value(); }));
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(log_.snapshot(),
            (std::vector<std::string>{"sent hello", "set up", "handled hello", "answered"}));
}

TEST_F(SetupStepTest, AFailedStepAnswersTheWaitingRequestsWithItsError) {
  const std::string lock_path = scratch_ / "settings.lock";
  auto held = platform::LockFile::acquire(lock_path);
  ASSERT_TRUE(held);

  open_main_window();
  std::optional<Result<void>> result;
  ASSERT_TRUE(step_.start(
      [&](Host&) -> Result<void> {
        TW_TRY(platform::LockFile::acquire(lock_path));
        return fail("the data folder is not usable");
      },
      *shell_, [&](const Result<void>& r) { result = r; }));
  ASSERT_TRUE(spin_until([&] { return log_.has("sent hello"); }));
  held->release();

  ASSERT_TRUE(spin_until([&] { return result.has_value(); }));
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message, "the data folder is not usable");
  ASSERT_TRUE(spin_until([&] { return log_.snapshot().size() == 2; }));
  EXPECT_EQ(log_.snapshot(),
            (std::vector<std::string>{"sent hello", "refused: the data folder is not usable"}));
}

}  // namespace
}  // namespace tw::shell::gtk
