// Fuzz target: any bytes as the head of a Matroska file, as an hvcC record and as a frame.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/media/hevc_hdr.h"
#include "core/media/mkv_hdr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)tw::media::mkv_find_hevc_track(bytes, size);
  (void)tw::media::mkv_find_hevc_track(bytes, std::uint64_t{size} + 1000000);
  (void)tw::media::hvcc_hdr10_range(bytes);
  for (unsigned length_size = 1; length_size <= 4; ++length_size)
    (void)tw::media::hevc_hdr_sei(bytes, length_size);
  return 0;
}
