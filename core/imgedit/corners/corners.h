#pragma once
// Proposing the four corners of a photographed sheet of paper in a small grey picture the page
// sends, and the straight edge found near a side. The corners pass the document operation's own
// check of a quadrilateral.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/imgedit/ops/ops.h"

namespace tw::imgedit {

// A grey picture: one byte a pixel, rows from the top.
struct GrayView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> bytes;  // width × height of them
};

// The sides the page may send (each 16 to 640 pixels).
inline constexpr std::uint32_t kDocumentDetectMinSide = 16;
inline constexpr std::uint32_t kDocumentDetectMaxSide = 640;

// A straight line: a point on it and its direction (not of unit length).
struct Line {
  Point point;
  Point direction;
};

// The line of the strongest edge within 10 pixels of the segment a–b (fitted through the best
// edge offsets at 13 places along it); nothing when the segment is shorter than 8 pixels or the
// edge is too weak or too scattered to fit.
std::optional<Line> fit_edge_line(const GrayView& gray, Point a, Point b);

// The sheet's corners (top left, top right, bottom right, bottom left) in the picture's pixels,
// or nothing: for a side outside 16..640, a byte count other than width × height, or when no
// bright or dark region looks like a sheet.
std::optional<std::array<Point, 4>> detect_document_corners(std::uint32_t width,
                                                            std::uint32_t height,
                                                            std::span<const std::uint8_t> gray);

}  // namespace tw::imgedit
