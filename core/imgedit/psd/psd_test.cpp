/*
 * Checks the PSD reader against ImageMagick's documents, the writer against psd_tools, and the two
 * against each other. Other cases are made by patching single fields of a good document or by
 * building a tiny one by hand, so that one known difference decides the result. The PackBits
 * functions are also tested directly, on hand-written bytes and in a round trip. Two programs must
 * be installed at fixed paths: convert, and a python3 that has psd_tools.
 */
#include "core/imgedit/psd/psd.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/picture/read_errors.h"

namespace tw::imgedit {
namespace {

using picture::Layout;
using picture::Picture;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// Returns what the program printed. A failing exit code is recorded with EXPECT, which does not
// stop the test, so the caller goes on with whatever output there was.
std::string run(const std::string& program, const std::vector<std::string>& args) {
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << program << ": " << child.output();
  return child.output();
}

// Leaves out each fourth byte, which gives the same layout as ImageMagick's "rgb:" output, so the
// two can be compared as strings. Expects an RGBA 8-bit picture.
std::string rgb_of(const Picture& p) {
  std::string out;
  const auto s = p.as<std::uint8_t>();
  for (std::size_t i = 0; i < s.size(); i += 4) out.append(reinterpret_cast<const char*>(&s[i]), 3);
  return out;
}

// The fourth byte of each pixel, one character per pixel.
std::string alpha_of(const Picture& p) {
  std::string out;
  const auto s = p.as<std::uint8_t>();
  for (std::size_t i = 3; i < s.size(); i += 4) out += static_cast<char>(s[i]);
  return out;
}

// Covers raw and packed rows, grey and RGB, 8 and 16 bits. None of these documents has a payload,
// so both values of the preference must lead to the merged image.
TEST(ReadPsd, ImageMagickDocumentsEqualItsFlattening) {
  TempDir dir;
  // The gradient gives each row its own colour and the lime point breaks one row at column 3, so
  // shifted or swapped rows and columns would show in the comparison.
  const std::vector<std::string> colours = {"-size", "9x6", "gradient:red-blue", "-fill", "lime",
                                            "-draw", "point 3,2", "-alpha", "off"};
  struct Case {
    std::string name;
    std::vector<std::string> more;
  };
  const Case cases[] = {
      {"rgb8-rle.psd", {"-depth", "8"}},
      {"rgb8-raw.psd", {"-depth", "8", "-compress", "None"}},
      {"grey8.psd", {"-colorspace", "Gray", "-depth", "8"}},
      {"rgb16.psd", {"-depth", "16"}},
      {"grey16.psd", {"-colorspace", "Gray", "-depth", "16"}},
      {"grey16-raw.psd", {"-colorspace", "Gray", "-depth", "16", "-compress", "None"}},
      // An extra channel of another program is never read as transparency.
      {"rgba8.psd", {"-alpha", "on", "-channel", "A", "-evaluate", "set", "50%", "+channel",
                     "-depth", "8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ImageMagick applies its arguments in order, so the options of the case act on the finished
    // picture just before it is saved.
    auto args = colours;
    args.insert(args.end(), c.more.begin(), c.more.end());
    args.push_back(dir / c.name);
    run("/usr/bin/convert", args);
    const std::string file = read_text(dir / c.name);
    for (bool base : {false, true}) {
      auto got = read_psd(file, base);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->picture.width, 9u);
      EXPECT_EQ(got->picture.height, 6u);
      EXPECT_FALSE(got->payload);
      // Of 16-bit samples the high byte counts (ImageMagick's 8-bit reading rounds instead).
      // ImageMagick's reading of a document with transparency changes the colours it gives
      // (it takes them as premultiplied); the stored colours are the source's.
      auto source = colours;
      source.insert(source.end(), {"-depth", "8", "rgb:-"});
      // The expected colours are ImageMagick's own reading of the merged image, scene 0 of the
      // file; only the document with transparency is compared with the source picture.
      const std::string want =
          c.name.starts_with("rgba")
              ? run("/usr/bin/convert", source)
              : run("/usr/bin/convert",
                    {dir / (c.name + "[0]"), "-alpha", "off", "-depth", "8", "rgb:-"});
      if (c.name.find("16") == std::string::npos) {
        EXPECT_TRUE(rgb_of(got->picture) == want);
      } else {
        const std::string want16 = run(
            "/usr/bin/convert",
            {dir / (c.name + "[0]"), "-alpha", "off", "-depth", "16", "-endian", "MSB", "rgb:-"});
        std::string high;
        // With the most significant byte first, the high byte of each sample is at an even
        // position.
        for (std::size_t i = 0; i < want16.size(); i += 2) high += want16[i];
        EXPECT_TRUE(rgb_of(got->picture) == high);
      }
      // All 54 pixels are opaque, also for the document whose extra channel is set to 50%, because
      // without a payload that channel is not read.
      EXPECT_EQ(alpha_of(got->picture), std::string(9 * 6, '\xFF'));
    }
  }
}

// Most cases overwrite one header field of a document that otherwise reads well, so the message
// can be traced to that field. The cases with two faults show which check comes first.
TEST(ReadPsd, RefusalsByTheirTexts) {
  TempDir dir;
  run("/usr/bin/convert", {"-size", "4x3", "xc:red", "-depth", "8", dir / "a.psd"});
  run("/usr/bin/convert", {"-size", "4x3", "xc:red", "-colorspace", "CMYK", dir / "cmyk.psd"});
  const std::string good = read_text(dir / "a.psd");
  // Overwrites in place and keeps the file's length. The header fields used are version at 4,
  // channels at 12, height at 14, width at 18, depth at 22 and colour mode at 24.
  const auto with = [&](std::size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  const std::string damaged(picture::kPsdDamagedText);
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  // Strings with zero bytes are given an explicit length, since they would otherwise end at the
  // first zero. The numbers sit at the limits: 57 channels is one above the 56 allowed, and 0x7531
  // is 30001. The 10000 × 10000 case (0x2710) passes the dimension check and is refused for its
  // missing data.
  const Case cases[] = {
      {"PSB", with(4, std::string("\0\x02", 2)), std::string(kPsbUnsupportedText)},
      {"CMYK", read_text(dir / "cmyk.psd"), std::string(kPsdColourModeText)},
      {"32 bits", with(22, std::string("\0\x20", 2)), std::string(kPsdDepthText)},
      {"CMYK and 32 bits", with(22, std::string("\0\x20\0\x04", 4)), std::string(kPsdColourModeText)},
      {"version 3", with(4, std::string("\0\x03", 2)), damaged},
      {"no signature", with(0, "8BPX"), damaged},
      {"short header", good.substr(0, 20), damaged},
      {"two channels of RGB", with(12, std::string("\0\x02", 2)), damaged},
      {"57 channels", with(12, std::string("\0\x39", 2)), damaged},
      {"cut in the pixels", good.substr(0, good.size() - 3), damaged},
      {"claims more pixels than it holds", with(14, std::string("\0\0\x27\x10\0\0\x27\x10", 8)),
       damaged},
      {"too wide", with(18, std::string("\0\0\x75\x31", 4)), picture::too_large_text(30001, 3)},
  };
  for (const auto& c : cases) {
    auto got = read_psd(c.bytes, true);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message, c.text) << c.what;
  }
}

// The document is the same each time except for the compression field, so that field alone decides
// whether it is read.
TEST(ReadPsd, ZipCompressionOfTheMergedImageIsRefused) {
  // A 1 × 1 RGB document with no resources and no layers: the compression field follows.
  std::string doc = std::string("8BPS\0\x01", 6) + std::string(6, '\0') +
                    std::string("\0\x03\0\0\0\x01\0\0\0\x01\0\x08\0\x03", 14) + std::string(12, '\0');
  for (auto [compression, ok] : {std::pair{0, true}, std::pair{2, false}, std::pair{3, false}}) {
    // The field is 16 bits with the high byte first. The three bytes after it are one sample for
    // each plane, which makes a full raw image of one pixel.
    std::string d = doc + std::string{'\0', char(compression)} + "rgb";
    auto got = read_psd(d, false);
    EXPECT_EQ(bool(got), ok) << compression;
    if (got) {
      EXPECT_EQ(rgb_of(got->picture), "rgb");
    }
  }
}

TEST(UnpackBits, RunsLiteralsAndShortfalls) {
  struct Case {
    std::string packed;
    std::size_t expected;
    bool exact;
    std::string out;
  };
  // The control byte is a separate literal because a hex escape takes every hex digit that
  // follows: "\x02abc" would be read as one number. 0xFE is 254, a run of 257 - 254 = 3.
  const Case cases[] = {
      {"\x02" "abc", 3, true, "abc"},
      {"\xFE" "z", 3, true, "zzz"},
      {std::string("\x80\x00q", 3), 1, true, "q"},  // 128 is a no-op
      {"\x02" "abc", 2, false, "ab"},                // overshoot
      {"\xFE" "z", 4, false, "zzz"},                 // input ends early
      {"\x05" "ab", 6, false, ""},                   // a literal past the input
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(unpack_bits(c.packed, c.expected, out), c.exact) << c.packed;
    // The output is compared for failures too: a shortfall keeps what was unpacked, an overshoot
    // is trimmed, and a literal that runs past the input adds nothing.
    EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << c.packed;
  }
}

// An RGBA 8-bit picture with the same four bytes in every pixel.
Picture filled_picture(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  Picture p = Picture::zeroed(w, h, Layout::Rgba8);
  auto s = p.as<std::uint8_t>();
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = rgba[i % 4];
  return p;
}

// Writes a base, a partly drawn layer and a fully transparent one, then has the file read by
// psd_tools and by read_psd.
TEST(WritePsd, OurDocumentReadByPsdTools) {
  TempDir dir;
  const Picture base = filled_picture(20, 10, {10, 20, 30, 255});
  // Transparent except for a red block of 6 × 3 pixels, columns 3 to 8 and rows 2 to 4.
  Picture note = Picture::zeroed(20, 10, Layout::Rgba8);
  {
    auto s = note.as<std::uint8_t>();
    for (std::uint32_t y = 2; y < 5; ++y)
      for (std::uint32_t x = 3; x < 9; ++x) {
        std::uint8_t* p = &s[(std::size_t(y) * 20 + x) * 4];
        p[0] = 255, p[3] = 255;
      }
  }
  const Picture clear = Picture::zeroed(20, 10, Layout::Rgba8);
  // Flattened by hand: red where the note is drawn, the base elsewhere, and opaque throughout,
  // which is why the file has three channels below.
  Picture merged = base;
  {
    auto m = merged.as<std::uint8_t>();
    const auto n = note.as<std::uint8_t>();
    for (std::size_t i = 0; i < m.size(); i += 4)
      if (n[i + 3]) m[i] = 255, m[i + 1] = 0, m[i + 2] = 0;
  }
  const std::string payload = R"({"v":1,"w":20,"h":10,"objs":[]})";  // odd length: padded
  ASSERT_EQ(payload.size() % 2, 1u);
  auto file = write_psd(base, "Background",
                        {{"Logo 標誌", note, 0, 0}, {"Nothing", clear, 0, 0}}, merged, payload);
  ASSERT_TRUE(file) << file.error().message;
  write_text(dir / "ours.psd", *file);

  const std::string script = R"(
import json, sys
from psd_tools import PSDImage
psd = PSDImage.open(sys.argv[1])
c = psd.composite().convert('RGB')
print(json.dumps({'layers': [[l.name, list(l.bbox)] for l in psd],
                  'pixel': list(c.getpixel((4, 3))), 'corner': list(c.getpixel((0, 0))),
                  'size': [psd.width, psd.height], 'channels': psd.channels}))
)";
  // The script's output is parsed as a whole, so it must print nothing but the one JSON line.
  const json seen = json::parse(run("/usr/bin/python3", {"-c", script, dir / "ours.psd"}));
  EXPECT_EQ(seen["size"], json::parse("[20, 10]"));
  EXPECT_EQ(seen["channels"], 3);
  // The right and bottom edges are exclusive, so the block ending at column 8 and row 4 gives 9
  // and 5. The transparent layer is absent.
  EXPECT_EQ(seen["layers"], json::parse(R"([["Background", [0, 0, 20, 10]], ["Logo 標誌", [3, 2, 9, 5]]])"));
  // Pixel (4, 3) lies inside the red block and the corner outside it, so both the layer and the
  // base are seen in the composite.
  EXPECT_EQ(seen["pixel"], json::parse("[255, 0, 0]"));
  EXPECT_EQ(seen["corner"], json::parse("[10, 20, 30]"));
  // The ASCII name of the record keeps the printable characters only.
  EXPECT_NE(file->find("\x07Logo __"), std::string::npos);

  // Read back: the base layer and the payload as they were written; the merged image without
  // the preference.
  auto back = read_psd(*file, true);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->payload, payload);
  // Base and merged pictures differ in the red block, so these two comparisons also prove which of
  // them was read.
  EXPECT_TRUE(back->picture.samples == base.samples);
  auto flat = read_psd(*file, false);
  ASSERT_TRUE(flat);
  EXPECT_TRUE(flat->picture.samples == merged.samples);
}

TEST(WritePsd, AlphaPayloadAndBounds) {
  Picture merged = filled_picture(3, 2, {1, 2, 3, 255});
  // One pixel that is not fully opaque is enough for the writer to store a fourth channel.
  merged.as<std::uint8_t>()[3] = 254;
  auto file = write_psd(merged, "Background", {}, merged, std::nullopt);
  ASSERT_TRUE(file);
  // Byte 13 is the low half of the 16-bit channel count at offset 12.
  EXPECT_EQ((*file)[13], 4);  // four channels in the header
  // No payload: an empty resource section right after the empty colour data.
  EXPECT_EQ(file->substr(26, 8), std::string(8, '\0'));
  auto back = read_psd(*file, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->picture.as<std::uint8_t>()[3], 255);  // no payload: the alpha plane is not ours

  // The optional is set here, so the file gets the payload resource, and that alone makes the
  // reader treat the document as one of ours.
  auto empty_payload = write_psd(merged, "B", {}, merged, std::string_view());
  ASSERT_TRUE(empty_payload);
  auto read = read_psd(*empty_payload, true);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->payload, std::string());
  EXPECT_EQ(read->picture.as<std::uint8_t>()[3], 254);  // ours: the fourth plane is alpha

  // A first layer moved off the origin: the merged image is read instead.
  std::string moved = *empty_payload;
  // The signature and blend mode follow the edges (16 bytes), the channel count (2) and four
  // channel entries of 6 bytes, so the record starts 42 bytes earlier. The left edge is the second
  // number, with its low byte at record + 7.
  const std::size_t record = moved.find("8BIMnorm") - (16 + 2 + 6 * 4);
  moved[record + 7] = 1;  // left = 1
  auto merged_back = read_psd(moved, true);
  ASSERT_TRUE(merged_back);
  // The comparison includes the alpha of 254, so the fourth plane of the merged image was read as
  // transparency.
  EXPECT_TRUE(merged_back->picture.samples == merged.samples);

  EXPECT_EQ(write_psd(merged, "B", {}, filled_picture(2, 2, {0, 0, 0, 255}), std::nullopt)
                .error()
                .message,
            kMergedSizeText);
  // A picture without pixels is refused with the same text as one that is too large.
  EXPECT_EQ(write_psd(Picture::zeroed(0, 0, Layout::Rgba8), "B", {},
                      Picture::zeroed(0, 0, Layout::Rgba8), std::nullopt)
                .error()
                .message,
            "PSD 的圖片最大 30000×30000");
  // One byte above the limit, the smallest payload that must be refused.
  EXPECT_EQ(write_psd(merged, "B", {}, merged, std::string(kMaxPayloadBytes + 1, 'x'))
                .error()
                .message,
            kPayloadTooLargeText);
}

// Only the red channel is filled and packed. Its three rows call for literals, long runs and short
// runs in turn.
TEST(PackBits, RowsRoundTripAndStayWithinTheirBound) {
  Picture p = Picture::zeroed(300, 3, Layout::Rgba8);
  auto s = p.as<std::uint8_t>();
  for (std::uint32_t x = 0; x < 300; ++x) {
    s[x * 4] = static_cast<std::uint8_t>(x * 7);               // all different
    s[(300 + x) * 4] = 9;                                       // one long run
    s[(600 + x) * 4] = static_cast<std::uint8_t>((x / 3) % 2);  // short runs
  }
  const auto rows = pack_bits_channel(p, 0);
  ASSERT_EQ(rows.size(), 3u);
  for (std::uint32_t y = 0; y < 3; ++y) {
    std::vector<std::uint8_t> out;
    // True only if the row unpacks to exactly 300 bytes, so the comparison below stays within
    // `out`.
    ASSERT_TRUE(unpack_bits(rows[y], 300, out)) << y;
    for (std::uint32_t x = 0; x < 300; ++x) ASSERT_EQ(out[x], s[(y * 300 + x) * 4]) << y << " " << x;
    // Storing a row as literals takes one control byte for every 128 bytes, and 300 bytes need
    // three. A packed row must not be longer than that.
    EXPECT_LE(rows[y].size(), 300u + 3u);
  }
  // A run covers at most 128 bytes and takes two, so the 300 equal bytes become three pairs.
  EXPECT_EQ(rows[1].size(), 6u);  // 128 + 128 + 44
}

}  // namespace
}  // namespace tw::imgedit
