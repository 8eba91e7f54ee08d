#pragma once
// Reading what the desktop portals and the screen-cast stream send: the answers of portal
// requests, the screenshot's file address, the stream list, the negotiated video size and the
// frames themselves, and the screenshot's PNG. All of it comes from other programs, so every
// reader checks types and bounds and answers none on anything unexpected.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture/capture.h"

namespace tw::capture {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The largest width or height taken from a portal, a stream or a picture.
inline constexpr std::uint32_t kMaxPortalSide = 16384;

// A request's answer, the Response signal's (ua{sv}): 0 success, 1 the user cancelled, 2 ended
// otherwise; with the results dictionary.
struct PortalReply {
  std::uint32_t code = 2;
  VariantPtr results;
};
std::optional<PortalReply> parse_portal_reply(GVariant* parameters);

// The error a request's answer code stands for: none for success, `kTargetLost` when the user
// cancelled (nothing was chosen), `kCaptureFailed` otherwise.
std::optional<RecordingError> portal_reply_error(std::uint32_t code);

// A text value of `key` in an a{sv} dictionary (a string or an object path); none when missing,
// of another type, or holding a NUL.
std::optional<std::string> vardict_text(GVariant* dict, const char* key);

// The object path a request gets: /org/freedesktop/portal/desktop/request/ + the caller's
// unique bus name without its ':' and with '.' as '_' + "/" + token.
std::string portal_request_path(std::string_view unique_name, std::string_view token);

// The local file a "file://" address names: percent escapes decoded, an empty host or
// "localhost", an absolute path without NUL, "." or ".." components. None for anything else.
std::optional<std::string> file_uri_path(std::string_view uri);

// The first stream of a screen-cast Start answer ("streams", a(ua{sv})): its node id and the
// size the portal gave (0 × 0 when absent or out of range).
struct PortalStream {
  std::uint32_t node = 0;
  std::uint32_t width = 0, height = 0;
};
std::optional<PortalStream> first_portal_stream(GVariant* results);

// The pixel layouts a stream may deliver, 4 bytes a pixel.
enum class PixelOrder : std::uint8_t { kBGRx, kBGRA, kRGBx, kRGBA };

// A negotiated frame size: both sides from 1 to kMaxPortalSide; none otherwise.
struct FrameSize {
  std::uint32_t width = 0, height = 0;
};
std::optional<FrameSize> checked_frame_size(std::int64_t width, std::int64_t height);

// Copies one frame of `size` from `data` (`length` readable bytes, rows `stride` bytes apart)
// into `out` as tight BGRA rows. False, `out` untouched, when the rows do not fit `length` or a
// row is shorter than the width.
bool copy_frame_bgra(const std::uint8_t* data, std::size_t length, std::int64_t stride,
                     FrameSize size, PixelOrder order, std::vector<std::uint8_t>& out);

// A PNG file's bytes as a picture (8-bit RGBA, every pixel made opaque: it shows a screen);
// none for anything that is not a whole PNG or whose sides pass kMaxPortalSide.
std::optional<Picture> decode_screen_png(std::string_view bytes);

}  // namespace tw::capture
