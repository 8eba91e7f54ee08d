#pragma once
// Test support: small PNG files written chunk by chunk, so a test states exactly the structure
// it is about.

#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>

namespace tw::picture::testing {

inline std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  return be32(std::uint32_t(data.size())) + body + be32(std::uint32_t(crc));
}

// A PNG of w × h pixels of colour type `colour` (0 grey, 2 RGB, 6 RGBA) from `pixels` (rows
// without filter bytes), with `before` chunks between the header and the data.
struct PngParts {
  std::uint32_t w = 2, h = 1;
  std::uint8_t colour = 6, interlace = 0;
  std::string pixels;
  std::string before;
  std::string after;  // after the end chunk
};

inline std::string make_png(const PngParts& p) {
  const unsigned channels = p.colour == 0 ? 1 : p.colour == 2 ? 3 : 4;
  std::string pixels = p.pixels;
  if (pixels.empty()) pixels.assign(std::size_t(p.w) * p.h * channels, '\xff');
  std::string raw;
  for (std::uint32_t y = 0; y < p.h; ++y)
    raw += '\0' + pixels.substr(std::size_t(y) * p.w * channels, std::size_t(p.w) * channels);
  uLongf room = compressBound(uLong(raw.size()));
  std::string packed(room, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &room,
            reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 9);
  packed.resize(room);
  const std::string ihdr =
      be32(p.w) + be32(p.h) + std::string{'\x08', char(p.colour), 0, 0, char(p.interlace)};
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + p.before + chunk("IDAT", packed) +
         chunk("IEND", "") + p.after;
}

inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace tw::picture::testing
