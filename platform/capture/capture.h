#pragma once
// Seeing the screen: the list of capture targets (whole monitors and visible top-level windows),
// bringing a window target to the front, the crop box that leaves out the desktop's panels, and
// still pictures of one target. The Linux implementation speaks X11; without an X display the
// list is empty and every capture reports `unavailable`. In a Wayland session the desktop's
// portals take its place: their chooser is the one screen target, stills come from the
// screenshot portal and recordings from a screen-cast stream.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::capture {

// What went wrong in a capture or recording; the numbers are those the recorder reports.
enum class RecordingError : std::uint8_t {
  kUnavailable = 0,
  kTargetLost = 1,
  kTargetNotForeground = 2,
  kInvalidSize = 3,
  kAudioUnavailable = 4,
  kEncoderUnavailable = 5,
  kCaptureFailed = 6,
  kWriteFailed = 7,
  kNoFrames = 8,
};

// The JSON text of an error kind ("unavailable", "targetLost", ...).
std::string_view recording_error_name(RecordingError error);

template <class T>
using CaptureResult = std::expected<T, RecordingError>;

struct CaptureTarget {
  // "screen:" + the monitor's handle, or "window:" + the window's handle + ":" + its process id,
  // all unsigned decimal.
  std::string id;
  // Monitors "1", "2", ... in list order; windows their title.
  std::string name;
  std::uint64_t handle = 0;
  std::int32_t width = 0, height = 0;
  bool screen = false;
  bool primary = false;
};

// The part of a captured image that is kept, relative to its top-left corner.
struct CaptureBox {
  std::uint32_t left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 1;
  std::uint32_t width() const { return right - left; }
  std::uint32_t height() const { return bottom - top; }
  bool operator==(const CaptureBox&) const = default;
};

// A rectangle in root-window pixels: left, top, right, bottom (exclusive).
struct Rect {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

// Which window system the capture speaks to.
enum class CaptureBackend : std::uint8_t { kX11, kWayland };

// The rule, from the session's environment: an explicit session type "x11" or "wayland" decides;
// without one a Wayland display name (non-empty) means Wayland. Anything else is X11.
CaptureBackend capture_backend_for(std::string_view session_type, std::string_view wayland_display);
// The rule applied to XDG_SESSION_TYPE and WAYLAND_DISPLAY of this process, read at each call.
CaptureBackend capture_backend();

// Under Wayland the only target: the portal's chooser picks a monitor or a window when the
// capture starts, so its size is unknown (0 × 0) until then.
inline constexpr std::string_view kPortalTargetId = "screen:portal";

// Monitors first, the primary one before the others (which keep the server's order), named
// "1", "2", ...; then the windows from the top of the stacking order down that are mapped, not
// hidden or minimised, on the current desktop, not panels or tool windows, titled and not empty.
// Never fails: what cannot be read is left out.
std::vector<CaptureTarget> list_capture_targets();

// Finds `id` among the targets and brings a window target to the front; a window that does not
// come to the front in time still counts as ready. An id not in the list: `kTargetLost`.
CaptureResult<void> prepare_capture_target(std::string_view id);

// Asks the window manager to activate `window` and waits: 255 in front, 1 gone or minimised, 2
// not in front after 500 ms, 8 `stop` was raised.
std::uint8_t wait_for_foreground(std::uint64_t window, const std::atomic<bool>& stop);

// Narrows `work` (starting as the monitor's rectangle) by one panel rectangle: a horizontal bar
// across at least half the monitor's width trims the top or bottom, a vertical bar along at least
// half its height the left or right side; anything else leaves it alone.
void trim_taskbar(const Rect& bar, const Rect& monitor, Rect& work);

// The box of `monitor` left once `bars` (the rectangles panels reserve) are trimmed off, for an
// image of `width` × `height`; an image of another size than the monitor: `kInvalidSize`.
CaptureResult<CaptureBox> taskbar_crop_box(const Rect& monitor, const std::vector<Rect>& bars,
                                           std::uint32_t width, std::uint32_t height);

// A still picture: 8-bit RGBA, straight (not premultiplied) alpha, rows top to bottom.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Turns the captured BGRA pixels into RGBA in place. A screen has no alpha (every pixel becomes
// opaque); a window's alpha is kept and its premultiplied colours are made straight.
void bgra_to_rgba(std::vector<std::uint8_t>& pixels, bool screen);

// Takes one picture of target `id` (a window is brought to the front first; the panels are cut
// off a screen when `exclude_taskbar` is set).
CaptureResult<Picture> grab_target(std::string_view id, bool exclude_taskbar);

// The picture as an 8-bit RGBA PNG file's bytes; none when its pixels do not fit its size.
std::optional<std::string> png_bytes(const Picture& picture);

// Writes `picture` as a PNG file `name` created new in the folder `folder_fd`. On a failure the
// errno is returned: EEXIST when the name is taken (nothing is touched), anything else after
// the partly written file was removed.
std::expected<void, int> write_png_new(int folder_fd, const std::string& name,
                                       const Picture& picture);

// The still capture as one step: grabs target `id` and writes it to `path`, which must not
// exist. The picture's width and height, or the error.
struct PictureSize {
  std::uint32_t width = 0, height = 0;
};
CaptureResult<PictureSize> capture_screen_png(std::string_view id, bool exclude_taskbar,
                                              const std::string& path);

// One of the program's own top-level windows as the window system reports it; a question it
// could not answer is none.
struct OwnWindow {
  std::uint64_t handle = 0;
  std::optional<bool> visible;
  std::optional<bool> minimised;
};

// The windows a screenshot minimises while it captures, in the given order: those reported
// visible and not minimised, except the captured window itself (`captured`, when the target is
// a window).
std::vector<std::uint64_t> windows_to_minimise(const std::vector<OwnWindow>& windows,
                                               std::optional<std::uint64_t> captured);

// The window handle a target id names: the number after "window:" up to the next ":" or the
// end, when it is decimal and fits 64 bits; none for screens and anything else.
std::optional<std::uint64_t> target_window_handle(std::string_view id);

// This process's top-level windows on the display (by the process id the window manager
// knows them by); none without a display.
std::vector<OwnWindow> own_windows();
// Asks the window manager to minimise the windows, or to bring them back.
void minimise_windows(const std::vector<std::uint64_t>& windows);
void restore_windows(const std::vector<std::uint64_t>& windows);

}  // namespace tw::capture
