#include "app/jobs/budget.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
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

  // A second job on the device waits for room: the first one's extra workers end until both
  // hold their share, and the device never counts more than its four.
  std::promise<std::shared_ptr<fs::WorkerSlots>> second;
  std::thread waiter([&] { second.set_value(budgets.lease(dir / ".")); });
  auto b_future = second.get_future();
  while (a->keep()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(b_future.wait_for(20ms), std::future_status::timeout) << "the device is full";
  EXPECT_EQ(budgets.in_use(dev), 4u);
  a->give_back();
  auto b = b_future.get();
  waiter.join();
  ASSERT_TRUE(b);
  EXPECT_FALSE(a->keep());
  a->give_back();
  EXPECT_TRUE(a->keep());
  EXPECT_TRUE(b->try_take());
  EXPECT_FALSE(b->try_take());
  EXPECT_EQ(budgets.in_use(dev), 4u);
  EXPECT_EQ(budgets.most_in_use(dev), 4u);

  // A lease that ends gives back everything it held.
  b.reset();
  EXPECT_EQ(budgets.in_use(dev), 2u);
  a.reset();
  EXPECT_EQ(budgets.in_use(dev), 0u);

  EXPECT_FALSE(budgets.lease(dir / "missing"));
}

// Three walks on one device, each asking for 8 workers and each leasing while the others may
// run already, never run more than the device's 4 workers between them.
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
  std::vector<std::thread> jobs;
  for (int j = 0; j < 3; ++j)
    jobs.emplace_back([&] {
      auto slots = budgets.lease(dir / "t");
      ASSERT_TRUE(slots);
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
  EXPECT_EQ(files.load(), 3 * 300);
  EXPECT_LE(most.load(), 4);
  EXPECT_LE(budgets.most_in_use(device_of(dir.path())), 4u);
  EXPECT_EQ(budgets.in_use(device_of(dir.path())), 0u);
}

// An engine's workers are reserved on every device it works on, each device once; a path that
// is no local one counts nowhere.
TEST(DeviceBudgets, EngineReservations) {
  TempDir dir;
  const std::uint64_t dev = device_of(dir.path());
  DeviceBudgets budgets([](std::string_view) { return 4; });

  // Source and a destination still to be made on one device: the walking thread and three.
  auto copy = budgets.reserve(
      fs::parse_places(std::vector<std::string>{dir.path(), dir / "new/deeper", "sftp://h/x"}), 8);
  EXPECT_EQ(copy.workers, 3u);
  EXPECT_EQ(copy.leases.size(), 1u);
  EXPECT_EQ(budgets.in_use(dev), 4u);
  EXPECT_EQ(budgets.reserve(fs::parse_places(std::vector<std::string>{"sftp://h/x", "relative"}), 8)
                .workers,
            std::nullopt);

  // The device is full: a second engine waits, and a cancel ends the wait with the fewest
  // workers and nothing counted.
  CancelSource cancel;
  std::thread raise([&] {
    std::this_thread::sleep_for(30ms);
    cancel.cancel();
  });
  auto waited =
      budgets.reserve(fs::parse_places(std::vector<std::string>{dir.path()}), 8, cancel.token());
  raise.join();
  EXPECT_EQ(waited.workers, 1u);
  EXPECT_TRUE(waited.leases.empty());
  EXPECT_EQ(budgets.in_use(dev), 4u);
  copy = {};
  EXPECT_EQ(budgets.in_use(dev), 0u);

  // On a device of two, an engine needs both: it waits for a walk that holds one to end.
  DeviceBudgets small([](std::string_view) { return 2; });
  auto walk = small.lease(dir.path());
  std::promise<WorkerReservation> reserved;
  std::thread engine([&] {
    reserved.set_value(small.reserve(fs::parse_places(std::vector<std::string>{dir.path()}), 8));
  });
  auto got = reserved.get_future();
  EXPECT_EQ(got.wait_for(20ms), std::future_status::timeout);
  walk.reset();
  const WorkerReservation r = got.get();
  engine.join();
  EXPECT_EQ(r.workers, 1u);
  EXPECT_EQ(small.in_use(dev), 2u);
  EXPECT_EQ(small.most_in_use(dev), 2u);
}

// Each server has a budget of its own, by location id: engines on one server share it, while
// one on another server or on the local disk takes its workers at once.
TEST(DeviceBudgets, ServersHaveBudgetsOfTheirOwn) {
  TempDir dir;
  const std::uint64_t dev = device_of(dir.path());
  DeviceBudgets budgets([](std::string_view) { return 4; });
  constexpr std::uint64_t kServer = 0xc001, kOther = 0xc002;
  const std::vector<fs::Place> remote =
      fs::parse_places(std::vector<std::string>{"sftp://h/x", "sftp://h/y"});
  using Ids = std::vector<std::uint64_t>;

  auto first = budgets.reserve(remote, Ids{kServer}, 8);
  EXPECT_EQ(first.workers, kServerWorkerBudget - 1) << "the walking thread and the rest";
  EXPECT_EQ(budgets.server_in_use(kServer), kServerWorkerBudget);
  EXPECT_EQ(budgets.in_use(dev), 0u);

  auto other = budgets.reserve(remote, Ids{kOther, 0}, 8);
  EXPECT_EQ(other.workers, kServerWorkerBudget - 1);
  auto local = budgets.reserve(fs::parse_places(std::vector<std::string>{dir.path()}), 8);
  EXPECT_EQ(local.workers, 3u);
  other = {};
  local = {};

  // A second engine on the full server waits for the first one's workers.
  std::promise<WorkerReservation> second;
  std::thread engine([&] { second.set_value(budgets.reserve(remote, Ids{kServer, kServer}, 8)); });
  auto got = second.get_future();
  EXPECT_EQ(got.wait_for(30ms), std::future_status::timeout) << "the server is full";
  first = {};
  const WorkerReservation r = got.get();
  engine.join();
  EXPECT_EQ(r.workers, kServerWorkerBudget - 1);
  EXPECT_EQ(r.leases.size(), 1u) << "one server counted once";
  EXPECT_EQ(budgets.server_most_in_use(kServer), kServerWorkerBudget);

  // A copy between the local disk and a server counts on both: the smaller budget decides.
  DeviceBudgets narrow([](std::string_view) { return 8; }, [](std::uint64_t) { return 2; });
  auto both = narrow.reserve(fs::parse_places(std::vector<std::string>{dir.path(), "sftp://h/x"}),
                             Ids{kServer}, 8);
  EXPECT_EQ(both.workers, 1u);
  EXPECT_EQ(narrow.in_use(dev), 2u);
  EXPECT_EQ(narrow.server_in_use(kServer), 2u);
  both = {};
  EXPECT_EQ(narrow.server_in_use(kServer), 0u);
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
