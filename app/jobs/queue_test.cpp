/*
 * Runs a QueueHub on a real job registry, with works that block on one shared latch. While the
 * latch is shut, the item that started stays running, so a test can reorder, remove, pause or
 * count the others against a queue that holds still. Opening the latch lets the work return, and
 * the registry's done hook then moves the item to its end state. States are read back through the
 * JSON snapshot, as the page would see them. The record tests at the end need no hub: they feed
 * tables of inputs to the plain functions.
 */
#include "app/jobs/queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "app/testing/entry_harness.h"
#include "base/threads.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;

// The works of the queue's items wait until the test lets them end.
class Release {
 public:
  // The latch stays open once set, so a work that starts later passes through `wait` without
  // blocking.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // The predicate covers an `open` that came before the wait. The 20 s limit lets a work return
  // even if the latch is never opened, so a broken test fails rather than hangs.
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 20s, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class Queue : public ::testing::Test {
 protected:
  Queue() {
    // The work captures the fixture and reads `release_` from a job's thread, so the fixture has
    // to stay alive until the registry is idle.
    hub_ = QueueHub::create(host_, jobs_, [this](QueueItemKind, const QueuedTransfer&) {
      return [this](JobContext&) -> Result<json> {
        release_.wait();
        return json::object();
      };
    });
  }
  ~Queue() override {
    // Open before waiting: a running work sits in `release_.wait()`, and `wait_idle` would
    // otherwise spend its time on a job that cannot end. Items started meanwhile by the done hook
    // find the latch open.
    release_.open();
    jobs_->wait_idle(20s);
  }

  // [qid:state, ...] of the snapshot.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    const json snapshot = json_value<json>(hub_->snapshot());
    for (const auto& item : snapshot["items"])
      out.push_back(std::to_string(item["qid"].get<std::uint64_t>()) + ":" +
                    item["state"].get<std::string>());
    return out;
  }
  std::uint64_t add() { return hub_->add(QueueItemKind::Copy, "c", {}); }

  testing::RecordingHost host_;
  // Declared before `jobs_`, whose options take its address; members are destroyed in reverse
  // order, so the pool outlives this reference to the registry.
  ElasticPool pool_;
  std::shared_ptr<JobRegistry> jobs_ =
      std::make_shared<JobRegistry>(JobRegistry::Options{1s, 80ms, &pool_});
  Release release_;
  std::shared_ptr<QueueHub> hub_;
};

TEST_F(Queue, PendingItemsMoveAndGoOnlyAmongThemselves) {
  EXPECT_EQ(json_value<json>(hub_->snapshot()), json::parse(R"({"items":[],"paused":false})"));
  add();
  hub_->pump();  // 1 runs and waits for the release
  for (int i = 0; i < 3; ++i) add();
  ASSERT_EQ(states(),
            (std::vector<std::string>{"1:running", "2:pending", "3:pending", "4:pending"}));

  struct Case {
    std::uint64_t qid;
    std::int32_t delta;
    bool moved;
    std::vector<std::string> order;
  };
  // The rows share one queue, so each starts from the order the row before it left. Moving 4 up
  // turns 1 2 3 4 into 1 2 4 3, and moving 2 down then gives 1 4 2 3; the refused moves must leave
  // that order alone.
  const Case cases[] = {
      {4, -1, true, {"1", "2", "4", "3"}},
      // The running item is no partner.
      {2, -1, false, {"1", "2", "4", "3"}},
      // Only the sign counts.
      {2, 5, true, {"1", "4", "2", "3"}},
      {3, 1, false, {"1", "4", "2", "3"}},
      {2, 0, false, {"1", "4", "2", "3"}},
      {1, 1, false, {"1", "4", "2", "3"}},
      {99, -1, false, {"1", "4", "2", "3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hub_->move(c.qid, c.delta), c.moved) << c.qid << " " << c.delta;
    std::vector<std::string> order;
    const json snapshot = json_value<json>(hub_->snapshot());
    for (const auto& item : snapshot["items"])
      order.push_back(std::to_string(item["qid"].get<std::uint64_t>()));
    EXPECT_EQ(order, c.order) << c.qid << " " << c.delta;
  }

  EXPECT_FALSE(hub_->remove(1));  // running
  EXPECT_TRUE(hub_->remove(2));
  EXPECT_FALSE(hub_->remove(2));
  EXPECT_EQ(states(), (std::vector<std::string>{"1:running", "4:pending", "3:pending"}));
  // The running item counts too: 1 plus the pending 4 and 3.
  EXPECT_EQ(hub_->active_count(), 3u);
  // A removed qid is never given again.
  EXPECT_EQ(add(), 5u);
}

TEST_F(Queue, PumpStartsOneItemAndPauseHoldsTheNext) {
  add();
  add();
  // Paused before the first pump, so both items must still be pending after it.
  hub_->set_paused(true);
  hub_->pump();
  EXPECT_EQ(states(), (std::vector<std::string>{"1:pending", "2:pending"}));
  hub_->set_paused(false);
  hub_->pump();
  hub_->pump();  // a second pump while one runs starts nothing
  EXPECT_EQ(states(), (std::vector<std::string>{"1:running", "2:pending"}));
  const json first = json_value<json>(hub_->snapshot())["items"][0];
  EXPECT_EQ(first, json::parse(R"({"dest":"","error":null,"job":1,"kind":"copy","label":"c",
                                   "problems":0,"qid":1,"state":"running"})"));
  // Pausing before the release is what keeps item 2 pending. Without it the done hook of item 1
  // would start item 2, whose work would run straight through the open latch.
  hub_->set_paused(true);
  release_.open();
  ASSERT_TRUE(jobs_->wait_idle(20s));
  // The done hook has run once the job left the registry.
  EXPECT_EQ(states(), (std::vector<std::string>{"1:done", "2:pending"}));
  hub_->clear_done();
  EXPECT_EQ(states(), (std::vector<std::string>{"2:pending"}));
  EXPECT_EQ(hub_->active_count(), 1u);
}

TEST(QueueRecords, OutcomeOfAJobDone) {
  struct Case {
    const char* done;
    QueueItemState state;
    std::optional<std::string> error;
    std::uint64_t problems;
  };
  using S = QueueItemState;
  // The first row adds two errors and one warning to 3 problems. In the second, `cancelled` wins
  // over `ok`, and an `errors` value that is no array counts as 0. Values of the wrong type and
  // missing keys both end as Failed without an error text.
  const Case cases[] = {
      {R"({"ok":true,"cancelled":false,"data":{"errors":["a","b"],"warnings":["w"]}})", S::Done,
       std::nullopt, 3},
      {R"({"ok":true,"cancelled":true,"data":{"errors":"x"}})", S::Cancelled, std::nullopt, 0},
      {R"({"ok":false,"cancelled":false,"error":"gone"})", S::Failed, "gone", 0},
      {R"({"ok":"yes","error":1,"data":[1]})", S::Failed, std::nullopt, 0},
      {R"({})", S::Failed, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const QueueOutcome got = queue_outcome(json::parse(c.done));
    EXPECT_EQ(got.state, c.state) << c.done;
    EXPECT_EQ(got.error, c.error) << c.done;
    EXPECT_EQ(got.problems, c.problems) << c.done;
  }
}

TEST(QueueRecords, KindsAndWhatMayDestroyData) {
  using P = transfer::Policy;
  using K = QueueItemKind;
  // A move is expected to be destructive under each of these policies, while a copy depends on the
  // policy.
  for (auto [policy, destructive] : {std::pair{P::Skip, false},
                                     {P::Rename, false},
                                     {P::Overwrite, true},
                                     {P::Newer, true},
                                     {P::Ask, true}}) {
    QueuedTransfer t;
    t.policy = policy;
    EXPECT_EQ(queue_item_destructive(K::Copy, t), destructive);
    EXPECT_TRUE(queue_item_destructive(K::Move, t));
  }
  QueuedTransfer extract;
  // With an empty `replace` list an extraction may overwrite nothing; one entry is enough to
  // change the answer.
  EXPECT_FALSE(queue_item_destructive(K::Extract, extract));
  extract.replace = {"/d/a"};
  EXPECT_TRUE(queue_item_destructive(K::Extract, extract));

  EXPECT_EQ(queue_item_kind_from_str("extract"), K::Extract);
  EXPECT_EQ(queue_item_kind_from_str("Copy").error().message,
            "unknown variant, expected one of `copy`, `move`, `extract`");
}

}  // namespace
}  // namespace tw::app
