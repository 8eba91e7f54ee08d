/*
 * Opens viewer windows and gives each its request. viewer_open checks the request, reserves a
 * label in the ViewerHub, works out size and place from the main window's screen and asks the host
 * for the window; the window's page then calls viewer_ready, which takes the request out by the
 * caller's own label. Both meet in the hub's map, guarded by its mutex. After a successful
 * reserve, built or drop must follow, since an entry still marked as building holds one of the
 * limited places and is passed over when stale requests are cleared.
 */
#include "app/cmds/viewer_windows.h"

#include <algorithm>
#include <set>

#include "app/state/managed.h"
#include "base/utf8.h"
#include "shell/core/host.h"

namespace tw::app {

namespace {

std::string replaced(std::string_view text, std::string_view value) {
  std::string out(text);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// The string entries of an object, keys in order; none when there are none.
std::optional<json> string_entries(const json& value) {
  if (!value.is_object()) return std::nullopt;
  json out = json::object();
  for (const auto& [key, v] : value.items())
    if (v.is_string()) out[key] = v;
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

bool is_viewer_label(std::string_view label) {
  constexpr std::string_view kPrefix = "viewer-";
  // all_of is true for an empty range, so a bare "viewer-" has to be turned away by its length.
  if (!label.starts_with(kPrefix) || label.size() == kPrefix.size()) return false;
  return std::ranges::all_of(label.substr(kPrefix.size()),
                             [](char c) { return c >= '0' && c <= '9'; });
}

Result<ViewerPayload> build_viewer_payload(const json& request) {
  if (!request.is_object()) return fail(std::string(kNoFileToViewText));
  const auto path_it = request.find("path");
  if (path_it == request.end() || !path_it->is_string() ||
      trim_white_space(path_it->get_ref<const std::string&>()).empty())
    return fail(std::string(kNoFileToViewText));
  // Blankness is judged on the trimmed text, but the path is kept with its outer spaces, as a file
  // name may contain them.
  const std::string& path = path_it->get_ref<const std::string&>();

  ViewerPayload out{"viewer", path, {}, std::nullopt, std::nullopt};
  bool holds_path = false;
  if (auto it = request.find("list"); it != request.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (!item.is_string()) continue;
      // Only kept items can set holds_path: when the path is text number 200,001, the loop ends
      // before it and the list becomes the path alone below.
      if (out.list.size() == kMaxViewerList) break;
      holds_path = holds_path || item.get_ref<const std::string&>() == path;
      out.list.push_back(item.get<std::string>());
    }
  }
  if (!holds_path) out.list = {path};
  if (auto it = request.find("labels"); it != request.end()) out.labels = string_entries(*it);
  if (auto it = request.find("names"); it != request.end()) out.names = string_entries(*it);
  return out;
}

std::string viewer_title(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/' && path[i] != '>') continue;
    if (i > start) last = path.substr(start, i - start);
    start = i + 1;
  }
  return std::string(last.empty() ? path : last) + " - F3";
}

ViewerGeometry viewer_window_geometry(const ViewerScreen& screen, std::uint64_t n) {
  constexpr double kWidth = 1100, kHeight = 760, kMinWidth = 480, kMinHeight = 320;
  ViewerGeometry g;
  if (screen.main_position && screen.main_scale && *screen.main_scale > 0) {
    // 28 for the first window, 224 for the eighth and 28 again for the ninth.
    const double d = 28.0 * static_cast<double>(((n - 1) % 8) + 1);
    g.position = {screen.main_position->first / *screen.main_scale + d,
                  screen.main_position->second / *screen.main_scale + d};
  }
  if (!screen.monitor) return g;
  const auto& m = *screen.monitor;
  const double s = std::max(m.scale, 0.5);
  const double ox = m.x / s, oy = m.y / s, ex = m.width / s, ey = m.height / s;
  const double w = std::min(ex - 56, kWidth), h = std::min(ey - 56, kHeight);
  g.width = std::max(w, kMinWidth);
  g.height = std::max(h, kMinHeight);
  if (g.position) {
    // The bounds use w from before the minimum was applied. On a monitor 500 wide w is 444, so the
    // left edge stops at 500 - 444 = 56 while the window itself is 480 wide.
    g.position->first = std::clamp(g.position->first, ox, std::max(ox, ox + ex - w));
    g.position->second = std::clamp(g.position->second, oy, std::max(oy, oy + ey - h));
  }
  return g;
}

Result<std::string> ViewerHub::reserve(const std::vector<std::string>& open_labels,
                                       ViewerPayload payload) {
  const std::set<std::string> open(open_labels.begin(), open_labels.end());
  // One lock covers clearing, counting and adding. Split up, two calls could both count 19 windows
  // and both be let in.
  std::lock_guard lock(mu_);
  // A window that closed without taking its request will never take it.
  std::erase_if(pending_,
                [&](const auto& e) { return !e.second.building && !open.contains(e.first); });
  // A set, because a label can be open and still marked as building, and must then take one place,
  // not two.
  std::set<std::string> viewers;
  for (const auto& label : open_labels)
    if (is_viewer_label(label)) viewers.insert(label);
  for (const auto& [label, entry] : pending_)
    if (entry.building) viewers.insert(label);
  if (viewers.size() >= kMaxViewerWindows)
    return fail(replaced(kTooManyViewersText, std::to_string(kMaxViewerWindows)));
  const std::string label = "viewer-" + std::to_string(++counter_);
  pending_[label] = Entry{std::move(payload), true};
  return label;
}

void ViewerHub::built(const std::string& label) {
  std::lock_guard lock(mu_);
  // Looked up with find, not operator[]: the page may already have taken its request, and no empty
  // entry may appear in its place.
  if (auto it = pending_.find(label); it != pending_.end()) it->second.building = false;
}

void ViewerHub::drop(const std::string& label) {
  std::lock_guard lock(mu_);
  pending_.erase(label);
}

std::optional<ViewerPayload> ViewerHub::take(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(label);
  if (it == pending_.end()) return std::nullopt;
  ViewerPayload payload = std::move(it->second.payload);
  pending_.erase(it);
  return payload;
}

namespace {

ViewerScreen screen_of_main(shell::Host& host) {
  ViewerScreen screen;
  auto placed = host.window_screen("main");
  if (!placed) return screen;
  // The host's values are multiplied by the scale because ViewerScreen holds physical pixels;
  // viewer_window_geometry divides it out again.
  if (placed->position) {
    screen.main_position = {placed->position->first * placed->scale,
                            placed->position->second * placed->scale};
    screen.main_scale = placed->scale;
  }
  if (placed->monitor)
    screen.monitor = ViewerScreen::Monitor{
        placed->monitor->x * placed->monitor_scale, placed->monitor->y * placed->monitor_scale,
        placed->monitor->width * placed->monitor_scale,
        placed->monitor->height * placed->monitor_scale, placed->monitor_scale};
  return screen;
}

Result<std::string> viewer_open(Call& call, const cmd::ViewerOpen::Args& args) {
  ViewerPayload payload = TW_TRY(build_viewer_payload(args.request));
  // Made before the payload is moved into the hub.
  const std::string title = viewer_title(payload.path);
  auto hub = TW_TRY(call.context->states.get<ViewerHub>());
  shell::Host& host = call.context->host;
  const std::string label = TW_TRY(hub->reserve(host.window_labels(), std::move(payload)));
  const std::uint64_t n = std::stoull(label.substr(std::string_view("viewer-").size()));
  const ViewerGeometry g = viewer_window_geometry(screen_of_main(host), n);

  shell::WindowRequest w;
  w.label = label;
  w.page = "viewer.html";
  w.title = title;
  w.width = g.width;
  w.height = g.height;
  w.position = g.position;
  w.frameless = true;
  w.background = shell::WindowColour{0x0F, 0x11, 0x15};
  // The same floor as in viewer_window_geometry, so both must change together.
  w.min_width = 480;
  w.min_height = 320;
  if (auto opened = host.open_window(w); !opened) {
    // Without this the entry would stay marked as building and hold a place for good.
    hub->drop(label);
    return fail(replaced(kViewerOpenFailedText, opened.error().message));
  }
  hub->built(label);
  host.present_window(label);
  return label;
}

Result<ViewerPayload> viewer_ready(Call& call, const cmd::ViewerReady::Args&) {
  // The label comes from the call, not from the arguments, so a page can ask only for its own
  // window's request. A second call finds nothing and fails.
  if (!is_viewer_label(call.window)) return fail(std::string(kViewerWindowsOnlyText));
  auto hub = TW_TRY(call.context->states.get<ViewerHub>());
  auto payload = hub->take(call.window);
  if (!payload) return fail(std::string(kNoFileToViewText));
  return std::move(*payload);
}

}  // namespace

std::vector<CommandRow> viewer_window_command_rows() {
  return {
      typed_row<cmd::ViewerOpen>(viewer_open),
      typed_row<cmd::ViewerReady>(viewer_ready),
  };
}

}  // namespace tw::app
