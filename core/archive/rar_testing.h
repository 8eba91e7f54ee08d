#pragma once
// Test support: RAR archives made at test time. No tool on this system makes RAR archives, so
// this small writer lays out stored (uncompressed) RAR 4 and RAR 5 archives by the formats'
// published block layouts: the marker, the main header, one file header per member followed by
// its data, and the end-of-archive block. A member can be flagged as encrypted (its data then
// stays plain: only readers' refusals are tested with it), and the members can be spread over
// volumes, a file's data cut between two of them.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::archive::testing {

struct RarMember {
  std::string name;  // '/'-separated; written with the format's own separator
  std::string data;
  bool is_dir = false;
  bool encrypted = false;
  std::uint32_t unix_time = 1709283900;  // 2024-03-01 09:05:00 UTC
};

namespace rar_detail {

inline std::uint32_t crc32_of(std::string_view s) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}
inline void le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void vint(std::string& out, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (v);
}
inline std::string with_separator(std::string name, char sep) {
  for (char& c : name)
    if (c == '/') c = sep;
  while (!name.empty() && name.back() == sep) name.pop_back();
  return name;
}
// The MS-DOS date and time words of a Unix time, read as UTC.
inline std::uint32_t dos_time(std::uint32_t t) {
  const std::uint64_t days = t / 86400, secs = t % 86400;
  // Civil date from days since 1970 (proleptic Gregorian).
  std::int64_t z = static_cast<std::int64_t>(days) + 719468;
  const std::int64_t era = z / 146097, doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  const std::uint32_t date = static_cast<std::uint32_t>(((y - 1980) << 9) | (m << 5) | d);
  const std::uint32_t time = static_cast<std::uint32_t>(((secs / 3600) << 11) |
                                                        (((secs / 60) % 60) << 5) | (secs % 60) / 2);
  return (date << 16) | time;
}

// One RAR 4 block: HEAD_CRC (low 16 bits of the CRC-32 of the rest of the header) and the rest.
inline std::string rar4_block(std::uint8_t type, std::uint16_t flags, std::string_view fields) {
  std::string head;
  head.push_back(static_cast<char>(type));
  le(head, flags, 2);
  le(head, 7 + fields.size(), 2);
  head += fields;
  std::string out;
  le(out, crc32_of(head) & 0xffff, 2);
  return out + head;
}

// One RAR 5 header: CRC-32, size, then the header's own bytes (type onwards).
inline std::string rar5_block(std::string_view body) {
  std::string sized;
  vint(sized, body.size());
  sized += body;
  std::string out;
  le(out, crc32_of(sized), 4);
  return out + sized;
}

}  // namespace rar_detail

struct RarVolumeOptions {
  // A file's data is cut after this many bytes of the volume's data (0: never cut), and the rest
  // goes to the next volume.
  std::size_t volume_data = 0;
  // Every header says the whole archive is encrypted (RAR 5: the archive encryption header;
  // RAR 4: the main header's "headers encrypted" flag); nothing after it is written.
  bool encrypted_headers = false;
};

// A RAR 4 archive (one file, or the volumes of a set when `volume_data` cuts it), members stored.
inline std::vector<std::string> rar4_volumes(const std::vector<RarMember>& members,
                                             RarVolumeOptions options = {}) {
  using namespace rar_detail;
  const bool multi = options.volume_data != 0;
  std::vector<std::string> volumes;
  auto start_volume = [&] {
    std::string v("Rar!\x1a\x07\x00", 7);
    std::uint16_t flags = 0;
    if (multi) flags |= 0x0001 | 0x0010 | (volumes.empty() ? 0x0100 : 0);
    if (options.encrypted_headers) flags |= 0x0080;
    std::string fields(6, '\0');
    v += rar4_block(0x73, flags, fields);
    volumes.push_back(std::move(v));
  };
  auto file_block = [&](const RarMember& m, std::string_view part, std::uint32_t crc,
                        bool from_prev, bool to_next) {
    const std::string name = with_separator(m.name, '\\');
    std::uint16_t flags = 0x8000;
    if (from_prev) flags |= 0x01;
    if (to_next) flags |= 0x02;
    if (m.encrypted) flags |= 0x04;
    if (m.is_dir) flags |= 0xe0;
    bool ascii = true;
    for (unsigned char c : name) ascii = ascii && c < 0x80;
    if (!ascii) flags |= 0x200;  // the name is UTF-8 (no zero byte in it)
    std::string f;
    le(f, part.size(), 4);
    le(f, m.data.size(), 4);
    f.push_back(2);  // Windows
    le(f, crc, 4);
    le(f, dos_time(m.unix_time), 4);
    f.push_back(29);    // version needed
    f.push_back(0x30);  // stored
    le(f, name.size(), 2);
    le(f, m.is_dir ? 0x10 : 0x20, 4);
    f += name;
    return rar4_block(0x74, flags, f) + std::string(part);
  };
  start_volume();
  if (options.encrypted_headers) return volumes;
  std::size_t room = options.volume_data;
  for (const auto& m : members) {
    std::string_view rest = m.data;
    bool first_part = true;
    if (multi && room == 0 && !rest.empty()) {  // the volume is full: the member starts the next
      volumes.back() += rar4_block(0x7b, 0x0001, {});
      start_volume();
      room = options.volume_data;
    }
    for (;;) {
      const bool cut = multi && rest.size() > room;
      const std::string_view part = cut ? rest.substr(0, room) : rest;
      // A part's CRC covers its own bytes; the last part's the whole file's.
      const std::uint32_t crc = cut ? crc32_of(part) : crc32_of(m.data);
      volumes.back() += file_block(m, part, crc, !first_part, cut);
      if (multi) room -= part.size();
      if (!cut) break;
      rest.remove_prefix(part.size());
      first_part = false;
      volumes.back() += rar4_block(0x7b, 0x0001, {});
      start_volume();
      room = options.volume_data;
    }
  }
  volumes.back() += rar4_block(0x7b, 0, {});
  return volumes;
}

// A RAR 5 archive (one file, or the volumes of a set), members stored.
inline std::vector<std::string> rar5_volumes(const std::vector<RarMember>& members,
                                             RarVolumeOptions options = {}) {
  using namespace rar_detail;
  const bool multi = options.volume_data != 0;
  std::vector<std::string> volumes;
  auto start_volume = [&] {
    std::string v("Rar!\x1a\x07\x01\x00", 8);
    if (options.encrypted_headers) {
      std::string enc;
      vint(enc, 4);  // archive encryption header
      vint(enc, 0);  // header flags
      vint(enc, 0);  // encryption version
      vint(enc, 0);  // no password check value
      enc.push_back(15);
      enc += std::string(16, '\x5a');  // salt
      v += rar5_block(enc);
      volumes.push_back(std::move(v));
      return;
    }
    std::string main;
    vint(main, 1);
    vint(main, 0);
    std::uint64_t arc_flags = 0;
    if (multi) arc_flags |= 0x0001 | (volumes.empty() ? 0 : 0x0002);
    vint(main, arc_flags);
    if (!volumes.empty() && multi) vint(main, volumes.size());
    v += rar5_block(main);
    volumes.push_back(std::move(v));
  };
  auto file_block = [&](const RarMember& m, std::string_view part, bool from_prev, bool to_next,
                        bool last) {
    std::string extra;
    if (m.encrypted) {
      std::string rec;
      vint(rec, 0x01);  // encryption record
      vint(rec, 0);     // AES-256
      vint(rec, 0);     // flags
      rec.push_back(15);
      rec += std::string(32, '\x11');  // salt and IV
      vint(extra, rec.size());
      extra += rec;
    }
    std::string h;
    vint(h, 2);  // file header
    std::uint64_t flags = 0x0002;
    if (!extra.empty()) flags |= 0x0001;
    if (from_prev) flags |= 0x0008;
    if (to_next) flags |= 0x0010;
    vint(h, flags);
    if (!extra.empty()) vint(h, extra.size());
    vint(h, part.size());
    std::uint64_t file_flags = 0x0002;
    if (m.is_dir) file_flags |= 0x0001;
    if (last && !m.is_dir) file_flags |= 0x0004;
    vint(h, file_flags);
    vint(h, m.data.size());
    vint(h, m.is_dir ? 0x10 : 0x20);
    le(h, m.unix_time, 4);
    if (last && !m.is_dir) le(h, crc32_of(m.data), 4);
    vint(h, 0);  // version 0, stored
    vint(h, 0);  // Windows
    const std::string name = with_separator(m.name, '/');
    vint(h, name.size());
    h += name;
    h += extra;
    return rar5_block(h) + std::string(part);
  };
  auto end_block = [&](bool more) {
    std::string e;
    vint(e, 5);
    vint(e, 0);
    vint(e, more ? 1 : 0);
    return rar5_block(e);
  };
  start_volume();
  if (options.encrypted_headers) return volumes;
  std::size_t room = options.volume_data;
  for (const auto& m : members) {
    std::string_view rest = m.data;
    bool first_part = true;
    if (multi && room == 0 && !rest.empty()) {  // the volume is full: the member starts the next
      volumes.back() += end_block(true);
      start_volume();
      room = options.volume_data;
    }
    for (;;) {
      const bool cut = multi && rest.size() > room;
      const std::string_view part = cut ? rest.substr(0, room) : rest;
      volumes.back() += file_block(m, part, !first_part, cut, !cut);
      if (multi) room -= part.size();
      if (!cut) break;
      rest.remove_prefix(part.size());
      first_part = false;
      volumes.back() += end_block(true);
      start_volume();
      room = options.volume_data;
    }
  }
  volumes.back() += end_block(false);
  return volumes;
}

// A stand-in for the user's RAR tool (install it as "unrar", mode 0755): records its arguments
// in argv.txt and its input in stdin.txt beside itself. "l" prints listing-<archive name>.txt;
// "x" makes docs/a.txt, top.txt and a link link.txt in the destination (its last argument) and
// prints a progress display, after sleeping with a child of its own when a file "sleep" is
// there. It exits with the number in a file "code", else 0.
inline constexpr std::string_view kStubRarTool = R"(#!/bin/sh
PATH=/usr/bin:/bin
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/argv.txt"
cat > "$dir/stdin.txt"
for last; do :; done
case "$1" in
  l) cat "$dir/listing-$(basename "$last").txt" 2>/dev/null ;;
  x) if [ -f "$dir/sleep" ]; then sleep 30 & echo $! > "$dir/child.pid"; wait; fi
     mkdir -p "${last}docs" && printf 'hello a\n' > "${last}docs/a.txt" && printf 'top' > "${last}top.txt"
     ln -s /etc/passwd "${last}link.txt"
     printf 'Extracting  docs/a.txt\b\b\b\b 42%%\b\b\b\b 30%%\b\b\b\b100%%\nAll OK\n' ;;
esac
exit $(cat "$dir/code" 2>/dev/null || echo 0)
)";

}  // namespace tw::archive::testing
