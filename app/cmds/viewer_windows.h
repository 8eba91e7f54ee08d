#pragma once
// The F3 viewer windows: `viewer_open` parks the page's request under a new "viewer-N" label in
// the viewer hub and opens a frameless window on viewer.html for it; `viewer_ready` hands the
// window's page its request, once. The hub reserves a window's place under its lock, so two
// quick F3s never pass the limit of 20 together, and a request whose window closed without
// taking it is dropped.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/error.h"
#include "base/json.h"
#include "contract/viewer_windows.h"

namespace tw::app {

inline constexpr std::string_view kNoFileToViewText = "沒有要檢視的檔案";
inline constexpr std::string_view kTooManyViewersText = "已開啟 {} 個檢視器視窗,請先關閉一些";
inline constexpr std::string_view kViewerOpenFailedText = "無法開啟檢視器視窗:{}";
inline constexpr std::string_view kViewerWindowsOnlyText = "只有檢視器視窗可以使用";

inline constexpr std::size_t kMaxViewerWindows = 20;
inline constexpr std::size_t kMaxViewerList = 200000;

// "viewer-" and one or more ASCII digits, nothing else.
bool is_viewer_label(std::string_view label);

// The start payload of a viewer window from the page's request: {"type": "viewer", "path",
// "list" (string items, at most 200,000, holding the path, else just the path), "labels" and
// "names" (their string entries in key order, only when there are any)}.
Result<ViewerPayload> build_viewer_payload(const json& request);

// The window title: the last non-empty piece of the path between '\', '/' and '>' (the whole
// path when there is none), then " - F3".
std::string viewer_title(std::string_view path);

// Where the main window is and the monitor it is on, in physical pixels.
struct ViewerScreen {
  std::optional<std::pair<double, double>> main_position;  // outer top-left
  std::optional<double> main_scale;
  struct Monitor {
    double x = 0, y = 0, width = 0, height = 0, scale = 1;
  };
  std::optional<Monitor> monitor;
};

struct ViewerGeometry {
  double width = 1100, height = 760;
  std::optional<std::pair<double, double>> position;  // none: centred
  bool operator==(const ViewerGeometry&) const = default;
};

// The n-th viewer window (n from 1) cascades from the main window in steps of 28 logical pixels
// (cycling every 8 windows) at 1100 x 760, fitted to the main window's monitor.
ViewerGeometry viewer_window_geometry(const ViewerScreen& screen, std::uint64_t n);

// The viewer windows' requests, by window label.
class ViewerHub {
 public:
  // Takes a label for a new window: refused while `open_labels` and the windows being built
  // hold 20 viewer windows. Requests of viewer windows that are no longer open are dropped here.
  Result<std::string> reserve(const std::vector<std::string>& open_labels,
                              ViewerPayload payload);
  // The window of `label` is built (its request waits for the page) or could not be (dropped).
  void built(const std::string& label);
  void drop(const std::string& label);
  // The request of `label`, once.
  std::optional<ViewerPayload> take(const std::string& label);

 private:
  struct Entry {
    ViewerPayload payload;
    bool building = true;
  };
  std::mutex mu_;
  std::uint64_t counter_ = 0;
  std::map<std::string, Entry> pending_;
};

std::vector<CommandRow> viewer_window_command_rows();

}  // namespace tw::app
