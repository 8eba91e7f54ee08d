#pragma once
// The capture targets, the screenshot command and the screen recording: its start and stop,
// the process-wide record of the current (or last) recording and the status event the
// recorder sends at every change of it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/call.h"
#include "base/error.h"
#include "contract/screen_capture.h"

namespace tw::app {

inline constexpr std::string_view kBadRecordingSettingsText = "無效的錄影設定。";
inline constexpr std::string_view kBadScreenshotSettingsText = "無效的截圖設定。";
inline constexpr std::string_view kNeedMp4PathText = "請選擇本機的 MP4 儲存路徑。";
inline constexpr std::string_view kRecordingExistsText = "已有同名的錄影檔，請換一個檔名。";
inline constexpr std::string_view kRecordingRunningText = "已有錄影正在執行。";
inline constexpr std::string_view kRecorderNotStartedText = "無法啟動錄影。";
inline constexpr std::string_view kScreenshotLabel = "螢幕截圖";
inline constexpr std::string_view kRecordingLabel = "螢幕錄影";

// The current recording: at most one per process, behind one lock. A recording that ended
// stays until the next start replaces it, so the page can still read how it ended.
class RecordingRegistry {
 public:
  using StopFlag = std::shared_ptr<std::atomic<bool>>;

  // Stores a new recording in phase "starting" (a new id, revision 0) with `stop`, or fails
  // while one is starting, recording or finishing.
  Result<RecordingStatus> begin(std::string path, std::uint32_t fps, StopFlag stop);
  // Empties the registry again when the recording `id` could not be started.
  void forget(std::uint64_t id);
  // Raises the stop flag of a running recording; nothing otherwise.
  void stop();
  // A progress report of the recorder: the phase becomes "recording" or "finishing", the
  // revision goes up by one. The status to send, or none without a current recording.
  std::optional<RecordingStatus> report(const RecordingProgress& progress);
  // The closing change: "failed" with `error`, or "done" with `reason` (and the path the file
  // was placed at). The status to send, or none without a current recording.
  std::optional<RecordingStatus> finish(std::optional<std::string> error,
                                        std::optional<std::string> reason,
                                        std::optional<std::string> placed_path);
  std::optional<RecordingStatus> current() const;

  // Called under the lock with every new state, and with none when the registry is emptied
  // again (the shell's status slot follows it).
  std::function<void(const RecordingStatus*)> mirror;

 private:
  mutable std::mutex mu_;
  std::optional<RecordingStatus> status_;
  StopFlag stop_;
  std::atomic<std::uint64_t> counter_{1};
};

// A file name "TW-<stamp>.png" or "TW-<stamp> (<n>).png" for n ≥ 2.
std::string screenshot_name(std::string_view stamp, unsigned n);

// The MP4 checks of a recording path (absolute, extension "mp4" in any case).
bool is_mp4_path(std::string_view path);

std::vector<CommandRow> screen_capture_command_rows();

}  // namespace tw::app
