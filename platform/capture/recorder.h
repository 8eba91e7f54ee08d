#pragma once
// The screen recorder: one capture target into an MP4 file (H.264 video at the target's size,
// AAC sound of the default output's monitor), written beside the destination under a temporary
// name and placed under the chosen name only when the recording ends well. It runs on the
// calling thread until the recording ends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/capture/capture.h"

namespace tw::capture {

// What the recorder reports while it records.
struct RecorderProgress {
  std::uint32_t width = 0, height = 0;
  std::uint64_t elapsed_ms = 0;
  bool hotkey = false;
  bool finishing = false;
  bool frames_behind = false;
};

enum class StopReason : std::uint8_t { kStopped = 0, kTargetChanged = 1 };

struct RecorderRequest {
  std::string target;
  std::string path;  // the MP4 file to make; must not exist
  std::uint32_t fps = 30;
  bool exclude_taskbar = false;
  std::shared_ptr<std::atomic<bool>> stop;
  // Called on the recorder's thread at the first frame, about every 500 ms, and once when the
  // stop point is fixed.
  std::function<void(const RecorderProgress&)> progress;
  // The sound source (a PulseAudio source name).
  std::string audio_source = "@DEFAULT_MONITOR@";
  // Whether Ctrl+Shift+F11 is grabbed to stop the recording.
  bool grab_hotkey = true;
};

struct RecorderOutcome {
  std::optional<RecordingError> error;  // none: the file is in place
  StopReason reason = StopReason::kStopped;
  // Where the file was placed: the requested path, or "name (2).mp4" ... when another file
  // took that name meanwhile.
  std::string path;
};

RecorderOutcome record_screen(const RecorderRequest& request);

// The name of the reason as the status writes it ("stopped", "targetChanged").
std::string_view stop_reason_name(StopReason reason);

}  // namespace tw::capture
