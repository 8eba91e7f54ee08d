#pragma once
// Vertical text: the engine reads horizontal lines only, so for pages set in vertical columns we
// find the columns and the glyphs of each column ourselves, lay one column's glyphs side by side
// as a horizontal strip of equal cells, let the engine read the strip as one line and report one
// line per column. Light titles on dark blocks are re-segmented with the ink inverted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/ocr/engine/engine.h"

namespace tw::ocr {

// Whitens (all four bytes 255) every red-mark pixel: stamps, seals and red ink.
void remove_red_marks(RgbaPicture& picture);

// Reads the columns of `picture` with `engine`, rightmost first when `right_to_left`: one line per
// column that gave text, with the column's box and no words. A failure of any strip fails the
// page (kRecognitionFailed).
OcrResult<std::vector<OcrLine>> ocr_vertical_page(OcrEngine& engine, RgbaPicture picture,
                                                  bool right_to_left, bool remove_red);

// --- the steps, for their tests ----------------------------------------------------------------

struct Box {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t right() const { return x + width; }
  std::uint32_t bottom() const { return y + height; }
  friend bool operator==(const Box&, const Box&) = default;
};

// Otsu's threshold over the grey page's 256-bin histogram; 128 when no level separates it.
std::uint8_t otsu_threshold(const std::vector<std::uint8_t>& grey);

struct TextColumns {
  std::vector<std::uint8_t> glyph_mask;
  std::vector<std::vector<Box>> columns;  // left to right, each top to bottom
  std::uint32_t glyph_size = 0;
};
// Finds the text columns of an ink mask (1 for ink) of `width` × `height`.
TextColumns find_text_columns(const std::vector<std::uint8_t>& ink, std::uint32_t width,
                              std::uint32_t height);

// The glyphs of the range [x0, x1) × [y0, y1) of `mask`, top to bottom, for a glyph size `a`.
std::vector<Box> segment_column_glyphs(const std::uint8_t* mask, std::size_t stride,
                                       std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                                       std::uint32_t y1, std::uint32_t a);

// The bounding box of the set pixels of `mask` within [x0, x1) × [y0, y1); none when none is set.
std::optional<Box> ink_bounds(const std::uint8_t* mask, std::size_t stride, std::uint32_t x0,
                              std::uint32_t x1, std::uint32_t y0, std::uint32_t y1);

// The most glyph cells one strip holds so that it stays within `max_dimension`.
std::size_t cells_per_strip(std::uint32_t max_dimension);

}  // namespace tw::ocr
