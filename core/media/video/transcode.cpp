/*
 * Runs a piece of work on its own thread and turns its end, failure or cancel into one result and
 * a matching state of the output file. run_media_transcode creates the file, prepares the job on
 * it and hands the job's run to an Operation; async_wait then watches both the work and the cancel
 * flag. The mutex guards the result and the ended flag, which the two threads share.
 */
#include "core/media/video/transcode.h"

namespace tw::media::video {

std::string transcode_failure_text(TranscodeFailureReason reason) {
  return "TranscodeFailureReason(" + std::to_string(static_cast<int>(reason)) + ")";
}

// A std::exception leaving the thread function would terminate the process, so it becomes an error
// result. The result is stored before `ended_` under one lock, so whoever sees the end also finds
// the result.
Operation::Operation(Body body)
    : thread_([this, body = std::move(body)](std::stop_token stop) {
        Result<void> r = [&]() -> Result<void> {
          try {
            return body(stop);
          } catch (const std::exception& e) {
            return fail(std::string(kConversionFailedText) + e.what());
          }
        }();
        std::lock_guard lock(mutex_);
        result_ = std::move(r);
        ended_ = true;
        ended_cv_.notify_all();
      }) {}

Operation::~Operation() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

bool Operation::running() const {
  std::lock_guard lock(mutex_);
  return !ended_;
}

bool Operation::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return ended_cv_.wait_for(lock, limit, [&] { return ended_; });
}

void Operation::cancel() { thread_.request_stop(); }

Result<void> Operation::results() {
  // The check allows repeated calls, as a second join would throw; each call gives a copy of the
  // same result.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return *result_;
}

Result<void> wait_async(Operation& op) { return op.results(); }

Result<void> async_wait(Operation& op, const CancelToken& cancel, const platform::File& output) {
  while (op.running()) {
    if (cancel.cancelled()) {
      // Unlinking before the wait removes the name at once, while the work may still write to the
      // open file until its next check of the stop.
      op.cancel();
      (void)platform::unlink_open_file(output);
      (void)op.results();
      return fail(cancelled_error());
    }
    op.wait_for(kCancelPoll);
  }
  return {};
}

Result<void> run_media_transcode(Transcode& job, const Progress& progress,
                                 const CancelToken& cancel, std::string_view output_path) {
  auto file = platform::File::create_or_truncate(output_path);
  if (!file) return fail(std::string(kCreateOutputText) + file.error().message);
  auto prepared = job.prepare(*file);
  if (!prepared) return fail(std::string(kStartConversionText) + prepared.error().message);
  if (*prepared != TranscodeFailureReason::None) return fail(transcode_failure_text(*prepared));

  const auto drop_output = [&] { (void)platform::unlink_open_file(*file); };
  // Declared after `file`, so on every return the work is joined before the file object goes.
  Operation op([&](std::stop_token stop) { return job.run(stop, progress); });
  if (auto waited = async_wait(op, cancel, *file); !waited) return fail(waited.error());
  auto done = op.results();
  if (!done) {
    drop_output();
    return fail(std::string(kConversionFailedText) + done.error().message);
  }
  if (auto closed = file->close(); !closed) {
    return fail(std::string(kConversionFailedText) + closed.error().message);
  }
  return {};
}

}  // namespace tw::media::video
