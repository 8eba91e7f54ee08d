#pragma once
// Follows a drag over a window's web view and tells which page events it makes. Files dragged
// from other programs reach the page as the shell event "tw:drag-drop" with the payload
// {type, paths, position}: "enter" (paths, position) once the dragged file list is known,
// "over" (position) while the pointer moves, "drop" (paths, position) and "leave" (nothing).
// Positions are in device pixels of the web view. Drags that carry no local files make no
// events.
//
// GTK reports "leave" right before "drop" as well, so a leave only counts when no drop follows
// it: `leave` marks it and `settle`, run once the toolkit has delivered its pending signals,
// sends it.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "shell/core/drag_step.h"

namespace tw::shell::gtk {

inline constexpr const char* kDragDropEvent = "tw:drag-drop";

class DragTracker {
 public:
  struct Point {
    int x = 0;
    int y = 0;
  };
  // `drag` identifies one drag (the toolkit's drag context); it is only compared.
  std::vector<json> motion(const void* drag, Point at);
  // The drag's file list arrived (local paths; may come before or after the drop).
  std::vector<json> files(const void* drag, std::vector<std::string> paths);
  void leave(const void* drag);
  std::vector<json> drop(const void* drag, Point at);
  std::vector<json> settle();

 private:
  void start(const void* drag);
  void reset();

  const void* drag_ = nullptr;
  std::optional<std::vector<std::string>> paths_;
  Point at_;
  bool entered_ = false;
  bool drop_pending_ = false;
  bool leave_pending_ = false;
};

}  // namespace tw::shell::gtk
