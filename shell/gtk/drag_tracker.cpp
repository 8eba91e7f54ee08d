#include "shell/gtk/drag_tracker.h"

namespace tw::shell::gtk {
namespace {

json position(DragTracker::Point p) { return json{{"x", p.x}, {"y", p.y}}; }

}  // namespace

void DragTracker::start(const void* drag) {
  reset();
  drag_ = drag;
}

void DragTracker::reset() { *this = DragTracker{}; }

std::vector<json> DragTracker::motion(const void* drag, Point at) {
  if (drag != drag_) start(drag);
  at_ = at;
  leave_pending_ = false;
  if (!entered_) return {};
  return {json{{"type", "over"}, {"position", position(at)}}};
}

std::vector<json> DragTracker::files(const void* drag, std::vector<std::string> paths) {
  // The web view asks for the data more than once; the first answer holds.
  if (drag != drag_ || paths_ || paths.empty()) return {};
  paths_ = std::move(paths);
  std::vector<json> out;
  if (!entered_) {
    entered_ = true;
    out.push_back({{"type", "enter"}, {"paths", *paths_}, {"position", position(at_)}});
  }
  if (drop_pending_) {
    out.push_back({{"type", "drop"}, {"paths", *paths_}, {"position", position(at_)}});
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
  std::vector<json> out{{{"type", "drop"}, {"paths", *paths_}, {"position", position(at)}}};
  reset();
  return out;
}

std::vector<json> DragTracker::settle() {
  if (!leave_pending_) return {};
  bool entered = entered_;
  reset();
  if (!entered) return {};
  return {json{{"type", "leave"}}};
}

}  // namespace tw::shell::gtk
