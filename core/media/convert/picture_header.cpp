#include "core/media/convert/picture_header.h"

#include <algorithm>
#include <span>

namespace tw::media {

namespace {

constexpr std::size_t kHeadBytes = 8192;
// PNG chunks looked at before the picture data, at most: ancillary chunks are few in real files.
constexpr int kMaxPngChunks = 256;
// TIFF directory entries looked at, at most: real files have some tens.
constexpr std::size_t kMaxTiffEntries = 1024;

Error damaged() { return Error(std::string(kPictureHeaderDamagedText)); }

std::uint32_t be32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at + 3])) << 24 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 1])) << 8 | std::uint8_t(b[at]);
}
std::uint16_t le16(std::string_view b, std::size_t at) {
  return std::uint16_t(std::uint8_t(b[at + 1]) << 8 | std::uint8_t(b[at]));
}

// Grey with alpha (4) and RGBA (6) carry alpha; grey, RGB and palette pictures carry a
// transparent colour when a transparency chunk comes before the picture data.
Result<PictureHeader> png_header(std::string_view head, const ReadAt& read) {
  if (head.size() < 33 || be32(head, 8) != 13 || head.substr(12, 4) != "IHDR")
    return fail(damaged());
  const std::uint8_t depth = std::uint8_t(head[24]), colour = std::uint8_t(head[25]);
  const bool depth_ok = [&] {
    switch (colour) {
      case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
      case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
      case 2:
      case 4:
      case 6:
        return depth == 8 || depth == 16;
      default:
        return false;
    }
  }();
  if (!depth_ok || be32(head, 16) == 0 || be32(head, 20) == 0) return fail(damaged());
  if (colour == 4 || colour == 6) return PictureHeader{picture::Format::Png, true};
  std::uint64_t at = 33;
  for (int n = 0; n < kMaxPngChunks; ++n) {
    const std::string h = TW_TRY(read(at, 8));
    if (h.size() < 8) break;
    const std::string_view type = std::string_view(h).substr(4, 4);
    if (type == "tRNS") return PictureHeader{picture::Format::Png, true};
    if (type == "IDAT" || type == "IEND") break;
    at += std::uint64_t(be32(h, 0)) + 12;
  }
  return PictureHeader{picture::Format::Png, false};
}

// The first chunk says it: a lossy "VP8 " picture has no alpha, a lossless "VP8L" one states it
// in its header, an extended "VP8X" one in its flags.
Result<PictureHeader> webp_header(std::string_view head) {
  if (head.size() < 21) return fail(damaged());
  const std::string_view first = head.substr(12, 4);
  if (first == "VP8 ") {
    if (head.size() < 30 || head.substr(23, 3) != "\x9d\x01\x2a") return fail(damaged());
    return PictureHeader{picture::Format::Webp, false};
  }
  if (first == "VP8L") {
    if (head.size() < 25 || std::uint8_t(head[20]) != 0x2f) return fail(damaged());
    const std::uint32_t bits = le32(head, 21);
    if (bits >> 29 != 0) return fail(damaged());  // the version must be 0
    return PictureHeader{picture::Format::Webp, ((bits >> 28) & 1) != 0};
  }
  if (first == "VP8X") {
    if (head.size() < 30) return fail(damaged());
    return PictureHeader{picture::Format::Webp, (std::uint8_t(head[20]) & 0x10) != 0};
  }
  return fail(damaged());
}

// Alpha only where the header declares an alpha mask: 16- or 32-bit pictures with bit-field
// masks, from the version 3 header on (or with the alpha bit-field compression).
Result<PictureHeader> bmp_header(std::string_view head) {
  if (head.size() < 26) return fail(damaged());
  const std::uint32_t size = le32(head, 14);
  if (size == 12) return PictureHeader{picture::Format::Bmp, false};
  if (size < 40 || head.size() < 34) return fail(damaged());
  const std::uint16_t bits = le16(head, 28);
  const std::uint32_t compression = le32(head, 30);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return fail(damaged());
  bool alpha = false;
  if ((bits == 16 || bits == 32) && (compression == 6 || (compression == 3 && size >= 56))) {
    if (head.size() < 70) return fail(damaged());
    alpha = le32(head, 66) != 0;
  }
  return PictureHeader{picture::Format::Bmp, alpha};
}

// Samples beyond the colour model's channels are alpha unless the extra-samples tag calls the
// first of them unspecified data.
Result<PictureHeader> tiff_header(std::string_view head, const ReadAt& read) {
  if (head.size() < 8) return fail(damaged());
  const bool big = head[0] == 'M';
  const auto u16 = [&](std::string_view b, std::size_t at) {
    return big ? std::uint16_t(std::uint8_t(b[at]) << 8 | std::uint8_t(b[at + 1])) : le16(b, at);
  };
  const auto u32 = [&](std::string_view b, std::size_t at) {
    return big ? be32(b, at) : le32(b, at);
  };
  const std::uint32_t ifd = u32(head, 4);
  const std::string count_bytes = TW_TRY(read(ifd, 2));
  if (count_bytes.size() < 2) return fail(damaged());
  const std::size_t count = std::min<std::size_t>(u16(count_bytes, 0), kMaxTiffEntries);
  const std::string entries = TW_TRY(read(std::uint64_t(ifd) + 2, count * 12));
  if (entries.size() < count * 12) return fail(damaged());
  std::optional<std::uint32_t> photometric;
  std::uint32_t samples = 1;
  std::optional<std::uint16_t> first_extra;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view e = std::string_view(entries).substr(i * 12, 12);
    const std::uint16_t tag = u16(e, 0), type = u16(e, 2);
    const std::uint32_t n = u32(e, 4);
    if (n == 0 || (type != 3 && type != 4)) continue;
    const std::uint32_t value = type == 3 ? u16(e, 8) : u32(e, 8);
    if (tag == 262) photometric = value;
    if (tag == 277) samples = value;
    if (tag == 338) {
      if (type == 3 && n <= 2) {
        first_extra = u16(e, 8);
      } else {
        const std::string v = TW_TRY(read(u32(e, 8), 2));
        if (v.size() < 2) return fail(damaged());
        first_extra = u16(v, 0);
      }
    }
  }
  if (!photometric || samples == 0) return fail(damaged());
  std::uint32_t channels = 1;  // grey, bilevel, palette
  if (*photometric == 2 || *photometric == 6 || (*photometric >= 8 && *photometric <= 10))
    channels = 3;  // RGB, YCbCr, the Lab forms
  else if (*photometric == 5)
    channels = 4;  // separated (CMYK)
  const bool alpha = samples > channels && first_extra.value_or(2) != 0;
  return PictureHeader{picture::Format::Tiff, alpha};
}

}  // namespace

Result<PictureHeader> read_picture_header(const ReadAt& read) {
  const std::string head = TW_TRY(read(0, kHeadBytes));
  const auto format = picture::sniff_format(
      std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  switch (format) {
    case picture::Format::Png:
      return png_header(head, read);
    case picture::Format::Webp:
      return webp_header(head);
    case picture::Format::Bmp:
      return bmp_header(head);
    case picture::Format::Tiff:
      return tiff_header(head, read);
    case picture::Format::Jpeg:
      return PictureHeader{picture::Format::Jpeg, false};
    default:
      return fail(std::string(picture::kUnknownFormatText));
  }
}

Result<PictureHeader> read_picture_header(const platform::File& file) {
  return read_picture_header([&](std::uint64_t offset, std::size_t len) -> Result<std::string> {
    std::string out(len, '\0');
    std::size_t got = 0;
    while (got < len) {
      const std::size_t n =
          TW_TRY(file.read_at(offset + got, std::span<char>(out.data() + got, len - got)));
      if (n == 0) break;
      got += n;
    }
    out.resize(got);
    return out;
  });
}

}  // namespace tw::media
