#pragma once
// The capture in a Wayland session, through the desktop portals on the session bus: one target
// whose monitor or window the portal's chooser picks, stills from the screenshot portal, and
// recordings from a screen-cast session whose frames arrive over PipeWire.

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/capture/capture.h"
#include "platform/capture/linux/x11_frames.h"

namespace tw::capture {

// The one portal target.
std::vector<CaptureTarget> portal_targets();

// A still through the screenshot portal: its PNG read back as a picture.
CaptureResult<Picture> portal_screenshot(std::string_view id);

// A screen-cast session on the portal's chosen source; its frame source once the stream's size
// is known. The source has no stop key (a Wayland session grants no global key grab).
CaptureResult<std::unique_ptr<FrameSource>> open_portal_source(std::string_view id,
                                                               const std::atomic<bool>& stop);

}  // namespace tw::capture
