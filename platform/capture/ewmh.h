#pragma once
// Readers of the window-manager properties the target list and the crop box use. Their values
// come from other programs, so every reader takes the raw bytes and their format as sent and
// keeps only what is well formed.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/capture/capture.h"

namespace tw::capture {

// At most this many 32-bit values are read from one property (a window list, a state list).
inline constexpr std::size_t kMaxCardinals = 65536;

// The 32-bit values of a property of format 32 (each as the server sends them, in this
// machine's byte order); any other format or a trailing partial value gives only the whole ones.
std::vector<std::uint32_t> cardinals_of(std::span<const std::uint8_t> value, std::uint8_t format);

// A window title of format 8 as UTF-8: cut at the first NUL, invalid bytes replaced by U+FFFD,
// at most 511 UTF-16 units long (the longest title the list keeps). Latin-1 titles (WM_NAME of
// type STRING) are converted when `latin1` is set.
std::string title_of(std::span<const std::uint8_t> value, std::uint8_t format, bool latin1);

// The rectangles a panel reserves along the root window's edges, from its _NET_WM_STRUT_PARTIAL
// (12 values) or _NET_WM_STRUT (4 values: then each strut spans the whole edge). Values that
// reach past the root are clamped; an empty strut gives no rectangle.
std::vector<Rect> strut_rects(std::span<const std::uint32_t> strut, std::uint32_t root_width,
                              std::uint32_t root_height);

}  // namespace tw::capture
