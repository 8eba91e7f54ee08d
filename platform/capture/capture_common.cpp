// The parts of the capture that do not talk to the display: error names, the crop box, the
// pixel conversion and the PNG file.

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/capture/capture.h"

namespace tw::capture {

std::string_view recording_error_name(RecordingError error) {
  switch (error) {
    case RecordingError::kUnavailable:
      return "unavailable";
    case RecordingError::kTargetLost:
      return "targetLost";
    case RecordingError::kTargetNotForeground:
      return "targetNotForeground";
    case RecordingError::kInvalidSize:
      return "invalidSize";
    case RecordingError::kAudioUnavailable:
      return "audioUnavailable";
    case RecordingError::kEncoderUnavailable:
      return "encoderUnavailable";
    case RecordingError::kCaptureFailed:
      return "captureFailed";
    case RecordingError::kWriteFailed:
      return "writeFailed";
    case RecordingError::kNoFrames:
      return "noFrames";
  }
  // Reached only by a value outside the enumeration, such as one cast from a number; it then reads
  // as unavailable.
  return "unavailable";
}

CaptureBackend capture_backend_for(std::string_view session_type,
                                   std::string_view wayland_display) {
  // An explicit type wins even when a Wayland display is named; any other type, such as "tty", is
  // treated like none and leaves the choice to the display name.
  if (session_type == "x11") return CaptureBackend::kX11;
  if (session_type == "wayland") return CaptureBackend::kWayland;
  return wayland_display.empty() ? CaptureBackend::kX11 : CaptureBackend::kWayland;
}

CaptureBackend capture_backend() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  // getenv gives null for an unset variable, and a string_view must not be built from null; the
  // empty string makes unset and empty count the same.
  return capture_backend_for(type ? type : "", display ? display : "");
}

void trim_taskbar(const Rect& bar, const Rect& m, Rect& work) {
  const std::int64_t w = bar.right - bar.left, h = bar.bottom - bar.top;
  if (w <= 0 || h <= 0) return;
  // The overlap of bar and monitor along each axis; zero or negative means they do not meet, which
  // keeps panels of other monitors out.
  const std::int64_t ow = std::min(bar.right, m.right) - std::max(m.left, bar.left);
  const std::int64_t oh = std::min(bar.bottom, m.bottom) - std::max(m.top, bar.top);
  // On a 1920 × 1080 monitor at the origin, a bar from (0, 1040) to (1920, 1080) has w 1920, h 40,
  // ow 1920 and oh 40; its top gap of 1040 is not less than its bottom gap of 0, so work.bottom
  // becomes 1040. A square bar matches neither branch.
  if (h < w && ow >= (m.right - m.left) / 2 && oh > 0) {
    // The nearer edge is trimmed, the bottom on a tie. Measuring from the monitor and taking the
    // max or min means two bars on one side cut by the thicker one, not by their sum.
    if (bar.top - m.top < m.bottom - bar.bottom)
      work.top = std::max(work.top, m.top + h);
    else
      work.bottom = std::min(work.bottom, m.bottom - h);
  } else if (w < h && ow > 0 && oh >= (m.bottom - m.top) / 2) {
    if (bar.left - m.left < m.right - bar.right)
      work.left = std::max(work.left, m.left + w);
    else
      work.right = std::min(work.right, m.right - w);
  }
}

CaptureResult<CaptureBox> taskbar_crop_box(const Rect& monitor, const std::vector<Rect>& bars,
                                           std::uint32_t width, std::uint32_t height) {
  if (monitor.right - monitor.left != std::int64_t(width) ||
      monitor.bottom - monitor.top != std::int64_t(height))
    return std::unexpected(RecordingError::kInvalidSize);
  Rect work = monitor;
  for (const Rect& bar : bars) trim_taskbar(bar, monitor, work);
  const std::int64_t W = width, H = height;
  CaptureBox box;
  const std::int64_t left = std::clamp<std::int64_t>(work.left - monitor.left, 0, W);
  const std::int64_t top = std::clamp<std::int64_t>(work.top - monitor.top, 0, H);
  box.left = std::uint32_t(left);
  box.top = std::uint32_t(top);
  // The lower bound is the left edge already chosen, so bars that together cover the monitor give
  // an empty box, not a negative width that would wrap in unsigned arithmetic.
  box.right = std::uint32_t(std::clamp<std::int64_t>(work.right - monitor.left, left, W));
  box.bottom = std::uint32_t(std::clamp<std::int64_t>(work.bottom - monitor.top, top, H));
  return box;
}

void bgra_to_rgba(std::vector<std::uint8_t>& p, bool screen) {
  for (std::size_t i = 0; i + 3 < p.size(); i += 4) {
    std::swap(p[i], p[i + 2]);
    if (screen) {
      p[i + 3] = 255;
      continue;
    }
    const unsigned a = p[i + 3];
    // Zero alpha would divide by zero below, and full alpha leaves the colours as they are.
    if (a == 0 || a == 255) continue;
    // Undoes the premultiplication, rounding to nearest: colour 64 at alpha 128 gives (16320 + 64)
    // / 128 = 128. The cap holds a colour larger than its alpha to 255.
    for (int c = 0; c < 3; ++c)
      p[i + c] = std::uint8_t(std::min(255u, (p[i + c] * 255u + a / 2) / a));
  }
}

std::vector<std::uint64_t> windows_to_minimise(const std::vector<OwnWindow>& windows,
                                               std::optional<std::uint64_t> captured) {
  std::vector<std::uint64_t> out;
  for (const auto& w : windows) {
    // An unanswered question counts against the window: unknown visibility as hidden, unknown
    // state as already minimised, so it is left alone.
    if (!w.visible.value_or(false) || w.minimised.value_or(true)) continue;
    if (captured && w.handle == *captured) continue;
    out.push_back(w.handle);
  }
  return out;
}

std::optional<std::uint64_t> target_window_handle(std::string_view id) {
  constexpr std::string_view kPrefix = "window:";
  if (!id.starts_with(kPrefix)) return std::nullopt;
  id.remove_prefix(kPrefix.size());
  // Cuts off the process id: "window:42:7" leaves "42". Without a second colon find gives npos and
  // the whole rest stays.
  id = id.substr(0, id.find(':'));
  if (id.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = std::uint64_t(c - '0');
    // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a digit 5
    // still fits, a digit 6 does not.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

void png_to_string(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

void png_no_flush(png_structp) {}

}  // namespace

std::optional<std::string> png_bytes(const Picture& picture) {
  // The row pointers below rely on this size check to stay inside the pixels.
  if (picture.rgba.size() != std::size_t(picture.width) * picture.height * 4 || !picture.width ||
      !picture.height)
    return std::nullopt;
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  // libpng reports an error by jumping back here, so this must be set before the calls that write.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, png_to_string, png_no_flush);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = std::size_t(picture.width) * 4;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    png_write_row(png, picture.rgba.data() + y * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::expected<void, int> write_png_new(int folder_fd, const std::string& name,
                                       const Picture& picture) {
  // Encoding comes before the file is created, so a picture that cannot be encoded leaves nothing
  // on disk.
  const auto bytes = png_bytes(picture);
  if (!bytes) return std::unexpected(EINVAL);
  // O_EXCL makes a taken name fail with EEXIST before anything is written, and that return skips
  // the unlink below.
  const int fd =
      ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno);
  int err = 0;
  for (std::size_t done = 0; done < bytes->size() && !err;) {
    const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A short write moves on by what was taken; a write of zero bytes becomes EIO, as retrying it
    // could loop forever.
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      done += std::size_t(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  // The descriptor is closed on failure too, but the first error is the one kept.
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    // The file is ours (made new above): a half-written picture is not left behind.
    ::unlinkat(folder_fd, name.c_str(), 0);
    return std::unexpected(err);
  }
  return {};
}

CaptureResult<PictureSize> capture_screen_png(std::string_view id, bool exclude_taskbar,
                                              const std::string& path) {
  const auto slash = path.rfind('/');
  // A path needs a slash and a name after it: "shot.png" and "/tmp/" are both refused before the
  // screen is grabbed.
  if (slash == std::string::npos || slash + 1 == path.size())
    return std::unexpected(RecordingError::kWriteFailed);
  auto picture = grab_target(id, exclude_taskbar);
  if (!picture) return std::unexpected(picture.error());
  // For "/shot.png" the part before the slash is empty, so the root is named outright.
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(RecordingError::kWriteFailed);
  auto written = write_png_new(dir, path.substr(slash + 1), *picture);
  ::close(dir);
  if (!written) return std::unexpected(RecordingError::kWriteFailed);
  return PictureSize{picture->width, picture->height};
}

}  // namespace tw::capture
