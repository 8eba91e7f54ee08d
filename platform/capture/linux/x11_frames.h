#pragma once
// The recorder's view of one capture target on the X display: its box, a read of its current
// pixels, whether it is still the same target, and the stop hotkey grabbed on the same
// connection.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/capture/capture.h"

namespace tw::capture {

class FrameSource {
 public:
  enum class Grab : std::uint8_t { kFrame, kChanged, kFailed };

  // Opens target `id`: a window is brought to the front first (any other outcome than "in
  // front" is the error), a screen is cropped by the panels when `exclude_taskbar` is set.
  static CaptureResult<std::unique_ptr<FrameSource>> open(std::string_view id, bool exclude_taskbar,
                                                          const std::atomic<bool>& stop);
  virtual ~FrameSource() = default;

  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // Reads the target's pixels (BGRA rows of width × height) into `out`; kChanged when it was
  // closed, minimised or resized since it was opened.
  virtual Grab grab(std::vector<std::uint8_t>& out) = 0;
  // Grabs Ctrl+Shift+F11 on the display; false when another program holds it.
  virtual bool grab_stop_key() = 0;
  // True once the stop key was pressed since the last call.
  virtual bool stop_key_pressed() = 0;
};

}  // namespace tw::capture
