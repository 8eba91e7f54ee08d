#pragma once
// Test support: TIFF data built field by field, with the Exif and GPS directories that IFD0's
// pointer tags name, in either byte order.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tw::imgedit::testing {

// One field: its numbers (rationals as numerator, denominator pairs) or its ASCII bytes; `count`
// overrides the element count written into the entry.
struct Field {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::vector<std::int64_t> numbers;
  std::string ascii;
  std::int64_t count = -1;
};

inline Field ascii(std::uint16_t tag, std::string text) { return {tag, 2, {}, text + '\0'}; }
inline Field shorts(std::uint16_t tag, std::vector<std::int64_t> v) { return {tag, 3, v, {}}; }
inline Field longs(std::uint16_t tag, std::vector<std::int64_t> v) { return {tag, 4, v, {}}; }
inline Field rationals(std::uint16_t tag, std::vector<std::int64_t> v) { return {tag, 5, v, {}}; }
inline Field srationals(std::uint16_t tag, std::vector<std::int64_t> v) {
  return {tag, 10, v, {}};
}

class TiffWriter {
 public:
  explicit TiffWriter(bool little) : little_(little) {}

  void u16(std::string& s, std::uint64_t v) const {
    little_ ? (byte(s, v), byte(s, v >> 8)) : (byte(s, v >> 8), byte(s, v));
  }
  void u32(std::string& s, std::uint64_t v) const {
    little_ ? (u16(s, v & 0xFFFF), u16(s, v >> 16 & 0xFFFF))
            : (u16(s, v >> 16 & 0xFFFF), u16(s, v & 0xFFFF));
  }

  // A block with IFD0 at offset 8, then the Exif and GPS directories when they have fields (their
  // pointers appended to IFD0), then every value longer than 4 bytes.
  std::string block(std::vector<Field> ifd0, const std::vector<Field>& exif = {},
                    const std::vector<Field>& gps = {}) const {
    auto dir_size = [](std::size_t n) { return 2 + 12 * n + 4; };
    if (!exif.empty()) ifd0.push_back(longs(0x8769, {0}));
    if (!gps.empty()) ifd0.push_back(longs(0x8825, {0}));
    const std::uint64_t exif_at = 8 + dir_size(ifd0.size());
    const std::uint64_t gps_at = exif_at + (exif.empty() ? 0 : dir_size(exif.size()));
    for (auto& f : ifd0) {
      if (f.tag == 0x8769 && f.type == 4) f.numbers = {static_cast<std::int64_t>(exif_at)};
      if (f.tag == 0x8825 && f.type == 4) f.numbers = {static_cast<std::int64_t>(gps_at)};
    }
    std::string s = little_ ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    u32(s, 8);
    std::string data;
    const std::uint64_t data_at = gps_at + (gps.empty() ? 0 : dir_size(gps.size()));
    for (const std::vector<Field>* dir : {&std::as_const(ifd0), &exif, &gps}) {
      if (dir != &ifd0 && dir->empty()) continue;
      u16(s, dir->size());
      for (const auto& f : *dir) {
        const std::string value = encode(f);
        u16(s, f.tag), u16(s, f.type), u32(s, f.count >= 0 ? f.count : elements(f));
        if (value.size() <= 4) {
          s += value + std::string(4 - value.size(), '\0');
        } else {
          u32(s, data_at + data.size());
          data += value;
        }
      }
      u32(s, 0);
    }
    return s + data;
  }

  std::string encode(const Field& f) const {
    if (f.type == 2 || f.type == 7) return f.ascii;
    std::string s;
    for (auto v : f.numbers) {
      const auto u = static_cast<std::uint64_t>(v);
      switch (f.type) {
        case 1: case 6: byte(s, u); break;
        case 3: case 8: u16(s, u & 0xFFFF); break;
        default: u32(s, u & 0xFFFFFFFF); break;
      }
    }
    return s;
  }

 private:
  static std::int64_t elements(const Field& f) {
    if (f.type == 2 || f.type == 7) return static_cast<std::int64_t>(f.ascii.size());
    const auto n = static_cast<std::int64_t>(f.numbers.size());
    return f.type == 5 || f.type == 10 ? n / 2 : n;
  }
  static void byte(std::string& s, std::uint64_t v) { s += static_cast<char>(v & 0xFF); }
  bool little_;
};

}  // namespace tw::imgedit::testing
