/*
 * Checks that environment values come back byte for byte and that thread names can be read back,
 * cut to 15 bytes when longer. The thread tests hold the worker on a promise, so it is still
 * running when it is named.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <string>
#include <thread>

#include "base/testing/temp_dir.h"
#include "platform/this_process.h"

namespace tw::platform {
namespace {

TEST(ThisProcess, EnvironmentVariablesAsTheyStand) {
  {
    testing::ScopedEnv set("TW_THIS_PROCESS_TEST", "relative/\xFF");
    EXPECT_EQ(environment_variable("TW_THIS_PROCESS_TEST"), "relative/\xFF");
  }
  testing::ScopedEnv unset("TW_THIS_PROCESS_TEST", nullptr);
  EXPECT_EQ(environment_variable("TW_THIS_PROCESS_TEST"), std::nullopt);
  // HOME is normally set, so a name cut at its NUL byte would give a value here.
  EXPECT_EQ(environment_variable(std::string("HOME\0X", 6)), std::nullopt);
}

TEST(ThisProcess, ALongThreadNameIsShortenedRatherThanRefused) {
  std::promise<void> done;
  std::thread worker([ended = done.get_future()] { ended.wait(); });
  set_thread_name(worker, "a-thread-name-longer-than-fifteen");
  char name[32] = {};
  const int rc = ::pthread_getname_np(worker.native_handle(), name, sizeof name);
  done.set_value();
  worker.join();
  // Asserted only after the join, since an early return would destroy a joinable thread and end
  // the program.
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::string(name), "a-thread-name-l");
}

TEST(ThisProcess, AThreadReadsTheNameItWasGiven) {
  std::promise<void> named;
  std::promise<std::string> seen;
  std::thread worker([&, go = named.get_future()]() mutable {
    go.wait();
    seen.set_value(current_thread_name());
  });
  set_thread_name(worker, "tw-name-probe");
  named.set_value();
  const std::string name = seen.get_future().get();
  worker.join();
  EXPECT_EQ(name, "tw-name-probe");
}

}  // namespace
}  // namespace tw::platform
