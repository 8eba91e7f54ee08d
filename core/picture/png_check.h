#pragma once
// The structural check of PNG bytes that a page sends before any decoder sees them: signature,
// header chunk and its CRC, an end chunk near the end, and the chunks up to the first picture
// data within a small budget. Nothing is decoded or allocated.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"

namespace tw::picture {

// The start of the last PNG end chunk (length 0, IEND, its fixed CRC) lying wholly within the
// last 8192 bytes of `data`, or none.
std::optional<std::size_t> find_png_end(std::span<const std::uint8_t> data);

// Whether `data` is a well-formed PNG as far as its signature, header chunk, end chunk and the
// chunks up to its first picture data go; kOpenFormatRefusedText otherwise.
Result<void> check_png_data(std::span<const std::uint8_t> data);

}  // namespace tw::picture
