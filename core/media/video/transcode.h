#pragma once
// The transcode runner of the video export: the work runs on a thread of its own while the
// caller's worker thread waits for it, either plainly or polling every 80 ms so that a cancel
// takes effect within that time (the output file is deleted at once, then the work is stopped at
// its next step and joined). All failure texts are finished user texts.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/cancel.h"
#include "base/error.h"
#include "platform/fs.h"

namespace tw::media::video {

inline constexpr std::string_view kCreateOutputText = "無法建立輸出檔:";
inline constexpr std::string_view kStartConversionText = "無法開始轉檔:";
inline constexpr std::string_view kConversionFailedText = "轉檔失敗:";

// How often a cancellable wait looks at the cancel flag.
inline constexpr std::chrono::milliseconds kCancelPoll{80};

// Progress of a transcode in percent; called on the transcode's own thread, so it must be safe
// to call from any thread.
using Progress = std::function<void(double percent)>;

// Why a prepared transcode cannot run.
enum class TranscodeFailureReason : std::uint8_t {
  None = 0,
  Unknown = 1,
  InvalidProfile = 2,
  CodecNotFound = 3,
};

// "TranscodeFailureReason(N)".
std::string transcode_failure_text(TranscodeFailureReason reason);

// A piece of work running on its own thread until it ends or is asked to stop.
class Operation {
 public:
  using Body = std::function<Result<void>(std::stop_token stop)>;

  explicit Operation(Body body);
  // Asks the work to stop and waits for it.
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  bool running() const;
  // Waits up to `limit` for the end; true when the work has ended.
  bool wait_for(std::chrono::milliseconds limit) const;
  // Asks the work to stop at its next step.
  void cancel();
  // Waits for the end and gives the work's result.
  Result<void> results();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_cv_;
  bool ended_ = false;
  std::optional<Result<void>> result_;
  std::jthread thread_;
};

// Blocks until `op` has ended, then gives its result.
Result<void> wait_async(Operation& op);

// Polls `op` every 80 ms until it has ended (its result is then read with `results`). When
// `cancel` is raised while it runs: asks it to stop, deletes `output` (a failure is ignored),
// and answers the cancelled error once the work has stopped.
Result<void> async_wait(Operation& op, const CancelToken& cancel, const platform::File& output);

// A transcode into an open output file: `prepare` makes the decoders, encoders and the muxer and
// says whether the work can run; `run` does the work, checking `stop` between its steps.
class Transcode {
 public:
  virtual ~Transcode() = default;
  virtual Result<TranscodeFailureReason> prepare(platform::File& output) = 0;
  virtual Result<void> run(std::stop_token stop, const Progress& progress) = 0;
};

// Creates (or empties) the output file at `output_path`, prepares `job` on it and runs it on a
// thread of its own while this thread waits cancellably. A job that cannot run answers
// transcode_failure_text (the empty output stays); a cancel or a failure while it runs deletes
// the output.
Result<void> run_media_transcode(Transcode& job, const Progress& progress,
                                 const CancelToken& cancel, std::string_view output_path);

}  // namespace tw::media::video
