#include "app/jobs/budget.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/jobs/jobs.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "base/threads.h"
#include "core/fs/local_backend.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using tw::testing::TempDir;
using tw::testing::write_text;

std::uint64_t device_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_dev;
}

TEST(DeviceBudgets, SharesTheSlotsOfOneDevice) {
  TempDir dir;
  DeviceBudgets budgets([](std::string_view) { return 4; });
  const std::uint64_t dev = device_of(dir.path());

  auto a = budgets.lease(dir.path());
  ASSERT_TRUE(a);
  // Alone on the device: its own thread and three more.
  EXPECT_TRUE(a->try_take());
  EXPECT_TRUE(a->try_take());
  EXPECT_TRUE(a->try_take());
  EXPECT_FALSE(a->try_take());
  EXPECT_EQ(budgets.in_use(dev), 4u);
  EXPECT_TRUE(a->keep());

  // A second job on the device: it runs on its own thread, the first one's extra workers end
  // until both hold their share.
  auto b = budgets.lease(dir / ".");
  EXPECT_FALSE(b->try_take());
  EXPECT_FALSE(a->keep());
  a->give_back();
  EXPECT_FALSE(a->keep());
  a->give_back();
  EXPECT_TRUE(a->keep());
  EXPECT_TRUE(b->try_take());
  EXPECT_FALSE(b->try_take());
  EXPECT_EQ(budgets.in_use(dev), 4u);

  // A lease that ends gives back everything it held.
  b.reset();
  EXPECT_EQ(budgets.in_use(dev), 2u);
  a.reset();
  EXPECT_EQ(budgets.in_use(dev), 0u);

  EXPECT_FALSE(budgets.lease(dir / "missing"));
}

// Three walks on one device, each asking for 8 workers, never run more than the device's 4
// workers between them. The leases are all taken before the walks start: a lease that arrives
// while another walk runs shrinks that walk's share, and its extra workers end only at their next
// folder, so for that moment the device may run one worker more.
TEST(DeviceBudgets, WalksOnOneDeviceStayWithinTheBudget) {
  TempDir dir;
  for (int d = 0; d < 30; ++d)
    for (int f = 0; f < 10; ++f)
      write_text(dir / ("d" + std::to_string(d) + "-f" + std::to_string(f)), "");
  for (int d = 0; d < 30; ++d) {
    std::filesystem::create_directories(dir / ("t/d" + std::to_string(d) + "/e"));
    for (int f = 0; f < 10; ++f)
      write_text(dir / ("t/d" + std::to_string(d) + "/e/f" + std::to_string(f)), "");
  }
  DeviceBudgets budgets([](std::string_view) { return 4; });
  std::atomic<int> active{0}, most{0}, files{0};
  std::vector<std::shared_ptr<fs::WorkerSlots>> leases;
  for (int j = 0; j < 3; ++j) leases.push_back(budgets.lease(dir / "t"));
  std::vector<std::thread> jobs;
  for (int j = 0; j < 3; ++j)
    jobs.emplace_back([&, slots = leases[j]] {
      fs::WalkOptions o;
      o.workers = 8;
      o.slots = slots.get();
      auto walked = fs::walk({fs::make_local_backend(), dir / "t"}, o,
                             [&](const fs::WalkItem& item) {
                               const int now = ++active;
                               int high = most.load();
                               while (now > high && !most.compare_exchange_weak(high, now)) {
                               }
                               std::this_thread::sleep_for(200us);
                               if (item.kind == fs::WalkKind::File) ++files;
                               --active;
                               return fs::WalkAction::Continue;
                             },
                             {});
      EXPECT_TRUE(walked);
    });
  for (auto& t : jobs) t.join();
  leases.clear();
  EXPECT_EQ(files.load(), 3 * 300);
  EXPECT_LE(most.load(), 4);
  EXPECT_EQ(budgets.in_use(device_of(dir.path())), 0u);
}

// A job's lease counts on the registry's budget while the job runs.
TEST(DeviceBudgets, AJobLeasesFromItsRegistry) {
  TempDir dir;
  ElasticPool pool{4, 50ms};
  testing::RecordingHost host;
  JobRegistry jobs({0s, 10s, &pool});
  std::atomic<std::size_t> seen{0};
  jobs.spawn(host, {"size", [&](JobContext& ctx) -> Result<json> {
                      auto slots = ctx.worker_slots(dir.path());
                      seen = jobs.budgets().in_use(device_of(dir.path()));
                      return json(nullptr);
                    }});
  ASSERT_TRUE(jobs.wait_idle(10s));
  EXPECT_EQ(seen.load(), 1u);
  EXPECT_EQ(jobs.budgets().in_use(device_of(dir.path())), 0u);
}

}  // namespace
}  // namespace tw::app
