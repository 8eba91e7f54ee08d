#pragma once
// Desktop settings read through GSettings where the desktop's schema is installed, else the
// toolkit's defaults.

#include <cstdint>

namespace tw::platform {

inline constexpr std::uint32_t kDefaultDoubleClickTime = 400;   // ms, the toolkit's default
inline constexpr std::int32_t kDefaultDoubleClickDistance = 5;  // px, the toolkit's default

struct DoubleClickSettings {
  std::uint32_t time_ms = kDefaultDoubleClickTime;
  // How far apart (in pixels, each way) the two clicks of a double click may lie.
  std::int32_t distance = kDefaultDoubleClickDistance;
};

// As set now (org.gnome.desktop.peripherals.mouse "double-click" when that schema exists).
DoubleClickSettings double_click_settings();

}  // namespace tw::platform
