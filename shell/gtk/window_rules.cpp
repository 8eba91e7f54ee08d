/*
 * Converts the work area to logical pixels and fits the main window into it by arithmetic alone,
 * with no toolkit calls.
 */
#include "shell/gtk/window_rules.h"

#include <algorithm>

namespace tw::shell::gtk {

MainWindowSize fit_main_window(double width, double height, double min_width, double min_height,
                               const std::optional<WorkArea>& area) {
  MainWindowSize out{width, height, 0, 0, std::nullopt};
  if (area) {
    const double s = std::max(area->scale, 0.5);
    const double w = area->width / s, h = area->height / s;
    if (w >= 200 && h >= 200) {
      // With a width of 1360 and a minimum of 900, an 800 wide area gives max(min(1360, 784),
      // min(900, 800)) = 800.
      out.width = std::max(std::min(width, w - 16), std::min(min_width, w));
      out.height = std::max(std::min(height, h - 16), std::min(min_height, h));
      out.position = {{(w - out.width) * 0.5 + area->x / s, (h - out.height) * 0.5 + area->y / s}};
    }
  }
  out.min_width = std::min(min_width, out.width);
  out.min_height = std::min(min_height, out.height);
  return out;
}

}  // namespace tw::shell::gtk
