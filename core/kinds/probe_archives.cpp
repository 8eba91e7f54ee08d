// The probes of archives and programs: ZIP (also the container of the office documents and
// e-books), RAR and self-extracting RAR programs, gzip and tar.gz, tar, 7z, executables,
// compound files and shortcuts.

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "core/kinds/probe_parts.h"
#include "core/textlist/decode.h"

namespace tw::kinds::probes {

namespace {

// The end record has 22 fixed bytes and a 16-bit comment length, so 22 + 65535 = 65557: a record
// that closes the file cannot start before this window.
constexpr std::uint64_t kZipTailBytes = 65557;  // the end record and the longest comment
// The 1 MiB search range and 128 KiB more (1048576 + 131072), so a signature found late in the
// range still has its header behind it for the checksum.
constexpr std::uint64_t kSfxReadBytes = 1179648;
constexpr std::uint64_t kSfxSearchBytes = 1048576;
// Bounds the work on a program that holds the signature bytes many times.
constexpr int kSfxMaxHits = 16;

// The central directory of O and S lies before `end` and starts with an entry.
bool zip_cd_start_check(const Probed& in, std::uint64_t offset, std::uint64_t cd_size,
                        std::uint64_t end) {
  // Compared by subtraction because offset + cd_size could wrap with the 64-bit values of a zip64
  // record.
  if (offset > end || cd_size > end - offset) return false;
  // An archive without entries has no entry signature to look for.
  if (cd_size == 0) return true;
  // An entry has 46 fixed bytes, so a smaller directory that is not empty cannot hold one.
  if (cd_size <= 45) return false;
  std::string sig;
  return in.read(offset, 4, sig) && sig == Bytes("PK\x01\x02", 4);
}

// Follows the 20-byte locator in front of the classic end record to the 64-bit end record at z,
// which then serves as the limit of the central directory. Offsets are taken from the start of the
// file only; zip_probe's second try for programs is not made here.
bool zip64_probe(const Probed& in, std::uint64_t end_record, std::uint64_t cd_limit) {
  if (end_record < 20) return false;
  std::string loc;
  if (!in.read(end_record - 20, 20, loc)) return false;
  // The directory's disk must be 0 and the number of disks 1, so split archives are refused.
  if (!starts(loc, Bytes("PK\x06\x07", 4)) || le32(loc, 4) != 0 || le32(loc, 16) != 1) return false;
  const std::uint64_t z = le64(loc, 8);
  if (z > end_record - 20) return false;
  std::string rec;
  if (!in.read(z, 56, rec)) return false;
  if (!starts(rec, Bytes("PK\x06\x06", 4)) || le32(rec, 16) != 0 || le32(rec, 20) != 0)
    return false;
  const std::uint64_t record_size = le64(rec, 4);
  // Without this test the + 12 below could wrap to a small number.
  if (record_size > std::numeric_limits<std::uint64_t>::max() - 12) return false;
  // The stored size leaves out the record's first 12 bytes, and the record must end exactly where
  // the locator starts. With z = 1000 and end_record = 1076 the space is 1076 - 20 - 1000 = 56, so
  // the field must hold 44.
  if (record_size + 12 < 56 || record_size + 12 != end_record - 20 - z) return false;
  const std::uint64_t cd_size = le64(rec, 40);
  if (cd_size > cd_limit) return false;
  return zip_cd_start_check(in, le64(rec, 48), cd_size, z);
}

}  // namespace

// The first bytes only tell a plain archive from a program; the verdict comes from the end record
// in the tail and the central directory it points to. A directory larger than cd_limit is refused.
bool zip_probe(const Probed& in, std::uint64_t cd_limit) {
  const Bytes head = in.head();
  bool program = false;
  if (starts(head, Bytes("PK\x03\x04", 4)) || starts(head, Bytes("PK\x05\x06", 4)) ||
      starts(head, Bytes("PK\x06\x06", 4))) {
  } else if (starts(head, "MZ")) {
    program = true;
  } else {
    return false;
  }
  if (in.size() < 22) return false;
  const std::uint64_t n = std::min(in.size(), kZipTailBytes);
  std::string tail;
  if (!in.read(in.size() - n, static_cast<std::size_t>(n), tail)) return false;
  const Bytes t(tail);
  std::size_t p = Bytes::npos;
  // Searched backwards, so the last fitting record wins. The signature may also occur in the
  // comment; such a hit is passed over unless its own length field fits too.
  for (std::size_t from = t.size();;) {
    const std::size_t at = t.rfind(Bytes("PK\x05\x06", 4), from);
    if (at == Bytes::npos) return false;
    // The record and its comment must end with the file: at 100 in a tail of 130 bytes, the
    // comment length must be 8.
    if (at + 22 <= t.size() && at + 22 + le16(t, at + 20) == t.size()) {
      p = at;
      break;
    }
    // At 0, at - 1 would wrap to npos and the search would start again from the end.
    if (at == 0) return false;
    from = at - 1;
  }
  if (le16(t, p + 4) != 0 || le16(t, p + 6) != 0) return false;
  // p counts within the tail, which starts at in.size() - n.
  const std::uint64_t e = in.size() - n + p;
  const std::uint64_t s = le32(t, p + 12);
  const std::uint64_t o = le32(t, p + 16);
  // FFFFFFFF marks a value too large for 32 bits, kept in the zip64 record instead.
  if (s == 0xFFFFFFFFu || o == 0xFFFFFFFFu) return zip64_probe(in, e, cd_limit);
  if (s > cd_limit) return false;
  if (zip_cd_start_check(in, o, s, e)) return true;
  // A program with an archive appended: the end record's offsets count from the archive.
  if (program && s >= 1 && e >= s) return zip_cd_start_check(in, e - s, s, e);
  return false;
}

// Wants the signature at d's first byte and a first header whose checksum holds. sfx_probe relies
// on the checksum to pass over signature bytes that merely occur in a program's code.
bool rar_header_check(Bytes d) {
  if (d.size() < 7) return false;
  if (starts(d, Bytes("Rar!\x1A\x07\x01\x00", 8))) {
    if (d.size() < 16) return false;
    std::uint64_t h = 0;
    std::size_t v = 0;
    // The header size is stored seven bits a byte, low group first, the high bit saying that
    // another byte follows. 8D 01 gives 13 + (1 << 7) = 141 and leaves v = 2. A third byte that
    // still asks for more is refused.
    for (;; ++v) {
      if (v == 3) return false;
      const std::uint8_t c = u8(d, 12 + v);
      h |= std::uint64_t(c & 0x7F) << (7 * v);
      if ((c & 0x80) == 0) {
        ++v;
        break;
      }
    }
    if (12 + v >= d.size()) return false;
    const std::uint8_t type = u8(d, 12 + v);
    // The first header is the main one (1) or, when the headers are encrypted, the encryption
    // header (4).
    if (type != 1 && type != 4) return false;
    // h counts from the type byte, so the v size bytes and the 4 checksum bytes come on top of it.
    if (h <= 2 || d.size() - 8 < h + v + 4) return false;
    return crc32(d.substr(12, static_cast<std::size_t>(h + v))) == le32(d, 8);
  }
  if (starts(d, Bytes("Rar!\x1A\x07\x00", 7))) {
    if (d.size() < 20) return false;
    const std::uint16_t s = le16(d, 12);
    // This older form has the checksum at 7, the type at 9, the flags at 10 and the size at 12; s
    // counts from the checksum on.
    if (u8(d, 9) != 0x73 || s <= 12 || d.size() - 7 < s) return false;
    // The sum leaves out its own two bytes, so a 13-byte header has 11 covered. With the flag of
    // value 2 set, 11 bytes are covered whatever s says.
    const std::size_t covered = (u8(d, 10) & 2) ? 11 : std::size_t(s) - 2;
    return (crc32(d.substr(9, covered)) & 0xFFFF) == le16(d, 7);
  }
  return false;
}

bool sfx_probe(const Probed& in) {
  const Bytes head = in.head();
  if (head.size() > 3 && starts(head, "Rar!")) return rar_header_check(head);
  if (!starts(head, "MZ")) return false;
  std::string buf;
  if (!in.read(0, static_cast<std::size_t>(std::min(in.size(), kSfxReadBytes)), buf)) return false;
  const Bytes all(buf);
  const std::size_t search = static_cast<std::size_t>(std::min(in.size(), kSfxSearchBytes));
  std::size_t from = 0;
  for (int hits = 0; hits < kSfxMaxHits; ++hits) {
    // These six bytes are common to both signatures; rar_header_check tells the two apart.
    const std::size_t d = all.find("Rar!\x1A\x07", from);
    if (d == Bytes::npos || d >= search) return false;
    if (rar_header_check(all.substr(d))) return true;
    from = d + 6;
  }
  return false;
}

// Inflates the head until one byte comes out, so a matching signature in front of data that does
// not inflate is refused.
bool gzip_probe(const Probed& in) {
  const Bytes head = in.head();
  // 10 header bytes, 8 trailer bytes and at least 2 of deflate data make 20. Flag values from 32
  // up use reserved bits.
  if (in.size() < 20 || head.size() < 4 || !starts(head, "\x1F\x8B\x08") || u8(head, 3) >= 32)
    return false;
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect the gzip wrapper.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(head.data()));
  z.avail_in = static_cast<uInt>(head.size());
  char one = 0;
  z.next_out = reinterpret_cast<Bytef*>(&one);
  z.avail_out = 1;
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_out == 1 && z.avail_in > 0) rc = inflate(&z, Z_NO_FLUSH);
  // A compressed empty file yields no byte but does reach the end of its stream.
  const bool ok = z.avail_out == 0 || rc == Z_STREAM_END;
  inflateEnd(&z);
  return ok;
}

bool tar_gz_probe(const Probed& in) {
  if (!gzip_probe(in)) return false;
  const Bytes head = in.head();
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  std::string out(1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(head.data()));
  z.avail_in = static_cast<uInt>(head.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  // Goes on with the same stream until `upto` bytes are out in total, so fill(1024) after
  // fill(512) appends the second block. `upto` must not exceed the size of `out`. False when the
  // head or the stream ends first.
  auto fill = [&](std::size_t upto) {
    z.avail_out = static_cast<uInt>(upto - z.total_out);
    int rc = Z_OK;
    while (rc == Z_OK && z.avail_out > 0 && z.avail_in > 0) rc = inflate(&z, Z_NO_FLUSH);
    return z.total_out == upto;
  };
  bool ok = fill(512);
  if (ok) {
    // A zero first block can only be an empty archive, which needs its second block to prove it.
    const bool zero = Bytes(out).substr(0, 512).find_first_not_of('\0') == Bytes::npos;
    if (zero) ok = fill(1024);
    // The decompressed size is not known: the entry-size test always passes.
    if (ok)
      ok = looks_like_tar(Bytes(out).substr(0, zero ? 1024 : 512),
                          std::numeric_limits<std::uint64_t>::max());
  }
  inflateEnd(&z);
  return ok;
}

namespace {

// Skips leading spaces, needs at least one digit and stops at the first other byte, such as the
// closing NUL or space: "0000644" gives 420.
bool octal(Bytes field, std::uint64_t& out) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  if (i == field.size() || field[i] < '0' || field[i] > '7') return false;
  out = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Up to 2^60 the next step, times 8 plus a digit, still fits in 64 bits.
    if (out > (std::uint64_t{1} << 60)) return false;
    out = out * 8 + std::uint64_t(field[i] - '0');
  }
  return true;
}

}  // namespace

// Old archives have no signature, so the header's checksum decides. `size` is that of the whole
// archive and only bounds the first entry.
bool looks_like_tar(Bytes b, std::uint64_t size) {
  if (b.size() < 512) return false;
  auto zero = [](Bytes block) { return block.find_first_not_of('\0') == Bytes::npos; };
  if (zero(b.substr(0, 512))) return b.size() >= 1024 && zero(b.substr(512, 512));
  std::uint64_t stored = 0;
  if (!octal(b.substr(148, 8), stored)) return false;
  // The sum counts its own field, bytes 148 to 155, as eight spaces: 8 * 32 = 256.
  std::uint64_t sum = 256;
  for (std::size_t i = 0; i < 512; ++i)
    if (i < 148 || i >= 156) sum += u8(b, i);
  if (sum != stored) return false;
  if (b.substr(257, 6) == Bytes("ustar\0", 6) && b.substr(263, 2) == "00") {
    // A ustar header may keep part of the name in the prefix at 345, so the name is missing only
    // when both are empty.
    if (b[345] == '\0' && b[0] == '\0') return false;
  } else if (b[0] == '\0') {
    return false;
  }
  std::uint64_t entry = 0;
  if (!octal(b.substr(124, 12), entry)) return false;
  return entry <= (size > 512 ? size - 512 : 0);
}

bool pe_probe(const Probed& in) {
  const Bytes head = in.head();
  if (head.size() < 64 || !starts(head, "MZ")) return false;
  const std::uint64_t pe = le32(head, 60);
  // The 26 bytes are the signature (4), the file header (20) and the magic of the optional header
  // (2).
  if (pe < 64 || pe + 26 > in.size()) return false;
  std::string h;
  if (!in.read(pe, 26, h)) return false;
  if (!starts(h, Bytes("PE\0\0", 4))) return false;
  const std::uint64_t sections = le16(h, 6);
  const std::uint64_t optional = le16(h, 20);
  // The magic is 0x10B for 32-bit and 0x20B for 64-bit programs, low byte first.
  if (sections < 1 || optional < 2 || u8(h, 24) != 0x0B || (u8(h, 25) != 1 && u8(h, 25) != 2))
    return false;
  // The section table, 40 bytes a section, follows the optional header and must lie in the file:
  // 128 + 24 + 224 + 3 * 40 = 496.
  return pe + 24 + optional + 40 * sections <= in.size();
}

bool seven_zip_probe(const Probed& in, bool volume) {
  const Bytes b = in.head();
  if (b.size() < 32 || !starts(b, "7z\xBC\xAF\x27\x1C") || u8(b, 6) != 0 ||
      crc32(b.substr(12, 20)) != le32(b, 8))
    return false;
  // In a split archive the end header may lie in a later volume, so its place is not held against
  // this file's size.
  if (volume) return true;
  const std::uint64_t offset = le64(b, 12), size = le64(b, 20);
  // The offset counts from behind the 32-byte start header. Both values are bounded first, so the
  // sum cannot wrap.
  return offset <= in.size() && size <= in.size() && offset + size + 32 <= in.size();
}

bool compound_file_probe(const Probed& in) {
  const Bytes b = in.head();
  // Behind the signature come the major version (3 or 4) at 26 and the little-endian byte order
  // mark at 28.
  return b.size() >= 512 && starts(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") &&
         (u8(b, 26) == 3 || u8(b, 26) == 4) && u8(b, 27) == 0 && u8(b, 28) == 0xFE &&
         u8(b, 29) == 0xFF;
}

bool shell_link_probe(const Probed& in) {
  const Bytes b = in.head();
  // The header is 76 bytes long, the 4C of its own size field, followed by the class identifier of
  // shell links.
  return b.size() >= 76 &&
         starts(b, Bytes("\x4C\0\0\0\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 20));
}

bool internet_shortcut_probe(Bytes bytes) {
  if (!text_ok(bytes)) return false;
  // Written as UTF-16 with its mark by some programs: the decoded text is read.
  const std::string decoded = textlist::decode_text_auto(bytes).text;
  const Bytes b(decoded);
  bool inside = false;
  // Also takes off the carriage return that a CRLF line keeps after the split at the newline.
  auto trim = [](Bytes t) {
    const auto first = t.find_first_not_of(" \t\r\n\v\f");
    if (first == Bytes::npos) return Bytes();
    return t.substr(first, t.find_last_not_of(" \t\r\n\v\f") - first + 1);
  };
  // Folds ASCII letters of `a` only, so `want` must be given in lower case.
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
    // Without a newline find gives npos, which min turns into the end of the text; `at` then
    // becomes size + 1 and the loop ends.
    const std::size_t end = std::min(b.find('\n', at), b.size());
    const Bytes line = trim(b.substr(at, end - at));
    at = end + 1;
    if (line.starts_with('[')) {
      // Each section line sets this anew, so a url key in another section does not count.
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

}  // namespace tw::kinds::probes
