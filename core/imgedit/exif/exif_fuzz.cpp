// Fuzz target: any bytes as an image whose EXIF data is read for the information panel. The
// reader never fails; every section it answers has items, and the orientation agrees with the
// directory it comes from.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/imgedit/exif/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& section : tw::imgedit::read_exif(bytes)) {
    if (section.items.empty()) __builtin_trap();
    for (const auto& item : section.items)
      if (item.label.empty()) __builtin_trap();
  }
  const auto ifd0 = tw::imgedit::read_exif_ifd0(bytes);
  if (ifd0 && ifd0->entries.size() > tw::imgedit::kMaxIfdEntries) __builtin_trap();
  if (tw::imgedit::exif_orientation(bytes) && !ifd0) __builtin_trap();
  // The whole bytes as TIFF data of either byte order, from every small offset.
  for (std::uint64_t at = 0; at < 16 && at < size; ++at)
    for (auto order : {tw::imgedit::ByteOrder::Little, tw::imgedit::ByteOrder::Big})
      (void)tw::imgedit::read_ifd(bytes, order, at);
  return 0;
}
