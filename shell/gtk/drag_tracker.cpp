/*
 * Turns raw drag signals into page events by keeping the state of one drag at a time. Each call
 * records what it learned and returns the events now due, often none. A drop that has its file
 * list, or a settled leave, clears the state.
 */
#include "shell/gtk/drag_tracker.h"

namespace tw::shell::gtk {
namespace {

json step(std::string type, std::optional<std::vector<std::string>> paths = std::nullopt,
          std::optional<DragTracker::Point> at = std::nullopt) {
  std::optional<DragPoint> position;
  if (at) position = DragPoint{at->x, at->y};
  return record_json<json>(DragStep{std::move(paths), position, std::move(type)});
}

}  // namespace

void DragTracker::start(const void* drag) {
  reset();
  drag_ = drag;
}

void DragTracker::reset() { *this = DragTracker{}; }

std::vector<json> DragTracker::motion(const void* drag, Point at) {
  if (drag != drag_) start(drag);
  at_ = at;
  // The pointer is back, so an earlier leave no longer counts.
  leave_pending_ = false;
  if (!entered_) return {};
  return {step("over", std::nullopt, at)};
}

std::vector<json> DragTracker::files(const void* drag, std::vector<std::string> paths) {
  // The web view asks for the data more than once; the first answer holds.
  if (drag != drag_ || paths_ || paths.empty()) return {};
  paths_ = std::move(paths);
  std::vector<json> out;
  if (!entered_) {
    entered_ = true;
    out.push_back(step("enter", paths_, at_));
  }
  // The drop came first and left its own position in at_: after motion at (1,2) and drop at (3,4),
  // both "enter" and "drop" carry (3,4).
  if (drop_pending_) {
    out.push_back(step("drop", paths_, at_));
    reset();
  }
  return out;
}

void DragTracker::leave(const void* drag) {
  if (drag == drag_) leave_pending_ = true;
}

std::vector<json> DragTracker::drop(const void* drag, Point at) {
  if (drag != drag_) start(drag);
  at_ = at;
  leave_pending_ = false;
  if (!paths_) {
    drop_pending_ = true;  // the file list is still on its way
    return {};
  }
  std::vector<json> out{step("drop", paths_, at)};
  reset();
  return out;
}

std::vector<json> DragTracker::settle() {
  if (!leave_pending_) return {};
  // Read before reset clears it; a page that saw no "enter" gets no "leave".
  bool entered = entered_;
  reset();
  if (!entered) return {};
  return {step("leave")};
}

}  // namespace tw::shell::gtk
