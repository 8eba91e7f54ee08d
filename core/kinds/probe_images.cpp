// The probes of images: PNG, JPEG (with its multi-picture form), TIFF and JPEG XR, WebP, GIF,
// BMP, ICO, Photoshop, OpenEXR and SVG.

#include <cstdlib>
#include <limits>

#include "base/utf16.h"
#include "core/kinds/probe_parts.h"
#include "core/textlist/decode.h"
#include "core/xml/xml.h"

namespace tw::kinds::probes {

// Checks the header chunk with its checksum, finds the closing IEND through the tail, then walks
// the chunks from the front until an IDAT with data. A file cut short fails at the IEND although
// its start is sound.
bool png_probe(const Probed& in) {
  const Bytes b = in.head();
  // The signature (8), the IHDR chunk (25) and the IEND chunk (12) make 45 bytes.
  if (b.size() < 45 || !starts(b, Bytes("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16))) return false;
  // Width and height must not be 0; compression and filter method have only the value 0,
  // interlacing 0 or 1.
  if (be32(b, 16) == 0 || be32(b, 20) == 0 || u8(b, 26) != 0 || u8(b, 27) != 0 || u8(b, 28) > 1)
    return false;
  // A chunk's checksum covers its type and data, here 4 + 13 bytes, but not its length.
  if (crc32(b.substr(12, 17)) != be32(b, 29)) return false;
  const auto iend = in.tail_search(Bytes("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
  if (!iend) return false;
  std::uint64_t at = 33;
  std::string h;
  for (int chunks = 0; chunks < 128; ++chunks) {
    if (!in.read(at, 8, h)) return false;
    // Length, type and checksum add 12 bytes to the data: a chunk at 33 with 9 bytes of data puts
    // the next one at 54.
    const std::uint64_t next = at + std::uint64_t(be32(h, 0)) + 12;
    if (next > *iend) return false;
    const Bytes type = Bytes(h).substr(4, 4);
    // The end chunk before any picture data means there is no picture.
    if (type == "IEND") return false;
    if (type == "IDAT" && be32(h, 0) != 0) return true;
    at = next;
  }
  return false;
}

namespace {

// The multi-picture index of a picture whose primary image does not end at the end of the file:
// the first picture must end with an end-of-image marker where the index says.
bool jpeg_mpf_check(const Probed& in, std::uint64_t start, std::uint64_t end,
                    std::uint64_t scan_end) {
  // `start` is the TIFF-like header inside the segment, from which the index counts its offsets,
  // and `end` the segment's end. `scan_end` is where the scan header ends and the coded data
  // begins.
  std::string data;
  if (!in.read(start, static_cast<std::size_t>(end - start), data)) return false;
  const Bytes d(data);
  if (d.size() < 8) return false;
  const bool big = starts(d, Bytes("MM\0\x2A", 4));
  if (!big && !starts(d, Bytes("II\x2A\0", 4))) return false;
  auto n16 = [&](std::size_t at) { return big ? be16(d, at) : le16(d, at); };
  auto n32 = [&](std::size_t at) { return big ? be32(d, at) : le32(d, at); };
  // Kept in 64 bits so that the sums with 32-bit values from the file cannot wrap.
  const std::uint64_t o = n32(4);
  if (o + 2 > d.size()) return false;
  const std::uint64_t c = n16(static_cast<std::size_t>(o));
  if (o + 2 + 12 * c > d.size()) return false;
  std::optional<std::uint64_t> images, table_at, table_len;
  for (std::uint64_t i = 0; i < c; ++i) {
    const std::size_t e = static_cast<std::size_t>(o + 2 + 12 * i);
    const std::uint16_t tag = n16(e), type = n16(e + 2);
    const std::uint32_t count = n32(e + 4), value = n32(e + 8);
    // Tag B001 holds the number of pictures, tag B002 the place and byte length of the table that
    // describes them.
    if (tag == 0xB001 && type == 4 && count == 1) images = value;
    if (tag == 0xB002 && type == 7) {
      if (value > d.size() || count > d.size() - value) return false;
      table_at = value;
      table_len = count;
    }
  }
  // The table has 16 bytes a picture and at least one entry. The reads of the first entry below
  // depend on this test and on the bounds check made when the tag was met.
  if (!images || !table_at || *table_len != 16 * *images || *table_len < 16) return false;
  const std::size_t t = static_cast<std::size_t>(*table_at);
  // The first entry holds the picture's size at 4 and its offset at 8. That offset is 0, the start
  // of the file, so `a` is also where the first picture ends.
  const std::uint64_t a = n32(t + 4);
  // The last condition leaves room for at least one byte of coded data in front of the end marker
  // at a - 2.
  if (a > in.size() || n32(t + 8) != 0 || !(scan_end + 2 < a)) return false;
  std::string two;
  if (!in.read(a - 2, 2, two) || two != "\xFF\xD9") return false;
  if (*table_len < 32) return true;
  // The second entry: its size at 20, and at 24 an offset that counts from `start`, not from the
  // file. With start = 500 and 9500 stored, the picture begins at 10000 and must have its own
  // start and end markers.
  const std::uint64_t f = n32(t + 20);
  const std::uint64_t g = start + n32(t + 24);
  if (f < 4 || g < a || g + f > in.size()) return false;
  if (!in.read(g, 2, two) || two != "\xFF\xD8") return false;
  return in.read(g + f - 2, 2, two) && two == "\xFF\xD9";
}

// Past the scan, the first end-of-image marker: entropy-coded data never holds FF D9 (a data
// byte FF is followed by 00 or a restart marker), so the first one ends the picture. Files with
// data after the picture (a phone's motion photo carries its video there) are found this way.
// At most this many bytes are searched.
inline constexpr std::uint64_t kEoiSearchBytes = 64u << 20;
inline constexpr std::size_t kEoiStep = 64u << 10;

// Reads forward in small steps, so memory use does not grow with the distance searched.
bool eoi_after(const Probed& in, std::uint64_t from) {
  const std::uint64_t stop = std::min(in.size(), from + kEoiSearchBytes);
  std::string chunk;
  for (std::uint64_t at = from; at < stop;) {
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kEoiStep, stop - at));
    if (!in.read(at, len, chunk)) return false;
    if (chunk.find("\xFF\xD9") != std::string::npos) return true;
    // A single last byte cannot hold the marker, and with len - 1 = 0 the loop would stand still.
    if (len < 2) return false;
    // The steps overlap by one byte: searching from 0, the second begins at 65535, so FF at 65535
    // and D9 at 65536 are seen together.
    at += len - 1;  // a marker split between two steps
  }
  return false;
}

}  // namespace

// Walks the segments from behind the start marker to the scan header, which must come after a
// frame header with a size. The end marker is then sought in the tail, next where the
// multi-picture index puts it, and last by reading on from the scan.
bool jpeg_probe(const Probed& in) {
  const Bytes b = in.head();
  if (b.size() < 2 || !starts(b, "\xFF\xD8")) return false;
  std::uint64_t x = 2;
  int counter = 0;
  bool frame = false;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> mpf;
  std::string h;
  for (;;) {
    if (!in.read(x, 4, h)) return false;
    if (u8(h, 0) != 0xFF) return false;
    const std::uint8_t m = u8(h, 1);
    // FF may be repeated as filling in front of a marker, so the walk moves one byte. Filling and
    // segments share one counter, which bounds the loop.
    if (m == 0xFF) {
      if (++counter >= 512) return false;
      ++x;
      continue;
    }
    // These markers carry no length field, so the walk could not step over them, and none belongs
    // in front of the scan.
    if (m == 0x00 || (m >= 0xD0 && m <= 0xD9)) return false;
    if (counter >= 511) return false;
    ++counter;
    const std::uint64_t len = be16(h, 2);
    if (len < 2) return false;
    // The length counts its own two bytes but not the marker's: at x = 2 a length of 16 ends the
    // segment at 20.
    const std::uint64_t end = x + len + 2;
    if (end > in.size()) return false;
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditions).
    const bool sof = (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) ||
                     (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF);
    if (sof) {
      // Reads precision, height, width and component count, so the height is at 1 and the width at
      // 3. This overwrites h; m, len and end were taken from it before.
      if (len < 8 || !in.read(x + 4, 6, h)) return false;
      if (be16(h, 1) == 0 || be16(h, 3) == 0) return false;
      frame = true;
    } else if (m == 0xE2 && len > 13 && !mpf) {
      if (!in.read(x + 4, 4, h)) return false;
      // Only the place is kept here, 8 bytes on: marker, length and "MPF" with its NUL. The index
      // is read later, when the tail holds no end marker.
      if (h == Bytes("MPF\0", 4)) mpf = std::pair{x + 8, end};
    } else if (m == 0xDA) {
      if (end >= in.size() || len < 8 || !frame) return false;
      if (in.tail_search("\xFF\xD9")) return true;
      if (mpf && jpeg_mpf_check(in, mpf->first, mpf->second, end)) return true;
      return eoi_after(in, end);
    }
    x = end;
  }
}

// JPEG XR shares the TIFF layout with a mark of its own and only the little-endian order. The
// first directory must begin within the head, but its entries are only measured against the file's
// size.
bool tiff_probe(const Probed& in, bool jpeg_xr) {
  const Bytes b = in.head();
  if (b.size() < 14) return false;
  bool little = true;
  if (jpeg_xr) {
    if (!starts(b, "II\xBC\x01")) return false;
  } else if (!starts(b, Bytes("II\x2A\0", 4))) {
    if (!starts(b, Bytes("MM\0\x2A", 4))) return false;
    little = false;
  }
  const std::uint64_t o = little ? le32(b, 4) : be32(b, 4);
  if (o < 8 || o + 2 > b.size()) return false;
  const std::size_t at = static_cast<std::size_t>(o);
  const std::uint64_t c = little ? le16(b, at) : be16(b, at);
  // A directory is a 2-byte count, 12 bytes an entry and a 4-byte link: with o = 8 and c = 10 the
  // file needs 8 + 120 + 6 = 134 bytes.
  return c >= 1 && c <= 4096 && in.size() >= o + 12 * c + 6;
}

bool webp_probe(const Probed& in) {
  const Bytes b = in.head();
  // The RIFF size leaves out its own first 8 bytes and must match the file exactly, so both a cut
  // file and one with data appended are refused.
  if (b.size() < 30 || !starts(b, "RIFF") || std::uint64_t(le32(b, 4)) + 8 != in.size() ||
      !starts(b, "WEBP", 8))
    return false;
  const std::uint64_t s = le32(b, 16);
  if (in.size() < s + 20 || !starts(b, "VP8", 12)) return false;
  // Lossy: the start code follows a 3-byte frame tag. Width and height are the low 14 bits of
  // their fields, the upper two being a scale.
  if (starts(b, "VP8 ", 12))
    return starts(b, "\x9D\x01\x2A", 23) && (le16(b, 26) & 0x3FFF) != 0 &&
           (le16(b, 28) & 0x3FFF) != 0;
  // Lossless: a signature byte, then 14 bits each of width and height, an alpha bit and a 3-bit
  // version that must be 0.
  if (starts(b, "VP8L", 12)) return u8(b, 20) == 0x2F && (u8(b, 24) >> 5) == 0;
  if (starts(b, "VP8X", 12)) return s == 10;
  return false;
}

// Steps over the global colour table and the extensions to the first picture, all of which must
// lie in the head.
bool gif_probe(const Probed& in) {
  const Bytes b = in.head();
  if (b.size() < 20 || !(starts(b, "GIF87a") || starts(b, "GIF89a")) || le16(b, 6) == 0 ||
      le16(b, 8) == 0)
    return false;
  std::size_t p = 13;
  // The table has 2^(n+1) colours of 3 bytes: n = 7 gives 3 << 8 = 768.
  if (u8(b, 10) & 0x80) p += 3u << ((u8(b, 10) & 7) + 1);
  for (int extensions = 0; extensions < 8192;) {
    if (p >= b.size()) return false;
    const std::uint8_t c = u8(b, p);
    if (c == 0x21) {
      p += 2;  // introducer and label
      // An extension's data comes in blocks, each led by its length; a length of 0 ends them.
      for (;;) {
        if (p >= b.size()) return false;
        const std::size_t n = u8(b, p);
        ++p;
        if (n == 0) break;
        p += n;
      }
      ++extensions;
    } else if (c == 0x2C) {
      if (p + 10 > b.size() || le16(b, p + 5) == 0 || le16(b, p + 7) == 0) return false;
      const std::uint8_t flags = u8(b, p + 9);
      p += 10;
      if (flags & 0x80) p += 3u << ((flags & 7) + 1);
      if (p + 2 > b.size()) return false;
      const std::uint8_t code = u8(b, p);
      // The LZW code size is 2 to 8, and an empty first data block would mean a picture without
      // data.
      if (code < 2 || code > 8 || u8(b, p + 1) == 0) return false;
      // The trailer must close the file: a cut GIF is refused.
      return in.tail_search(";").has_value();
    } else {
      return false;
    }
  }
  return false;
}

// For the uncompressed forms the size of the pixel data is calculated and must fit behind its
// offset; for the run-length forms the stored size is taken.
bool bmp_probe(const Probed& in) {
  const Bytes b = in.head();
  if (b.size() < 26 || !starts(b, "BM") || le32(b, 2) > in.size()) return false;
  const std::uint64_t d = le32(b, 10);
  const std::uint64_t h = le32(b, 14);
  // The pixels cannot begin inside the 14-byte file header or the h bytes of the picture header.
  if (d >= in.size() || d < h + 14) return false;
  // The oldest header has 16-bit sizes and fewer pixel depths, and the pixel data is not measured.
  if (h == 12) {
    const std::uint16_t bits = le16(b, 24);
    return le16(b, 18) != 0 && le16(b, 20) != 0 && le16(b, 22) == 1 &&
           (bits == 1 || bits == 4 || bits == 8 || bits == 24);
  }
  if (b.size() < 54 || h < 40 || h > 124) return false;
  const std::uint64_t width = le32(b, 18);
  // Negative for rows stored top to bottom. In 64 bits even the smallest 32-bit value can be
  // negated below.
  const std::int64_t height = static_cast<std::int32_t>(le32(b, 22));
  const std::uint32_t compression = le32(b, 30);
  const std::uint16_t bits = le16(b, 28);
  if (width == 0 || height == 0 || le16(b, 26) != 1 || compression > 6) return false;
  const std::uint64_t room = in.size() - d;
  switch (compression) {
    case 0:
      if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
      break;
    case 1:
      // Run-length rows have no fixed length, so only the stored size can be compared with the
      // room left.
      return bits == 8 && le32(b, 34) <= room;
    case 2:
      return bits == 4 && le32(b, 34) <= room;
    case 3:
    case 6:
      // Forms with colour masks, which exist for 16 and 32 bits a pixel.
      if (bits != 16 && bits != 32) return false;
      break;
    default:
      return false;
  }
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, 16
  // bytes.
  const std::uint64_t row = (width * bits + 31) / 32 * 4;
  if (row != 0 && rows > std::numeric_limits<std::uint64_t>::max() / row) return false;
  return row * rows <= room;
}

bool ico_probe(const Probed& in) {
  const Bytes b = in.head();
  if (b.size() < 22 || !starts(b, Bytes("\0\0\x01\0", 4))) return false;
  const std::uint64_t c = le16(b, 4);
  // The whole directory must lie in the head, since the loop reads its entries from there: 6 bytes
  // and 16 an entry.
  if (c < 1 || c > 256 || b.size() < 6 + 16 * c) return false;
  for (std::uint64_t i = 0; i < c; ++i) {
    const std::size_t e = static_cast<std::size_t>(6 + 16 * i);
    const std::uint64_t size = le32(b, e + 8), offset = le32(b, e + 12);
    // The picture must lie behind the directory and inside the file; one bad entry refuses the
    // icon.
    if (size < 16 || offset < 6 + 16 * c || offset + size > in.size()) return false;
  }
  return true;
}

bool psd_probe(Bytes b) {
  if (b.size() < 26 || !starts(b, "8BPS")) return false;
  const std::uint16_t version = be16(b, 4);
  // Version 2 is the large-document form. The six bytes behind the version are reserved and zero.
  if ((version != 1 && version != 2) || b.substr(6, 6) != Bytes("\0\0\0\0\0\0", 6)) return false;
  const std::uint16_t channels = be16(b, 12);
  const std::uint32_t height = be32(b, 14), width = be32(b, 18);
  if (channels < 1 || channels > 56 || height < 1 || height > 300000 || width < 1 || width > 300000)
    return false;
  const std::uint16_t depth = be16(b, 22), mode = be16(b, 24);
  return (depth == 1 || depth == 8 || depth == 16 || depth == 32) &&
         (mode <= 4 || mode == 7 || mode == 8 || mode == 9);
}

// Walks the header's attributes, each a name, a type, a 4-byte size and a value, up to the empty
// name that ends the header. A valid dataWindow must have been met by then.
bool exr_probe(Bytes b) {
  // Of the flags in byte 5 only the one for tiled pictures may be set, so files with long names,
  // deep data or several parts are refused.
  if (b.size() < 32 || !starts(b, "\x76\x2F\x31\x01") || u8(b, 4) != 2 || (u8(b, 5) & ~0x02) != 0)
    return false;
  std::size_t at = 8;
  bool data_window = false;
  for (int attributes = 0; attributes <= 256; ++attributes) {
    const std::size_t name_end = b.find('\0', at);
    if (name_end == Bytes::npos) return false;
    const Bytes name = b.substr(at, name_end - at);
    if (name.empty()) return data_window && b.size() - name_end >= 10;
    // The pass after 256 attributes may only find the end of the header.
    if (attributes == 256) return false;
    const std::size_t type_end = b.find('\0', name_end + 1);
    if (type_end == Bytes::npos || type_end + 5 > b.size()) return false;
    const Bytes type = b.substr(name_end + 1, type_end - name_end - 1);
    const std::uint64_t size = le32(b, type_end + 1);
    const std::size_t value = type_end + 5;
    if (size > b.size() - value) return false;
    if (name == "dataWindow" || name == "displayWindow") {
      if (type != "box2i" || size != 16) return false;
      auto s32 = [&](std::size_t o) { return std::int64_t(std::int32_t(le32(b, value + o))); };
      // Both corners belong to the window, so 0 to 1919 is 1919 - 0 + 1 = 1920 wide. In 64 bits
      // the difference cannot overflow.
      const std::int64_t w = s32(8) - s32(0) + 1, h = s32(12) - s32(4) + 1;
      if (w < 1 || h < 1 || w > 0xFFFFFFFFll || h > 0xFFFFFFFFll) return false;
      if (name == "dataWindow") data_window = true;
    }
    at = value + static_cast<std::size_t>(size);
  }
  return false;
}

// Reads XML events up to the first element and decides on that alone, so a head that ends in the
// middle of the picture is no obstacle.
bool svg_probe(Bytes head) {
  if (!text_ok(head)) return false;
  // Declared out here because `text` points into it while the reader runs.
  std::string decoded;
  Bytes text = head;
  if (starts(head, "\xFF\xFE") || starts(head, "\xFE\xFF")) {
    decoded = decode_utf16(head.substr(2), starts(head, "\xFE\xFF"));
    text = decoded;
  } else if (starts(head, "\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  xml::Reader reader(text);
  for (;;) {
    auto event = reader.next();
    if (!event) return false;
    switch (event->kind) {
      case xml::EventKind::Declaration:
      case xml::EventKind::Comment:
      case xml::EventKind::Pi:
      case xml::EventKind::Doctype:
        continue;
      case xml::EventKind::Text:
        // Only white space may stand in front of the first element.
        if (event->text.find_first_not_of(" \t\r\n") != Bytes::npos) return false;
        continue;
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag: {
        if (xml::local_name(event->name) != "svg") return false;
        // The element's namespace: its prefix's declaration on the element itself (nothing
        // encloses the first element), or the default namespace.
        const Bytes prefix = xml::name_prefix(event->name);
        // For "svg" this is "xmlns", for "s:svg" it is "xmlns:s".
        const std::string wanted = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
        for (const auto& a : event->attributes)
          if (a.name == wanted)
            return a.value.empty() ? prefix.empty() : a.value == "http://www.w3.org/2000/svg";
        // Without a declaration a plain "svg" is accepted, but a prefix that nothing declares is
        // not.
        return prefix.empty();
      }
      default:
        return false;
    }
  }
}

// The MIME type picks the check, and an unknown one gives false. These look at header bytes alone,
// never at the file's length.
bool plain_image_probe(Bytes b, std::string_view mime) {
  if (mime == "image/x-portable-anymap") {
    // The binary grey and colour maps, the forms the decoder reads.
    return b.size() >= 3 && b[0] == 'P' && (b[1] == '5' || b[1] == '6') &&
           (b[2] == ' ' || b[2] == '\t' || b[2] == '\n' || b[2] == '\r' || b[2] == '#');
  }
  if (mime == "image/qoi") return b.size() >= 14 && starts(b, "qoif") && be32(b, 4) && be32(b, 8);
  if (mime == "image/x-farbfeld")
    return b.size() >= 16 && starts(b, "farbfeld") && be32(b, 8) && be32(b, 12);
  // The header's size field holds 124, and with the 4 signature bytes in front that makes 128.
  if (mime == "image/vnd.ms-dds") return b.size() >= 128 && starts(b, "DDS ") && le32(b, 4) == 124;
  if (mime == "image/vnd.zbrush.pcx") {
    if (b.size() < 128 || u8(b, 0) != 0x0A || u8(b, 2) > 1) return false;
    const std::uint8_t version = u8(b, 1);
    // The corners of the picture window are inclusive, so equal values still mean one pixel.
    return (version == 0 || (version >= 2 && version <= 5)) && le16(b, 8) >= le16(b, 4) &&
           le16(b, 10) >= le16(b, 6);
  }
  if (mime == "image/x-tga") {
    // No signature: a colour-map type of 0 or 1, a known picture type, a pixel depth and a size.
    if (b.size() < 18 || u8(b, 1) > 1) return false;
    const std::uint8_t type = u8(b, 2), depth = u8(b, 16);
    return (type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11) &&
           (depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32) &&
           le16(b, 12) != 0 && le16(b, 14) != 0;
  }
  return false;
}

}  // namespace tw::kinds::probes
