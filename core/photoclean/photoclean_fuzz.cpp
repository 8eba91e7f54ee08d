// Fuzz target: any bytes through the photo cleaner and the orientation reader. What the cleaner
// gives must hold no metadata as a lenient reader walks it (one that, like the common decoders,
// steps over stray bytes between segments instead of stopping), must keep the orientation of the
// input, and must clean again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/photoclean/photoclean.h"

namespace {

using tw::photoclean::clean_photo_metadata;
using tw::photoclean::exif_orientation;
using tw::photoclean::orientation_exif_segment;

std::uint8_t at(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }
std::uint32_t be32(std::string_view b, std::size_t i) {
  return (std::uint32_t{at(b, i)} << 24) | (at(b, i + 1) << 16) | (at(b, i + 2) << 8) |
         at(b, i + 3);
}

[[noreturn]] void fault() { __builtin_trap(); }

// The JPEG's segments as a lenient decoder meets them: bytes that are not a marker are stepped
// over, FF 00 too, markers without a length are passed, and the scan data runs to the next FF
// that is neither stuffing, fill nor a restart. Every segment must be one the cleaner keeps.
void check_jpeg(std::string_view b) {
  if (b.size() < 4 || at(b, 0) != 0xFF || at(b, 1) != 0xD8) fault();
  if (at(b, b.size() - 2) != 0xFF || at(b, b.size() - 1) != 0xD9) fault();
  int orientation_segments = 0;
  std::size_t pos = 2;
  while (pos < b.size()) {
    while (pos < b.size() && at(b, pos) != 0xFF) ++pos;
    while (pos < b.size() && at(b, pos) == 0xFF) ++pos;
    if (pos >= b.size()) return;
    const std::uint8_t m = at(b, pos++);
    if (m == 0x00 || m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) continue;
    if (m == 0xD9) {
      if (pos != b.size()) fault();  // nothing may follow the end of the image
      return;
    }
    if (pos + 2 > b.size()) fault();
    const std::size_t len = (std::size_t{at(b, pos)} << 8) | at(b, pos + 1);
    if (len < 2 || pos + len > b.size()) fault();
    const std::string_view payload = b.substr(pos + 2, len - 2);
    const bool app = m >= 0xE0 && m <= 0xEF;
    if (app || m == 0xFE) {
      if (m == 0xE1) {
        // Only the orientation-alone segment, whatever its value.
        const std::string_view segment = b.substr(pos - 2, len + 2);
        if (segment.size() != 36 ||
            segment != orientation_exif_segment(static_cast<std::uint16_t>(
                           (std::uint16_t{at(segment, 28)} << 8) | at(segment, 29))))
          fault();
        ++orientation_segments;
      } else if (m == 0xE2) {
        if (!payload.starts_with(std::string_view("ICC_PROFILE\0", 12))) fault();
      } else if (m != 0xE0 && m != 0xEE) {
        fault();
      }
    }
    pos += len;
    if (m == 0xDA) {
      while (pos + 1 < b.size()) {
        const std::uint8_t c = at(b, pos + 1);
        if (at(b, pos) == 0xFF && c != 0x00 && c != 0xFF && !(c >= 0xD0 && c <= 0xD7)) break;
        ++pos;
      }
    }
  }
  if (orientation_segments > 1) fault();
}

void check_png(std::string_view b) {
  std::size_t pos = 8;
  while (b.size() - pos >= 12) {
    const std::uint64_t total = std::uint64_t{be32(b, pos)} + 12;
    if (total > b.size() - pos) fault();
    const std::string_view type = b.substr(pos + 4, 4);
    if (type == "eXIf" || type == "iTXt" || type == "zTXt" || type == "tEXt" || type == "tIME")
      fault();
    pos += total;
  }
}

void check_webp(std::string_view b) {
  std::size_t pos = 12;
  while (b.size() - pos >= 8) {
    const std::string_view type = b.substr(pos, 4);
    const std::uint64_t size = at(b, pos + 4) | (at(b, pos + 5) << 8) | (at(b, pos + 6) << 16) |
                               (std::uint64_t{at(b, pos + 7)} << 24);
    if (type == "EXIF" || type == "XMP ") fault();
    if (type == "VP8X" && size > 0 && pos + 8 < b.size() && (at(b, pos + 8) & 0x0C) != 0) fault();
    const std::uint64_t next = pos + 8 + size + (size & 1);
    if (next >= b.size()) return;
    pos = static_cast<std::size_t>(next);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto orientation = exif_orientation(bytes);
  const auto once = clean_photo_metadata(bytes);
  if (!once) return 0;
  if (once->starts_with("\xFF\xD8")) {
    check_jpeg(*once);
    // The orientation stays when it turns the picture, and goes when it does not.
    const bool turned = orientation && *orientation >= 2 && *orientation <= 8;
    if (exif_orientation(*once) != (turned ? orientation : std::nullopt)) fault();
  } else if (once->starts_with("\x89PNG")) {
    check_png(*once);
  } else {
    check_webp(*once);
  }
  const auto twice = clean_photo_metadata(*once);
  if (!twice || *twice != *once) fault();
  return 0;
}
