#pragma once
// Test support: image bytes holding an EXIF block with the two date tags, in each container.

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/testing/temp_dir.h"

namespace tw::rename::testing {

// The local time zone set to `tz` for the life of the object.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) : env_(std::in_place, "TZ", tz) { ::tzset(); }
  ~ScopedZone() {
    env_.reset();
    ::tzset();
  }

 private:
  std::optional<tw::testing::ScopedEnv> env_;
};

class Bytes {
 public:
  explicit Bytes(bool little) : little_(little) {}
  void u16(std::uint32_t v) {
    little_ ? (byte(v), byte(v >> 8)) : (byte(v >> 8), byte(v));
  }
  void u32(std::uint32_t v) {
    little_ ? (u16(v & 0xFFFF), u16(v >> 16)) : (u16(v >> 16), u16(v & 0xFFFF));
  }
  void byte(std::uint32_t v) { s += static_cast<char>(v & 0xFF); }
  std::string s;

 private:
  bool little_;
};

// A TIFF block: IFD0 with the Exif pointer, the Exif IFD with the date tags that are given
// (ASCII, NUL-terminated, stored after the IFD).
inline std::string tiff_block(bool little, std::optional<std::string> original,
                              std::optional<std::string> digitized = std::nullopt) {
  Bytes b(little);
  b.s = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  b.u32(8);
  // IFD0 at 8: one entry, then the next-IFD offset.
  b.u16(1);
  b.u16(0x8769), b.u16(4), b.u32(1), b.u32(26);
  b.u32(0);
  // Exif IFD at 26.
  const std::uint32_t count = (original ? 1 : 0) + (digitized ? 1 : 0);
  const std::uint32_t data = 26 + 2 + 12 * count + 4;
  b.u16(count);
  std::string texts;
  for (auto [tag, text] : {std::pair{0x9003u, original}, std::pair{0x9004u, digitized}}) {
    if (!text) continue;
    b.u16(tag), b.u16(2), b.u32(static_cast<std::uint32_t>(text->size() + 1));
    b.u32(data + static_cast<std::uint32_t>(texts.size()));
    texts += *text + '\0';
  }
  b.u32(0);
  return b.s + texts;
}

inline std::string be16(std::size_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
inline std::string be32(std::size_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
inline std::string le32(std::size_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// A JPEG with an unrelated APP0 segment of `padding` bytes before the EXIF APP1 segment.
inline std::string jpeg_with(std::string_view block, std::size_t padding = 16) {
  std::string out = "\xFF\xD8";
  out += "\xFF\xE0" + be16(padding + 2) + std::string(padding, 'j');
  const std::string payload = std::string("Exif\0\0", 6) + std::string(block);
  out += "\xFF\xE1" + be16(payload.size() + 2) + payload;
  out += "\xFF\xDA" + be16(2);
  return out;
}

inline std::string png_with(std::string_view block) {
  std::string out = "\x89PNG\r\n\x1a\n";
  out += be32(13) + "IHDR" + std::string(13, '\0') + "crc!";
  out += be32(block.size()) + "eXIf" + std::string(block) + "crc!";
  out += be32(0) + "IEND" + "crc!";
  return out;
}

inline std::string webp_with(std::string_view block, bool exif_header) {
  std::string data = (exif_header ? std::string("Exif\0\0", 6) : std::string()) +
                     std::string(block);
  std::string chunks = "VP8X" + le32(10) + std::string(10, '\0');
  chunks += "EXIF" + le32(data.size()) + data + (data.size() % 2 ? std::string(1, '\0') : "");
  return "RIFF" + le32(chunks.size() + 4) + "WEBP" + chunks;
}

}  // namespace tw::rename::testing
