/*
 * Runs a JobRegistry against a recording host and a real thread pool, and checks the events a page
 * would receive. A typical test spawns a job whose body signals through atomics, steers it with
 * ready, answer or cancel, waits for wait_idle, then compares the recorded payloads as whole JSON
 * values. Waiting comes first because job bodies run on other threads and their job-done may
 * arrive after the body's last visible effect. The later tests cover cancellation reaching into
 * listings, size scans and remote opens, the operation log line of a job, and the link to the
 * transfer queue.
 */
#include "app/jobs/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "app/testing/entry_harness.h"
#include "base/threads.h"
#include "contract/jobs.h"
#include "core/fs/location.h"
#include "core/listing/listing.h"
#include "core/listing/testing_backend.h"
#include "core/oplog/oplog.h"
#include "core/sizes/sizes.h"
#include "platform/linux/test_dirs.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to ten seconds.
template <class F>
bool eventually(F done) {
  // 2000 rounds of 5 ms make the ten seconds; the time spent in `done` comes on top, so the real
  // limit is somewhat longer.
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the final sleep, so a condition that came true during it still counts.
  return done();
}

// Each test declares its registry as a local, so the registry is destroyed before the pool and
// host it refers to, which are members of the fixture.
class Jobs : public ::testing::Test {
 protected:
  // Both defaults are ten seconds, long enough that neither the ready timeout nor the progress
  // interval plays a part in a test that does not shorten it. Only `ready` delays a start; jobs
  // spawned with a trailing false skip it.
  JobRegistry::Options options(std::chrono::nanoseconds ready = 10s,
                               std::chrono::nanoseconds interval = 10s) {
    return {ready, interval, &pool_};
  }
  // The events of one name, in order, as JSON.
  std::vector<json> events(std::string_view name) {
    // Job threads may still be recording while the test polls, so the list is read under the
    // host's lock and a copy is returned.
    std::lock_guard lock(host_.mu);
    std::vector<json> out;
    for (const auto& e : host_.events)
      if (e.name == name) out.push_back(json::parse(e.payload_json));
    return out;
  }
  // Names in the order they were recorded, across all jobs; tests use it to check that job-done
  // comes last.
  std::vector<std::string> names() {
    std::lock_guard lock(host_.mu);
    std::vector<std::string> out;
    for (const auto& e : host_.events) out.push_back(e.name);
    return out;
  }
  // The one job-done of `id` (checked to be the only one).
  json done_of(JobId id) {
    // Stays null when no event matches, so a missing end fails both the count here and the
    // caller's comparison.
    json found;
    int count = 0;
    for (auto& d : events("job-done"))
      if (d["id"] == id) found = d, ++count;
    EXPECT_EQ(count, 1) << "job " << id;
    return found;
  }

  ElasticPool pool_{64, 50ms};
  testing::RecordingHost host_;
};

TEST_F(Jobs, IdsAndTheReadyGate) {
  // The timeout is shortened to 300 ms so that the third job can be seen starting without a ready.
  JobRegistry jobs(options(300ms));
  std::atomic<bool> ran_gated{false}, ran_free{false}, ran_late{false};
  JobId gated = jobs.spawn(host_, {"copy", [&](JobContext&) -> Result<json> {
                                     ran_gated = true;
                                     return json(nullptr);
                                   }});
  // The trailing false is what lets this job run without the page; the first job leaves it out and
  // so waits at its gate.
  JobId free = jobs.spawn(host_, {"queue-copy",
                                  [&](JobContext&) -> Result<json> {
                                    ran_free = true;
                                    return json(nullptr);
                                  },
                                  false});
  EXPECT_EQ(gated, 1u);
  EXPECT_EQ(free, 2u);
  // A job the page did not start never waits.
  EXPECT_TRUE(eventually([&] { return ran_free.load(); }));

  // The page's ready opens the gate; an unknown id and a second ready change nothing.
  jobs.ready(99);
  jobs.ready(gated);
  jobs.ready(gated);
  EXPECT_TRUE(eventually([&] { return ran_gated.load(); }));

  // Without the page's ready the job starts once the timeout has passed.
  const auto start = std::chrono::steady_clock::now();
  // `start` was taken before this spawn, so the span measured below covers the whole wait and
  // cannot come out shorter than the timeout because of the test's own delays.
  JobId late = jobs.spawn(host_, {"delete", [&](JobContext&) -> Result<json> {
                                    ran_late = true;
                                    return json(nullptr);
                                  }});
  EXPECT_EQ(late, 3u);
  // 100 ms is a third of the timeout, so a job that has already run by now did not wait at its
  // gate.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ran_late);
  EXPECT_TRUE(eventually([&] { return ran_late.load(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // The flags are set inside the bodies, before the jobs have ended. Only after this wait is it
  // certain that the entries are gone and the job-done events recorded.
  ASSERT_TRUE(jobs.wait_idle(10s));
  EXPECT_EQ(jobs.entries(), 0u);
  for (JobId id : {gated, free, late}) done_of(id);
}

// Optional parts of a progress record appear in the JSON only when set. Whole-object comparisons
// are used where an extra key should fail the test as well as a missing one.
TEST_F(Jobs, ProgressPayloads) {
  JobProgress plain{1, 2, 3, 4, "/a", false};
  EXPECT_EQ(job_progress_json(7, plain),
            json::parse(R"({"id":7,"progress":{"filesDone":1,"filesTotal":2,"bytesDone":3,
                        "bytesTotal":4,"current":"/a","scanning":false}})"));
  JobProgress rich = plain;
  rich.bytes_per_second = 900;
  // While extracting, an unknown percentage is sent as an explicit null, not left out.
  rich.archive = ArchiveProgress{ArchiveProgress::Phase::Extracting, std::nullopt};
  EXPECT_EQ(job_progress_json(7, rich)["progress"]["bytesPerSecond"], 900);
  EXPECT_EQ(job_progress_json(7, rich)["progress"]["archiveProgress"],
            json::parse(R"({"phase":"extracting","percent":null})"));
  rich.archive->percent = 40;
  EXPECT_EQ(job_progress_json(7, rich)["progress"]["archiveProgress"]["percent"], 40);
  // In the placing phase the percentage is dropped even though 40 is set here, so the object holds
  // the phase alone.
  rich.archive = ArchiveProgress{ArchiveProgress::Phase::Placing, 40};
  EXPECT_EQ(job_progress_json(7, rich)["progress"]["archiveProgress"],
            json::parse(R"({"phase":"placing"})"));

  // A phase and counts of the job's own kind, only where set.
  JobProgress phased = plain;
  phased.phase = "hashing";
  phased.counters = {{"groups", 3}, {"matches", 12}};
  EXPECT_EQ(job_progress_json(7, phased),
            json::parse(R"({"id":7,"progress":{"filesDone":1,"filesTotal":2,"bytesDone":3,
                        "bytesTotal":4,"current":"/a","scanning":false,"phase":"hashing",
                        "counters":{"groups":3,"matches":12}}})"));
}

// Rows streamed from several threads reach the page before job-done, none lost, in the events'
// shapes: search hits in batches, size items one event each. (The rows hold only what the test
// follows, so they are not checked against their records.)
TEST_F(Jobs, StreamedRowsGoOutBeforeTheEnd) {
  host_.check_contract = false;
  // The body below does wait for the page, but a timeout of zero opens its gate without any ready
  // call.
  JobRegistry jobs(options(0s));
  JobId id = jobs.spawn(
      host_, {"search", [&](JobContext& ctx) -> Result<json> {
                // Four threads send 150 hits each under distinct paths such as "/2/17", which
                // gives the 600 paths expected below.
                std::vector<std::thread> threads;
                for (int t = 0; t < 4; ++t)
                  threads.emplace_back([&ctx, t] {
                    for (int i = 0; i < 150; ++i)
                      ctx.stream(kSearchHitsEvent, json{{"path", fmt::format("/{}/{}", t, i)}});
                  });
                // The threads use `ctx` by reference, so they must be finished before the body
                // returns.
                for (auto& t : threads) t.join();
                // Both size items come from this one thread after the joins, so their order is
                // fixed and can be checked by index.
                ctx.stream(kSizeItemEvent, json{{"path", "/a"}, {"bytes", 1}});
                ctx.stream(kSizeItemEvent, json{{"path", "/b"}, {"bytes", 2}});
                return json(nullptr);
              }});
  ASSERT_TRUE(jobs.wait_idle(10s));
  // Hits from different threads may interleave in any order, so they are gathered in a set and
  // only the number of distinct paths is compared.
  std::set<std::string> paths;
  for (const json& batch : events("search-hits")) {
    EXPECT_EQ(batch["id"], id);
    EXPECT_LE(batch["hits"].size(), StreamBatcher::kBatch);
    for (const json& hit : batch["hits"]) paths.insert(hit["path"].get<std::string>());
  }
  EXPECT_EQ(paths.size(), 600u);
  const auto sizes = events("size-item");
  ASSERT_EQ(sizes.size(), 2u);
  // A size item carries the job id beside its own fields, whereas search hits sit in a "hits"
  // array next to the id.
  EXPECT_EQ(sizes[0], (json{{"id", id}, {"path", "/a"}, {"bytes", 1}}));
  EXPECT_EQ(sizes[1]["path"], "/b");
  const auto order = names();
  EXPECT_EQ(order.back(), "job-done");
}

// Records are named by filesDone; the class by `scanning` and the archive phase.
TEST_F(Jobs, ProgressThrottledPerClassAndFlushedBeforeTheEnd) {
  // One report made by the job body: `n` becomes filesDone and so identifies the record, while
  // `scanning` and `phase` choose its class. The pause is slept before the report, which lets a
  // case step past the interval.
  struct Step {
    std::uint64_t n;
    bool scanning = false;
    std::optional<ArchiveProgress::Phase> phase = {};
    std::chrono::milliseconds pause_before = 0ms;
  };
  // Steps numbered 0 to count - 1, all of the same class and without pauses.
  auto many = [](std::uint64_t count) {
    std::vector<Step> steps;
    for (std::uint64_t i = 0; i < count; ++i) steps.push_back({i});
    return steps;
  };
  // `sent` lists the filesDone values that should reach the page. In the fourth case 0 goes out at
  // once and 1 is held back; 2 opens a new class, so it goes out and 1 is dropped; 3 is held back
  // and flushed at the end, giving 0, 2, 3. In the 30 ms case the 60 ms pause lets 1 out directly,
  // and 2 follows by the end of the job.
  const struct Case {
    std::string name;
    std::chrono::milliseconds interval;
    std::vector<Step> steps;
    std::vector<std::uint64_t> sent;
  } cases[] = {
      {"one class: the first at once, the newest at the end", 10000ms, many(1000), {0, 999}},
      {"another class goes out at once",
       10000ms,
       {{0, true}, {1}, {2, false, ArchiveProgress::Phase::Placing}},
       {0, 1, 2}},
      {"a held-back record superseded by another class is dropped",
       10000ms,
       {{0}, {1}, {2, true}},
       {0, 2}},
      {"an archive phase is a class of its own",
       10000ms,
       {{0, false, ArchiveProgress::Phase::Extracting},
        {1, false, ArchiveProgress::Phase::Extracting},
        {2, false, ArchiveProgress::Phase::Placing},
        {3, false, ArchiveProgress::Phase::Placing}},
       {0, 2, 3}},
      {"after the interval the next record goes out",
       30ms,
       {{0}, {1, false, {}, 60ms}, {2}},
       {0, 1, 2}},
      {"nothing held back: nothing more at the end", 10000ms, {{0}}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The host is shared by all cases, so the events of the previous case must go before the new
      // ones are compared.
      std::lock_guard lock(host_.mu);
      host_.events.clear();
    }
    // A fresh registry per case takes that case's interval. Its ids start again at 1, which is
    // another reason to clear the recorded events first.
    JobRegistry jobs(options(10s, c.interval));
    JobId id = jobs.spawn(host_, {"scan",
                                  [&](JobContext& ctx) -> Result<json> {
                                    for (const Step& s : c.steps) {
                                      std::this_thread::sleep_for(s.pause_before);
                                      JobProgress p;
                                      p.files_done = s.n;
                                      p.scanning = s.scanning;
                                      // No percentage is set, because the phase alone decides the
                                      // class.
                                      if (s.phase) p.archive = ArchiveProgress{*s.phase, {}};
                                      ctx.report(p);
                                    }
                                    return json(nullptr);
                                  },
                                  false});
    ASSERT_TRUE(jobs.wait_idle(10s));
    std::vector<std::uint64_t> sent;
    for (auto& e : events("job-progress")) {
      EXPECT_EQ(e["id"], id);
      sent.push_back(e["progress"]["filesDone"]);
    }
    EXPECT_EQ(sent, c.sent);
    auto order = names();
    // Stops the test here if nothing was recorded, since back() on an empty vector is undefined.
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), "job-done");  // the flushed record comes before the end
  }
}

// Whatever the work does, the job ends with exactly one job-done and leaves nothing behind.
TEST_F(Jobs, ExactlyOneEnd) {
  // One registry serves all the cases, so each job has an id of its own and done_of can tell their
  // ends apart without clearing the host.
  JobRegistry jobs(options());
  // `expected` is the full job-done apart from id and kind, so a stray "data" or "error" key fails
  // too. For the two throwing cases the message names the job's kind and not what was thrown.
  const struct Case {
    std::string name;
    JobWork work;
    bool cancel_while_running;
    json expected;  // id and kind left out
  } cases[] = {
      {"value",
       [](JobContext&) -> Result<json> {
         return json{{"pairs", {1, 2}}};
       },
       false,
       {{"ok", true}, {"cancelled", false}, {"data", {{"pairs", {1, 2}}}}}},
      {"error",
       [](JobContext&) -> Result<json> { return fail("磁碟已滿"); },
       false,
       {{"ok", false}, {"cancelled", false}, {"error", "磁碟已滿"}}},
      {"throws",
       [](JobContext&) -> Result<json> { throw std::runtime_error("bug"); },
       false,
       {{"ok", false}, {"cancelled", false}, {"error", "job test failed unexpectedly"}}},
      {"throws a non-exception",
       [](JobContext&) -> Result<json> { throw 42; },
       false,
       {{"ok", false}, {"cancelled", false}, {"error", "job test failed unexpectedly"}}},
      {"cancelled while it waits",
       [](JobContext& ctx) -> Result<json> {
         // The sleep ends early when the token is raised. Without that it would outlast the ten
         // seconds allowed by wait_idle, so the case also checks that cancelling wakes the work.
         ctx.token().sleep_for(60s);
         if (ctx.cancelled()) return fail(cancelled_error());
         return json(nullptr);
       },
       true,
       {{"ok", false}, {"cancelled", true}, {"error", "已取消"}}},
      {"cancelled but completes",
       [](JobContext& ctx) -> Result<json> {
         ctx.token().sleep_for(60s);
         // Finishing after a cancel keeps the value: "ok" and "cancelled" are independent, and
         // both are true here.
         return json("done anyway");
       },
       true,
       {{"ok", true}, {"cancelled", true}, {"data", "done anyway"}}},
      {"asks and the question is cancelled",
       [](JobContext& ctx) -> Result<json> {
         // Nobody answers this question. Cancelling the job ends the wait with an error, which the
         // body passes on as its own result.
         auto answer = ctx.ask("conflict", {{"src", "/a"}});
         if (!answer) return fail(answer.error());
         return std::move(*answer);
       },
       true,
       {{"ok", false}, {"cancelled", true}, {"error", "已取消"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> started{false};
    // The wrapper gives every case the kind "test" and reports that the body has begun. It refers
    // to locals of this iteration, which is why the loop waits for the registry to be idle before
    // moving on.
    JobId id = jobs.spawn(host_, {"test", [&](JobContext& ctx) {
                                    started = true;
                                    return c.work(ctx);
                                  }});
    jobs.ready(id);
    if (c.cancel_while_running) {
      // Cancelling before the body has begun would test a different path, so the cancel waits for
      // the body to report itself.
      ASSERT_TRUE(eventually([&] { return started.load(); }));
      std::this_thread::sleep_for(20ms);  // let the work reach its wait
      jobs.cancel(id);
    }
    ASSERT_TRUE(jobs.wait_idle(10s));
    json expected = c.expected;
    expected["id"] = id;
    expected["kind"] = "test";
    EXPECT_EQ(done_of(id), expected);
    EXPECT_EQ(jobs.entries(), 0u);
    // A cancel for a finished job changes nothing.
    jobs.cancel(id);
  }
}

// With no thread to be had, a job is refused at its start and leaves nothing behind: no entry, no
// gate and nothing the registry waits for, so the caller can answer the failure.
TEST_F(Jobs, AJobWithoutAThreadIsRefusedAndLeavesNothing) {
  // The third argument takes the place of the pool's thread starter and throws the error that
  // std::thread gives when the system has no thread left.
  ElasticPool no_threads(4, 50ms, [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  JobRegistry jobs({10s, 10s, &no_threads});
  std::atomic<bool> ran{false};
  // std::system_error derives from std::runtime_error, so this accepts the original error as well
  // as one wrapped in a plain runtime_error.
  EXPECT_THROW(jobs.spawn(host_, {"copy",
                                  [&](JobContext&) -> Result<json> {
                                    ran = true;
                                    return json(nullptr);
                                  }}),
               std::runtime_error);
  EXPECT_EQ(jobs.entries(), 0u);
  EXPECT_EQ(jobs.running(), 0u);
  // With a timeout of zero this succeeds only if nothing is counted as running already.
  EXPECT_TRUE(jobs.wait_idle(0s));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(events("job-done").empty());
}

TEST_F(Jobs, QuestionsGoToThePageAndWaitForItsAnswer) {
  JobRegistry jobs(options());
  // The body asks only once the stray answer below has been given, so that answer always finds
  // no question pending.
  std::atomic<bool> may_ask{false};
  JobId id = jobs.spawn(
      host_, {"copy",
              [&](JobContext& ctx) -> Result<json> {
                while (!may_ask) std::this_thread::sleep_for(1ms);
                // TW_TRY leaves the body with the error if the question fails, so reaching the
                // return means that both answers arrived.
                auto first = TW_TRY(ctx.ask("conflict", {{"src", "/a"}}));
                // The same kind of question, asked through the asker with an explicit token as
                // library code would do it; it must reach the page as the same event.
                auto second = TW_TRY(ctx.asker().ask("conflict", {{"src", "/b"}}, ctx.token()));
                return json::array({first, second});
              },
              false});
  // An answer with no question pending is dropped.
  jobs.answer(id, {{"kind", "overwrite"}});
  may_ask = true;
  // An answer counts only while a question is pending, so the test waits for the event before it
  // replies.
  ASSERT_TRUE(eventually([&] { return events("job-conflict").size() == 1; }));
  EXPECT_EQ(events("job-conflict")[0], json::parse(R"({"id":1,"conflict":{"src":"/a"}})"));
  jobs.answer(id, {{"kind", "skip"}});
  // Waiting for the second event keeps the next answer from arriving between the two questions,
  // where it would be dropped.
  ASSERT_TRUE(eventually([&] { return events("job-conflict").size() == 2; }));
  jobs.answer(id, {{"kind", "overwriteAll"}});
  ASSERT_TRUE(jobs.wait_idle(10s));
  // The answers come back in the order of the questions, and the early "overwrite" is not among
  // them.
  EXPECT_EQ(done_of(id)["data"], json::parse(R"([{"kind":"skip"},{"kind":"overwriteAll"}])"));
  EXPECT_FALSE(done_of(id)["cancelled"]);
}

TEST_F(Jobs, CancelBeforeReadyAndWithParentOrProgram) {
  JobRegistry jobs(options());
  // Returns whether the job saw its cancellation, so "data" is true when the token woke it and
  // false if the sleep had simply run out.
  auto wait_for_cancel = [](JobContext& ctx) -> Result<json> {
    ctx.token().sleep_for(60s);
    return json(ctx.cancelled());
  };
  // Cancelled before the page's ready: the job still starts and reports cancelled.
  JobId early = jobs.spawn(host_, {"copy", wait_for_cancel});
  // The cancel comes while the job is still at its gate, and the ready after it lets the body run
  // with its token already raised.
  jobs.cancel(early);
  jobs.ready(early);
  // Cancelled with its window's token.
  CancelSource window;
  // The last argument ties the job to the window's token; the next job has none and must survive
  // the window's cancel.
  JobId child = jobs.spawn(host_, {"copy", wait_for_cancel, false, window.token()});
  JobId other = jobs.spawn(host_, {"copy", wait_for_cancel, false});
  window.cancel();
  // Exactly two ends are expected at this point, those of `early` and `child`. `other` is still
  // sleeping, which shows that the window's cancel did not reach it.
  ASSERT_TRUE(eventually([&] { return events("job-done").size() == 2; }));
  done_of(early);
  EXPECT_EQ(done_of(child)["data"], true);
  // The program ends: running jobs and jobs started afterwards are cancelled.
  jobs.cancel_all();
  // Spawned after cancel_all, and still cancelled: the registry stays in its ended state and does
  // not merely cancel the jobs it holds at that moment.
  JobId after = jobs.spawn(host_, {"copy", wait_for_cancel, false});
  ASSERT_TRUE(jobs.wait_idle(10s));
  EXPECT_EQ(done_of(other)["cancelled"], true);
  EXPECT_EQ(done_of(after)["cancelled"], true);
}

TEST_F(Jobs, AThousandJobsStartedAndCancelledLeaveNothingBehind) {
  constexpr JobId kJobs = 1000;
  {
    JobRegistry jobs(options());
    for (JobId i = 0; i < kJobs; ++i) {
      // The sleep is far longer than the test should take, so the job's end depends on the cancel.
      JobId id = jobs.spawn(host_, {"scan", [](JobContext& ctx) -> Result<json> {
                                      ctx.token().sleep_for(60s);
                                      return fail(cancelled_error());
                                    }});
      if (i % 2) jobs.ready(id);  // half of them are still at their gate when cancelled
      jobs.cancel(id);
    }
    // The longer limit leaves room for a thousand jobs to pass through the pool.
    ASSERT_TRUE(jobs.wait_idle(60s));
    EXPECT_EQ(jobs.running(), 0u);
    EXPECT_EQ(jobs.entries(), 0u);
  }
  std::set<JobId> ended;
  for (auto& d : events("job-done")) {
    // insert returns false in `second` for an id already present, so a second job-done for the
    // same job is caught here, and the size check below catches a missing one.
    EXPECT_TRUE(d["cancelled"]);
    EXPECT_TRUE(ended.insert(d["id"].get<JobId>()).second) << "two ends for " << d["id"];
  }
  EXPECT_EQ(ended.size(), kJobs);
  // The pool's threads go once idle.
  EXPECT_TRUE(eventually([&] { return pool_.thread_count() == 0; }));
}

// A remote folder whose listing hands out one item, then blocks until its token is raised.
class BlockingBackend : public listing::testing::MemoryBackend {
 public:
  // The iterator keeps its own copy of the token, because the reference passed in need not outlive
  // this call. It also refers back to the backend, which therefore has to outlive the iterator;
  // the test holds it in a shared_ptr.
  Result<fs::DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    class Blocked : public fs::DirIterator {
     public:
      Blocked(BlockingBackend& owner, CancelToken cancel) : owner_(owner), cancel_(cancel) {}
      std::optional<Result<fs::DirItem>> next() override {
        // The first call returns a file at once, so the listing is already under way when it
        // blocks on the second call.
        if (!first_done_) {
          first_done_ = true;
          return Result<fs::DirItem>(fs::DirItem{"x.txt", MemoryBackend::file(1)});
        }
        // Set just before the wait, so the test can hold its cancel until the listing is really in
        // progress.
        owner_.blocked = true;
        cancel_.sleep_for(60s);
        return Result<fs::DirItem>(std::unexpected(cancelled_error()));
      }

     private:
      BlockingBackend& owner_;
      CancelToken cancel_;
      bool first_done_ = false;
    };
    return fs::DirIteratorPtr(std::make_unique<Blocked>(*this, cancel));
  }
  std::atomic<bool> blocked{false};
};

// A server that takes until the token is raised to open a connection.
class SlowResolver : public fs::BackendResolver {
 public:
  // Reports that opening has begun, then returns a cancelled error once the token is raised. It
  // never yields a backend, so a resolve through it can only fail.
  Result<fs::FileBackendPtr> open(const vpath::RemoteKey&, fs::OpContext& ctx) override {
    opening = true;
    ctx.cancel.sleep_for(60s);
    return fail(cancelled_error());
  }
  std::atomic<bool> opening{false};
};

// One job's token stops a remote listing, a folder size scan and the opening of a remote
// location that run at the same time.
TEST_F(Jobs, OneTokenCancelsAListingASizeScanAndARemoteResolve) {
  // The job body runs the listing on its own thread and the other two operations on threads it
  // starts. The test cancels only when all three have signalled that they are waiting, so each is
  // stopped in the middle of its work.
  tw::testing::TempDir dir;
  std::filesystem::create_directories(dir / "small");
  std::ofstream(dir / "small/one.txt") << "abc";
  // Makes 20 folders with 20 subfolders each, 400 leaves in all, so the second path is a real tree
  // to walk.
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j)
      std::filesystem::create_directories(std::filesystem::path(dir / "big") / std::to_string(i) /
                                          std::to_string(j));

  auto backend = std::make_shared<BlockingBackend>();
  backend->put("/d", listing::testing::MemoryBackend::folder());
  fs::BackendRegistry registry;
  auto slow = std::make_shared<SlowResolver>();
  // Only the ftps scheme leads to the slow resolver; the listing below bypasses the registry and
  // is handed its backend directly.
  registry.register_resolver(vpath::RemoteKind::Ftps, slow);
  std::atomic<bool> scan_waiting{false};
  JobRegistry jobs(options());
  JobId id = jobs.spawn(
      host_, {"dir-sizes",
              [&](JobContext& ctx) -> Result<json> {
                // The placeholder error is not a cancellation, so an operation that never ran
                // cannot be mistaken for one that was stopped.
                Result<std::vector<sizes::SizeResult>> scanned = fail("not run");
                std::thread scan([&] {
                  scanned =
                      sizes::sizes_scan_parallel({dir / "small", dir / "big"}, 1, ctx.token(),
                                                 [&](std::size_t index, const sizes::SizeResult&) {
                                                   // Index 0 is the small folder, the first path handed
                                                   // to the scan. Waiting in its callback keeps the
                                                   // scan open until the cancel.
                                                   if (index != 0) return;
                                                   // Hold the scan until the job is cancelled.
                                                   scan_waiting = true;
                                                   ctx.token().sleep_for(60s);
                                                 });
                });
                Result<fs::ResolvedPath> resolved = fail("not run");
                std::thread open([&] {
                  // The resolve receives the job's own token and asker, so it reaches the resolver
                  // with the same cancellation as the scan and the listing.
                  fs::OpContext op{ctx.token(), &ctx.asker(), "main"};
                  resolved = fs::resolve(registry, "ftps://h/d", op);
                });
                auto listed = listing::list_backend_dir(*backend, "/d", "sftp://h/d",
                                                        vpath::SortKey::Name, false, ctx.token());
                // Both joins must come before `scanned` and `resolved` are read, as the threads
                // write them. They also precede the TW_TRY below, which may return early, and
                // destroying a joinable std::thread would end the program.
                scan.join();
                open.join();
                json out;
                out["resolveCancelled"] = !resolved && is_cancelled(resolved.error());
                out["listing"] = listed ? "listed" : listed.error().message;
                out["listingCancelled"] = !listed && is_cancelled(listed.error());
                auto results = TW_TRY(std::move(scanned));
                // One flag per requested path, in the order of the results, which gives the
                // two-element array compared below.
                for (const auto& r : results) out["scanCancelled"].push_back(r.cancelled);
                return out;
              },
              false});
  // Cancelling earlier could stop an operation before it started and would prove nothing about
  // interrupting it.
  ASSERT_TRUE(eventually(
      [&] { return backend->blocked.load() && scan_waiting.load() && slow->opening.load(); }));
  jobs.cancel(id);
  ASSERT_TRUE(jobs.wait_idle(10s));
  json done = done_of(id);
  EXPECT_EQ(done["cancelled"], true);
  EXPECT_EQ(done["data"], json::parse(R"({"listing":"已取消","listingCancelled":true,
                                          "resolveCancelled":true,
                                          "scanCancelled":[true,true]})"));
}

}  // namespace
}  // namespace tw::app

namespace tw::app {
namespace {

// Checks how a finished job's result becomes the outcome and item count of its log line. A cancel
// decides first, then an error means failed, and a non-empty "errors" array turns success into
// partial. The count comes from the length of "pairs" or, without that key, "report"; otherwise
// there is none.
TEST(JobLog, OutcomeAndItemCountOfAResult) {
  using oplog::Outcome;
  struct Case {
    bool cancelled;
    Result<json> result;
    Outcome outcome;
    std::optional<std::uint64_t> items;
  };
  const Case cases[] = {
      {false, json::parse(R"({"pairs":[1,2,3],"errors":[]})"), Outcome::Ok, 3},
      {false, json::parse(R"({"pairs":[1],"errors":["x: denied"]})"), Outcome::Partial, 1},
      {false, json::parse(R"({"report":[1,2,3,4,5]})"), Outcome::Ok, 5},
      // `pairs` decides alone, even when it is no array.
      {false, json::parse(R"({"pairs":{},"report":[1]})"), Outcome::Ok, std::nullopt},
      {false, json::parse(R"({"report":{"a":1}})"), Outcome::Ok, std::nullopt},
      {false, json::parse("[1,2]"), Outcome::Ok, std::nullopt},
      {false, json(nullptr), Outcome::Ok, std::nullopt},
      {false, fail("refused"), Outcome::Failed, std::nullopt},
      // A raised flag wins over what the work answered; the count stays.
      {true, json::parse(R"({"pairs":[1,2],"errors":["e"]})"), Outcome::Cancelled, 2},
      {true, fail("stopped"), Outcome::Cancelled, std::nullopt},
  };
  for (const auto& c : cases) {
    // Shows the JSON or the error message beside a failed check, so the row of the table can be
    // recognised.
    const std::string shown = c.result ? c.result->dump() : c.result.error().message;
    EXPECT_EQ(job_outcome(c.cancelled, c.result), static_cast<std::uint8_t>(c.outcome)) << shown;
    EXPECT_EQ(job_item_count(c.result), c.items) << shown;
  }
}

// Every job writes one line, with its kind, outcome, destructive flag, id and item count.
TEST_F(Jobs, EachJobWritesOneOperationLogLine) {
  tw::testing::TempDir data;
  // The stream is a temporary that closes at the end of this statement, so the settings are
  // complete on disk before the log is started on the next line.
  std::ofstream(data.path() + "/settings.json") << R"({"operationLog":"detailed"})";
  auto log = oplog::OperationLog::start(data.path());
  {
    JobRegistry jobs(options());
    jobs.set_operation_log(log);
    // No destructive flag is given, and the log line is expected to say false; the delete below
    // passes true explicitly.
    jobs.spawn(host_, {"copy", JobWork([](JobContext&) -> Result<json> {
                         return json::parse(R"({"pairs":[["/a","/b/a"]],"errors":[]})");
                       }),
                       false});
    jobs.spawn(host_, {"delete", failing_work("refused", true), false});
    ASSERT_TRUE(jobs.wait_idle(10s));
  }
  // Flushed before the file is opened, so that both lines can be read back.
  log->flush();
  std::ifstream in(oplog::log_file(oplog::log_dir(data.path()), 0));
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  // The two jobs may end in either order, so the lines are looked up by operation and not by
  // position.
  std::map<std::string, json> by_op;
  for (auto& l : lines) {
    EXPECT_EQ(l["pid"], ::getpid());
    // The time and process id differ from run to run. They are removed so that the rest can be
    // compared whole, which also shows that the failed delete has no "items" key.
    l.erase("atMs");
    l.erase("pid");
    by_op[l["operation"]] = l;
  }
  EXPECT_EQ(by_op["copy"], json::parse(R"({"operation":"copy","outcome":"ok",
            "destructive":false,"job":1,"items":1})"));
  EXPECT_EQ(by_op["delete"], json::parse(R"({"operation":"delete","outcome":"failed",
            "destructive":true,"job":2})"));
  EXPECT_EQ(done_of(2), json::parse(R"({"id":2,"kind":"delete","ok":false,"cancelled":false,
            "error":"refused"})"));
}

// A job of the transfer queue never waits for the page, tells the queue when it starts and ends,
// and its job-done carries the queue item's id.
TEST_F(Jobs, AQueuedJobCarriesItsQueueItem) {
  // The gate would hold for 60 s while the test waits only 10 s for the end, so the job passes
  // only if it does not wait for the page.
  JobRegistry jobs(options(60s));
  std::atomic<bool> started{false};
  // Setting a promise twice throws, so the done hook is expected to run once.
  std::promise<json> finished;
  QueueLink link{[&] { started = true; }, [&](const json& done) { finished.set_value(done); }, 42};
  // Returns the flag set by the start hook, so "data" being true shows that the hook ran before
  // the work. The flag for waiting on the page is left at its default; the queue link alone
  // exempts the job.
  JobStart start{"copy", [&](JobContext&) -> Result<json> { return json(started.load()); }};
  start.queue = link;
  JobId id = jobs.spawn(host_, std::move(start));
  // Taking the future after the spawn is fine even if the job has already ended, because the
  // promise keeps its value.
  auto future = finished.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const json expected = json::parse(R"({"id":1,"kind":"copy","ok":true,"cancelled":false,
                                         "data":true,"qid":42})");
  // The hook gets the same payload as the page, queue id included.
  EXPECT_EQ(future.get(), expected);
  ASSERT_TRUE(jobs.wait_idle(10s));
  EXPECT_EQ(done_of(id), expected);
  EXPECT_EQ(jobs.entries(), 0u);
}

// The user's "cancel" answer stops the job as cancel_job does.
TEST_F(Jobs, ACancelAnswerCancelsTheJob) {
  JobRegistry jobs(options());
  JobId id = jobs.spawn(host_, {"copy",
                                [](JobContext& ctx) -> Result<json> {
                                  auto answer = TW_TRY(ctx.ask("conflict", {{"src", "/a"}}));
                                  return answer;
                                },
                                false});
  ASSERT_TRUE(eventually([&] { return events("job-conflict").size() == 1; }));
  // The answer does two things: it raises the job's cancel flag and still reaches the waiting
  // body. The body returns it as a normal value, so the end has both "ok" and "cancelled" true.
  jobs.answer(id, {{"kind", "cancel"}});
  ASSERT_TRUE(jobs.wait_idle(10s));
  EXPECT_EQ(done_of(id), json::parse(R"({"id":1,"kind":"copy","ok":true,"cancelled":true,
                                         "data":{"kind":"cancel"}})"));
}

}  // namespace
}  // namespace tw::app
