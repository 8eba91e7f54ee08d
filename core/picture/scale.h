#pragma once
// Fitting a picture into a square box and resampling RGBA 8-bit pictures, whole or one source row
// at a time while a decoder hands the rows over.

#include <cstdint>
#include <memory>

#include "core/picture/picture.h"

namespace tw::picture {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The size of a w x h picture scaled by one factor to fit a square of `edge` (small pictures
// grow), each side rounded and at least 1.
Size fit_box(std::uint32_t w, std::uint32_t h, std::uint32_t edge);

// Resamples RGBA 8-bit pixels, fed one source row at a time, top down (a triangle filter widened
// for reduction; alpha premultiplied while filtering), so that a picture can be reduced while it
// decodes; only the output (as floats) and one row are held.
class RowScaler {
 public:
  RowScaler(std::uint32_t from_width, std::uint32_t from_height, Size to);
  ~RowScaler();
  RowScaler(const RowScaler&) = delete;
  RowScaler& operator=(const RowScaler&) = delete;

  // The next source row: from_width RGBA pixels, straight alpha. Rows past the last are ignored.
  void add_row(const std::uint8_t* rgba);
  // The resampled RGBA 8-bit picture (rows never added count as transparent).
  Picture finish();

  // What a scaler of these sizes holds, in bytes.
  static std::uint64_t memory_bytes(std::uint32_t from_width, std::uint32_t from_height, Size to);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// An RGBA 8-bit picture resampled to `to`.
Picture resize_rgba8(const Picture& picture, Size to);

}  // namespace tw::picture
