// Fuzz target: a grey picture as the page sends it (two sides, then the bytes). Whatever comes
// in, the finder either refuses or answers four corners that pass the quadrilateral check.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/imgedit/corners/corners.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t w = 14u + data[0] % 60u + (data[1] & 1u) * 580u;
  const std::uint32_t h = 14u + data[2] % 60u + (data[3] & 1u) * 580u;
  const std::span<const std::uint8_t> gray(data + 4, size - 4);
  const auto corners = tw::imgedit::detect_document_corners(w, h, gray);
  if (corners && !tw::imgedit::check_document_quad(*corners, w - 1.0, h - 1.0)) __builtin_trap();
  return 0;
}
