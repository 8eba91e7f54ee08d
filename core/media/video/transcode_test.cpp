/*
 * Drives the transcode runner with a fake job in place of an encoder, so that success, refusal,
 * failure and cancel can be brought about at will. The runner tests check the answer and also what
 * is left of the output on disk. The last test covers the plain wait on bare Operations, without a
 * file.
 */
#include "core/media/video/transcode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "base/testing/temp_dir.h"

namespace tw::media::video {
namespace {

using namespace std::chrono_literals;
using tw::testing::TempDir;

// Looks up the name, so a file deleted while still open counts as gone.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A transcode whose work writes a little into the output and then waits for its stop (or ends
// by itself after `runs_for`); `reason` makes it refuse to run.
class FakeTranscode final : public Transcode {
 public:
  TranscodeFailureReason reason = TranscodeFailureReason::None;
  // Far longer than the cancel test should take, so a job left at this value ends by its stop and
  // not by itself.
  std::chrono::milliseconds runs_for{10'000};
  bool fails = false;
  // Set on the work's thread after the write and the progress call, and polled by the cancel test,
  // hence atomic.
  std::atomic<bool> started{false};

  Result<TranscodeFailureReason> prepare(platform::File& output) override {
    // The runner holds the file until the work has been joined, so the pointer stays good
    // throughout `run`.
    output_ = &output;
    return reason;
  }
  Result<void> run(std::stop_token stop, const Progress& progress) override {
    TW_TRY(output_->write_all("data"));
    progress(50.0);
    started = true;
    const auto end = std::chrono::steady_clock::now() + runs_for;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
    if (stop.stop_requested()) return fail(cancelled_error());
    if (fails) return fail(std::string("編碼失敗:broken"));
    return {};
  }

 private:
  platform::File* output_ = nullptr;
};

TEST(TranscodeRunner, OutcomesAndWhatStaysOnDisk) {
  TempDir dir;
  const std::string out = dir / "out.mp4";
  CancelSource never;
  std::vector<double> seen;
  const Progress progress = [&](double p) { seen.push_back(p); };

  FakeTranscode quick;
  quick.runs_for = 0ms;
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_media_transcode(quick, progress, never.token(), out));
  // A transcode that is already over at the first look returns without a poll's sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, kCancelPoll);
  EXPECT_EQ(tw::testing::read_text(out), "data");
  EXPECT_EQ(seen, std::vector<double>{50.0});

  FakeTranscode refused;
  refused.reason = TranscodeFailureReason::CodecNotFound;
  auto r = run_media_transcode(refused, progress, never.token(), out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "TranscodeFailureReason(3)");
  EXPECT_TRUE(exists(out));  // the empty output stays
  EXPECT_EQ(tw::testing::read_text(out), "");

  FakeTranscode broken;
  broken.runs_for = 0ms;
  broken.fails = true;
  r = run_media_transcode(broken, progress, never.token(), out);
  ASSERT_FALSE(r);
  // The runner puts its own prefix before the job's text, and both reach the user.
  EXPECT_EQ(r.error().message, "轉檔失敗:編碼失敗:broken");
  EXPECT_FALSE(exists(out));

  // The file is created before the job is prepared, so a missing folder ends with the create text
  // and the job is not touched.
  r = run_media_transcode(quick, progress, never.token(), dir / "missing/out.mp4");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("無法建立輸出檔:")) << r.error().message;
}

TEST(TranscodeRunner, CancelDeletesTheOutputWithinAPoll) {
  TempDir dir;
  const std::string out = dir / "out.mp4";
  CancelSource cancel;
  FakeTranscode slow;
  std::optional<Result<void>> result;
  std::thread worker([&] {
    result = run_media_transcode(
        slow, [](double) {}, cancel.token(), out);
  });
  while (!slow.started) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(exists(out));
  const auto raised = std::chrono::steady_clock::now();
  cancel.cancel();
  // The 2 s limit keeps a deletion that does not happen from hanging the test.
  while (exists(out) && std::chrono::steady_clock::now() - raised < 2s)
    std::this_thread::sleep_for(1ms);
  // Taken before the join, so it measures the deletion and not the end of the work.
  const auto gone = std::chrono::steady_clock::now() - raised;
  worker.join();
  EXPECT_FALSE(exists(out));
  // One poll, with room for a loaded machine.
  EXPECT_LT(gone, kCancelPoll + 120ms);
  ASSERT_TRUE(result && !*result);
  EXPECT_TRUE(is_cancelled(result->error()));
  EXPECT_EQ(result->error().message, "已取消");
}

TEST(TranscodeWaits, PlainWaitGivesTheResult) {
  Operation ok([](std::stop_token) -> Result<void> { return {}; });
  EXPECT_TRUE(wait_async(ok));
  Operation bad([](std::stop_token) -> Result<void> { return fail(std::string("x")); });
  auto r = wait_async(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "x");
}

}  // namespace
}  // namespace tw::media::video
