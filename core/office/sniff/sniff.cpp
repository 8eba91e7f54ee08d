/*
 * Recognises PNG, GIF, BMP, WebP and JPEG by their leading bytes and takes the size from the
 * header. sniff_image tries the signatures in turn and the first match decides; four formats keep
 * the size at fixed offsets, while a JPEG needs the walk through its segments in jpeg_size. The
 * byte_at family checks no bounds, so its callers test the length first.
 */
#include "core/office/sniff/sniff.h"

#include <cstdint>
#include <cstdlib>

namespace tw::office {

namespace {

std::uint32_t byte_at(std::string_view b, std::size_t at) {
  // Goes through unsigned char because a plain char may be signed: 0x89 would then widen to
  // 0xFFFFFF89 and spoil the shifts and ORs built on it.
  return static_cast<unsigned char>(b[at]);
}
std::uint32_t be16(std::string_view b, std::size_t at) {
  return byte_at(b, at) << 8 | byte_at(b, at + 1);
}
std::uint32_t be32(std::string_view b, std::size_t at) {
  return be16(b, at) << 16 | be16(b, at + 2);
}
std::uint32_t le16(std::string_view b, std::size_t at) {
  return byte_at(b, at) | byte_at(b, at + 1) << 8;
}
std::uint32_t le24(std::string_view b, std::size_t at) {
  return le16(b, at) | byte_at(b, at + 2) << 16;
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

bool is_start_of_frame(std::uint32_t m) {
  return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
         (m >= 0xCD && m <= 0xCF);
}

ImageType jpeg_size(std::string_view b) {
  ImageType type{"image/jpeg"};
  std::size_t at = 2;
  // The furthest read below is at + 8, the low byte of the width, so this bound keeps each read
  // inside b.
  while (at + 9 < b.size()) {
    if (byte_at(b, at) != 0xFF) {
      ++at;
      continue;
    }
    const std::uint32_t m = byte_at(b, at + 1);
    if (is_start_of_frame(m)) {
      type.height = be16(b, at + 5);
      type.width = be16(b, at + 7);
      break;
    }
    // A fill byte moves on by one and a marker without a length by two. Other segments state a
    // length that counts its own two bytes but not the marker, so a length of 6 moves on by 8.
    if (m == 0xFF)
      at += 1;
    else if (m == 0x01 || (m >= 0xD0 && m <= 0xD8))
      at += 2;
    else
      at += be16(b, at + 2) + 2;
  }
  return type;
}

}  // namespace

std::optional<ImageType> sniff_image(std::string_view b) {
  const std::size_t n = b.size();
  if (n < 2) return std::nullopt;
  if (n >= 8 && b.starts_with("\x89PNG\r\n\x1A\n")) {
    ImageType type{"image/png"};
    if (n >= 20) type.width = be32(b, 16);
    if (n >= 24) type.height = be32(b, 20);
    return type;
  }
  if (n >= 6 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) {
    ImageType type{"image/gif"};
    if (n >= 8) type.width = le16(b, 6);
    if (n >= 10) type.height = le16(b, 8);
    return type;
  }
  if (n >= 27 && b.starts_with("BM")) {
    // Widened before the sign is dropped: the most negative value has no positive twin in 32 bits.
    const auto w = static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b, 18)));
    const auto h = static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b, 22)));
    return ImageType{"image/bmp", double(std::llabs(w)), double(std::llabs(h))};
  }
  if (n >= 31 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
    ImageType type{"image/webp"};
    if (b.substr(12, 3) == "VP8") {
      switch (b[15]) {
        case ' ':
          // The remainder keeps the low 14 bits, as the top two are not part of the size: 0x8320
          // gives 800.
          type.width = le16(b, 26) % 16384;
          type.height = le16(b, 28) % 16384;
          break;
        case 'L': {
          const std::uint32_t bits = le32(b, 21);
          type.width = (bits & 0x3FFF) + 1;
          type.height = ((bits >> 14) & 0x3FFF) + 1;
          break;
        }
        case 'X':
          type.width = le24(b, 24) + 1;
          type.height = le24(b, 27) + 1;
          break;
        default:
          break;
      }
    }
    return type;
  }
  if (n >= 3 && b.starts_with("\xFF\xD8\xFF")) return jpeg_size(b);
  return std::nullopt;
}

}  // namespace tw::office
