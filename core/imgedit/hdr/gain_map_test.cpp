/*
 * Checks the gain-map code, from the head probe to the written raw file, mostly on photos built on
 * the spot. Grey PGM pictures are turned into JPEGs by /usr/bin/convert, which has to be
 * installed, an XMP segment is spliced into each, and the base and the map are joined end to end.
 * The bands are eight pixels wide, like a JPEG block, so each block is flat and the decoded values
 * stay close enough to the originals for tight tolerances. The probe and metadata tests use
 * hand-written strings and need no encoder.
 */
#include "core/imgedit/hdr/gain_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/imgedit/hdr/hdr_image.h"

namespace tw::imgedit {
namespace {

using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// Returns void because ASSERT_EQ may only be used in such a function. A failure leaves this helper
// but not its caller; the program's output goes into the message.
void make_with(const std::string& program, const std::vector<std::string>& args) {
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(60));
  ASSERT_EQ(code, 0) << program << ": " << child.output();
}

// The span borrows the string's bytes, so callers pass a string that stays alive while the result
// is used.
std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A grey picture as a binary PGM, one value per column band of eight pixels.
std::string pgm(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& bands) {
  std::string out = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) out.push_back(char(bands[std::min<std::size_t>(x / 8, bands.size() - 1)]));
  return out;
}

// An XMP segment (APP1) put directly behind a JPEG's start marker.
std::string with_xmp(const std::string& jpeg, const std::string& packet) {
  const std::string body = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet;
  // The segment length counts its own two bytes but not the FF E1 marker, and is stored high byte
  // first. A body of 300 bytes gives 302, written as 01 2E.
  const std::size_t len = body.size() + 2;
  std::string app1 = "\xFF\xE1";
  app1.push_back(char(len >> 8));
  app1.push_back(char(len & 0xff));
  return jpeg.substr(0, 2) + app1 + body + jpeg.substr(2);
}

// The attributes go directly behind the version attribute, so a caller's text has to begin with a
// blank.
std::string xmp_packet(const std::string& attributes) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" hdrgm:Version=\"1.0\"" +
         attributes + "/></rdf:RDF></x:xmpmeta>";
}

// A gain-map photo: a base JPEG of three bands (grey 128, white, black), its own XMP naming the
// namespace, and behind it a gain-map JPEG of `map_w` × `map_h` with the given bytes and metadata.
std::string gain_map_photo(const TempDir& dir, const std::string& map_attributes,
                           std::uint32_t map_w, std::uint32_t map_h,
                           const std::vector<std::uint8_t>& map_bands) {
  // Three bands of eight pixels fill the 24 columns: 128 in 0..7, 255 in 8..15 and 0 in 16..23.
  write_text(dir / "base.pgm", pgm(24, 8, {128, 255, 0}));
  write_text(dir / "map.pgm", pgm(map_w, map_h, map_bands));
  for (const char* name : {"base", "map"})
    make_with("/usr/bin/convert", {dir / (std::string(name) + ".pgm"), "-quality", "100",
                             "jpeg:" + (dir / (std::string(name) + ".jpg"))});
  // The base's packet names the namespace but holds no GainMapMax, so the last GainMapMax in the
  // joined bytes can only come from the map.
  return with_xmp(read_text(dir / "base.jpg"), xmp_packet("")) +
         with_xmp(read_text(dir / "map.jpg"), xmp_packet(map_attributes));
}

TEST(HasGainMap, OnlyAJpegWithTheNamespaceInItsHead) {
  TempDir dir;
  // The same metadata goes into the matching and the refused cases, so png.jpg fails by its first
  // bytes and late.jpg by distance alone.
  const std::string xmp = "<rdf:Description hdrgm:Version=\"1.0\" hdrgm:GainMapMax=\"2\"/>";
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
  };
  const Case cases[] = {
      {"gain.jpg", "\xFF\xD8\xFF\xE1" + xmp, true},
      {"plain.jpg", std::string("\xFF\xD8\xFF\xE0") + std::string(200, 'x'), false},
      {"png.jpg", "\x89PNG" + xmp, false},
      // Past the first 128 KiB the namespace is not looked for.
      {"late.jpg", "\xFF\xD8" + std::string(kGainMapProbeBytes, 'x') + xmp, false},
      {"short.jpg", "\xFF\xD8", false},
  };
  for (const auto& c : cases) {
    write_text(dir / c.name, c.bytes);
    EXPECT_EQ(has_gain_map(dir / c.name), c.found) << c.name;
  }
  // A file that cannot be opened answers false and is not an error.
  EXPECT_FALSE(has_gain_map(dir / "missing.jpg"));
}

TEST(GainMapMetadata, AttributeAndElementForms) {
  // Gives the element form, where the values stand in a list between an opening and a closing tag.
  const auto seq = [](const std::string& items) {
    return "<hdrgm:GainMapMax><rdf:Seq>" + items + "</rdf:Seq></hdrgm:GainMapMax>";
  };
  struct Case {
    const char* name;
    std::string text;
    std::optional<Rgb3> want;
  };
  const Case cases[] = {
      {"attribute", "hdrgm:GainMapMax=\"2.0\"", Rgb3{2, 2, 2}},
      {"attribute with blanks", "hdrgm:GainMapMax=\" 2.0 \"", Rgb3{2, 2, 2}},
      {"unparsable attribute", "hdrgm:GainMapMax=\"two\"", std::nullopt},
      {"unclosed attribute", "hdrgm:GainMapMax=\"3", Rgb3{3, 3, 3}},
      {"one item", seq("<rdf:li>1.5</rdf:li>"), Rgb3{1.5f, 1.5f, 1.5f}},
      {"two items", seq("<rdf:li>1</rdf:li><rdf:li>2</rdf:li>"), std::nullopt},
      {"three items", seq("<rdf:li>1</rdf:li><rdf:li> 2 </rdf:li><rdf:li>3</rdf:li>"),
       Rgb3{1, 2, 3}},
      {"an unparsable item skipped",
       seq("<rdf:li>x</rdf:li><rdf:li>1</rdf:li><rdf:li>2</rdf:li><rdf:li>3</rdf:li>"),
       Rgb3{1, 2, 3}},
      {"value between the tags", "<hdrgm:GainMapMax>2</hdrgm:GainMapMax>", std::nullopt},
      {"missing", "hdrgm:GainMapMin=\"1\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_gain_map_field(c.text, "GainMapMax"), c.want) << c.name;

  // Two of the five fields are given. The other three must keep their defaults, which shows that
  // an absent field does not reset or fail the rest.
  const GainMapMetadata m = read_gain_map_metadata("hdrgm:GainMapMin=\"-1\" hdrgm:Gamma=\"2\"");
  EXPECT_EQ(m.min, (Rgb3{-1, -1, -1}));
  EXPECT_EQ(m.max, (Rgb3{1, 1, 1}));
  EXPECT_EQ(m.gamma, (Rgb3{2, 2, 2}));
  EXPECT_EQ(m.offset_sdr, (Rgb3{1.0f / 64, 1.0f / 64, 1.0f / 64}));
  EXPECT_EQ(m.offset_hdr, m.offset_sdr);
}

TEST(DecodeGainMapHdr, FullBoostOverTheBasePicture) {
  TempDir dir;
  // The map holds 255 everywhere, so each base pixel gets the full gain of 2^2 = 4, wherever it
  // samples the map.
  const std::string photo = gain_map_photo(dir, " hdrgm:GainMapMax=\"2\"", 4, 2, {255});
  auto got = decode_gain_map_hdr(span_of(photo));
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->width, 24u);
  ASSERT_EQ(got->height, 8u);
  ASSERT_EQ(got->rgba.size(), 24u * 8 * 4);
  // (linear(base) + 1/64) × 2² − 1/64 in each band.
  const struct {
    std::uint32_t x;
    float value;
  } bands[] = {{3, 0.9103f}, {11, 4.046875f}, {19, 0.046875f}};
  // The columns lie inside the bands, away from their edges, in row 5. For grey 128 the sum is
  // (0.2159 + 0.0156) * 4 - 0.0156 = 0.9103.
  for (const auto& b : bands)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got->rgba[(5 * 24 + b.x) * 4 + c], b.value, 1e-3) << b.x;
  EXPECT_EQ(got->rgba[3], 1.0f);
}

TEST(DecodeGainMapHdr, SmallerMapSampledBilinearlyAtPixelCentres) {
  TempDir dir;
  // A map of two thirds the base's width: its columns 0..7 hold 0 (no boost), 8..15 hold 255
  // (four times). Base column x reads the map at (x + 0.5) × 16 / 24 − 0.5.
  const std::string photo = gain_map_photo(dir, " hdrgm:GainMapMax=\"2\"", 16, 4, {0, 255});
  auto got = decode_gain_map_hdr(span_of(photo));
  ASSERT_TRUE(got) << got.error().message;
  // Reads the red channel of row 2; the map does not change from row to row, so the choice of row
  // does not matter.
  const auto at = [&](std::uint32_t x) { return got->rgba[(2 * 24 + x) * 4]; };
  // The linear base value with the SDR offset already added: 1 + 1/64 in the white band and 1/64
  // in the black one. Each expected value is this times the gain, less the HDR offset.
  const float white = 1.0f + 1.0f / 64, off = 1.0f / 64;
  const struct {
    std::uint32_t x;
    float want;
  } cases[] = {
      {8, white - off},                                    // map 5.17: no boost
      {11, white * std::exp2(2 * (1.0f / 6)) - off},       // map 7.17: a sixth of the way
      {15, white * 4 - off},                               // map 9.83: full boost
      {23, off * 4 - off},                                 // past the map's last column
  };
  for (const auto& c : cases) EXPECT_NEAR(at(c.x), c.want, 2e-3) << c.x;
}

TEST(DecodeGainMapHdr, WhereNoGainMapIsFound) {
  TempDir dir;
  const std::string photo = gain_map_photo(dir, " hdrgm:GainMapMax=\"2\"", 4, 2, {255});
  // Cutting at the last JPEG start removes the whole map and leaves the base with its own XMP,
  // which has the namespace but no GainMapMax.
  const std::string base = photo.substr(0, photo.rfind("\xFF\xD8\xFF"));
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view error;
  };
  const Case cases[] = {
      {"namespace in the base picture only", base, kNoGainMapText},
      {"shorter than the marker", "hdrgm:GainMap", kNoGainMapText},
      {"marker at offset 2", "ab" + std::string("hdrgm:GainMapMax"), kGainMapNotFoundText},
      {"no start marker before it", "abcd" + std::string("hdrgm:GainMapMax"), kGainMapNotFoundText},
  };
  // The two texts tell the failures apart: no GainMapMax at all, or one with no JPEG start ahead
  // of it. At offset 2 there is no room for the three start bytes.
  for (const auto& c : cases) {
    auto got = decode_gain_map_hdr(span_of(c.bytes));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message, c.error) << c.name;
  }
  // A gain map that ends behind its metadata gives the codec's text.
  const std::string cut = photo.substr(0, photo.rfind("</x:xmpmeta>") + 12);
  // The GainMapMax and the map's start are both still there, so the search succeeds and the
  // failure comes from decoding a map without picture data.
  auto damaged = decode_gain_map_hdr(span_of(cut));
  ASSERT_FALSE(damaged);
  EXPECT_FALSE(damaged.error().message.empty());
}

TEST(LoadHdrImage, GainMapPhotoGivesItsBasePictureAndTheBoostedRawFile) {
  TempDir dir;
  write_text(dir / "photo.jpg", gain_map_photo(dir, " hdrgm:GainMapMax=\"2\"", 4, 2, {255}));
  auto got = load_hdr_image(dir / "photo.jpg", dir / "photo.png", std::string_view(dir / "photo.f16"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->kind, "ultrahdr");
  EXPECT_EQ(got->width, 24u);
  EXPECT_EQ(got->height, 8u);
  // The peak comes from the white band: (1 + 1/64) * 4 - 1/64 = 4.046875.
  EXPECT_NEAR(got->peak, 4.046875f, 1e-3);
  // Each pixel takes four half floats of two bytes, so eight bytes.
  EXPECT_EQ(read_text(dir / "photo.f16").size(), 24u * 8 * 8);

  // Over 512 MiB the photo is refused by its size, before its bytes are read.
  std::filesystem::copy_file(dir / "photo.jpg", dir / "huge.jpg");
  // One byte over the limit. The file begins as a valid photo, so its size is the one thing that
  // can have it refused.
  std::filesystem::resize_file(dir / "huge.jpg", (std::uintmax_t{512} << 20) + 1);
  auto huge = load_hdr_image(dir / "huge.jpg", dir / "huge.png", std::nullopt);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, kHdrSizeInvalidText);
}

}  // namespace
}  // namespace tw::imgedit
