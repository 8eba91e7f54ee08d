// The capture targets and still pictures on an X11 display, through XCB: RandR monitors, the
// window manager's client list and properties, the panels' struts, shared-memory grabs.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "platform/capture/capture.h"
#include "platform/capture/ewmh.h"
#include "platform/capture/linux/portal_capture.h"
#include "platform/capture/linux/x11_frames.h"

namespace tw::capture {

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

struct Atoms {
  xcb_atom_t client_list = 0, client_list_stacking = 0, wm_state = 0, wm_state_hidden = 0,
             wm_state_skip_taskbar = 0, wm_window_type = 0, type_normal = 0, type_dialog = 0,
             wm_name = 0, utf8_string = 0, wm_pid = 0, wm_desktop = 0, current_desktop = 0,
             active_window = 0, strut = 0, strut_partial = 0;
};

class Display {
 public:
  Display() {
    if (!std::getenv("DISPLAY")) return;
    int screen_number = 0;
    c_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c_)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; it.rem && i < screen_number; ++i) xcb_screen_next(&it);
    if (!it.rem) return;
    screen_ = it.data;
    intern_atoms();
  }
  ~Display() {
    if (c_) xcb_disconnect(c_);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  bool ok() const { return screen_ != nullptr; }
  xcb_connection_t* c() const { return c_; }
  xcb_window_t root() const { return screen_->root; }
  const xcb_screen_t& screen() const { return *screen_; }
  const Atoms& atoms() const { return atoms_; }
  // Waits until the server has handled every request sent so far.
  void sync() const { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_atom_t intern(const char* name) const {
    auto r = reply(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : 0;
  }

  struct Property {
    std::vector<std::uint8_t> bytes;
    std::uint8_t format = 0;
    xcb_atom_t type = 0;
  };
  // The whole value of a property (at most `max_longs` 32-bit units), or none.
  std::optional<Property> property(xcb_window_t w, xcb_atom_t atom,
                                   std::uint32_t max_longs = kMaxCardinals) const {
    if (!atom) return std::nullopt;
    auto r = reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, max_longs), nullptr));
    if (!r || r->type == XCB_NONE) return std::nullopt;
    Property p;
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(r.get()));
    p.bytes.assign(data, data + xcb_get_property_value_length(r.get()));
    p.format = r->format;
    p.type = r->type;
    return p;
  }
  std::vector<std::uint32_t> cardinals(xcb_window_t w, xcb_atom_t atom) const {
    auto p = property(w, atom);
    return p ? cardinals_of(p->bytes, p->format) : std::vector<std::uint32_t>{};
  }
  std::optional<std::uint32_t> cardinal(xcb_window_t w, xcb_atom_t atom) const {
    auto v = cardinals(w, atom);
    if (v.empty()) return std::nullopt;
    return v[0];
  }

 private:
  void intern_atoms() {
    struct Name {
      const char* text;
      xcb_atom_t* slot;
    };
    const Name names[] = {
        {"_NET_CLIENT_LIST", &atoms_.client_list},
        {"_NET_CLIENT_LIST_STACKING", &atoms_.client_list_stacking},
        {"_NET_WM_STATE", &atoms_.wm_state},
        {"_NET_WM_STATE_HIDDEN", &atoms_.wm_state_hidden},
        {"_NET_WM_STATE_SKIP_TASKBAR", &atoms_.wm_state_skip_taskbar},
        {"_NET_WM_WINDOW_TYPE", &atoms_.wm_window_type},
        {"_NET_WM_WINDOW_TYPE_NORMAL", &atoms_.type_normal},
        {"_NET_WM_WINDOW_TYPE_DIALOG", &atoms_.type_dialog},
        {"_NET_WM_NAME", &atoms_.wm_name},
        {"UTF8_STRING", &atoms_.utf8_string},
        {"_NET_WM_PID", &atoms_.wm_pid},
        {"_NET_WM_DESKTOP", &atoms_.wm_desktop},
        {"_NET_CURRENT_DESKTOP", &atoms_.current_desktop},
        {"_NET_ACTIVE_WINDOW", &atoms_.active_window},
        {"_NET_WM_STRUT", &atoms_.strut},
        {"_NET_WM_STRUT_PARTIAL", &atoms_.strut_partial},
    };
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto& n : names)
      cookies.push_back(xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(n.text)), n.text));
    for (std::size_t i = 0; i < cookies.size(); ++i)
      if (auto r = reply(xcb_intern_atom_reply(c_, cookies[i], nullptr))) *names[i].slot = r->atom;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  Atoms atoms_;
};

struct Monitor {
  std::uint64_t handle = 0;
  Rect rect;
  bool primary = false;
};

std::vector<Monitor> monitors(const Display& d) {
  std::vector<Monitor> out;
  auto r = reply(
      xcb_randr_get_monitors_reply(d.c(), xcb_randr_get_monitors(d.c(), d.root(), 1), nullptr));
  if (r) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
      const auto* m = it.data;
      if (!m->width || !m->height) continue;
      out.push_back({m->name, {m->x, m->y, m->x + m->width, m->y + m->height}, m->primary != 0});
    }
  }
  if (out.empty()) {
    // No RandR: the whole root is the one monitor.
    const auto& s = d.screen();
    out.push_back({s.root, {0, 0, s.width_in_pixels, s.height_in_pixels}, true});
  }
  // The primary monitor first, the others in the server's order.
  std::stable_partition(out.begin(), out.end(), [](const Monitor& m) { return m.primary; });
  // Exactly one monitor is the primary one: without a primary output the server treats the
  // first as such.
  for (std::size_t i = 1; i < out.size(); ++i) out[i].primary = false;
  out[0].primary = true;
  return out;
}

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t x) {
  return x && std::find(v.begin(), v.end(), x) != v.end();
}

bool viewable(const Display& d, xcb_window_t w) {
  auto a =
      reply(xcb_get_window_attributes_reply(d.c(), xcb_get_window_attributes(d.c(), w), nullptr));
  return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The window as a listed target, or none when it fails one of the tests.
std::optional<CaptureTarget> window_target(const Display& d, xcb_window_t w,
                                           std::optional<std::uint32_t> current_desktop) {
  const Atoms& a = d.atoms();
  if (!viewable(d, w)) return std::nullopt;
  const auto state = d.cardinals(w, a.wm_state);
  if (contains(state, a.wm_state_hidden) || contains(state, a.wm_state_skip_taskbar))
    return std::nullopt;
  // Panels, desktops, tool bars and the like are no targets; a window without a type is normal.
  const auto types = d.cardinals(w, a.wm_window_type);
  if (!types.empty() && !contains(types, a.type_normal) && !contains(types, a.type_dialog))
    return std::nullopt;
  // A window on another virtual desktop is not seen now.
  if (auto desk = d.cardinal(w, a.wm_desktop);
      desk && current_desktop && *desk != 0xFFFFFFFFu && *desk != *current_desktop)
    return std::nullopt;
  std::string title;
  if (auto p = d.property(w, a.wm_name, 1024)) title = title_of(p->bytes, p->format, false);
  if (title.empty())
    if (auto p = d.property(w, XCB_ATOM_WM_NAME, 1024))
      title = title_of(p->bytes, p->format, p->type == XCB_ATOM_STRING);
  if (title.empty()) return std::nullopt;
  auto g = reply(xcb_get_geometry_reply(d.c(), xcb_get_geometry(d.c(), w), nullptr));
  if (!g || !g->width || !g->height) return std::nullopt;
  const std::uint32_t pid = d.cardinal(w, a.wm_pid).value_or(0);
  CaptureTarget t;
  t.id = "window:" + std::to_string(w) + ":" + std::to_string(pid);
  t.name = std::move(title);
  t.handle = w;
  t.width = g->width;
  t.height = g->height;
  return t;
}

std::vector<CaptureTarget> list_on(const Display& d) {
  std::vector<CaptureTarget> out;
  const auto ms = monitors(d);
  for (std::size_t i = 0; i < ms.size(); ++i) {
    CaptureTarget t;
    t.id = "screen:" + std::to_string(ms[i].handle);
    t.name = std::to_string(i + 1);
    t.handle = ms[i].handle;
    t.width = std::int32_t(ms[i].rect.right - ms[i].rect.left);
    t.height = std::int32_t(ms[i].rect.bottom - ms[i].rect.top);
    t.screen = true;
    t.primary = ms[i].primary;
    out.push_back(std::move(t));
  }
  // From the top of the stacking order down, as a user sees them.
  auto clients = d.cardinals(d.root(), d.atoms().client_list_stacking);
  if (clients.empty()) {
    clients = d.cardinals(d.root(), d.atoms().client_list);
  } else {
    std::reverse(clients.begin(), clients.end());
  }
  const auto current = d.cardinal(d.root(), d.atoms().current_desktop);
  for (auto w : clients)
    if (auto t = window_target(d, w, current)) out.push_back(std::move(*t));
  return out;
}

// The rectangles the mapped panels reserve: top-level windows and the clients a window manager
// framed, each with a strut.
std::vector<Rect> panel_rects(const Display& d) {
  std::vector<Rect> out;
  const auto& s = d.screen();
  const auto add_of = [&](xcb_window_t w) {
    auto strut = d.cardinals(w, d.atoms().strut_partial);
    if (strut.size() < 12) strut = d.cardinals(w, d.atoms().strut);
    if (strut.size() < 4 || !viewable(d, w)) return;
    for (const Rect& r : strut_rects(strut, s.width_in_pixels, s.height_in_pixels))
      out.push_back(r);
  };
  const auto children = [&](xcb_window_t w) {
    std::vector<xcb_window_t> kids;
    auto t = reply(xcb_query_tree_reply(d.c(), xcb_query_tree(d.c(), w), nullptr));
    if (!t) return kids;
    const auto* k = xcb_query_tree_children(t.get());
    kids.assign(k, k + xcb_query_tree_children_length(t.get()));
    return kids;
  };
  for (auto top : children(d.root())) {
    add_of(top);
    for (auto inner : children(top)) add_of(inner);
  }
  return out;
}

// A shared-memory segment of a fixed size attached to the X server, for reads of images that
// fit in it. A recording keeps one for all its frames, so that neither side maps and faults in
// fresh pages for every frame.
class SharedImage {
 public:
  SharedImage(const Display& d, std::size_t size) : d_(d), size_(size) {
    auto version = reply(xcb_shm_query_version_reply(d.c(), xcb_shm_query_version(d.c()), nullptr));
    if (!version) return;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return;
    void* mem = shmat(id, nullptr, 0);
    if (mem == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return;
    }
    // The server writes the images into the segment: it attaches it writable.
    const xcb_shm_seg_t seg = xcb_generate_id(d.c());
    auto* e = xcb_request_check(d.c(), xcb_shm_attach_checked(d.c(), seg, std::uint32_t(id), 0));
    // Once the server holds it, the segment goes when both sides have let go of it.
    shmctl(id, IPC_RMID, nullptr);
    if (e) {
      std::free(e);
      shmdt(mem);
      return;
    }
    mem_ = static_cast<const std::uint8_t*>(mem);
    seg_ = seg;
  }
  ~SharedImage() {
    if (!mem_) return;
    xcb_shm_detach(d_.c(), seg_);
    xcb_flush(d_.c());
    shmdt(mem_);
  }
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;

  // Reads `w` × `h` at `x`, `y` of `drawable` into `out`, whose storage is reused; false when the
  // server offers no shared memory or the read failed.
  bool read(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t w,
            std::uint16_t h, std::vector<std::uint8_t>& out) const {
    const std::size_t size = std::size_t(w) * h * 4;
    if (!mem_ || size > size_) return false;
    auto r = reply(xcb_shm_get_image_reply(
        d_.c(),
        xcb_shm_get_image(d_.c(), drawable, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0),
        nullptr));
    if (!r || r->size < size) return false;
    out.assign(mem_, mem_ + size);
    return true;
  }

 private:
  const Display& d_;
  std::size_t size_;
  const std::uint8_t* mem_ = nullptr;
  xcb_shm_seg_t seg_ = 0;
};

// Reads a box of `drawable` as BGRA rows into `out` (its storage reused): through `shared` when
// it is given and works, else by a plain image request. False when the drawable is gone or the
// image is not 32 bits a pixel.
bool read_pixels_into(const Display& d, const SharedImage* shared, xcb_drawable_t drawable,
                      std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h,
                      std::vector<std::uint8_t>& out) {
  if (shared && shared->read(drawable, x, y, w, h, out)) return true;
  const std::size_t size = std::size_t(w) * h * 4;
  auto r = reply(xcb_get_image_reply(
      d.c(), xcb_get_image(d.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, w, h, ~0u), nullptr));
  if (!r || std::size_t(xcb_get_image_data_length(r.get())) < size) return false;
  const auto* p = xcb_get_image_data(r.get());
  out.assign(p, p + size);
  return true;
}

// Reads `box` of `drawable` once as BGRA rows: through shared memory when the server offers it,
// else by a plain image request. None when the drawable is gone or the image is not 32 bits a
// pixel.
std::optional<std::vector<std::uint8_t>> read_pixels(const Display& d, xcb_drawable_t drawable,
                                                     std::int16_t x, std::int16_t y,
                                                     std::uint16_t w, std::uint16_t h) {
  const SharedImage shared(d, std::size_t(w) * h * 4);
  std::vector<std::uint8_t> out;
  if (!read_pixels_into(d, &shared, drawable, x, y, w, h, out)) return std::nullopt;
  return out;
}

// Keeps a window's whole picture off screen while it is captured, so that windows over it do
// not show in its capture: the server itself composes the screen from it meanwhile. Nothing
// happens without the extension or when another program already redirects the window.
class OffscreenCopy {
 public:
  OffscreenCopy(const Display& d, xcb_window_t w) : d_(d), w_(w) {
    auto v = reply(xcb_composite_query_version_reply(
        d.c(), xcb_composite_query_version(d.c(), 0, 2), nullptr));
    if (!v) return;
    // The window manager's frame is the top-level window the server composes.
    top_ = w;
    for (int depth = 0; depth < 16; ++depth) {
      auto t = reply(xcb_query_tree_reply(d.c(), xcb_query_tree(d.c(), top_), nullptr));
      if (!t) return;
      if (t->parent == d.root() || t->parent == XCB_NONE) break;
      top_ = t->parent;
    }
    if (auto* e = xcb_request_check(d.c(), xcb_composite_redirect_window_checked(
                                               d.c(), top_, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
      std::free(e);
      return;
    }
    on_ = true;
  }
  ~OffscreenCopy() {
    if (!on_) return;
    xcb_composite_unredirect_window(d_.c(), top_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    d_.sync();
  }
  OffscreenCopy(const OffscreenCopy&) = delete;
  OffscreenCopy& operator=(const OffscreenCopy&) = delete;

  // The window's pixels from the off-screen copy into `out`, through `shared` when given; false
  // when there is none (the caller reads the window).
  bool read(std::uint16_t width, std::uint16_t height, const SharedImage* shared,
            std::vector<std::uint8_t>& out) const {
    if (!on_) return false;
    auto at = reply(xcb_translate_coordinates_reply(
        d_.c(), xcb_translate_coordinates(d_.c(), w_, top_, 0, 0), nullptr));
    if (!at) return false;
    const xcb_pixmap_t pixmap = xcb_generate_id(d_.c());
    if (auto* e = xcb_request_check(
            d_.c(), xcb_composite_name_window_pixmap_checked(d_.c(), top_, pixmap))) {
      std::free(e);
      return false;
    }
    const bool read =
        read_pixels_into(d_, shared, pixmap, at->dst_x, at->dst_y, width, height, out);
    xcb_free_pixmap(d_.c(), pixmap);
    return read;
  }
  std::optional<std::vector<std::uint8_t>> read(std::uint16_t width, std::uint16_t height) const {
    const SharedImage shared(d_, std::size_t(width) * height * 4);
    std::vector<std::uint8_t> out;
    if (!read(width, height, &shared, out)) return std::nullopt;
    return out;
  }

 private:
  const Display& d_;
  xcb_window_t w_;
  xcb_window_t top_ = 0;
  bool on_ = false;
};

bool window_gone_or_minimised(const Display& d, xcb_window_t w) {
  if (!viewable(d, w)) return true;
  return contains(d.cardinals(w, d.atoms().wm_state), d.atoms().wm_state_hidden);
}

std::optional<xcb_window_t> active_window(const Display& d) {
  return d.cardinal(d.root(), d.atoms().active_window);
}

std::uint8_t wait_on(const Display& d, xcb_window_t w, const std::atomic<bool>& stop) {
  using namespace std::chrono;
  if (active_window(d) != w) {
    // Asks the window manager as a pager would; a display without one gets a raise and focus.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = d.atoms().active_window;
    ev.data.data32[0] = 2;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(d.c(), 0, d.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(d.c());
  }
  const auto start = steady_clock::now();
  while (!stop.load()) {
    if (window_gone_or_minimised(d, w)) return 1;
    if (active_window(d) == w) {
      std::this_thread::sleep_for(34ms);
      if (active_window(d) == w && !stop.load()) return 255;
    }
    if (steady_clock::now() - start >= 500ms) return 2;
    std::this_thread::sleep_for(20ms);
  }
  return 8;
}

std::optional<CaptureTarget> find_target(const Display& d, std::string_view id) {
  for (auto& t : list_on(d))
    if (t.id == id) return std::move(t);
  return std::nullopt;
}

// Sends a window-manager request about `w` to the root, as a pager does.
void send_wm_message(const Display& d, xcb_window_t w, xcb_atom_t type, std::uint32_t first) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = type;
  ev.data.data32[0] = first;
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(d.c(), 0, d.root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
}

}  // namespace

std::vector<OwnWindow> own_windows() {
  // A Wayland session's windows are not on any X display.
  if (capture_backend() == CaptureBackend::kWayland) return {};
  Display d;
  if (!d.ok()) return {};
  std::vector<OwnWindow> out;
  const auto pid = std::uint32_t(::getpid());
  for (auto w : d.cardinals(d.root(), d.atoms().client_list)) {
    if (d.cardinal(w, d.atoms().wm_pid) != pid) continue;
    OwnWindow own;
    own.handle = w;
    auto a =
        reply(xcb_get_window_attributes_reply(d.c(), xcb_get_window_attributes(d.c(), w), nullptr));
    if (a) own.visible = a->map_state == XCB_MAP_STATE_VIEWABLE;
    if (auto state = d.property(w, d.atoms().wm_state))
      own.minimised =
          contains(cardinals_of(state->bytes, state->format), d.atoms().wm_state_hidden);
    else if (a)
      own.minimised = false;
    out.push_back(own);
  }
  return out;
}

void minimise_windows(const std::vector<std::uint64_t>& windows) {
  Display d;
  if (!d.ok()) return;
  const xcb_atom_t change_state = d.intern("WM_CHANGE_STATE");
  for (auto w : windows) send_wm_message(d, xcb_window_t(w), change_state, 3 /* iconic */);
  d.sync();
}

void restore_windows(const std::vector<std::uint64_t>& windows) {
  Display d;
  if (!d.ok()) return;
  for (auto w : windows) {
    xcb_map_window(d.c(), xcb_window_t(w));
    send_wm_message(d, xcb_window_t(w), d.atoms().active_window, 2);
  }
  d.sync();
}

std::vector<CaptureTarget> list_capture_targets() {
  if (capture_backend() == CaptureBackend::kWayland) return portal_targets();
  Display d;
  if (!d.ok()) return {};
  return list_on(d);
}

std::uint8_t wait_for_foreground(std::uint64_t window, const std::atomic<bool>& stop) {
  if (capture_backend() == CaptureBackend::kWayland) return 1;
  Display d;
  if (!d.ok()) return 1;
  return wait_on(d, xcb_window_t(window), stop);
}

CaptureResult<void> prepare_capture_target(std::string_view id) {
  // The portal's target is a screen: ready at once.
  if (capture_backend() == CaptureBackend::kWayland) {
    if (id == kPortalTargetId) return {};
    return std::unexpected(RecordingError::kTargetLost);
  }
  Display d;
  if (!d.ok()) return std::unexpected(RecordingError::kUnavailable);
  auto target = find_target(d, id);
  if (!target) return std::unexpected(RecordingError::kTargetLost);
  if (target->screen) return {};
  const std::atomic<bool> never{false};
  const auto r = wait_on(d, xcb_window_t(target->handle), never);
  if (r == 255 || r == 2) return {};
  return std::unexpected(RecordingError(r));
}

CaptureResult<Picture> grab_target(std::string_view id, bool exclude_taskbar) {
  // The portal's picture is what the desktop hands out: no panel is cut from it.
  if (capture_backend() == CaptureBackend::kWayland) return portal_screenshot(id);
  Display d;
  if (!d.ok()) return std::unexpected(RecordingError::kUnavailable);
  auto target = find_target(d, id);
  if (!target) return std::unexpected(RecordingError::kTargetLost);
  const xcb_window_t root = d.root();
  Picture picture;
  if (target->screen) {
    Rect rect;
    for (const auto& m : monitors(d))
      if (m.handle == target->handle) rect = m.rect;
    const auto w = std::uint32_t(rect.right - rect.left), h = std::uint32_t(rect.bottom - rect.top);
    CaptureBox box{0, 0, 0, w, h, 1};
    if (exclude_taskbar) {
      auto cropped = taskbar_crop_box(rect, panel_rects(d), w, h);
      if (!cropped) return std::unexpected(cropped.error());
      box = *cropped;
    }
    if (box.width() < 16 || box.height() < 16) return std::unexpected(RecordingError::kInvalidSize);
    if (d.screen().root_depth != 24 && d.screen().root_depth != 32)
      return std::unexpected(RecordingError::kUnavailable);
    auto pixels =
        read_pixels(d, root, std::int16_t(rect.left + box.left), std::int16_t(rect.top + box.top),
                    std::uint16_t(box.width()), std::uint16_t(box.height()));
    if (!pixels) return std::unexpected(RecordingError::kCaptureFailed);
    bgra_to_rgba(*pixels, true);
    picture = {box.width(), box.height(), std::move(*pixels)};
    return picture;
  }
  const auto w = xcb_window_t(target->handle);
  const std::atomic<bool> never{false};
  if (const auto r = wait_on(d, w, never); r != 255 && r != 2)
    return std::unexpected(RecordingError(r));
  auto g = reply(xcb_get_geometry_reply(d.c(), xcb_get_geometry(d.c(), w), nullptr));
  if (!g) return std::unexpected(RecordingError::kTargetLost);
  if (g->width < 16 || g->height < 16) return std::unexpected(RecordingError::kInvalidSize);
  if (g->depth != 24 && g->depth != 32) return std::unexpected(RecordingError::kCaptureFailed);
  // A window of depth 32 is kept off screen by the server anyway, so its pixels carry their
  // alpha; one of depth 24 is read from an off-screen copy when the server makes one, after a
  // moment in which the parts that were covered are drawn again.
  std::optional<std::vector<std::uint8_t>> pixels;
  if (g->depth == 24) {
    const OffscreenCopy copy(d, w);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pixels = copy.read(g->width, g->height);
  }
  if (!pixels) pixels = read_pixels(d, w, 0, 0, g->width, g->height);
  if (!pixels) {
    if (window_gone_or_minimised(d, w)) return std::unexpected(RecordingError::kTargetLost);
    return std::unexpected(RecordingError::kCaptureFailed);
  }
  bgra_to_rgba(*pixels, g->depth != 32);
  picture = {g->width, g->height, std::move(*pixels)};
  return picture;
}

namespace {

constexpr std::uint32_t kF11 = 0xffc8;
constexpr std::uint16_t kStopModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

class X11FrameSource final : public FrameSource {
 public:
  X11FrameSource(std::unique_ptr<Display> d, CaptureTarget target, Rect monitor, CaptureBox box,
                 bool offscreen)
      : d_(std::move(d)), target_(std::move(target)), monitor_(monitor), box_(box) {
    if (offscreen) copy_ = std::make_unique<OffscreenCopy>(*d_, xcb_window_t(target_.handle));
    shared_ = std::make_unique<SharedImage>(*d_, std::size_t(box_.width()) * box_.height() * 4);
  }
  ~X11FrameSource() override {
    shared_.reset();
    copy_.reset();
    if (keycode_)
      for (std::uint16_t extra : kLockVariants)
        xcb_ungrab_key(d_->c(), keycode_, d_->root(), kStopModifiers | extra);
    d_->sync();
  }

  std::uint32_t width() const override { return box_.width(); }
  std::uint32_t height() const override { return box_.height(); }

  Grab grab(std::vector<std::uint8_t>& out) override {
    if (xcb_connection_has_error(d_->c())) return Grab::kFailed;
    bool read = false;
    if (target_.screen) {
      bool same = false;
      for (const auto& m : monitors(*d_))
        if (m.handle == target_.handle) same = m.rect == monitor_;
      if (!same) return Grab::kChanged;
      read =
          read_pixels_into(*d_, shared_.get(), d_->root(), std::int16_t(monitor_.left + box_.left),
                           std::int16_t(monitor_.top + box_.top), std::uint16_t(box_.width()),
                           std::uint16_t(box_.height()), out);
    } else {
      const auto w = xcb_window_t(target_.handle);
      auto g = reply(xcb_get_geometry_reply(d_->c(), xcb_get_geometry(d_->c(), w), nullptr));
      if (!g || g->width != box_.width() || g->height != box_.height() ||
          window_gone_or_minimised(*d_, w))
        return Grab::kChanged;
      read = copy_ && copy_->read(g->width, g->height, shared_.get(), out);
      if (!read) read = read_pixels_into(*d_, shared_.get(), w, 0, 0, g->width, g->height, out);
      if (!read && window_gone_or_minimised(*d_, w)) return Grab::kChanged;
    }
    return read ? Grab::kFrame : Grab::kFailed;
  }

  bool grab_stop_key() override {
    const auto* setup = xcb_get_setup(d_->c());
    const std::uint8_t first = setup->min_keycode;
    const std::uint8_t count = std::uint8_t(setup->max_keycode - setup->min_keycode + 1);
    auto map = reply(xcb_get_keyboard_mapping_reply(
        d_->c(), xcb_get_keyboard_mapping(d_->c(), first, count), nullptr));
    if (!map) return false;
    const auto* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int per = map->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(map.get());
    xcb_keycode_t code = 0;
    for (int i = 0; i < total && !code; ++i)
      if (syms[i] == kF11) code = xcb_keycode_t(first + i / std::max(per, 1));
    if (!code) return false;
    bool all = true;
    for (std::uint16_t extra : kLockVariants)
      if (auto* e = xcb_request_check(
              d_->c(), xcb_grab_key_checked(d_->c(), 1, d_->root(), kStopModifiers | extra, code,
                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC))) {
        std::free(e);
        all = false;
      }
    keycode_ = code;
    if (!all) {
      // Someone else holds the key: let go of the variants that were taken.
      for (std::uint16_t extra : kLockVariants)
        xcb_ungrab_key(d_->c(), code, d_->root(), kStopModifiers | extra);
      keycode_ = 0;
      d_->sync();
    }
    return all;
  }

  bool stop_key_pressed() override {
    bool pressed = false;
    while (auto* ev = xcb_poll_for_event(d_->c())) {
      if ((ev->response_type & 0x7f) == XCB_KEY_PRESS &&
          reinterpret_cast<xcb_key_press_event_t*>(ev)->detail == keycode_ && keycode_)
        pressed = true;
      std::free(ev);
    }
    return pressed;
  }

 private:
  // The grab holds with Caps Lock and Num Lock on or off.
  static constexpr std::uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                    XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
  std::unique_ptr<Display> d_;
  CaptureTarget target_;
  Rect monitor_;
  CaptureBox box_;
  std::unique_ptr<OffscreenCopy> copy_;
  std::unique_ptr<SharedImage> shared_;
  xcb_keycode_t keycode_ = 0;
};

}  // namespace

CaptureResult<std::unique_ptr<FrameSource>> FrameSource::open(std::string_view id,
                                                              bool exclude_taskbar,
                                                              const std::atomic<bool>& stop) {
  if (capture_backend() == CaptureBackend::kWayland) return open_portal_source(id, stop);
  auto d = std::make_unique<Display>();
  if (!d->ok()) return std::unexpected(RecordingError::kUnavailable);
  auto target = find_target(*d, id);
  if (!target) return std::unexpected(RecordingError::kTargetLost);
  if (d->screen().root_depth != 24 && d->screen().root_depth != 32)
    return std::unexpected(RecordingError::kUnavailable);
  Rect rect;
  CaptureBox box;
  bool offscreen = false;
  if (target->screen) {
    for (const auto& m : monitors(*d))
      if (m.handle == target->handle) rect = m.rect;
    const auto w = std::uint32_t(rect.right - rect.left), h = std::uint32_t(rect.bottom - rect.top);
    box = {0, 0, 0, w, h, 1};
    if (exclude_taskbar) {
      auto cropped = taskbar_crop_box(rect, panel_rects(*d), w, h);
      if (!cropped) return std::unexpected(cropped.error());
      box = *cropped;
    }
  } else {
    if (const auto r = wait_on(*d, xcb_window_t(target->handle), stop); r != 255)
      return std::unexpected(RecordingError(r));
    auto g = reply(xcb_get_geometry_reply(
        d->c(), xcb_get_geometry(d->c(), xcb_window_t(target->handle)), nullptr));
    if (!g) return std::unexpected(RecordingError::kTargetLost);
    if (g->depth != 24 && g->depth != 32) return std::unexpected(RecordingError::kCaptureFailed);
    box = {0, 0, 0, g->width, g->height, 1};
    offscreen = g->depth == 24;
  }
  if (box.width() < 16 || box.height() < 16) return std::unexpected(RecordingError::kInvalidSize);
  return std::unique_ptr<FrameSource>(
      new X11FrameSource(std::move(d), std::move(*target), rect, box, offscreen));
}

}  // namespace tw::capture
