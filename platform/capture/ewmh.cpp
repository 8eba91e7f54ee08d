/*
 * Turns the raw bytes of window properties into 32-bit values, a UTF-8 title and reserved
 * rectangles. The functions keep no state, and a wrong format or too few values gives an empty
 * result instead of an error. The values cardinals_of returns can go straight into strut_rects,
 * which does its own clamping.
 */
#include "platform/capture/ewmh.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/utf8.h"

namespace tw::capture {

std::vector<std::uint32_t> cardinals_of(std::span<const std::uint8_t> value, std::uint8_t format) {
  std::vector<std::uint32_t> out;
  if (format != 32) return out;
  const std::size_t count = std::min(value.size() / 4, kMaxCardinals);
  out.resize(count);
  // Copying needs no alignment of the source bytes, which a cast to 32-bit pointers would.
  if (count) std::memcpy(out.data(), value.data(), count * 4);
  return out;
}

std::string title_of(std::span<const std::uint8_t> value, std::uint8_t format, bool latin1) {
  if (format != 8) return {};
  std::string_view raw(reinterpret_cast<const char*>(value.data()), value.size());
  if (auto nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
  std::string text;
  if (latin1) {
    // A Latin-1 byte equals its code point; the unsigned type keeps 0xE9 from turning negative
    // first.
    for (unsigned char c : raw) utf8_append(text, char32_t(c));
  } else {
    text = utf8_lossy(raw);
  }
  // Keep whole characters up to 511 UTF-16 units.
  std::size_t units = 0, pos = 0, end = 0;
  while (pos < text.size()) {
    const char32_t cp = utf8_next(text, pos);
    units += cp > 0xFFFF ? 2 : 1;
    if (units > 511) break;
    // Moves only after a character has fitted, so the cut never lands inside one.
    end = pos;
  }
  text.resize(end);
  return text;
}

std::vector<Rect> strut_rects(std::span<const std::uint32_t> strut, std::uint32_t root_width,
                              std::uint32_t root_height) {
  std::vector<Rect> out;
  if (strut.size() < 4) return out;
  const std::int64_t w = root_width, h = root_height;
  const bool partial = strut.size() >= 12;
  // The start and end along the edge; a plain strut spans the whole edge.
  const auto span = [&](std::size_t i,
                        std::int64_t whole) -> std::pair<std::int64_t, std::int64_t> {
    if (!partial) return {0, whole};
    const std::int64_t a = std::min<std::int64_t>(strut[i], whole);
    // The end is inclusive, hence the + 1, done in 64 bits so that 0xFFFFFFFF does not wrap to 0.
    const std::int64_t b = std::min<std::int64_t>(std::int64_t(strut[i + 1]) + 1, whole);
    // A reversed span becomes an empty one, which add then drops.
    return {a, std::max(a, b)};
  };
  const auto add = [&](Rect r) {
    if (r.right > r.left && r.bottom > r.top) out.push_back(r);
  };
  const std::int64_t left = std::min<std::int64_t>(strut[0], w);
  const std::int64_t right = std::min<std::int64_t>(strut[1], w);
  const std::int64_t top = std::min<std::int64_t>(strut[2], h);
  const std::int64_t bottom = std::min<std::int64_t>(strut[3], h);
  if (left) {
    auto [a, b] = span(4, h);
    add({0, a, left, b});
  }
  if (right) {
    auto [a, b] = span(6, h);
    add({w - right, a, w, b});
  }
  if (top) {
    auto [a, b] = span(8, w);
    add({a, 0, b, top});
  }
  if (bottom) {
    auto [a, b] = span(10, w);
    add({a, h - bottom, b, h});
  }
  return out;
}

}  // namespace tw::capture
