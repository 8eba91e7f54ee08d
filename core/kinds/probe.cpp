#include "core/kinds/probe.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tw::kinds {

namespace {

using Bytes = std::string_view;

std::uint8_t byte(Bytes b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }

// Little-endian numbers; the caller has checked the length.
std::uint32_t le32(Bytes b, std::size_t at) {
  return std::uint32_t(byte(b, at)) | std::uint32_t(byte(b, at + 1)) << 8 |
         std::uint32_t(byte(b, at + 2)) << 16 | std::uint32_t(byte(b, at + 3)) << 24;
}
std::uint64_t le64(Bytes b, std::size_t at) {
  return std::uint64_t(le32(b, at)) | std::uint64_t(le32(b, at + 4)) << 32;
}
std::uint32_t be32(Bytes b, std::size_t at) {
  return std::uint32_t(byte(b, at)) << 24 | std::uint32_t(byte(b, at + 1)) << 16 |
         std::uint32_t(byte(b, at + 2)) << 8 | std::uint32_t(byte(b, at + 3));
}
std::uint16_t le16(Bytes b, std::size_t at) {
  return std::uint16_t(byte(b, at) | byte(b, at + 1) << 8);
}
std::uint16_t be16(Bytes b, std::size_t at) {
  return std::uint16_t(byte(b, at) << 8 | byte(b, at + 1));
}

bool starts(Bytes b, Bytes prefix, std::size_t at = 0) {
  return b.size() >= at + prefix.size() && b.substr(at, prefix.size()) == prefix;
}

std::uint32_t crc32(Bytes b) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : b) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "%PDF-" within the first 1024 bytes followed by a version and a line end; the end of the file
// holds "%%EOF" after "startxref" and an offset that lies after the header and before that
// "startxref", where a cross-reference table or an object header starts.
bool pdf_ok(const ProbeInput& in) {
  const std::size_t header = in.head.substr(0, 1024).find("%PDF-");
  if (header == Bytes::npos) return false;
  const Bytes version = in.head.substr(header + 5);
  if (version.size() < 4 || (version[0] != '1' && version[0] != '2') || version[1] != '.' ||
      !is_digit(version[2]) || (version[3] != '\r' && version[3] != '\n'))
    return false;
  const std::size_t eof = in.tail.rfind("%%EOF");
  if (eof == Bytes::npos) return false;
  const std::size_t sx = in.tail.substr(0, eof).rfind("startxref");
  if (sx == Bytes::npos) return false;
  std::size_t at = sx + 9;
  while (at < eof &&
         (in.tail[at] == ' ' || in.tail[at] == '\r' || in.tail[at] == '\n' || in.tail[at] == '\t'))
    ++at;
  if (at >= eof || !is_digit(in.tail[at])) return false;
  std::uint64_t offset = 0;
  for (; at < eof && is_digit(in.tail[at]); ++at) {
    if (offset > (std::uint64_t{1} << 56)) return false;
    offset = offset * 10 + std::uint64_t(in.tail[at] - '0');
  }
  const std::uint64_t tail_start = in.size - in.tail.size();
  const std::uint64_t startxref_at = tail_start + sx;
  if (offset <= header || offset >= startxref_at) return false;
  // The 24 bytes at the offset: from the head or the tail, whichever holds them.
  Bytes there;
  if (offset + 24 <= in.head.size())
    there = in.head.substr(offset, 24);
  else if (offset >= tail_start)
    there = in.tail.substr(offset - tail_start, 24);
  else
    return false;  // neither window holds it: not read here, so not accepted
  if (there.starts_with("xref")) return true;
  return !there.empty() && is_digit(there[0]) && there.find("obj") != Bytes::npos;
}

// Text: no control byte but tab, LF, FF and CR; UTF-16 with a byte-order mark is looked at by
// its code units.
bool text_ok(Bytes b) {
  const bool le = starts(b, "\xFF\xFE");
  const bool be = starts(b, "\xFE\xFF");
  auto allowed = [](unsigned u) { return u >= 0x20 || u == 9 || u == 10 || u == 12 || u == 13; };
  if (le || be) {
    for (std::size_t i = 2; i + 1 < b.size(); i += 2)
      if (!allowed(le ? le16(b, i) : be16(b, i))) return false;
    return true;
  }
  return std::all_of(b.begin(), b.end(), [&](char c) { return allowed(std::uint8_t(c)); });
}

bool html_ok(Bytes b) {
  if (!text_ok(b)) return false;
  const std::size_t first = b.find_first_not_of(" \t\r\n");
  return first == Bytes::npos || !b.substr(first).starts_with("%PDF-");
}

bool octal(Bytes field, std::uint64_t& out) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  if (i == field.size() || field[i] < '0' || field[i] > '7') return false;
  out = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (out > (std::uint64_t{1} << 60)) return false;
    out = out * 8 + std::uint64_t(field[i] - '0');
  }
  return true;
}

bool looks_like_tar(Bytes b, std::uint64_t size) {
  if (b.size() < 512) return false;
  auto zero = [](Bytes block) { return block.find_first_not_of('\0') == Bytes::npos; };
  if (zero(b.substr(0, 512))) return b.size() >= 1024 && zero(b.substr(512, 512));
  std::uint64_t stored = 0;
  if (!octal(b.substr(148, 8), stored)) return false;
  std::uint64_t sum = 256;
  for (std::size_t i = 0; i < 512; ++i)
    if (i < 148 || i >= 156) sum += byte(b, i);
  if (sum != stored) return false;
  if (b.substr(257, 6) == Bytes("ustar\0", 6) && b.substr(263, 2) == "00") {
    if (b[345] == '\0' && b[0] == '\0') return false;
  } else if (b[0] == '\0') {
    return false;
  }
  std::uint64_t entry = 0;
  if (!octal(b.substr(124, 12), entry)) return false;
  return entry <= (size > 512 ? size - 512 : 0);
}

bool seven_zip_header_ok(Bytes b) {
  return b.size() >= 32 && starts(b, "7z\xBC\xAF\x27\x1C") && byte(b, 6) == 0 &&
         crc32(b.substr(12, 20)) == le32(b, 8);
}

bool tiff_ok(const ProbeInput& in) {
  const Bytes b = in.head;
  if (b.size() <= 13) return false;
  const bool little = starts(b, Bytes("II\x2A\0", 4));
  if (!little && !starts(b, Bytes("MM\0\x2A", 4))) return false;
  const std::uint64_t first = little ? le32(b, 4) : be32(b, 4);
  if (first < 8 || first + 2 > b.size()) return false;
  const std::uint64_t entries = little ? le16(b, first) : be16(b, first);
  return entries >= 1 && entries <= 4096 && first + 12 * entries + 6 <= in.size;
}

bool webp_ok(const ProbeInput& in) {
  const Bytes b = in.head;
  return b.size() >= 16 && starts(b, "RIFF") && std::uint64_t(le32(b, 4)) + 8 == in.size &&
         starts(b, "WEBP", 8) &&
         (starts(b, "VP8 ", 12) || starts(b, "VP8L", 12) || starts(b, "VP8X", 12));
}

bool zip_start(Bytes b) {
  return starts(b, Bytes("PK\x03\x04", 4)) || starts(b, Bytes("PK\x05\x06", 4));
}

bool gzip_ok(const ProbeInput& in) {
  const Bytes b = in.head;
  return in.size > 19 && starts(b, "\x1F\x8B") && byte(b, 2) == 8 && byte(b, 3) < 32;
}

bool kdbx_ok(const ProbeInput& in) {
  const Bytes b = in.head;
  if (in.size > kMaxKdbxBytes || b.size() < 12) return false;
  if (!starts(b, "\x03\xD9\xA2\x9A") || !starts(b, "\x67\xFB\x4B\xB5", 4)) return false;
  const std::uint16_t major = le16(b, 10);
  return major == 3 || major == 4;
}

bool rar_ok(Bytes b) {
  static constexpr Bytes kRar4("Rar!\x1A\x07\0", 7);
  static constexpr Bytes kRar5("Rar!\x1A\x07\x01\0", 8);
  if (starts(b, kRar4) || starts(b, kRar5)) return true;
  // A self-extracting archive: a program with the archive inside its first part.
  return starts(b, "MZ") && (b.find(kRar4) != Bytes::npos || b.find(kRar5) != Bytes::npos);
}

bool internet_shortcut_ok(Bytes b) {
  if (!text_ok(b)) return false;
  bool inside = false;
  auto trim = [](Bytes t) {
    const auto first = t.find_first_not_of(" \t\r\n\v\f");
    if (first == Bytes::npos) return Bytes();
    return t.substr(first, t.find_last_not_of(" \t\r\n\v\f") - first + 1);
  };
  auto lower_equals = [](Bytes a, Bytes want) {
    if (a.size() != want.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != want[i]) return false;
    }
    return true;
  };
  std::size_t at = 0;
  while (at <= b.size()) {
    const std::size_t end = std::min(b.find('\n', at), b.size());
    const Bytes line = trim(b.substr(at, end - at));
    at = end + 1;
    if (line.starts_with('[')) {
      inside = lower_equals(line, "[internetshortcut]");
      continue;
    }
    const auto eq = line.find('=');
    if (!inside || eq == Bytes::npos) continue;
    if (lower_equals(trim(line.substr(0, eq)), "url") && !trim(line.substr(eq + 1)).empty())
      return true;
  }
  return false;
}

bool by_mime(const ProbeInput& in, std::string_view mime) {
  const Bytes b = in.head;
  if (mime == "application/pdf") return pdf_ok(in);
  if (mime == "image/png")
    return b.size() >= 16 && starts(b, "\x89PNG\r\n\x1A\n") && starts(b, "IHDR", 12);
  if (mime == "image/gif")
    return (starts(b, "GIF87a") || starts(b, "GIF89a")) && in.tail.find('\x3B') != Bytes::npos;
  if (mime == "image/bmp") return b.size() >= 26 && starts(b, "BM");
  if (mime == "image/jpeg") return starts(b, "\xFF\xD8\xFF");
  if (mime == "image/jxr") return starts(b, "II\xBC\x01");
  if (mime == "image/tiff") return tiff_ok(in);
  if (mime == "image/webp") return webp_ok(in);
  if (mime == "image/x-exr") return starts(b, "\x76\x2F\x31\x01");
  if (mime == "image/x-icon") return starts(b, Bytes("\0\0\x01\0", 4));
  if (mime == "image/vnd.adobe.photoshop") return starts(b, "8BPS");
  if (mime == "image/vnd.radiance") return starts(b, "#?");
  if (mime == "audio/wav") return starts(b, "RIFF") && starts(b, "WAVE", 8);
  if (mime == "video/x-msvideo") return starts(b, "RIFF") && starts(b, "AVI ", 8);
  if (mime == "audio/ogg") return starts(b, "OggS");
  if (mime == "video/webm" || mime == "video/x-matroska") return starts(b, "\x1A\x45\xDF\xA3");
  if (mime == "image/avif" || mime == "image/heif" || mime == "audio/mp4" || mime == "video/mp4" ||
      mime == "video/3gpp" || mime == "video/quicktime")
    return starts(b, "ftyp", 4);
  if (mime == "video/mp2t") return b.size() > 188 && byte(b, 0) == 0x47 && byte(b, 188) == 0x47;
  if (mime == "audio/flac")
    return b.size() >= 43 && starts(b, "fLaC") && (byte(b, 4) & 0x7F) == 0 &&
           (be32(b, 4) & 0xFFFFFF) == 34 && be16(b, 8) >= 16 && (be32(b, 17) & 0xFFFFFF) >= 16;
  if (mime == "audio/x-ms-wma" || mime == "video/x-ms-wmv")
    return b.size() >= 54 &&
           starts(b,
                  Bytes("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16)) &&
           le64(b, 16) <= in.size && le32(b, 24) >= 2 && byte(b, 28) == 1 && byte(b, 29) == 2;
  if (mime == "video/x-flv")
    return b.size() >= 25 && starts(b, "FLV\x01") && byte(b, 4) != 0 && (byte(b, 4) & ~0x05) == 0 &&
           starts(b, Bytes("\0\0\0\x09\0\0\0\0", 8), 5) &&
           (byte(b, 13) == 8 || byte(b, 13) == 9 || byte(b, 13) == 18) &&
           std::uint64_t(be32(b, 13) & 0xFFFFFF) + 28 <= in.size;
  if (mime == "video/mpeg")
    return b.size() >= 30 && starts(b, Bytes("\0\0\x01\xBA", 4)) &&
           b.find(Bytes("\0\0\x01\xE0", 4), 12) != Bytes::npos;
  if (mime == "text/plain") return text_ok(b);
  if (mime == "text/html") return html_ok(b);
  if (mime == "application/zip") return zip_start(b);
  if (mime == "application/vnd.rar") return rar_ok(b);
  if (mime == "application/x-7z-compressed")
    return seven_zip_header_ok(b) && le64(b, 12) <= in.size && le64(b, 20) <= in.size &&
           le64(b, 12) + le64(b, 20) + 32 <= in.size;
  if (mime == "application/x-7z-volume") return seven_zip_header_ok(b);
  if (mime == "application/gzip" || mime == "application/x-compressed-tar") return gzip_ok(in);
  if (mime == "application/x-tar") return in.size % 512 == 0 && looks_like_tar(b, in.size);
  if (mime == "application/x-compound-storage")
    return b.size() >= 512 && starts(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") &&
           (byte(b, 26) == 3 || byte(b, 26) == 4) && byte(b, 27) == 0 && byte(b, 28) == 0xFE &&
           byte(b, 29) == 0xFF;
  if (mime == "application/vnd.microsoft.portable-executable") return starts(b, "MZ");
  if (mime == "application/x-ms-shortcut")
    return b.size() >= 76 &&
           starts(b, Bytes("\x4C\0\0\0\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 20));
  if (mime == "application/x-internet-shortcut") return internet_shortcut_ok(b);
  // MPEG audio, ADTS and SVG: their structural checks are not part of this build.
  if (mime == "audio/mpeg" || mime == "audio/aac" || mime == "image/svg+xml") return true;
  return false;
}

}  // namespace

bool content_matches(const ProbeInput& in, const KindEntry& claimed) {
  switch (claimed.kind) {
    case ContentKind::Kdbx:
      return kdbx_ok(in);
    case ContentKind::Epub:
      return zip_start(in.head) && starts(in.head, "mimetype", 30) &&
             in.head.substr(0, 128).find("application/epub+zip") != Bytes::npos;
    case ContentKind::Office:
      return zip_start(in.head);
    default:
      break;
  }
  if (claimed.mime.size() < 9 || claimed.mime.size() > 45) return false;
  return by_mime(in, claimed.mime);
}

}  // namespace tw::kinds
