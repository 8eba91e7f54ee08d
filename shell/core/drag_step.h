#pragma once
// One step of a drag of files from another program over a window, as the page reads it from the
// shell event "tw:drag-drop": "enter" and "drop" carry the paths and the position, "over" the
// position, "leave" nothing. Positions are in device pixels of the web view.

#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace tw::shell {

struct DragPoint {
  int x = 0;
  int y = 0;
};

inline auto record_fields(const DragPoint*) {
  return record<DragPoint>("DragPoint", field("x", &DragPoint::x), field("y", &DragPoint::y));
}

struct DragStep {
  std::optional<std::vector<std::string>> paths;
  std::optional<DragPoint> position;
  std::string type;  // "enter", "over", "drop" or "leave"
};

inline auto record_fields(const DragStep*) {
  return record<DragStep>("DragStep", field("paths", &DragStep::paths, Absent::omit),
                          field("position", &DragStep::position, Absent::omit),
                          field("type", &DragStep::type));
}

}  // namespace tw::shell
