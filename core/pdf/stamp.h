#pragma once
// Pictures put on existing pages: one stamp (a watermark, a company seal) on chosen pages, and the
// overlay of separate items (typed text, ticks, signatures, each already a picture) placed on
// single pages. Every picture arrives as PNG bytes. A mark takes resource names no earlier mark
// on its page holds, so running a tool again on its own output keeps the earlier marks as
// they were.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/output/placement.h"
#include "core/pdf/document.h"
#include "core/pdf/edit.h"
#include "core/pdf/write.h"

namespace tw::pdf {

inline constexpr std::string_view kOverlayEmptyText = "沒有要加的內容";

// The matrix that draws a picture's unit square centred at (cx, cy) (fractions of the page as
// displayed, cy from the top), `width` of the displayed width wide (held within min_width..4),
// turned by `angle` degrees counter-clockwise, with height/width `ratio`.
Matrix picture_matrix(QPDFObjectHandle page, float cx, float cy, float width, float angle,
                      float ratio, float min_width);

struct StampSpec {
  std::vector<std::uint8_t> png;
  std::string pages;  // parse_page_list's syntax; empty: every page
  float cx = 0.5F, cy = 0.5F, width = 0.5F, opacity = 1, angle = 0;
};

// Opens the source, stamps the chosen pages and writes the output.
Result<Written> stamp_pdf(const Source& source, const StampSpec& stamp, std::string_view out,
                          const output::ReplaceArg& replace);

struct OverlayItem {
  std::uint32_t page = 1;
  std::vector<std::uint8_t> png;
  float cx = 0, cy = 0, width = 0, angle = 0, opacity = 1;
};

// Opens the source, draws every item on its page in list order and writes the output.
Result<Written> overlay_pdf(const Source& source, const std::vector<OverlayItem>& items,
                            std::string_view out, const output::ReplaceArg& replace);

}  // namespace tw::pdf
