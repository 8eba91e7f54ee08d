// Metafiles written record by record in the tests, played and read back as SVG text.
#include "core/office/metafile/metafile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/base64.h"
#include "core/office/metafile/player.h"

namespace tw::office {
namespace {

using metafile::MetaPlayer;

// Writes the low byte first, as both metafile formats store their numbers. Bits above the
// sixteenth are dropped, so a negative coordinate that was converted to unsigned keeps its two's
// complement form.
void put16(std::string& out, std::uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
// The low half goes first, which keeps the whole word little-endian: 0x464D4520 comes out as the
// bytes 20 45 4D 46, the " EMF" signature.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
// Transform records hold 32-bit floats, but the builders take integer words, so the bit pattern is
// copied without conversion: 2.0f becomes 0x40000000, not 2.
std::uint32_t float_bits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}
// Red sits in the low byte, as in a COLORREF, so rgb(255, 0, 0) is 0xFF and should come back in
// the SVG as #ff0000.
std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return r | g << 8 | b << 16;
}

// An EMF: the header, then records; `bytes()` ends it with EMR_EOF.
struct Emf {
  // The file so far, without its end record. Tests may append to it directly to build records that
  // the methods below would not write.
  std::string out;
  // The defaults leave frame and device sizes at zero, so the picture is sized by its bounds.
  // These are inclusive: 0 to 99 makes 100 pixels. Tests that need a physical size pass a frame,
  // and for their own resolution also the device's pixels and millimetres.
  explicit Emf(std::array<std::int32_t, 4> bounds = {0, 0, 99, 99},
               std::array<std::int32_t, 4> frame = {0, 0, 0, 0},
               std::array<std::int32_t, 4> device_mm = {0, 0, 0, 0}) {
    put32(out, 1);
    put32(out, 88);
    for (auto v : bounds) put32(out, std::uint32_t(v));
    for (auto v : frame) put32(out, std::uint32_t(v));
    put32(out, 0x464D4520);
    // The signature ends at byte 44. Filling up to 72 puts the device size in pixels at 72 and in
    // millimetres at 80, and the header closes at the 88 bytes it declares.
    out.resize(72, '\0');
    for (auto v : device_mm) put32(out, std::uint32_t(v));
  }
  Emf& rec(std::uint32_t type, std::vector<std::uint32_t> words) {
    put32(out, type);
    // The size counts the type and size words too: a rectangle with four words is 24 bytes long.
    // The player uses it to find the next record.
    put32(out, std::uint32_t(8 + 4 * words.size()));
    for (auto w : words) put32(out, w);
    return *this;
  }
  // A record whose body (after type and size) is `payload`, padded to four bytes.
  Emf& raw(std::uint32_t type, std::string payload) {
    while (payload.size() % 4) payload += '\0';
    put32(out, type);
    // Taken after the padding, so that the declared size is a multiple of four and matches what is
    // appended. A text payload of 79 bytes would be declared as 88.
    put32(out, std::uint32_t(8 + payload.size()));
    out += payload;
    return *this;
  }
  // Record 43 is the rectangle, the shape these tests use most to see which state or mapping is in
  // force. Its corners show up unchanged in the path: (0, 0, 10, 10) gives M0 0H10V10H0Z.
  Emf& rect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    return rec(43, {std::uint32_t(l), std::uint32_t(t), std::uint32_t(r), std::uint32_t(b)});
  }
  std::string bytes() const {
    // Ends a copy, so the builder can still take more records after a call. The end record is 20
    // bytes long and repeats its size in its last word.
    std::string done = out;
    put32(done, 14);
    put32(done, 20);
    put32(done, 0), put32(done, 0), put32(done, 20);
    return done;
  }
};

// A WMF, with the placeable header when a bounding box is given.
struct Wmf {
  // The file so far, without its end record, as in Emf.
  std::string out;
  // The box is left, top, right, bottom. With the default 1440 units per inch a box 1440 wide is
  // one inch, or 96 CSS pixels. The placeable header takes 22 bytes and the standard one behind it
  // 18, so records start at byte 40 with a box and at byte 18 without.
  explicit Wmf(std::optional<std::array<std::int16_t, 4>> box = std::nullopt,
               std::uint16_t units_per_inch = 1440) {
    if (box) {
      put32(out, 0x9AC6CDD7);
      put16(out, 0);
      for (auto v : *box) put16(out, std::uint16_t(v));
      put16(out, units_per_inch);
      put32(out, 0);
      put16(out, 0);
    }
    // Memory type 1, a header of nine 16-bit words, and version 0x0300. The version starts at byte
    // 4 when no placeable header precedes it, which the test of a wrong version relies on.
    put16(out, 1), put16(out, 9), put16(out, 0x0300);
    put32(out, 0), put16(out, 0), put32(out, 0), put16(out, 0);
  }
  Wmf& rec(std::uint16_t function, std::vector<std::int32_t> params) {
    // WMF sizes count 16-bit words: two for the size itself, one for the function, then one for
    // each parameter. Parameters are given in file order, which for shapes runs backwards: bottom,
    // right, top, left.
    put32(out, std::uint32_t(3 + params.size()));
    put16(out, function);
    for (auto v : params) put16(out, std::uint16_t(v));
    return *this;
  }
  // A record whose parameters are `payload` bytes, padded to a whole word.
  Wmf& raw(std::uint16_t function, std::string payload) {
    // The size below is in whole words, so an odd byte count is padded first; otherwise the last
    // byte would fall outside the declared record.
    if (payload.size() % 2) payload += '\0';
    put32(out, std::uint32_t(3 + payload.size() / 2));
    put16(out, function);
    out += payload;
    return *this;
  }
  std::string bytes() const {
    std::string done = out;
    // The end record is just its size, three words, and function 0.
    put32(done, 3), put16(done, 0);
    return done;
  }
};

// What lies between the root element's start and end tags; "none" without a result.
std::string body_of(std::string_view bytes) {
  const auto svg = emf_to_svg(bytes);
  if (!svg) return "none";
  // The first '>' closes the root's start tag, so the body begins right after it.
  const auto start = svg->svg.find('>') + 1;
  // The 6 is the length of the closing svg tag, which must end the document for this to cut
  // correctly.
  return svg->svg.substr(start, svg->svg.size() - start - 6);
}

std::string root_of(std::string_view bytes) {
  const auto svg = emf_to_svg(bytes);
  if (!svg) return "none";
  // Keeps the closing '>' so that a test can compare the whole start tag, attribute order
  // included.
  return svg->svg.substr(0, svg->svg.find('>') + 1);
}

// The group tag the player writes when no record has changed the mapping: with the map mode left
// alone a logical unit is one pixel and the origins are zero.
constexpr std::string_view kIdentity = R"~(<g transform="matrix(1 0 0 1 0 0)">)~";
// The stroke of the pen that is in force before any is selected: black, one unit wide, and kept at
// that width on screen whatever the transform.
constexpr std::string_view kDefaultStroke =
    R"~( stroke="#000000" stroke-width="1" vector-effect="non-scaling-stroke" stroke-linecap="round" stroke-linejoin="round")~";

std::string utf16(std::u16string_view text) {
  std::string out;
  // Each unit goes out low byte first and no terminator is added; callers pad or count the result
  // themselves.
  for (char16_t c : text) put16(out, c);
  return out;
}

// EMR_EXTCREATEFONTINDIRECTW: index, height, escapement, weight, flags, face.
std::string emf_font(std::uint32_t index, std::int32_t height, std::int32_t escapement,
                     std::int32_t weight, std::u16string_view face, std::uint8_t charset = 0,
                     std::uint8_t italic = 0, std::uint8_t underline = 0, std::uint8_t strike = 0) {
  // A field's offset in the record is its offset here plus the eight bytes of type and size:
  // height at 12, escapement at 20, weight at 28, the flags from 32 and the face at 40. The whole
  // record is 104 bytes, the least at which emf_create_font reads a face.
  std::string p;
  put32(p, index);
  put32(p, std::uint32_t(height));
  put32(p, 0);
  put32(p, std::uint32_t(escapement));
  put32(p, 0);
  put32(p, std::uint32_t(weight));
  p += char(italic), p += char(underline), p += char(strike), p += char(charset);
  p += std::string(4, '\0');
  std::string name = utf16(face);
  // The face field has a fixed width of 32 UTF-16 units. Shorter names are filled with zeros, and
  // the reader cuts the name at the first of them.
  name.resize(64, '\0');
  return p + name;
}

// EMR_EXTTEXTOUTW at (x, y) with optional advances.
std::string emf_text(std::int32_t x, std::int32_t y, std::u16string_view text,
                     std::vector<std::int32_t> dx = {}, std::uint32_t options = 0) {
  std::string p(28, '\0');  // bounds, graphics mode, scales
  put32(p, std::uint32_t(x));
  put32(p, std::uint32_t(y));
  const std::uint32_t chars = std::uint32_t(text.size());
  put32(p, chars);
  // Offsets inside the record count from its type word. The eight bytes of type and size, the 28
  // above, five words, the 16-byte rectangle and the word for the advances add up to 76, where the
  // string starts.
  const std::uint32_t string_at = 76;
  put32(p, string_at);
  put32(p, options);
  p += std::string(16, '\0');  // rectangle
  // The advances follow the string after its padding to four bytes. "ABC" takes 6 bytes, rounded
  // up to 8, so they start at 76 + 8 = 84. An offset of 0 says that there are none. The rounding
  // here must agree with the padding of s below.
  const std::uint32_t dx_at = dx.empty() ? 0 : string_at + ((2 * chars + 3) / 4) * 4;
  put32(p, dx_at);
  std::string s = utf16(text);
  while (s.size() % 4) s += '\0';
  p += s;
  for (auto v : dx) put32(p, std::uint32_t(v));
  return p;
}

TEST(OfficeMetafile, NumbersWithSixDecimals) {
  // The small values lie under half of the sixth decimal and round to zero, and the negative one
  // must not keep its sign as "-0". Trailing zeros go as well, so 96.0 is "96". NaN and infinity
  // are written as "0", since SVG has no number for them.
  const struct {
    double value;
    std::string want;
  } cases[] = {
      {96.0, "96"},
      {0.0000004, "0"},
      {-0.0000004, "0"},
      {37.795275590551185, "37.795276"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_num6(c.value), c.want) << c.value;
}

TEST(OfficeMetafile, WhatGivesNoPicture) {
  // One byte less than the 88-byte header.
  std::string short_emf = Emf().bytes().substr(0, 87);
  // The placeable header takes 22 of these bytes, which leaves a single byte of the standard
  // header behind it.
  std::string placeable_23 = Wmf({{0, 0, 100, 100}}).bytes().substr(0, 23);
  std::string bad_version = Wmf().rec(0x041B, {10, 10, 0, 0}).bytes();
  // Without a placeable header the version is the third 16-bit word, so byte 4 is its low byte and
  // 0x0300 turns into 0x0302.
  bad_version[4] = 0x02;  // version 0x0302
  const struct {
    std::string what, bytes;
  } cases[] = {
      {"nothing", ""},
      {"one byte", "x"},
      {"text", "hello world, not a picture"},
      {"EMF header cut short", short_emf},
      {"EMF with EOF only", Emf().bytes()},
      {"placeable WMF of 23 bytes", placeable_23},
      {"WMF header with another version", bad_version},
      {"WMF without placeable header or window extent", Wmf().rec(0x041B, {10, 10, 0, 0}).bytes()},
      {"EMF drawing only with a null pen and brush",
       Emf().rec(37, {0x80000008}).rec(37, {0x80000005}).rect(0, 0, 10, 10).bytes()},
  };
  // Each input has to end in an empty result, not in a document without shapes. The last row does
  // hold a rectangle, but with the null pen (8) and null brush (5) selected it leaves no mark.
  for (const auto& c : cases) EXPECT_FALSE(emf_to_svg(c.bytes)) << c.what;
}

TEST(OfficeMetafile, PictureSize) {
  // Adds a small shape, because a picture that draws nothing gives no result and so no root to
  // look at. The return type keeps the reference that rect returns, which stays valid for the
  // bytes call in the same expression.
  const auto rect = [](auto&& file) -> decltype(auto) { return file.rect(1, 1, 5, 5); };
  // Frames are in hundredths of a millimetre: 2540 is 25.4 mm, or 96 pixels at the fallback
  // resolution. In the third row 1000 pixels over 250 mm make 4 per millimetre, so the frame from
  // (1 mm, 2 mm), 10 mm by 5 mm, gives the viewBox 4 8 40 20. Its width in CSS pixels is 10 / 25.4
  // * 96, about 37.8.
  const struct {
    // Window extent records hold y before x, so -200, 400 makes a viewBox 400 wide and 200 high;
    // the sign does not shrink or flip the picture's size. With a placeable header the extent
    // changes the viewBox but not the width and height. Without one it gives both, one pixel to
    // the unit.
    std::string what, bytes, root;
    double width, height;
  } cases[] = {
      {"EMF sized by its inclusive bounds", rect(Emf({0, 0, 99, 49})).bytes(),
       R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50" width="100" height="50" preserveAspectRatio="none" overflow="hidden">)~",
       100, 50},
      {"EMF frame with the fallback pixels per millimetre",
       rect(Emf({0, 0, 10, 10}, {0, 0, 2540, 2540})).bytes(),
       R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 96 96" width="96" height="96" preserveAspectRatio="none" overflow="hidden">)~",
       96, 96},
      {"EMF frame in device pixels per millimetre",
       rect(Emf({0, 0, 10, 10}, {100, 200, 1100, 700}, {1000, 500, 250, 125})).bytes(),
       R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="4 8 40 20" width="37.8" height="18.9" preserveAspectRatio="none" overflow="hidden">)~",
       100.0 / 25.4 * 9.6, 5.0 / 25.4 * 96},
      {"placeable WMF", Wmf({{0, 0, 1440, 720}}).rec(0x041B, {50, 50, 0, 0}).bytes(),
       R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1440 720" width="96" height="48" preserveAspectRatio="none" overflow="hidden">)~",
       96, 48},
      {"placeable WMF with its own window extent",
       Wmf({{0, 0, 1440, 720}}).rec(0x020C, {-200, 400}).rec(0x041B, {50, 50, 0, 0}).bytes(),
       R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 200" width="96" height="48" preserveAspectRatio="none" overflow="hidden">)~",
       96, 48},
      {"WMF sized by its window extent",
       Wmf().rec(0x020C, {-500, 1000}).rec(0x041B, {50, 50, 0, 0}).bytes(),
       R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 500" width="1000" height="500" preserveAspectRatio="none" overflow="hidden">)~",
       1000, 500},
  };
  for (const auto& c : cases) {
    const auto svg = emf_to_svg(c.bytes);
    ASSERT_TRUE(svg) << c.what;
    EXPECT_EQ(root_of(c.bytes), c.root) << c.what;
    // The fields carry the value as computed, while the root element shows it with two decimals:
    // 37.795... here and 37.8 there.
    EXPECT_DOUBLE_EQ(svg->width, c.width) << c.what;
    EXPECT_DOUBLE_EQ(svg->height, c.height) << c.what;
  }
}

TEST(OfficeMetafile, BrokenRecordEndsThePictureKeepingWhatWasDrawn) {
  // Taken from out and not from bytes(), since an end record at this point would stop the player
  // before it reached the broken one.
  const std::string before = Emf().rect(0, 0, 10, 10).out;
  const std::string want = std::string(kIdentity) +
                           R"~(<path d="M0 0H10V10H0Z" fill="#ffffff" fill-rule="evenodd")~" +
                           std::string(kDefaultStroke) + "/></g>";
  // Three ways to break a size: 6 is less than the record's own type and size words, 10 is no
  // multiple of four, and 400 runs past the end of the file.
  std::string size6 = before, size10 = before, past_end = before;
  put32(size6, 43), put32(size6, 6);
  put32(size10, 43), put32(size10, 10), put32(size10, 0);
  put32(past_end, 43), put32(past_end, 400);
  // A sound rectangle and an end record follow each broken one (the cut at 88 drops their header).
  // If the player skipped the bad record and went on, the second rectangle could show up in the
  // body.
  for (std::string* bytes : {&size6, &size10, &past_end}) {
    *bytes += Emf().rect(20, 20, 30, 30).bytes().substr(88);
    EXPECT_EQ(body_of(*bytes), want);
  }
}

TEST(OfficeMetafile, OnlyTheFirstMillionRecordsPlay) {
  Emf emf;
  // The header is the first record; 999,998 no-ops follow, then records 1,000,000 and 1,000,001.
  emf.out.reserve(88 + 12 * 1'000'001);
  // Record 24 sets the text colour, so it counts as a record but leaves nothing in the output.
  for (int i = 0; i < 999'998; ++i) emf.rec(24, {0});
  emf.rect(0, 0, 10, 10).rect(20, 20, 30, 30);
  const std::string body = body_of(emf.bytes());
  // Together these two pin the limit to the exact record: the millionth is still played and the
  // next one is not.
  EXPECT_NE(body.find("M0 0H10"), std::string::npos);
  EXPECT_EQ(body.find("M20 20H30"), std::string::npos);
}

TEST(OfficeMetafile, ParametersLeftOutOfShortRecordsReadAsZero) {
  // A rectangle record holding only its left and top.
  const std::string body = body_of(Emf().rec(43, {5, 6}).bytes());
  // Right and bottom are absent and read as 0, so the path goes from (5, 6) to x = 0, then to y =
  // 0, and back to x = 5. The short record neither ends the picture nor is skipped.
  EXPECT_NE(body.find(R"~(d="M5 6H0V0H5Z")~"), std::string::npos) << body;
}

// Compares whole bodies, so group tags, attribute order and number formatting count as much as the
// geometry. Records are given by number: 37 selects an object, 38 and 95 create pens, 39 a brush,
// 27 moves and 54 draws a line to a point. Handle 0x80000008 is the stock null pen, used where the
// stroke does not matter.
TEST(OfficeMetafile, PathsAndStrokes) {
  const std::string red = "#ff0000";
  // Moves and lines are gathered into one open path until another shape or the end flushes them,
  // which is why three points come out as a single element. A fill-mode record (19) between the
  // move and the line does not lose the position. With winding mode in force the fill-rule
  // attribute is left out, and a hatched brush turns into its colour at 0.4 opacity.
  const struct {
    // Extended pen styles combine bits: 0x10001 is geometric and dashed, and 0x12200 is geometric
    // with flat ends (0x200) and mitred joins (0x2000). A geometric pen scales with the drawing,
    // so it has no non-scaling-stroke, and its dashes follow the width: width 4 gives "12 4". The
    // cosmetic pen of width 0 is drawn one pixel wide.
    std::string what, bytes, body;
  } cases[] = {
      {"a run of moves and lines flushed by the next shape",
       Emf().rec(27, {10, 10}).rec(54, {20, 10}).rec(54, {20, 20}).rect(0, 0, 5, 5).bytes(),
       std::string(kIdentity) + R"~(<path d="M10 10L20 10L20 20" fill="none")~" +
           std::string(kDefaultStroke) +
           R"~(/><path d="M0 0H5V5H0Z" fill="#ffffff" fill-rule="evenodd")~" +
           std::string(kDefaultStroke) + "/></g>"},
      {"a line from the current position",
       Emf().rec(27, {1, 2}).rec(19, {2}).rec(54, {5, 5}).bytes(),
       std::string(kIdentity) + R"~(<path d="M1 2L5 5" fill="none")~" +
           std::string(kDefaultStroke) + "/></g>"},
      {"a dotted cosmetic pen",
       Emf()
           .rec(38, {1, 2, 0, 0, rgb(255, 0, 0)})
           .rec(37, {1})
           .rec(4, {0, 0, 0, 0, 2, 0, 0, 9, 9})
           .bytes(),
       std::string(kIdentity) +
           R"~(<path d="M0 0L9 9" fill="none" stroke="#ff0000" stroke-width="1" vector-effect="non-scaling-stroke" stroke-dasharray="2 2" stroke-linecap="round" stroke-linejoin="round"/></g>)~"},
      {"a dashed geometric pen",
       Emf()
           .rec(95, {1, 0, 0, 0, 0, 0x10001, 4, 0, rgb(0, 0, 255)})
           .rec(37, {1})
           .rec(4, {0, 0, 0, 0, 2, 0, 0, 9, 9})
           .bytes(),
       std::string(kIdentity) +
           R"~(<path d="M0 0L9 9" fill="none" stroke="#0000ff" stroke-width="4" stroke-dasharray="12 4" stroke-linecap="round" stroke-linejoin="round"/></g>)~"},
      {"flat ends and mitred joins",
       Emf()
           .rec(95, {1, 0, 0, 0, 0, 0x12200, 3, 0, 0})
           .rec(37, {1})
           .rec(4, {0, 0, 0, 0, 2, 0, 0, 9, 9})
           .bytes(),
       std::string(kIdentity) +
           R"~(<path d="M0 0L9 9" fill="none" stroke="#000000" stroke-width="3" stroke-linecap="butt" stroke-linejoin="miter"/></g>)~"},
      {"an extended pen with a hollow brush strokes nothing",
       Emf().rec(95, {1, 0, 0, 0, 0, 0x10000, 3, 1, 0}).rec(37, {1}).rect(0, 0, 5, 5).bytes(),
       std::string(kIdentity) +
           R"~(<path d="M0 0H5V5H0Z" fill="#ffffff" fill-rule="evenodd" stroke="none"/></g>)~"},
      {"a hatched brush with winding fill",
       Emf()
           .rec(39, {2, 2, rgb(255, 0, 0), 0})
           .rec(37, {2})
           .rec(19, {2})
           .rec(37, {0x80000008})
           .rect(0, 0, 5, 5)
           .bytes(),
       std::string(kIdentity) + R"~(<path d="M0 0H5V5H0Z" fill=")~" + red +
           R"~(" fill-opacity="0.4" stroke="none"/></g>)~"},
      {"two shapes under one mapping share a group; a new transform opens another",
       Emf()
           .rec(37, {0x80000008})
           .rect(0, 0, 1, 1)
           .rect(2, 2, 3, 3)
           .rec(35, {float_bits(2), 0, 0, float_bits(2), float_bits(1.5f), 0})
           .rect(4, 4, 5, 5)
           .bytes(),
       std::string(kIdentity) +
           R"~(<path d="M0 0H1V1H0Z" fill="#ffffff" fill-rule="evenodd" stroke="none"/><path d="M2 2H3V3H2Z" fill="#ffffff" fill-rule="evenodd" stroke="none"/></g><g transform="matrix(2 0 0 2 1.5 0)"><path d="M4 4H5V5H4Z" fill="#ffffff" fill-rule="evenodd" stroke="none"/></g>)~"},
      {"an arc on a box of zero width draws nothing",
       Emf().rec(45, {10, 0, 10, 20, 10, 0, 10, 20}).rect(0, 0, 1, 1).bytes(),
       std::string(kIdentity) + R"~(<path d="M0 0H1V1H0Z" fill="#ffffff" fill-rule="evenodd")~" +
           std::string(kDefaultStroke) + "/></g>"},
      {"an arc whose ends meet is a whole ellipse in two halves",
       Emf().rec(45, {0, 0, 20, 10, 20, 5, 20, 5}).bytes(),
       std::string(kIdentity) + R"~(<path d="M20 5A10 5 0 1 0 0 5A10 5 0 1 0 20 5" fill="none")~" +
           std::string(kDefaultStroke) + "/></g>"},
      {"a pie", Emf().rec(37, {0x80000008}).rec(47, {0, 0, 20, 20, 20, 10, 10, 0}).bytes(),
       std::string(kIdentity) +
           R"~(<path d="M10 10L20 10A10 10 0 0 0 10 0Z" fill="#ffffff" fill-rule="evenodd" stroke="none"/></g>)~"},
      {"a poly-polygon with counts 3, 0 and 4",
       Emf()
           .rec(37, {0x80000008})
           .rec(8, {0, 0, 0, 0, 3, 7, 3, 0, 4, 0, 0, 1, 0, 1, 1, 5, 5, 6, 5, 6, 6, 5, 6})
           .bytes(),
       std::string(kIdentity) +
           R"~(<path d="M0 0L1 0L1 1ZM5 5L6 5L6 6L5 6Z" fill="#ffffff" fill-rule="evenodd" stroke="none"/></g>)~"},
      {"a round rectangle", Emf().rec(37, {0x80000008}).rec(44, {0, 0, 10, 10, 4, 2}).bytes(),
       std::string(kIdentity) +
           R"~(<path d="M2 0H8A2 1 0 0 1 10 1V9A2 1 0 0 1 8 10H2A2 1 0 0 1 0 9V1A2 1 0 0 1 2 0Z" fill="#ffffff" fill-rule="evenodd" stroke="none"/></g>)~"},
      {"a path bracket filled",
       Emf()
           .rec(59, {})
           .rec(27, {0, 0})
           .rec(54, {4, 0})
           .rec(54, {4, 4})
           .rec(61, {})
           .rec(60, {})
           .rec(62, {0, 0, 0, 0})
           .bytes(),
       std::string(kIdentity) +
           R"~(<path d="M0 0L4 0L4 4Z" fill="#ffffff" fill-rule="evenodd" stroke="none"/></g>)~"},
      {"an aborted bracket draws nothing of what it held",
       Emf()
           .rec(59, {})
           .rect(0, 0, 4, 4)
           .rec(68, {})
           .rec(37, {0x80000008})
           .rect(1, 1, 2, 2)
           .bytes(),
       std::string(kIdentity) +
           R"~(<path d="M1 1H2V2H1Z" fill="#ffffff" fill-rule="evenodd" stroke="none"/></g>)~"},
      {"a poly-draw with a move, a line, a curve and a close",
       Emf().rec(56, {0, 0, 0, 0, 5, 0, 0, 4, 0, 4, 4, 8, 4, 8, 8, 0x04040206, 0x00000004}).bytes(),
       std::string(kIdentity) + R"~(<path d="M0 0L4 0" fill="none")~" +
           std::string(kDefaultStroke) + R"~(/><path d="M4 0C4 4 8 4 8 8" fill="none")~" +
           std::string(kDefaultStroke) + "/></g>"},
  };
  // Some rows show shapes on the edge of their rules. The count of 0 in the poly-polygon adds no
  // subpath and takes no points from the next polygon. A corner size of 4 by 2 gives radii of 2
  // and 1. An arc whose ends meet is written as two halves, since a single SVG arc that ends where
  // it starts draws nothing.
  for (const auto& c : cases) EXPECT_EQ(body_of(c.bytes), c.body) << c.what;
}

TEST(OfficeMetafile, ParameterOrderOfShapeRecords) {
  // Packs a point the way the 16-bit EMF records store it, x in the low half and y in the high
  // half. Passing through an unsigned 16-bit type first keeps the sign bits of a negative x out of
  // y.
  const auto xy = [](std::int16_t x, std::int16_t y) {
    return std::uint32_t(std::uint16_t(x)) | std::uint32_t(std::uint16_t(y)) << 16;
  };
  // Begins with the quote that closes the path data, so a match also proves that the data ends
  // there. Open figures such as lines and arcs get no fill.
  const std::string stroked = R"~(" fill="none")~" + std::string(kDefaultStroke) + "/>";
  // The same ending for closed figures, painted with the white brush and black pen in force at the
  // start.
  const std::string filled =
      R"~(" fill="#ffffff" fill-rule="evenodd")~" + std::string(kDefaultStroke) + "/>";
  // Makes a new file at each call, because rec changes the object it is called on.
  const auto wmf = [] { return Wmf({{0, 0, 100, 100}}); };
  // The numbers of a row differ so that a swapped pair shows. The ellipse record 40, 30, 20, 10 is
  // bottom, right, top, left: the box from (10, 20) to (30, 40), hence radii of 10 about (20, 30).
  // The round rectangle puts corner height 4 and width 6 in front, which gives radii of 3 across
  // and 2 down.
  const struct {
    // The WMF arcs start with their end points, also backwards: 0, 10 is the end (10, 0) and 10,
    // 20 the start (20, 10). Drawn counterclockwise that is a quarter circle. With the direction
    // set to clockwise by record 57, the same points in EMF span the other three quarters, so both
    // arc flags turn to 1.
    std::string what, bytes, path;  // the path's data and paint
  } cases[] = {
      {"WMF ellipse", wmf().rec(0x0418, {40, 30, 20, 10}).bytes(),
       "M10 30A10 10 0 1 0 30 30A10 10 0 1 0 10 30Z" + filled},
      {"WMF round rectangle", wmf().rec(0x061C, {4, 6, 40, 30, 20, 10}).bytes(),
       "M13 20H27A3 2 0 0 1 30 22V38A3 2 0 0 1 27 40H13A3 2 0 0 1 10 38V22A3 2 0 0 1 13 20Z" +
           filled},
      {"WMF arc", wmf().rec(0x0817, {0, 10, 10, 20, 20, 20, 0, 0}).bytes(),
       "M20 10A10 10 0 0 0 10 0" + stroked},
      {"WMF pie", wmf().rec(0x081A, {0, 10, 10, 20, 20, 20, 0, 0}).bytes(),
       "M10 10L20 10A10 10 0 0 0 10 0Z" + filled},
      {"WMF chord", wmf().rec(0x0830, {0, 10, 10, 20, 20, 20, 0, 0}).bytes(),
       "M20 10A10 10 0 0 0 10 0Z" + filled},
      {"WMF poly-polygon", wmf().rec(0x0538, {2, 3, 3, 0, 0, 1, 0, 1, 1, 5, 5, 6, 5, 6, 6}).bytes(),
       "M0 0L1 0L1 1ZM5 5L6 5L6 6Z" + filled},
      {"WMF polyline", wmf().rec(0x0325, {3, 0, 0, 5, 0, 5, 5}).bytes(), "M0 0L5 0L5 5" + stroked},
      {"WMF polygon counting more points than it holds",
       wmf().rec(0x0324, {5, 0, 0, 5, 0, 5, 5}).bytes(), "M0 0L5 0L5 5Z" + filled},
      {"WMF move and line", wmf().rec(0x0214, {2, 1}).rec(0x0213, {4, 3}).bytes(),
       "M1 2L3 4" + stroked},
      {"EMF 16-bit Bezier",
       Emf().rec(85, {0, 0, 0, 0, 4, xy(0, 0), xy(1, 2), xy(3, 4), xy(5, 6)}).bytes(),
       "M0 0C1 2 3 4 5 6" + stroked},
      {"EMF 16-bit poly-polyline",
       Emf().rec(90, {0, 0, 0, 0, 2, 4, 2, 2, xy(0, 0), xy(1, 1), xy(2, 2), xy(3, 3)}).bytes(),
       "M0 0L1 1M2 2L3 3" + stroked},
      {"EMF 16-bit polyline-to from the current position",
       Emf().rec(27, {7, 8}).rec(89, {0, 0, 0, 0, 2, xy(1, 1), xy(2, 2)}).bytes(),
       "M7 8L1 1L2 2" + stroked},
      {"EMF arc-to from the current position",
       Emf().rec(27, {0, 0}).rec(55, {0, 0, 20, 20, 20, 10, 10, 0}).bytes(),
       "M0 0L20 10A10 10 0 0 0 10 0" + stroked},
      {"EMF arc drawn clockwise", Emf().rec(57, {2}).rec(45, {0, 0, 20, 20, 20, 10, 10, 0}).bytes(),
       "M20 10A10 10 0 1 1 10 0" + stroked},
  };
  for (const auto& c : cases) {
    const std::string body = body_of(c.bytes);
    // Searches from the start of the path element and leaves out the group around it, which other
    // tests cover.
    EXPECT_NE(body.find(R"~(<path d=")~" + c.path), std::string::npos) << c.what << "\n" << body;
  }
  // The WMF window origin moves the drawing (y first in the record).
  EXPECT_TRUE(
      body_of(Wmf({{0, 0, 100, 100}}).rec(0x020B, {10, 20}).rec(0x041B, {5, 5, 0, 0}).bytes())
          .starts_with(R"~(<g transform="matrix(1 0 0 1 -20 -10)">)~"));
}

TEST(OfficeMetafile, RasterOperationFills) {
  // The area is filled but not outlined, although a black pen is in force: a raster fill has no
  // border.
  const std::string white_box =
      R"~(<path d="M0 0H100V50H0Z" fill="#ffffff" fill-rule="evenodd" stroke="none"/>)~";
  // The WMF row stores the operation as two words, low half first: 0x0062 and 0x00FF make
  // 0x00FF0062, WHITENESS. Height 50 and width 100 follow. White and black do not depend on the
  // brush, so the selected null brush changes nothing. SRCCOPY does need a source, and without a
  // bitmap there is nothing to copy.
  const struct {
    std::string what, bytes, body;
  } cases[] = {
      {"WMF WHITENESS over a null brush",
       Wmf({{0, 0, 100, 100}})
           .rec(0x012D, {0})
           .rec(0x02FC, {1, 0, 0, 0})
           .rec(0x061D, {0x0062, 0x00FF, 50, 100, 0, 0})
           .bytes(),
       R"~(<g transform="matrix(1 0 0 1 0 0)">)~" + white_box + "</g>"},
      {"EMF BLACKNESS without a bitmap", Emf().rec(76, {0, 0, 0, 0, 0, 0, 100, 50, 0x42}).bytes(),
       std::string(kIdentity) +
           R"~(<path d="M0 0H100V50H0Z" fill="#000000" fill-rule="evenodd" stroke="none"/></g>)~"},
      {"EMF SRCCOPY without a bitmap draws nothing",
       Emf().rec(76, {0, 0, 0, 0, 0, 0, 100, 50, 0xCC0020}).bytes(), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of(c.bytes), c.body) << c.what;
}

TEST(OfficeMetafile, EmfPlusCommentsAreNotRead) {
  // An EMF+ comment holding what would be a rectangle record: comments are read over.
  std::string comment = "EMF+";
  // Type 43, size 24 and four coordinates: a complete rectangle record, which would be drawn if
  // the player looked for records inside the comment.
  put32(comment, 43), put32(comment, 24), put32(comment, 0), put32(comment, 0);
  put32(comment, 10), put32(comment, 10);
  EXPECT_EQ(body_of(Emf().raw(70, comment).bytes()), "none");
}

TEST(OfficeMetafile, SavedStates) {
  // Each saved state is told apart by its text colour, 1 for the first saved.
  const struct {
    // How many states are saved before the one restore.
    int saves;
    // The argument of the restore: negative counts back from the latest state, zero or more picks
    // a position as emf_restore_dc does.
    std::int32_t restore;
    // The states still on the stack afterwards; the restored one is taken off as well.
    std::size_t left;
    std::uint32_t current;  // the text colour after the restore (0 = kept)
  } cases[] = {
      {10, -3, 7, 8}, {2, -5, 0, 0}, {3, 1, 1, 2}, {3, 0, 0, 1}, {3, 7, 2, 3}, {0, -1, 0, 0},
  };
  // In the first row -3 of ten drops the two newest and restores the eighth, leaving seven. With
  // two saved, -5 empties the stack and restores none, so the colour keeps its 0. Of three,
  // position 1 gives the second state, 0 the first, and 7, being past the depth, the latest.
  for (const auto& c : cases) {
    MetaPlayer p;
    for (int i = 1; i <= c.saves; ++i) {
      p.dc.text_color = std::uint32_t(i);
      metafile::emf_save_dc(p);
    }
    // No saved state has colour 0, so finding it after the restore means that the current state
    // was kept.
    p.dc.text_color = 0;
    metafile::emf_restore_dc(p, c.restore);
    EXPECT_EQ(p.dc_stack.size(), c.left) << c.saves << " " << c.restore;
    EXPECT_EQ(p.dc.text_color, c.current) << c.saves << " " << c.restore;
  }
  MetaPlayer p;
  for (int i = 0; i < 70; ++i) metafile::emf_save_dc(p);
  // The six saves past the limit were ignored and did not push out older ones.
  EXPECT_EQ(p.dc_stack.size(), 64u);
}

TEST(OfficeMetafile, Mapping) {
  // The isotropic row has ratios of 500 / 1000 = 0.5 and -200 / 1000 = -0.2, and both axes take
  // 0.2 with their own sign. The anisotropic row keeps them apart: 200 / 100 = 2 and 200 / 50 = 4.
  // A window extent of zero would divide by zero, so the scale stays 1.
  const struct {
    std::string what;
    std::int32_t map_mode;
    metafile::Point window_ext, viewport_ext;
    metafile::Xform world;
    metafile::Mapping want;
  } cases[] = {
      {"isotropic takes the smaller ratio with each sign",
       7,
       {1000, 1000},
       {500, -200},
       {},
       {0.2, 0, 0, -0.2, 0, 0}},
      {"anisotropic", 8, {100, 50}, {200, 200}, {}, {2, 0, 0, 4, 0, 0}},
      {"anisotropic with a zero window extent", 8, {0, 50}, {200, 200}, {}, {1, 0, 0, 1, 0, 0}},
      {"low metric at the fallback resolution, y up",
       2,
       {1, 1},
       {1, 1},
       {},
       {96 / 25.4 * 0.1, 0, 0, -96 / 25.4 * 0.1, 0, 0}},
      {"twips", 6, {1, 1}, {1, 1}, {}, {96 / 1440.0, 0, 0, -96 / 1440.0, 0, 0}},
      {"world transform under a fixed mode",
       3,
       {1, 1},
       {1, 1},
       {0, 1, -1, 0, 10, 20},
       {0, -96 / 2540.0, -96 / 2540.0, 0, 96 / 2540.0 * 10, -96 / 2540.0 * 20}},
  };
  for (const auto& c : cases) {
    MetaPlayer p;
    // Needed for the map mode to count at all: for a WMF, emf_page_transform looks only at the
    // window's origin and signs.
    p.is_emf = true;
    p.dc.map_mode = c.map_mode;
    p.dc.window_ext = c.window_ext;
    p.dc.viewport_ext = c.viewport_ext;
    p.dc.world = c.world;
    // In the last row the world transform maps (x, y) to (10 - y, 20 + x). The page then scales by
    // s = 96 / 2540 and flips y, which gives a = 0, b = -s, c = -s, d = 0, e = 10s and f = -20s.
    // Applying the page first would leave the offsets unscaled.
    const auto m = metafile::emf_page_transform(p);
    EXPECT_NEAR(m.a, c.want.a, 1e-12) << c.what;
    EXPECT_NEAR(m.b, c.want.b, 1e-12) << c.what;
    EXPECT_NEAR(m.c, c.want.c, 1e-12) << c.what;
    EXPECT_NEAR(m.d, c.want.d, 1e-12) << c.what;
    EXPECT_NEAR(m.e, c.want.e, 1e-12) << c.what;
    EXPECT_NEAR(m.f, c.want.f, 1e-12) << c.what;
  }
  // 100 low-metric units (10 mm) are about 37.8 pixels.
  MetaPlayer p;
  p.is_emf = true;
  p.dc.map_mode = 2;
  // Leaves the resolution at the player's default and so also checks that this is 96 pixels per
  // inch: 96 / 25.4 * 0.1 * 100 = 37.795.
  EXPECT_NEAR(metafile::emf_page_transform(p).a * 100, 37.8, 0.01);
}

TEST(OfficeMetafile, WorldTransforms) {
  // Takes the file by value, so the added rectangle does not change the table row. The rectangle
  // is there because the matrix is only written along with a shape.
  const auto matrix_after = [](Emf emf) {
    const std::string body = body_of(emf.rect(0, 0, 1, 1).bytes());
    // With a single shape the body starts with its group tag, which carries the combined mapping.
    return body.substr(0, body.find('>') + 1);
  };
  const std::uint32_t nan = float_bits(std::numeric_limits<float>::quiet_NaN());
  const std::uint32_t two = float_bits(2), one = float_bits(1), ten = float_bits(10);
  // Record 35 sets the transform and 36 combines six floats with it as its seventh word says.
  // Doubling is in force when the record brings a move by 10: in mode 2 the move comes first and
  // is doubled to 20, in mode 3 it comes last and stays 10. Mode 1 resets to the identity and
  // ignores the floats.
  const struct {
    std::string what;
    Emf emf;
    std::string group;
  } cases[] = {
      {"an all-zero transform is ignored", Emf().rec(35, {0, 0, 0, 0, 0, 0}),
       std::string(kIdentity)},
      {"a NaN element is ignored", Emf().rec(35, {two, 0, 0, two, nan, 0}), std::string(kIdentity)},
      {"set", Emf().rec(35, {two, 0, 0, two, ten, 0}), R"~(<g transform="matrix(2 0 0 2 10 0)">)~"},
      {"left multiply applies the record's first",
       Emf().rec(35, {two, 0, 0, two, 0, 0}).rec(36, {one, 0, 0, one, ten, 0, 2}),
       R"~(<g transform="matrix(2 0 0 2 20 0)">)~"},
      {"right multiply applies the current first",
       Emf().rec(35, {two, 0, 0, two, 0, 0}).rec(36, {one, 0, 0, one, ten, 0, 3}),
       R"~(<g transform="matrix(2 0 0 2 10 0)">)~"},
      {"identity", Emf().rec(35, {two, 0, 0, two, 0, 0}).rec(36, {one, 0, 0, one, ten, 0, 1}),
       std::string(kIdentity)},
      {"an unknown mode keeps the current",
       Emf().rec(35, {two, 0, 0, two, 0, 0}).rec(36, {one, 0, 0, one, ten, 0, 9}),
       R"~(<g transform="matrix(2 0 0 2 0 0)">)~"},
      {"saved and restored with the state",
       Emf().rec(33, {}).rec(35, {two, 0, 0, two, 0, 0}).rec(34, {std::uint32_t(-1)}),
       std::string(kIdentity)},
  };
  // Rejected input keeps the transform in force. That is the identity in the rows with zeros and
  // NaN, where nothing was set before, and the doubling in the row with an unknown mode.
  for (const auto& c : cases) EXPECT_EQ(matrix_after(c.emf), c.group) << c.what;
}

TEST(OfficeMetafile, ObjectsAndStockObjects) {
  // In EMF the record names the handle: 37 selects it and 40 deletes it. Handles with the high bit
  // set are stock objects, so 0x80000012 is number 18. In WMF 0x02FC creates a brush from its
  // style and the two halves of its colour, 0x012D selects a slot and 0x01F0 deletes one.
  const struct {
    std::string what, bytes, path;
  } cases[] = {
      // DC_BRUSH is a brush: the red pen stays, the fill turns white.
      {"stock DC brush",
       Emf()
           .rec(39, {1, 0, rgb(0, 255, 0), 0})
           .rec(37, {1})
           .rec(38, {2, 0, 0, 0, rgb(255, 0, 0)})
           .rec(37, {2})
           .rec(37, {0x80000012})
           .rect(0, 0, 1, 1)
           .bytes(),
       R"~(<path d="M0 0H1V1H0Z" fill="#ffffff" fill-rule="evenodd" stroke="#ff0000")~"},
      {"stock DC pen",
       Emf()
           .rec(38, {2, 0, 0, 0, rgb(255, 0, 0)})
           .rec(37, {2})
           .rec(37, {0x80000013})
           .rect(0, 0, 1, 1)
           .bytes(),
       R"~(<path d="M0 0H1V1H0Z" fill="#ffffff" fill-rule="evenodd" stroke="#000000")~"},
      {"stock gray brush and white pen",
       Emf().rec(37, {0x80000002}).rec(37, {0x80000006}).rect(0, 0, 1, 1).bytes(),
       R"~(<path d="M0 0H1V1H0Z" fill="#808080" fill-rule="evenodd" stroke="#ffffff")~"},
      {"stock 9 and 20 are ignored",
       Emf().rec(37, {0x80000009}).rec(37, {0x80000014}).rect(0, 0, 1, 1).bytes(),
       R"~(<path d="M0 0H1V1H0Z" fill="#ffffff" fill-rule="evenodd" stroke="#000000")~"},
      {"a deleted object cannot be selected, and deleting keeps the selection",
       Emf()
           .rec(39, {1, 0, rgb(0, 255, 0), 0})
           .rec(37, {1})
           .rec(40, {1})
           .rec(39, {2, 0, rgb(0, 0, 255), 0})
           .rec(40, {2})
           .rec(37, {2})
           .rect(0, 0, 1, 1)
           .bytes(),
       R"~(<path d="M0 0H1V1H0Z" fill="#00ff00" fill-rule="evenodd" stroke="#000000")~"},
      {"a brush record too short for its style is solid",
       Emf().rec(39, {1}).rec(37, {1}).rect(0, 0, 1, 1).bytes(),
       R"~(<path d="M0 0H1V1H0Z" fill="#000000" fill-rule="evenodd" stroke="#000000")~"},
      // WMF: objects go into the lowest free slot.
      {"WMF slots reused from the lowest",
       Wmf({{0, 0, 10, 10}})
           .rec(0x02FC, {0, 0x00FF, 0})
           .rec(0x02FC, {0, 0xFF00, 0})
           .rec(0x01F0, {0})
           .rec(0x02FC, {0, 0, 0x00FF})
           .rec(0x012D, {0})
           .rec(0x041B, {1, 1, 0, 0})
           .bytes(),
       R"~(<path d="M0 0H1V1H0Z" fill="#0000ff" fill-rule="evenodd" stroke="#000000")~"},
      {"WMF selecting a free slot is ignored",
       Wmf({{0, 0, 10, 10}})
           .rec(0x02FC, {0, 0x00FF, 0})
           .rec(0x012D, {0})
           .rec(0x01F0, {0})
           .rec(0x02FC, {1, 0, 0})
           .rec(0x01F0, {0})
           .rec(0x012D, {0})
           .rec(0x041B, {1, 1, 0, 0})
           .bytes(),
       R"~(<path d="M0 0H1V1H0Z" fill="#ff0000" fill-rule="evenodd" stroke="#000000")~"},
  };
  // For slot reuse, red goes to slot 0 and green to slot 1; once slot 0 is deleted, blue takes it,
  // and selecting 0 paints blue. In the last row a null brush moves into the freed slot and is
  // deleted too, so the final selection finds nothing and the red copy in the state stays.
  for (const auto& c : cases) {
    const std::string body = body_of(c.bytes);
    EXPECT_NE(body.find(c.path), std::string::npos) << c.what << "\n" << body;
  }
}

TEST(OfficeMetafile, FullWmfObjectTable) {
  // 65,536 slots fill up, further creations are dropped (a million of them, which must not walk
  // the table each time), and a freed slot is the next one used.
  Wmf wmf({{0, 0, 10, 10}});
  // A brush record is six words, 12 bytes, so this covers the whole file and spares the builder
  // from copying it as it grows.
  wmf.out.reserve(16 * 1'000'000);
  wmf.rec(0x02FC, {0, 0x00FF, 0});                                    // slot 0: red
  // Together with slot 0 this makes 999,990 creations. The three records below and the two that
  // fill_after adds bring the total to 999,995, still under a million.
  for (int i = 1; i < 999'990; ++i) wmf.rec(0x02FC, {0, 0, 0x00FF});  // blue
  wmf.rec(0x01F0, {7}).rec(0x02FC, {0, 0xFF00, 0}).rec(0x012D, {7});  // slot 7: green
  // Works on a copy of the file, so that each check starts from the same table and differs only in
  // the slot it selects.
  const auto fill_after = [](Wmf file, std::int32_t slot) {
    const std::string body = body_of(file.rec(0x012D, {slot}).rec(0x041B, {1, 1, 0, 0}).bytes());
    const auto at = body.find("fill=\"");
    // Skips the six characters of the attribute's start and takes the seven of a colour such as
    // #00ff00. Without a fill the whole body is returned, which then shows in the failure message.
    return at == body.npos ? body : body.substr(at + 6, 7);
  };
  EXPECT_EQ(fill_after(wmf, 7), "#00ff00");
  // The creations dropped once the table was full did not overwrite the oldest object.
  EXPECT_EQ(fill_after(wmf, 0), "#ff0000");
  // The last slot there is, numbered from 0, filled by the last creation that still found room.
  EXPECT_EQ(fill_after(wmf, 65535), "#0000ff");
}

TEST(OfficeMetafile, Text) {
  const std::string base = R"~(<text x="10" y="20" font-size="12")~";
  // Joins the first start tag with the text up to its end tag, so one comparison covers attributes
  // and content. A body without text comes back as its first tag alone.
  const auto text_of = [](const std::string& bytes) {
    const std::string body = body_of(bytes);
    if (body == "none") return body;
    return body.substr(0, body.find('>') + 1) +
           (body.find("</text>") != body.npos
                ? body.substr(body.find('>') + 1, body.find("</text>") - body.find('>') - 1)
                : "");
  };
  const std::uint32_t ta_right = 2, ta_baseline = 0x18, ta_updatecp = 1;
  // The rotation is put in as a matrix of 32-bit floats, and the player has to get a round 30
  // degrees back out of it.
  const double cos30 = std::cos(30 * 3.141592653589793 / 180),
               sin30 = std::sin(30 * 3.141592653589793 / 180);
  // A negative font height is the character height, so -20 gives size 20; a positive one is the
  // cell height with room for accents, and 20 gives 17. Height 0 means 12 and does not grow with a
  // scale of 3, although the position does, from (10, 20) to (30, 60). Weights are capped at 900.
  const struct {
    // Three advances of 10, right-aligned at x = 5, start at 5 - 30 = -25 and go on at -15 and -5.
    // Under a rotation the characters are not placed one by one: the element is turned as a whole
    // and its length of 30 is passed on as textLength.
    std::string what, bytes, want;
  } cases[] = {
      {"plain", Emf().raw(84, emf_text(10, 20, u"Hi")).bytes(),
       R"~(<text x="10" y="20" font-size="12" dominant-baseline="text-before-edge" fill="#000000" xml:space="preserve">Hi)~"},
      {"character height",
       Emf()
           .raw(82, emf_font(1, -20, 0, 400, u""))
           .rec(37, {1})
           .raw(84, emf_text(10, 20, u"Hi"))
           .bytes(),
       R"~(<text x="10" y="20" font-size="20" dominant-baseline="text-before-edge" fill="#000000" xml:space="preserve">Hi)~"},
      {"cell height",
       Emf()
           .raw(82, emf_font(1, 20, 0, 400, u""))
           .rec(37, {1})
           .raw(84, emf_text(10, 20, u"Hi"))
           .bytes(),
       R"~(<text x="10" y="20" font-size="17" dominant-baseline="text-before-edge" fill="#000000" xml:space="preserve">Hi)~"},
      {"height 0 is 12 whatever the scale",
       Emf()
           .rec(35, {float_bits(3), 0, 0, float_bits(3), 0, 0})
           .raw(84, emf_text(10, 20, u"Hi"))
           .bytes(),
       R"~(<text x="30" y="60" font-size="12" dominant-baseline="text-before-edge" fill="#000000" xml:space="preserve">Hi)~"},
      {"Wingdings through its table, unmapped to a bullet",
       Emf()
           .raw(82, emf_font(1, -10, 0, 400, u"Wingdings"))
           .rec(37, {1})
           .raw(84, emf_text(10, 20, u"\uF0E8\uF041"))
           .bytes(),
       R"~(<text x="10" y="20" font-size="10" font-family="&#39;Cambria Math&#39;,serif" dominant-baseline="text-before-edge" fill="#000000" xml:space="preserve">)~"
       "\u2794\u2022"},
      {"the symbol charset maps through the Symbol table",
       Emf()
           .raw(82, emf_font(1, -10, 0, 400, u"Arial", 2))
           .rec(37, {1})
           .raw(84, emf_text(10, 20, u"ab"))
           .bytes(),
       R"~(<text x="10" y="20" font-size="10" font-family="&#39;Cambria Math&#39;,serif" dominant-baseline="text-before-edge" fill="#000000" xml:space="preserve">)~"
       "\u03B1\u03B2"},
      {"vertical face",
       Emf()
           .raw(82, emf_font(1, -20, 2700, 400, u"@MS Mincho"))
           .rec(37, {1})
           .raw(84, emf_text(10, 20, u"Hi"))
           .bytes(),
       R"~(<text x="0" y="20" font-size="20" font-family="&#39;MS Mincho&#39;,serif" writing-mode="vertical-rl" fill="#000000" xml:space="preserve">Hi)~"},
      {"advances right-aligned",
       Emf()
           .rec(22, {ta_right | ta_baseline})
           .raw(84, emf_text(5, 20, u"ABC", {10, 10, 10}))
           .bytes(),
       R"~(<text x="-25 -15 -5" y="20" font-size="12" fill="#000000" xml:space="preserve">ABC)~"},
      {"advances under a rotation",
       Emf()
           .rec(22, {ta_right | ta_baseline})
           .rec(35, {float_bits(float(cos30)), float_bits(float(sin30)), float_bits(float(-sin30)),
                     float_bits(float(cos30)), 0, 0})
           .raw(84, emf_text(0, 0, u"ABC", {10, 10, 10}))
           .bytes(),
       R"~(<text x="0" y="0" font-size="12" text-anchor="end" transform="rotate(30 0 0)" textLength="30" lengthAdjust="spacing" fill="#000000" xml:space="preserve">ABC)~"},
      {"bold, italic, underline and strike-out",
       Emf()
           .raw(82, emf_font(1, 0, 0, 700, u"Arial", 0, 1, 1, 1))
           .rec(37, {1})
           .raw(84, emf_text(10, 20, u"Hi"))
           .bytes(),
       base +
           R"~( font-family="&#39;Arial&#39;,sans-serif" font-weight="700" font-style="italic" text-decoration="underline line-through" dominant-baseline="text-before-edge" fill="#000000" xml:space="preserve">Hi)~"},
      {"a font record of 100 bytes has no face",
       Emf()
           .raw(82, emf_font(1, 0, 0, 400, u"Arial").substr(0, 92))
           .rec(37, {1})
           .raw(84, emf_text(10, 20, u"Hi"))
           .bytes(),
       base + R"~( dominant-baseline="text-before-edge" fill="#000000" xml:space="preserve">Hi)~"},
      {"weight 1000 writes 900",
       Emf()
           .raw(82, emf_font(1, 0, 0, 1000, u""))
           .rec(37, {1})
           .raw(84, emf_text(10, 20, u"Hi"))
           .bytes(),
       base +
           R"~( font-weight="900" dominant-baseline="text-before-edge" fill="#000000" xml:space="preserve">Hi)~"},
      {"bottom aligned, centred, coloured",
       Emf().rec(22, {8 | 6}).rec(24, {rgb(1, 2, 3)}).raw(84, emf_text(10, 20, u"Hi")).bytes(),
       base +
           R"~( text-anchor="middle" dominant-baseline="text-after-edge" fill="#010203" xml:space="preserve">Hi)~"},
      {"tabs become spaces and controls go", Emf().raw(84, emf_text(10, 20, u"a\tb\x01<")).bytes(),
       base +
           R"~( dominant-baseline="text-before-edge" fill="#000000" xml:space="preserve">a b&lt;)~"},
      {"only spaces and controls write nothing",
       Emf().raw(84, emf_text(10, 20, u"  \x01\x02 ")).bytes(), "none"},
      {"glyph indices are skipped", Emf().raw(84, emf_text(10, 20, u"Hi", {}, 0x10)).bytes(),
       "none"},
      {"a string past its record is skipped",
       [] {
         std::string p = emf_text(10, 20, u"Hello");
         // The payload plus type and size is 80 bytes, but five characters from byte 76 would end
         // at 86. The string is skipped, not cut to the part that fits.
         p.resize(72);
         return Emf().raw(84, p).bytes();
       }(),
       "none"},
      {"ANSI text in the font's code page",
       Emf()
           .raw(82, emf_font(1, 0, 0, 400, u"", 204))
           .rec(37, {1})
           .raw(83,
                [] {
                  // The same fixed part as in emf_text, with two characters and the string at 76;
                  // only the string is in bytes, not UTF-16. Charset 204 is Russian, so C4 and E0
                  // are read through code page 1251 as two Cyrillic letters.
                  std::string p(28, '\0');
                  put32(p, 10), put32(p, 20), put32(p, 2), put32(p, 76), put32(p, 0);
                  p += std::string(16, '\0');
                  put32(p, 0);
                  return p + "\xC4\xE0";
                }())
           .bytes(),
       base + R"~( dominant-baseline="text-before-edge" fill="#000000" xml:space="preserve">)~"
              "\u0414\u0430"},
      {"small text out, 8-bit",
       Emf()
           .raw(108,
                [] {
                  std::string p;
                  // In the options 0x200 says that the characters are 8-bit and 0x100 that no
                  // rectangle is stored, so the string comes right after the graphics mode and the
                  // two scales.
                  put32(p, 10), put32(p, 20), put32(p, 2), put32(p, 0x300);
                  p += std::string(12, '\0');
                  return p + "Hi";
                }())
           .bytes(),
       base + R"~( dominant-baseline="text-before-edge" fill="#000000" xml:space="preserve">Hi)~"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.bytes), c.want) << c.what;
  (void)ta_updatecp;
}

TEST(OfficeMetafile, TextMovesTheCurrentPosition) {
  // Alignment bit 1 makes text start at the current position and move it on. The coordinates (100,
  // 100) in both text records must therefore be ignored in favour of the move to (5, 7).
  const std::string bytes = Emf()
                                .raw(82, emf_font(1, -10, 0, 400, u""))
                                .rec(37, {1})
                                .rec(22, {1})
                                .rec(27, {5, 7})
                                .raw(84, emf_text(100, 100, u"ab"))
                                .raw(84, emf_text(100, 100, u"ab"))
                                .bytes();
  const std::string body = body_of(bytes);
  EXPECT_NE(body.find(R"~(<text x="5" y="7")~"), std::string::npos) << body;
  // The first string moved the position by 11, a width that the player had to estimate, as the
  // record has no advances. y does not change.
  EXPECT_NE(body.find(R"~(<text x="16" y="7")~"), std::string::npos) << body;
}

TEST(OfficeMetafile, WmfText) {
  // META_CREATEFONTINDIRECT: height -16, weight 400, charset, face bytes from byte 24.
  const auto font = [](std::uint8_t charset, std::string face) {
    std::string p;
    // Offsets in the record are six more than here, for size and function: height at 6, weight at
    // 14, charset at 19 and the face at 24, where wmf_create_font reads them.
    put16(p, std::uint16_t(-16));
    p += std::string(6, '\0');
    put16(p, 400);
    p += std::string(3, '\0');
    p += char(charset);
    p += std::string(4, '\0');
    return p + face;
  };
  const auto ext_text = [](std::int16_t y, std::int16_t x, std::string s,
                           std::vector<std::int16_t> dx) {
    // Position with y first, then the byte count, options of 0 and so no rectangle, and the
    // string.
    std::string p;
    put16(p, std::uint16_t(y)), put16(p, std::uint16_t(x));
    put16(p, std::uint16_t(s.size())), put16(p, 0);
    p += s;
    // The advances are 16-bit words and begin on a word boundary, so an odd string gets one byte
    // of padding that the count leaves out.
    if (s.size() % 2) p += '\0';
    for (auto v : dx) put16(p, std::uint16_t(v));
    return p;
  };
  // The Shift_JIS row has four bytes and four advances but only two characters: 5 + 5 and 6 + 6
  // become 10 and 12. Right-aligned at 100 they start at 100 - 22 = 78 and at 88. In the first row
  // the explicit length of 10 keeps the zero byte and "Bold" in the literal, which would otherwise
  // end at "Arial".
  const struct {
    std::string what, bytes, want;
  } cases[] = {
      {"a face cut at its zero byte",
       Wmf({{0, 0, 100, 100}})
           .raw(0x02FB, font(0, std::string("Arial\0Bold", 10)))
           .rec(0x012D, {0})
           .raw(0x0A32, ext_text(20, 10, "Hi", {}))
           .bytes(),
       R"~(<text x="10" y="20" font-size="16" font-family="&#39;Arial&#39;,sans-serif")~"},
      {"Shift_JIS advances regrouped per character",
       Wmf({{0, 0, 200, 200}})
           .raw(0x02FB, font(128, ""))
           .rec(0x012D, {0})
           .rec(0x012E, {2 | 0x18})
           .raw(0x0A32, ext_text(20, 100, "\x82\xA0\x82\xA2", {5, 5, 6, 6}))
           .bytes(),
       R"~(<text x="78 88" y="20" font-size="16" fill="#000000" xml:space="preserve">)~"},
      {"text out with its position after the string",
       Wmf({{0, 0, 100, 100}})
           .raw(0x0521,
                [] {
                  std::string p;
                  put16(p, 3);
                  p += "abc";
                  p += '\0';
                  put16(p, 20), put16(p, 10);
                  return p;
                }())
           .bytes(),
       R"~(<text x="10" y="20" font-size="12" dominant-baseline="text-before-edge" fill="#000000" xml:space="preserve">)~"},
  };
  for (const auto& c : cases) {
    const std::string body = body_of(c.bytes);
    // Compares only as much of the body as the row gives, so a row can stop at the attribute it is
    // about.
    EXPECT_EQ(body.substr(0, c.want.size()), c.want) << c.what << "\n" << body;
  }
}

// A 2 x 2 DIB of 24 bits, bottom-up unless `top_down`.
std::string dib_2x2(bool top_down = false, std::uint32_t compression = 0,
                    std::string pixels = std::string(16, '\x7F')) {
  std::string info;
  // A negative height is how a DIB says that its first stored row is the top one.
  put32(info, 40), put32(info, 2), put32(info, top_down ? std::uint32_t(-2) : 2);
  put16(info, 1), put16(info, 24), put32(info, compression),
      put32(info, std::uint32_t(pixels.size()));
  // Brings the header to its 40 bytes. The default pixels fit it: two pixels of three bytes are 6,
  // padded to 8 per row, and two rows make 16.
  info += std::string(16, '\0');
  return info + pixels;
}

// EMR_STRETCHDIBITS of a packed 40-byte-header DIB.
std::string stretch_dibits(std::array<std::int32_t, 4> dest, std::array<std::int32_t, 4> source,
                           const std::string& dib, std::uint32_t rop = 0xCC0020) {
  std::string p(16, '\0');  // bounds
  put32(p, std::uint32_t(dest[0])), put32(p, std::uint32_t(dest[1]));
  for (auto v : source) put32(p, std::uint32_t(v));
  // The fixed part of the record, type and size included, is 80 bytes long, and the DIB is
  // appended right behind it.
  const std::uint32_t info_at = 80;
  // The header and the pixels are located separately, each by an offset from the record's start
  // and a length. The tests of bad offsets patch these words: the first is at byte 40 of the
  // payload.
  put32(p, info_at), put32(p, 40), put32(p, info_at + 40), put32(p, std::uint32_t(dib.size() - 40));
  put32(p, 0), put32(p, rop);
  // The destination's size is stored apart from its position, after the operation, and may be
  // negative.
  put32(p, std::uint32_t(dest[2])), put32(p, std::uint32_t(dest[3]));
  return p + dib;
}

std::string image_href(const std::string& body) {
  const auto at = body.find("href=\"");
  if (at == body.npos) return "";
  // Takes what is between the quotes; the 6 skips the attribute's name and opening quote.
  return body.substr(at + 6, body.find('"', at + 6) - at - 6);
}

TEST(OfficeMetafile, Bitmaps) {
  {
    const std::string body =
        body_of(Emf().raw(81, stretch_dibits({10, 10, 20, 20}, {0, 0, 2, 2}, dib_2x2())).bytes());
    EXPECT_EQ(body.substr(0, body.find(" href")),
              R"~(<image x="10" y="10" width="20" height="20" preserveAspectRatio="none")~");
    const std::string href = image_href(body);
    ASSERT_TRUE(href.starts_with("data:image/bmp;base64,"));
    // The data URL's prefix is 22 characters long; the rest is the base64 text of the file.
    const auto bmp = base64_decode(href.substr(22));
    ASSERT_TRUE(bmp);
    // A BMP file header of 14 bytes is put in front of the DIB: 14 + 40 + 16 = 70.
    EXPECT_EQ(bmp->size(), 70u);
    EXPECT_TRUE(bmp->starts_with("BM"));
    EXPECT_EQ(metafile::Rec{*bmp}.u32(2), 70u);
    // The pixels start after both headers, 14 + 40, as 24-bit pixels have no palette.
    EXPECT_EQ(metafile::Rec{*bmp}.u32(10), 54u);
  }
  // In bottom-up rows the source's y counts from the bottom, so row 1 of 2 is the upper one and
  // the viewBox starts at 2 - 1 - 1 = 0; in top-down rows it stays at 1. A crop is written as a
  // nested svg whose viewBox shows just that part of the full image.
  const struct {
    std::string what, bytes, element;  // the element up to its href
  } cases[] = {
      {"a source crop of bottom-up rows",
       Emf().raw(81, stretch_dibits({10, 10, 20, 20}, {0, 1, 2, 1}, dib_2x2())).bytes(),
       R"~(<svg x="10" y="10" width="20" height="20" viewBox="0 0 2 1" preserveAspectRatio="none"><image width="2" height="2")~"},
      {"a source crop of top-down rows",
       Emf().raw(81, stretch_dibits({10, 10, 20, 20}, {0, 1, 2, 1}, dib_2x2(true))).bytes(),
       R"~(<svg x="10" y="10" width="20" height="20" viewBox="0 1 2 1" preserveAspectRatio="none"><image width="2" height="2")~"},
      {"a negative destination height is written from the upper corner",
       Emf().raw(81, stretch_dibits({10, 30, 20, -20}, {0, 0, 2, 2}, dib_2x2())).bytes(),
       R"~(<image x="10" y="10" width="20" height="20" preserveAspectRatio="none")~"},
      {"SRCAND is a mask pass and draws nothing",
       Emf().raw(81, stretch_dibits({10, 10, 20, 20}, {0, 0, 2, 2}, dib_2x2(), 0x008800C6)).bytes(),
       ""},
      {"an embedded PNG passes through",
       Emf()
           .raw(81, stretch_dibits({0, 0, 2, 2}, {0, 0, 2, 2},
                                   dib_2x2(false, 5, "\x89PNG\r\n\x1A\n" + std::string(16, '\0'))))
           .bytes(),
       R"~(<image x="0" y="0" width="2" height="2" preserveAspectRatio="none")~"},
      {"an embedded image of unknown type draws nothing",
       Emf()
           .raw(81,
                stretch_dibits({0, 0, 2, 2}, {0, 0, 2, 2}, dib_2x2(false, 4, std::string(24, 'x'))))
           .bytes(),
       ""},
      {"a header whose pixel count wraps around 32 bits draws nothing",
       [] {
         std::string dib = dib_2x2();
         // Bytes 4 to 7 are the width, low byte first, and 8 to 11 the height. 65536 * 65536 is
         // exactly 2 to the 32nd, which a 32-bit product would turn into 0.
         dib[4] = 0, dib[5] = 0, dib[6] = 1, dib[7] = 0;    // width 65536
         dib[8] = 0, dib[9] = 0, dib[10] = 1, dib[11] = 0;  // height 65536
         return Emf().raw(81, stretch_dibits({0, 0, 2, 2}, {0, 0, 0, 0}, dib)).bytes();
       }(),
       ""},
      {"the most negative height draws nothing",
       [] {
         std::string dib = dib_2x2();
         // Makes the height 0x80000000. Top-down heights are turned positive by negation, and this
         // one has no positive counterpart in 32 bits.
         dib[8] = 0, dib[9] = 0, dib[10] = 0, dib[11] = char(0x80);
         return Emf().raw(81, stretch_dibits({0, 0, 2, 2}, {0, 0, 0, 0}, dib)).bytes();
       }(),
       ""},
      {"offsets whose sum wraps around 32 bits draw nothing",
       [] {
         std::string p = stretch_dibits({0, 0, 2, 2}, {0, 0, 2, 2}, dib_2x2());
         // The bitmap header at 0xFFFFFFF0 with a size of 0x60: the sum is 0x50 in 32 bits.
         p[40] = char(0xF0), p[41] = char(0xFF), p[42] = char(0xFF), p[43] = char(0xFF);
         p[44] = 0x60;
         return Emf().raw(81, p).bytes();
       }(),
       ""},
      {"a DIB whose offsets run past its record draws nothing",
       [] {
         std::string p = stretch_dibits({0, 0, 2, 2}, {0, 0, 2, 2}, dib_2x2());
         // The pixels are declared to end at 120 + 16 = 136, but the record now ends at 132.
         p.resize(p.size() - 4);
         return Emf().raw(81, p).bytes();
       }(),
       ""},
  };
  for (const auto& c : cases) {
    const std::string body = body_of(c.bytes);
    // An empty element in the table stands for a picture in which nothing is drawn.
    if (c.element.empty()) {
      EXPECT_EQ(body, "none") << c.what;
      continue;
    }
    EXPECT_EQ(body.substr(0, body.find(" href")), c.element) << c.what;
  }
  const std::string png = body_of(
      Emf()
          .raw(81, stretch_dibits({0, 0, 2, 2}, {0, 0, 2, 2},
                                  dib_2x2(false, 5, "\x89PNG\r\n\x1A\n" + std::string(16, '\0'))))
          .bytes());
  // The start of the base64 text is the PNG signature itself, so the bytes were passed on without
  // a BMP header.
  EXPECT_TRUE(image_href(png).starts_with("data:image/png;base64,iVBORw0KGgo")) << png;
}

TEST(OfficeMetafile, BitBltAndWmfBitmaps) {
  // EMR_BITBLT with its bitmap after the 100-byte fixed part.
  const auto bitblt = [](std::uint32_t rop) {
    const std::string dib = dib_2x2();
    std::string p(16, '\0');
    put32(p, 0), put32(p, 0), put32(p, 2), put32(p, 2), put32(p, rop), put32(p, 0), put32(p, 0);
    p += std::string(24 + 8, '\0');  // source transform, background colour, usage
    // Header at 100 with 40 bytes, pixels at 140 with 16. The fixed part is 8 bytes of type and
    // size, 16 of bounds, seven words, 32 more bytes and these four words, 100 in all.
    put32(p, 100), put32(p, 40), put32(p, 140), put32(p, 16);
    return Emf().raw(76, p + dib).bytes();
  };
  // SRCAND combines the bitmap with what is below it and serves as a mask, so it is skipped here
  // as in the other bitmap record.
  EXPECT_EQ(body_of(bitblt(0x008800C6)), "none");
  EXPECT_TRUE(
      body_of(bitblt(0x00CC0020)).starts_with(R"~(<image x="0" y="0" width="2" height="2")~"));

  // META_STRETCHDIB: rop, usage, source h w y x, destination h w y x, then the DIB.
  std::string p;
  // The operation 0x00CC0020, SRCCOPY, is stored low half first. The source is 2 by 2 from (0, 0)
  // and the destination 8 by 8 at (1, 1), which tells the two apart in the result.
  for (std::uint32_t v : {0x0020u, 0x00CCu, 0u, 2u, 2u, 0u, 0u, 8u, 8u, 1u, 1u})
    put16(p, std::uint16_t(v));
  const std::string body = body_of(Wmf({{0, 0, 10, 10}}).raw(0x0F43, p + dib_2x2()).bytes());
  EXPECT_TRUE(body.starts_with(R"~(<image x="1" y="1" width="8" height="8")~")) << body;
}

TEST(OfficeMetafile, BitmapTotalLimit) {
  // A 15 MiB bitmap, then a 30 MiB one: together past the 40 MiB total, so the second is dropped.
  const auto big = [](std::size_t pixel_bytes) {
    std::string info;
    // 1000 by 1000 pixels at 24 bits need 3,000,000 bytes. The callers pass more than that, so the
    // bitmaps reach the sizes the limit is about while the header stays valid.
    put32(info, 40), put32(info, 1000), put32(info, 1000);
    put16(info, 1), put16(info, 24), put32(info, 0), put32(info, 0);
    info += std::string(16, '\0');
    return info + std::string(pixel_bytes, '\0');
  };
  const std::string bytes =
      Emf()
          .raw(81, stretch_dibits({0, 0, 10, 10}, {0, 0, 0, 0}, big(15 << 20)))
          .raw(81, stretch_dibits({20, 20, 10, 10}, {0, 0, 0, 0}, big(30 << 20)))
          .bytes();
  const std::string body = body_of(bytes);
  // The first bitmap alone is within the total and must be kept when the second one goes over it.
  EXPECT_NE(body.find(R"~(<image x="0" y="0")~"), std::string::npos);
  EXPECT_EQ(body.find(R"~(<image x="20")~"), std::string::npos);
}

TEST(OfficeMetafile, OutputPastItsCapIsLeftOut) {
  // Rectangles until the body passes 24 MiB, then one more of another size and a bitmap: those
  // two are left out, and the document is still closed.
  Emf emf;
  // With the null pen each rectangle is the one path text measured below, which makes the output's
  // size predictable.
  emf.rec(37, {0x80000008});
  const std::size_t path_bytes =
      std::string(R"~(<path d="M0 0H1V1H0Z" fill="#ffffff" fill-rule="evenodd" stroke="none"/>)~")
          .size();
  // The quotient is rounded down, and counting from 0 up to and including it adds one more path,
  // so the paths alone come to more than 24 MiB.
  for (std::size_t i = 0; i <= (24u << 20) / path_bytes; ++i) emf.rect(0, 0, 1, 1);
  // The rectangle is 7 wide and the bitmap is an image element, so either would be easy to find
  // among the equal paths.
  emf.rect(0, 0, 7, 7).raw(81, stretch_dibits({0, 0, 2, 2}, {0, 0, 2, 2}, dib_2x2()));
  const auto svg = emf_to_svg(emf.bytes());
  ASSERT_TRUE(svg);
  EXPECT_GT(svg->svg.size(), std::size_t(24u << 20));
  EXPECT_EQ(svg->svg.find("H7V7"), std::string::npos);
  EXPECT_EQ(svg->svg.find("<image"), std::string::npos);
  // Output stops at an element's end, and the group and the root still get their closing tags.
  EXPECT_TRUE(svg->svg.ends_with("/></g></svg>"));
}

TEST(OfficeMetafile, DibInfoSizes) {
  const auto info = [](std::uint32_t header, std::uint16_t bits, std::uint32_t compression,
                       std::uint32_t used, std::size_t total) {
    std::string b;
    put32(b, header);
    // The 12-byte core header has 16-bit width and height and neither a compression nor a colour
    // count, so those two arguments are not used for it.
    if (header == 12) {
      put16(b, 1), put16(b, 1), put16(b, 1), put16(b, bits);
    } else {
      put32(b, 1), put32(b, 1), put16(b, 1), put16(b, bits), put32(b, compression);
      // Image size and the two resolutions come first, which puts the number of colours in use at
      // byte 32.
      put32(b, 0), put32(b, 0), put32(b, 0), put32(b, used);
    }
    // Sets the length whatever the header claims, which is how the rows for a short palette and a
    // huge header are made.
    b.resize(total, '\0');
    return b;
  };
  // Palette entries take 3 bytes after a core header and 4 otherwise: 256 * 3 = 768 and 256 * 4 =
  // 1024. A count of 300 is cut to 256. The three bit-field masks add 12 bytes to a 40-byte
  // header, while a header of 108 already holds them. Four bits mean 16 colours, 40 + 64 = 104,
  // more than the 60 bytes given.
  const struct {
    std::string what, dib;
    bool fits;
    // 64 bits wide, so that a header size close to the 32-bit limit can be compared without
    // wrapping.
    std::uint64_t size;
  } cases[] = {
      {"three bytes", "abc", false, 0},
      {"core header, 8 bits", info(12, 8, 0, 0, 12 + 768), true, 12 + 768},
      {"core header, 24 bits", info(12, 24, 0, 0, 12), true, 12},
      {"colours capped at 256", info(40, 8, 0, 300, 40 + 1024), true, 40 + 1024},
      {"colours in use", info(40, 8, 0, 2, 48), true, 48},
      {"bit fields after a 40-byte header", info(40, 32, 3, 0, 52), true, 52},
      {"bit fields inside a larger header", info(108, 32, 3, 0, 108), true, 108},
      {"too short for its palette", info(40, 4, 0, 0, 60), false, 104},
      {"a huge header size", info(0xFFFFFFF0, 24, 0, 0, 40), false, 0xFFFFFFF0},
  };
  for (const auto& c : cases) {
    const auto got = metafile::dib_info_size(c.dib);
    EXPECT_EQ(got.fits, c.fits) << c.what;
    // A size of 0 in the table means that only fits is checked, as for input too short to hold a
    // header.
    if (c.size) {
      EXPECT_EQ(got.size, c.size) << c.what;
    }
  }
}

}  // namespace
}  // namespace tw::office
