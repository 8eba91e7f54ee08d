#pragma once
// JPEG photos that carry an HDR rendition as a gain map (a second JPEG whose XMP metadata uses
// the "hdrgm:" namespace): the cheap test of the head of a file.

#include <cstddef>
#include <string_view>

namespace tw::imgedit {

// How much of a file the test reads, in one read.
inline constexpr std::size_t kGainMapProbeBytes = 131072;

// Whether the bytes start a JPEG and hold "hdrgm:" anywhere.
bool bytes_have_gain_map(std::string_view head);

// Whether the local file is such a photo: one read of its first kGainMapProbeBytes. Never fails;
// every error answers false.
bool has_gain_map(std::string_view path);

}  // namespace tw::imgedit
