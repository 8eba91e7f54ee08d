// The ownership of a data folder's batch: the repair of an interrupted run, the command bodies
// over a stand-in runner that holds the lock as the real one does, and the notifier's
// checkpoints and events.
#include "core/media/convert/queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/journal/record.h"

namespace tw::media {
namespace {

using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

ConvertItem item(std::uint32_t id, const std::string& folder, ConvertStatus status) {
  ConvertItem it;
  it.id = id;
  it.src = folder + "/f" + std::to_string(id) + ".png";
  it.kind = ConvertKind::Image;
  it.ext = "jpg";
  it.out = folder + "/.twconv-1-2-" + std::to_string(id) + ".jpg";
  it.status = status;
  it.in_bytes = 1000;
  // The files the item names, as a batch leaves them: the source, and the output of a finished
  // item with its stamp, so the load's check of sources and outputs keeps the item as it is.
  write_text(it.src, "source");
  if (status == ConvertStatus::Done) {
    write_text(it.out, "output");
    auto version = journal::file_version_of_path(it.out);
    if (version && *version) it.output_version = **version;
  }
  return it;
}

ConvertQueue batch(const std::string& folder, std::initializer_list<ConvertStatus> statuses) {
  ConvertQueue q;
  q.session = "7-1-1";
  q.mode = ConvertMode::Review;
  std::uint32_t id = 1;
  for (auto s : statuses) q.items.push_back(item(id++, folder, s));
  return q;
}

ConvertQueue stored(const std::string& queue_path) {
  auto q = read_convert_queue(queue_path);
  EXPECT_TRUE(q && q->has_value()) << (q ? "no file" : q.error().message);
  return q && *q ? **q : ConvertQueue{};
}

// A runner that does nothing but hold the batch and the lock until the test lets it end, the
// way the real runner ends: the slot emptied first, then the lock released.
struct StandInRunner {
  struct Run {
    std::shared_ptr<LiveConvertQueue> live;
    platform::LockFile lock;
    bool apply = false;
    std::function<void()> drop;
  };
  std::vector<Run> runs;

  RunnerStarter starter() {
    return [this](std::shared_ptr<LiveConvertQueue> live, platform::LockFile lock, bool apply,
                  std::function<void()> drop) -> Result<void> {
      runs.push_back({std::move(live), std::move(lock), apply, std::move(drop)});
      return {};
    };
  }
  void finish() {
    for (auto& run : runs) {
      if (!run.lock.held()) continue;
      run.drop();
      run.lock.release();
    }
  }
  ~StandInRunner() { finish(); }
};

struct Fixture {
  // The runners end while their owner still stands, as in the program, whose owner outlives
  // every runner it started.
  ~Fixture() { runner.finish(); }

  TempDir dir;
  std::string queue_path = dir / "convert-queue.json";
  StandInRunner runner;
  ConvertQueueOwner owner{queue_path, runner.starter()};
};

TEST(ConvertQueueLoad, RepairsAnInterruptedRunAndGivesAnEmptySessionAnId) {
  TempDir dir;
  const std::string path = dir / "convert-queue.json";
  auto q = batch(dir.path(), {ConvertStatus::Running, ConvertStatus::Done, ConvertStatus::Pending});
  q.session.clear();
  q.running = true;
  q.items[0].progress = 40;
  ASSERT_TRUE(convert_queue_json(q, path));

  auto loaded = load_convert_queue(path);
  ASSERT_TRUE(loaded && loaded->has_value());
  const auto& repaired = **loaded;
  EXPECT_FALSE(repaired.running);
  EXPECT_EQ(repaired.items[0].status, ConvertStatus::Pending);
  EXPECT_EQ(repaired.items[0].progress, 0);
  EXPECT_EQ(repaired.items[1].status, ConvertStatus::Done);
  EXPECT_TRUE(
      std::regex_match(repaired.session, std::regex(std::to_string(::getpid()) + "-[0-9]+-[0-9]+")))
      << repaired.session;
  // Saved, and a second load keeps the id.
  EXPECT_EQ(stored(path), repaired);
  auto again = load_convert_queue(path);
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ((*again)->session, repaired.session);

  EXPECT_TRUE(load_convert_queue(dir / "none.json").value() == std::nullopt);
}

// What the queue file names is acted on later, so a batch naming a relative or remote source,
// or an output that is not one of ours beside its source, is refused as a whole.
TEST(ConvertQueueLoad, RefusesItemsOutsideTheirOwnFolder) {
  TempDir dir;
  const std::string path = dir / "convert-queue.json";
  const struct {
    std::string src, out;
  } cases[] = {
      {"f.png", ""},
      {"sftp://host/f.png", ""},
      {dir / "f.png", dir / "other.jpg"},
      {dir / "f.png", "/etc/.twconv-1.jpg"},
  };
  for (const auto& c : cases) {
    auto q = batch(dir.path(), {ConvertStatus::Pending});
    q.items[0].src = c.src;
    q.items[0].out = c.out;
    ASSERT_TRUE(convert_queue_json(q, path));
    const std::string before = read_text(path);
    auto loaded = load_convert_queue(path);
    EXPECT_FALSE(loaded) << c.src << " " << c.out;
    EXPECT_EQ(read_text(path), before);
  }
}

TEST(ConvertQueueOwner, StartHoldsTheBatchUntilTheRunnerEnds) {
  Fixture f;
  ASSERT_TRUE(f.owner.start(batch(f.dir.path(), {ConvertStatus::Pending})));
  ASSERT_EQ(f.runner.runs.size(), 1u);
  EXPECT_FALSE(f.runner.runs[0].apply);
  EXPECT_EQ(stored(f.queue_path).items.size(), 1u);
  ASSERT_TRUE(f.owner.active());

  // The runner's lock shuts out a second start and a clear of this same process.
  auto second = f.owner.start(batch(f.dir.path(), {ConvertStatus::Pending}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, kQueueBusyText);
  ASSERT_FALSE(f.owner.clear(std::nullopt));
  // The state is the live batch, never read-only here.
  auto state = f.owner.state();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["readOnly"], false);

  f.runner.finish();
  EXPECT_FALSE(f.owner.active());
  // The stored batch still has a pending item: a new one is refused until it is cleared.
  auto over = f.owner.start(batch(f.dir.path(), {ConvertStatus::Pending}));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, kUnfinishedBatchText);
  ASSERT_TRUE(f.owner.clear(std::nullopt));
  EXPECT_TRUE(f.owner.clear(std::nullopt));  // twice in a row is fine
  EXPECT_EQ(::access(f.queue_path.c_str(), F_OK), -1);
  EXPECT_TRUE(f.owner.start(batch(f.dir.path(), {ConvertStatus::Pending})));
}

// Between the runner's emptying of the slot and its release of the lock, the lock is still this
// process's: the state waits for it instead of showing the own batch as another window's.
TEST(ConvertQueueOwner, TheStateNeverShowsThisProcesssOwnBatchReadOnly) {
  using namespace std::chrono_literals;
  Fixture f;
  ASSERT_TRUE(f.owner.start(batch(f.dir.path(), {ConvertStatus::Pending})));
  auto& run = f.runner.runs[0];
  run.drop();
  std::thread release([&] {
    std::this_thread::sleep_for(30ms);
    run.lock.release();
  });
  auto state = f.owner.state();
  release.join();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["readOnly"], false);
}

TEST(ConvertQueueOwner, StartReplacesOnlyASettledBatch) {
  const struct {
    std::initializer_list<ConvertStatus> statuses;
    bool running;
    bool refused;
  } cases[] = {
      {{ConvertStatus::Applied, ConvertStatus::Failed, ConvertStatus::Nogain}, false, false},
      {{ConvertStatus::Applied, ConvertStatus::Done}, false, true},
      {{ConvertStatus::Skipped, ConvertStatus::Stalled, ConvertStatus::Discarded}, false, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto earlier = batch(f.dir.path(), c.statuses);
    earlier.running = c.running;
    ASSERT_TRUE(convert_queue_json(earlier, f.queue_path));
    auto next = batch(f.dir.path(), {ConvertStatus::Pending});
    next.session = "new";
    auto started = f.owner.start(next);
    EXPECT_EQ(!started, c.refused);
    EXPECT_EQ(stored(f.queue_path).session, c.refused ? "7-1-1" : "new");
  }
}

TEST(ConvertQueueOwner, ClaimResumesRetriesAndAppliesAnIdleBatch) {
  Fixture f;
  // No queue file.
  for (bool apply : {false, true}) {
    auto claimed = f.owner.claim(false, 0, apply, std::nullopt);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().message, kNoQueueText);
  }
  auto q = batch(f.dir.path(), {ConvertStatus::Failed, ConvertStatus::Done});
  q.items[0].error = "bad";
  q.items[0].progress = 50;
  ASSERT_TRUE(convert_queue_json(q, f.queue_path));
  const std::string before = read_text(f.queue_path);

  // An older batch's session changes nothing and starts nothing.
  auto old = f.owner.claim(true, 1, false, std::string("older"));
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().message, kQueueChangedText);
  EXPECT_EQ(read_text(f.queue_path), before);
  EXPECT_TRUE(f.runner.runs.empty());
  // Another holder of the lock (another window) refuses.
  {
    auto other = lock_convert_queue(f.queue_path);
    ASSERT_TRUE(other && other->has_value());
    auto busy = f.owner.claim(false, 0, false, std::nullopt);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, kQueueBusyText);
  }

  // Retry of a done item changes no item and still starts a runner.
  ASSERT_TRUE(f.owner.claim(true, 2, false, std::string("7-1-1")));
  ASSERT_EQ(f.runner.runs.size(), 1u);
  EXPECT_EQ(stored(f.queue_path).items, q.items);
  f.runner.finish();

  // Retry of the failed item puts it back to pending, writes it and starts a runner.
  ASSERT_TRUE(f.owner.claim(true, 1, false, std::nullopt));
  ASSERT_EQ(f.runner.runs.size(), 2u);
  const auto retried = stored(f.queue_path).items[0];
  EXPECT_EQ(retried.status, ConvertStatus::Pending);
  EXPECT_EQ(retried.progress, 0);
  EXPECT_EQ(retried.error, "");
  // The retry takes the source's stamp as it is now, so a later change of it is seen.
  auto source_now = journal::file_version_of_path(retried.src);
  ASSERT_TRUE(source_now && *source_now);
  EXPECT_EQ(retried.source_version, **source_now);
  {
    std::lock_guard lock(f.runner.runs[1].live->mutex);
    EXPECT_EQ(f.runner.runs[1].live->queue.items[0].status, ConvertStatus::Pending);
  }
  f.runner.finish();

  ASSERT_TRUE(f.owner.claim(false, 0, true, std::nullopt));
  ASSERT_EQ(f.runner.runs.size(), 3u);
  EXPECT_TRUE(f.runner.runs[2].apply);
}

TEST(ConvertQueueOwner, CommandsActOnTheLiveBatchWhileARunnerWorks) {
  Fixture f;
  auto q =
      batch(f.dir.path(), {ConvertStatus::Pending, ConvertStatus::Failed, ConvertStatus::Done});
  ASSERT_TRUE(f.owner.start(q));
  auto& live = *f.runner.runs[0].live;

  auto apply = f.owner.claim(false, 0, true, std::nullopt);
  ASSERT_FALSE(apply);
  EXPECT_EQ(apply.error().message, kStillConvertingText);
  // Resume answers at once without a second runner; retry resets the item in the live batch.
  ASSERT_TRUE(f.owner.claim(false, 0, false, std::nullopt));
  ASSERT_TRUE(f.owner.claim(true, 2, false, std::nullopt));
  EXPECT_EQ(f.runner.runs.size(), 1u);
  ASSERT_TRUE(f.owner.keep(3, false, std::nullopt));
  ASSERT_TRUE(f.owner.keep(99, false, std::nullopt));
  {
    std::lock_guard lock(live.mutex);
    EXPECT_EQ(live.queue.items[1].status, ConvertStatus::Pending);
    EXPECT_FALSE(live.queue.items[2].keep);
  }
  // Nothing was written: the file changes with the runner's next checkpoint.
  EXPECT_EQ(stored(f.queue_path), q);

  EXPECT_FALSE(live.skip);
  ASSERT_TRUE(f.owner.signal(true, std::nullopt));
  EXPECT_TRUE(live.skip);
  EXPECT_FALSE(live.stop);
  ASSERT_TRUE(f.owner.signal(false, std::string("7-1-1")));
  EXPECT_TRUE(live.stop);

  for (auto r :
       {f.owner.signal(false, std::string("older")), f.owner.keep(3, true, std::string("older")),
        f.owner.claim(true, 2, false, std::string("older"))}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kQueueChangedText);
  }
}

TEST(ConvertQueueOwner, IdleCommandsWithoutABatchOrWithAnotherHolder) {
  Fixture f;
  // Stop, skip, keep and clear without a batch answer ok; the state is null.
  EXPECT_TRUE(f.owner.signal(false, std::nullopt));
  EXPECT_TRUE(f.owner.signal(false, std::nullopt));
  EXPECT_TRUE(f.owner.signal(true, std::nullopt));
  EXPECT_TRUE(f.owner.keep(1, false, std::nullopt));
  EXPECT_EQ(::access(f.queue_path.c_str(), F_OK), -1);
  EXPECT_EQ(f.owner.state().value(), ojson(nullptr));

  auto q = batch(f.dir.path(), {ConvertStatus::Running, ConvertStatus::Done});
  q.running = true;
  ASSERT_TRUE(convert_queue_json(q, f.queue_path));
  const std::string before = read_text(f.queue_path);
  {
    // Another window converts: the file as it is, read-only, unrepaired.
    auto other = lock_convert_queue(f.queue_path);
    ASSERT_TRUE(other && other->has_value());
    auto state = f.owner.state();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["readOnly"], true);
    EXPECT_EQ((*state)["running"], true);
    EXPECT_EQ(read_text(f.queue_path), before);
    for (auto r : {f.owner.signal(false, std::nullopt), f.owner.keep(2, false, std::nullopt),
                   f.owner.clear(std::nullopt)}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, kQueueBusyText);
    }
  }
  // Free again: the state repairs the interrupted run and saves it.
  auto state = f.owner.state();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["readOnly"], false);
  EXPECT_EQ((*state)["running"], false);
  EXPECT_EQ((*state)["items"][0]["status"], "pending");
  EXPECT_EQ(stored(f.queue_path).items[0].status, ConvertStatus::Pending);

  // Keep of an unknown id writes nothing; of a known id it writes.
  const std::string repaired = read_text(f.queue_path);
  ASSERT_TRUE(f.owner.keep(99, false, std::nullopt));
  EXPECT_EQ(read_text(f.queue_path), repaired);
  ASSERT_TRUE(f.owner.keep(2, false, std::nullopt));
  EXPECT_FALSE(stored(f.queue_path).items[1].keep);
  // A clear of an older batch changes nothing.
  auto old = f.owner.clear(std::string("older"));
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().message, kQueueChangedText);
  EXPECT_EQ(::access(f.queue_path.c_str(), F_OK), 0);
}

// A queue file that does not parse is reported by every body that reads it, and none of them
// deletes or rewrites it.
TEST(ConvertQueueOwner, AnUnreadableQueueFileIsReportedAndKept) {
  Fixture f;
  write_text(f.queue_path, "{\"session\":");
  std::vector<std::pair<const char*, Result<void>>> answers;
  auto as_void = [](auto r) -> Result<void> {
    if (!r) return fail(std::move(r.error()));
    return {};
  };
  answers.emplace_back("start",
                       as_void(f.owner.start(batch(f.dir.path(), {ConvertStatus::Pending}))));
  answers.emplace_back("state", as_void(f.owner.state()));
  answers.emplace_back("keep", f.owner.keep(1, false, std::nullopt));
  answers.emplace_back("resume", f.owner.claim(false, 0, false, std::nullopt));
  answers.emplace_back("retry", f.owner.claim(true, 1, false, std::nullopt));
  answers.emplace_back("apply", f.owner.claim(false, 0, true, std::nullopt));
  answers.emplace_back("clear", f.owner.clear(std::nullopt));
  const std::string reader = read_convert_queue(f.queue_path).error().message;
  for (const auto& [name, answer] : answers) {
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error().message, reader) << name;
  }
  EXPECT_EQ(read_text(f.queue_path), "{\"session\":");
  EXPECT_TRUE(f.runner.runs.empty());
  // The lock is free again after every refusal.
  auto lock = lock_convert_queue(f.queue_path);
  ASSERT_TRUE(lock && lock->has_value());
}

TEST(ConvertQueueOwner, ARunnerThatCannotStartLeavesTheSlotEmptyAndTheLockFree) {
  TempDir dir;
  const std::string path = dir / "convert-queue.json";
  ConvertQueueOwner owner(path,
                          [](std::shared_ptr<LiveConvertQueue>, platform::LockFile, bool,
                             std::function<void()>) -> Result<void> { return fail("no thread"); });
  auto started = owner.start(batch(dir.path(), {ConvertStatus::Pending}));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "no thread");
  EXPECT_FALSE(owner.active());
  auto lock = lock_convert_queue(path);
  ASSERT_TRUE(lock && lock->has_value());
}

// --- the notifier --------------------------------------------------------------------------

struct Emitted {
  std::mutex mutex;
  std::vector<json> events;
  ConvertEmit emit() {
    return [this](const json& payload) {
      std::lock_guard lock(mutex);
      events.push_back(payload);
    };
  }
  std::vector<std::string> types() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["type"].get<std::string>());
    return out;
  }
};

TEST(ConvertNotifier, SavesProgressAtMostTwiceASecondAndEveryOtherChangeAtOnce) {
  using namespace std::chrono_literals;
  TempDir dir;
  const std::string path = dir / "convert-queue.json";
  auto live = std::make_shared<LiveConvertQueue>(batch(dir.path(), {ConvertStatus::Running}));
  Emitted emitted;
  auto notify = make_convert_notifier(live, path, emitted.emit());
  auto set_progress = [&](float p) {
    std::lock_guard lock(live->mutex);
    live->queue.items[0].progress = p;
  };
  auto saved_progress = [&] { return stored(path).items[0].progress; };

  notify(ConvertUpdate::Queue, 0);
  EXPECT_EQ(saved_progress(), 0);
  set_progress(10);
  notify(ConvertUpdate::Progress, 0);
  std::this_thread::sleep_for(100ms);
  set_progress(20);
  notify(ConvertUpdate::Progress, 0);
  EXPECT_EQ(saved_progress(), 0);  // neither saved
  std::this_thread::sleep_for(600ms);
  set_progress(30);
  notify(ConvertUpdate::Progress, 0);
  EXPECT_EQ(saved_progress(), 30);
  set_progress(40);
  notify(ConvertUpdate::Item, 0);  // not throttled
  EXPECT_EQ(saved_progress(), 40);
  set_progress(50);
  notify(ConvertUpdate::Progress, 0);  // the item's save restarted the wait
  EXPECT_EQ(saved_progress(), 40);

  EXPECT_EQ(emitted.types(), (std::vector<std::string>{"queue", "progress", "progress", "progress",
                                                       "item", "progress"}));
  std::lock_guard lock(emitted.mutex);
  EXPECT_EQ(emitted.events[1], json::parse(R"({"type":"progress","id":1,"progress":10.0})"));
  EXPECT_EQ(emitted.events[4]["index"], 0);
  EXPECT_EQ(emitted.events[4]["item"]["progress"], 40.0);
  EXPECT_EQ(emitted.events[0]["queue"]["session"], "7-1-1");
  EXPECT_EQ(emitted.events[0]["queue"]["items"].size(), 1u);
}

TEST(ConvertNotifier, AFailedCheckpointIsReportedBeforeItsEventAndTheBatchGoesOn) {
  TempDir dir;
  const std::string path = dir / "missing/convert-queue.json";
  auto live = std::make_shared<LiveConvertQueue>(batch(dir.path(), {ConvertStatus::Running}));
  Emitted emitted;
  auto notify = make_convert_notifier(live, path, emitted.emit());
  notify(ConvertUpdate::Item, 0);
  notify(ConvertUpdate::Queue, 0);
  EXPECT_EQ(emitted.types(),
            (std::vector<std::string>{"checkpointError", "item", "checkpointError", "queue"}));
  std::lock_guard lock(emitted.mutex);
  EXPECT_TRUE(emitted.events[0]["error"].get<std::string>().starts_with("無法儲存轉檔進度："))
      << emitted.events[0].dump();
}

}  // namespace
}  // namespace tw::media
