/*
 * Tests the throttle and speed of the progress records, the filter's verdicts with their counts,
 * and the JSON text of the report. A fixture builds a context between two local backends, gives it
 * a clock that moves only when a test changes `now`, and collects the records it sends, so the
 * timings are exact and nothing sleeps. The tests write straight into the shared counters where
 * workers would, and copy no files.
 */
#include "core/transfer/context.h"

#include <gtest/gtest.h>

#include "core/fs/local_backend.h"

namespace tw::transfer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The lambdas hold `this`, so a fixture has to stay where it was built for as long as its context
// reports.
struct Fixture {
  Clock::time_point now{};
  std::vector<TransferProgress> sent;
  std::unique_ptr<TransferContext> ctx;
  explicit Fixture(std::optional<ItemFilter> filter = std::nullopt) {
    RunOptions o;
    o.clock = [this] { return now; };
    o.progress.report = [this](const TransferProgress& p) { sent.push_back(p); };
    o.filter = std::move(filter);
    ctx = std::make_unique<TransferContext>(fs::make_local_backend(), fs::make_local_backend(), o);
  }
};

TEST(ReportProgress, AtMostOnePer80msUnlessForced) {
  Fixture f;
  // The context noted its construction at time zero as the last report, so the interval is
  // measured from there.
  f.now += 80ms;
  f.ctx->report_progress(false);  // exactly 80 ms: held back
  EXPECT_TRUE(f.sent.empty());
  f.now += 1ms;
  f.ctx->report_progress(false);
  f.ctx->report_progress(false);
  EXPECT_EQ(f.sent.size(), 1u);
  f.ctx->report_progress(true);
  EXPECT_EQ(f.sent.size(), 2u);
  // From 81 ms back to -919 ms; the unsent record leaves the last report at 81 ms.
  f.now -= 1s;  // a clock going back counts as no time passed
  f.ctx->report_progress(false);
  EXPECT_EQ(f.sent.size(), 2u);
}

TEST(ReportProgress, SpeedAfterASampleAndGoneAfterSkippedBytes) {
  Fixture f;
  auto& shared = *f.ctx->shared();
  shared.bytes_done = 1000;
  f.ctx->report_progress(true);  // starts the sample
  EXPECT_FALSE(f.sent.back().bytes_per_second);
  f.now += 500ms;
  shared.bytes_done = 2000;
  f.ctx->report_progress(true);
  EXPECT_FALSE(f.sent.back().bytes_per_second);  // under 0.85 s
  // The record at 500 ms left the sample alone, so the next one spans the full second from 1000 to
  // 3000 bytes, with no earlier rate to average in.
  f.now += 500ms;
  shared.bytes_done = 3000;
  f.ctx->report_progress(true);
  EXPECT_EQ(f.sent.back().bytes_per_second, 2000u);  // 2000 bytes in 1 s
  f.now += 1s;
  shared.bytes_done = 7000;
  f.ctx->report_progress(true);
  EXPECT_EQ(f.sent.back().bytes_per_second, 3000u);  // (4000 + 2000) / 2
  // A run of skipped files catches up with the bytes done: no speed until a new sample ran.
  shared.bytes_not_transferred = 7000;
  f.now += 1s;
  f.ctx->report_progress(true);
  EXPECT_FALSE(f.sent.back().bytes_per_second);
}

TEST(ExcludedByFilters, FolderMasksAndFileMasks) {
  Fixture f(ItemFilter{{"*.txt"}, {"secret*"}, {"node_modules"}});
  auto& ctx = *f.ctx;
  EXPECT_TRUE(ctx.excluded_by_filters("/a/b/node_modules", true, 0));
  EXPECT_FALSE(ctx.excluded_by_filters("/a/src", true, 0));
  // The mask "*.txt" matches whatever the letter case.
  EXPECT_FALSE(ctx.excluded_by_filters("/a/read.TXT", false, 10));
  // Matches the include list too; the exclude list wins.
  EXPECT_TRUE(ctx.excluded_by_filters("/a/secret.txt", false, 7));
  EXPECT_TRUE(ctx.excluded_by_filters("/a/x.bin", false, 5));
  // Filtered-out files count as done; a filtered-out folder counts nothing.
  EXPECT_EQ(ctx.shared()->files_done, 2u);
  // 7 + 5 from the two excluded files; the 10 bytes of the accepted one are not counted here.
  EXPECT_EQ(ctx.shared()->bytes_done, 12u);
  EXPECT_EQ(ctx.shared()->bytes_not_transferred, 12u);

  // The folder mask does not touch a file of that name.
  Fixture folders_only(ItemFilter{{}, {}, {"node_modules"}});
  EXPECT_FALSE(folders_only.ctx->excluded_by_filters("/a/node_modules", false, 3));

  // The constructor drops a filter whose lists are all empty.
  Fixture none(ItemFilter{});
  EXPECT_FALSE(none.ctx->excluded_by_filters("/a/x.bin", false, 5));
}

TEST(TransferReport, KeysInThePagesOrder) {
  TransferReport minimal;
  minimal.pairs = {{"/a", "/b"}};
  minimal.errors = {"/x: e"};
  TransferReport full;
  full.pairs = {{"/a", ""}};
  full.skipped = 2;
  full.warnings = {"w"};
  full.cancelled = true;
  full.outcome_unknown = true;
  full.interrupted = {"/i"};
  full.merged_moves = std::vector<std::string>{};
  full.shortened = {{"/l", "/s"}};
  full.too_long = {"/t"};
  full.made_dirs = std::vector<std::string>{"/m"};
  // Filled in to show that it stays out of the text.
  full.created = {"/not-written"};
  full.server_copies = 3;
  const struct {
    TransferReport report;
    std::string text;
  } cases[] = {
      {minimal, R"({"pairs":[["/a","/b"]],"skipped":0,"errors":["/x: e"],"warnings":[],)"
                R"("cancelled":false,"outcomeUnknown":false,"interrupted":[],"shortened":[],)"
                R"("tooLong":[]})"},
      // The optional lists written when set, even empty; serverCopy only when a server copied.
      {full, R"({"pairs":[["/a",""]],"skipped":2,"errors":[],"warnings":["w"],)"
             R"("cancelled":true,"outcomeUnknown":true,"interrupted":["/i"],"mergedMoves":[],)"
             R"("shortened":[["/l","/s"]],"tooLong":["/t"],"madeDirs":["/m"],"serverCopy":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.report.to_json().dump(), c.text);
}

}  // namespace
}  // namespace tw::transfer
