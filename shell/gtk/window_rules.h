#pragma once
// The size and place of a program's main window, from the primary monitor's work area.

#include <optional>
#include <utility>

namespace tw::shell::gtk {

// A monitor's work area (panels excluded) in physical pixels and its scale factor.
struct WorkArea {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};

struct MainWindowSize {
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  // Top-left corner in logical pixels; none: the window system centres the window.
  std::optional<std::pair<double, double>> position;
};

// The requested size, made to fit the work area: at most 16 pixels smaller than it on each
// side but never below the requested minimum (unless the work area itself is smaller), centred
// in it. Without a monitor, or on a work area smaller than 200 logical pixels either way, the
// requested size stays and the window system places the window. A scale below 0.5 counts as
// 0.5. The minimum never exceeds the size.
MainWindowSize fit_main_window(double width, double height, double min_width, double min_height,
                               const std::optional<WorkArea>& area);

}  // namespace tw::shell::gtk
