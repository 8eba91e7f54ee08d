#pragma once
// Hand-built PGS segments for the tests: a display set of one palette, objects and a
// composition, written the plain way (not by the code under test), and the ".sup" form with its
// 13-byte segment headers.

#include <cstdint>
#include <string>
#include <vector>

namespace tw::media::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

inline Bytes segment(std::uint8_t type, const Bytes& payload) {
  Bytes b{type};
  put16(b, static_cast<unsigned>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

struct PaletteEntry {
  std::uint8_t id, y, cr, cb, alpha;
};

inline Bytes palette(std::uint8_t id, const std::vector<PaletteEntry>& entries) {
  Bytes p{id, 0};
  for (const auto& e : entries) p.insert(p.end(), {e.id, e.y, e.cr, e.cb, e.alpha});
  return segment(0x14, p);
}

// RLE of rows of single colours: each row `width` pixels of `colour` (long runs coded).
inline Bytes rle_rows(unsigned width, unsigned height, std::uint8_t colour) {
  Bytes d;
  for (unsigned r = 0; r < height; ++r) {
    d.push_back(0);
    d.push_back(static_cast<std::uint8_t>(0x80 | 0x40 | (width >> 8)));
    d.push_back(static_cast<std::uint8_t>(width));
    d.push_back(colour);
    d.push_back(0);
    d.push_back(0);
  }
  return d;
}

// RLE of a picture of colour indices, row by row.
inline Bytes rle_encode(const std::vector<std::uint8_t>& indices, unsigned width, unsigned height) {
  Bytes d;
  for (unsigned r = 0; r < height; ++r) {
    for (unsigned c = 0; c < width;) {
      const std::uint8_t colour = indices[std::size_t{r} * width + c];
      unsigned run = 1;
      while (c + run < width && run < 16383 && indices[std::size_t{r} * width + c + run] == colour)
        ++run;
      if (colour != 0 && run == 1) {
        d.push_back(colour);
      } else {
        d.push_back(0);
        std::uint8_t flags = colour != 0 ? 0x80 : 0;
        if (run > 63) {
          d.push_back(static_cast<std::uint8_t>(flags | 0x40 | (run >> 8)));
          d.push_back(static_cast<std::uint8_t>(run));
        } else {
          d.push_back(static_cast<std::uint8_t>(flags | run));
        }
        if (colour != 0) d.push_back(colour);
      }
      c += run;
    }
    d.push_back(0);
    d.push_back(0);
  }
  return d;
}

// An object definition in one segment (first and last in sequence).
inline Bytes object(unsigned id, unsigned width, unsigned height, const Bytes& rle) {
  Bytes p;
  put16(p, id);
  p.push_back(0);
  p.push_back(0xC0);
  const unsigned length = static_cast<unsigned>(rle.size()) + 4;
  p.insert(p.end(), {static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                     static_cast<std::uint8_t>(length)});
  put16(p, width);
  put16(p, height);
  p.insert(p.end(), rle.begin(), rle.end());
  return segment(0x15, p);
}

struct Placed {
  unsigned object, x, y;
};

inline Bytes composition(unsigned video_w, unsigned video_h, std::uint8_t palette_id,
                         const std::vector<Placed>& objects, bool epoch_start = true) {
  Bytes p;
  put16(p, video_w);
  put16(p, video_h);
  p.push_back(0x10);
  put16(p, 0);
  p.push_back(epoch_start ? 0x80 : 0);
  p.push_back(0);
  p.push_back(palette_id);
  p.push_back(static_cast<std::uint8_t>(objects.size()));
  for (const auto& o : objects) {
    put16(p, o.object);
    p.push_back(0);
    p.push_back(0);
    put16(p, o.x);
    put16(p, o.y);
  }
  return segment(0x16, p);
}

inline Bytes end_of_set() { return segment(0x80, {}); }

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A whole display set: a white opaque box of w×h at (x, y) on a 1920×1080 frame.
inline Bytes box_set(unsigned w, unsigned h, unsigned x, unsigned y) {
  return join({composition(1920, 1080, 0, {{1, x, y}}), palette(0, {{1, 235, 128, 128, 255}}),
               object(1, w, h, rle_rows(w, h, 1)), end_of_set()});
}

// A clearing display set: a composition without objects.
inline Bytes clear_set() {
  return join({composition(1920, 1080, 0, {}, false), end_of_set()});
}

// The ".sup" form of display sets, each at its time in seconds.
inline std::string sup_file(const std::vector<std::pair<double, Bytes>>& sets) {
  std::string out;
  for (const auto& [seconds, set] : sets) {
    const auto pts = static_cast<std::uint32_t>(seconds * 90000);
    for (std::size_t at = 0; at < set.size();) {
      const std::size_t size = (std::size_t{set[at + 1]} << 8) | set[at + 2];
      out += "PG";
      for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(pts >> s));
      out.append(4, '\0');
      out.append(reinterpret_cast<const char*>(&set[at]), 3 + size);
      at += 3 + size;
    }
  }
  return out;
}

}  // namespace tw::media::testing
