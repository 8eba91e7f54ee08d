/*
 * Checks the EXIF reader from single directory entries up to whole files on disk. Most tests build
 * a small TIFF block in memory, run it through the reader and compare numbers, or flatten the
 * display list into a map from "section/label" to value. Other helpers wrap such a block in JPEG,
 * PNG or WebP bytes so that one expectation covers every container. One test has external programs
 * create and tag real pictures and compares the two readings; the last ones cover the read window
 * and the gate that refuses files.
 */
#include "core/imgedit/exif/exif.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "base/json.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/imgedit/exif/exif_testing.h"

namespace tw::imgedit {
namespace {

using testing::ascii;
using testing::Field;
using testing::longs;
using testing::rationals;
using testing::shorts;
using testing::srationals;
using testing::TiffWriter;
using tw::testing::TempDir;
using tw::testing::write_text;

using Items = std::map<std::string, std::string>;

// The value of "section/label", or "" when there is no such item.
std::string item(const Items& items, const std::string& key) {
  // The lookup goes through find because operator[] would need a mutable map and would insert the
  // missing key.
  const auto it = items.find(key);
  return it == items.end() ? "" : it->second;
}

// Every item of the display list as "section/label" → value.
Items items_of(const std::vector<ExifSection>& sections) {
  Items out;
  for (const auto& s : sections)
    for (const auto& i : s.items) out[s.title + "/" + i.label] = i.value;
  return out;
}

// Little-endian is the default, so tests that call read_ifd on this result pass ByteOrder::Little.
std::string tiff(std::vector<Field> ifd0, std::vector<Field> exif = {},
                 std::vector<Field> gps = {}, bool little = true) {
  return TiffWriter(little).block(std::move(ifd0), exif, gps);
}

// --- directories ---------------------------------------------------------------------------

// A directory written by hand: `count` entries claimed, `entries` of them present.
std::string raw_ifd(bool little, std::size_t claimed, const std::vector<Field>& entries) {
  // The claimed count is independent of the entries present, which lets a test promise more than
  // the data holds. The directory starts at offset 8, right behind the header, and each entry
  // takes 12 bytes.
  const TiffWriter w(little);
  std::string s = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  w.u32(s, 8);
  w.u16(s, claimed);
  for (const auto& f : entries) {
    const std::string v = w.encode(f);
    w.u16(s, f.tag), w.u16(s, f.type), w.u32(s, f.count);
    // The value field is always four bytes: shorter values are padded with NULs and longer ones
    // cut, so only values that fit inside the entry come out whole.
    s += v.substr(0, 4) + std::string(4 - std::min<std::size_t>(4, v.size()), '\0');
  }
  return s;
}

TEST(ReadIfd, EntryLimitsAndTruncation) {
  std::vector<Field> many;
  // All 500 entries are really present, so the cap alone can bring the result down to 300.
  for (int i = 0; i < 500; ++i) many.push_back({static_cast<std::uint16_t>(i), 3, {7}, {}, 1});
  const std::string five_hundred = raw_ifd(true, 500, many);
  EXPECT_EQ(read_ifd(five_hundred, ByteOrder::Little, 8).size(), kMaxIfdEntries);

  // The third entry starts 4 bytes before the end: its tag, type and count do not fit.
  const std::vector<Field> three(3, Field{1, 3, {7}, {}, 1});
  // The cut leaves 38 bytes: 8 of header, 2 of count, two entries of 12 and 4 more. The third
  // entry starts at 34 and would need bytes up to 42 for its tag, type and count.
  const std::string cut = raw_ifd(true, 3, three).substr(0, 8 + 2 + 24 + 4);
  EXPECT_EQ(read_ifd(cut, ByteOrder::Little, 8).size(), 2u);

  // Offsets 33 and 34 still leave room for a count, read as 256 and 1, but no entry fits behind
  // it. The largest 64-bit offset would wrap to a small one if the bounds check added to it.
  for (std::uint64_t offset : {std::uint64_t{33}, std::uint64_t{34}, ~std::uint64_t{0}})
    EXPECT_TRUE(read_ifd(cut, ByteOrder::Little, offset).empty()) << offset;
}

TEST(ReadIfd, DecodesEveryTypeInBothByteOrders) {
  struct Case {
    const char* what;
    Field field;
    std::vector<double> values;
    std::string text;
  };
  const Case cases[] = {
      {"two shorts in the entry", shorts(1, {1, 2}), {1, 2}, ""},
      {"three shorts at an offset", shorts(1, {1, 2, 3}), {1, 2, 3}, ""},
      {"long", longs(1, {0x01020304}), {0x01020304}, ""},
      {"rational 72/1 and 0/0", rationals(1, {72, 1, 0, 0}), {72}, ""},
      {"only 0/0", rationals(1, {0, 0}), {}, ""},
      {"srational", srationals(1, {-3, 2, 3, -4}), {-1.5, -0.75}, ""},
      {"sbyte", Field{1, 6, {0xFF, 0x7F}}, {-1, 127}, ""},
      {"sshort", Field{1, 8, {0xFFFE, 5}}, {-2, 5}, ""},
      {"slong", Field{1, 9, {0xFFFFFFFF}}, {-1}, ""},
      {"undefined", Field{1, 7, {}, "ab"}, {97, 98}, ""},
      {"ascii with trailing NULs", Field{1, 2, {}, std::string("Canon\0\0\0", 8)}, {}, "Canon"},
      {"ascii of NULs and spaces", Field{1, 2, {}, std::string(" \0 \0", 4)}, {}, ""},
      {"ascii not UTF-8", Field{1, 2, {}, " a\xFF "}, {}, "a\xEF\xBF\xBD"},
  };
  // Each case is encoded and decoded in the same byte order, so the expected values are the same
  // for both.
  for (const auto& c : cases) {
    for (bool little : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (little ? " II" : " MM"));
      const std::string data = TiffWriter(little).block({c.field});
      const auto ifd = read_ifd(data, little ? ByteOrder::Little : ByteOrder::Big, 8);
      // The entry must exist even when its only quotient, 0/0, was dropped; it then has no values.
      // Asserting here also stops the test before the indexing below.
      ASSERT_EQ(ifd.size(), 1u);
      EXPECT_EQ(ifd[0].values, c.values);
      EXPECT_EQ(ifd[0].text, c.text);
    }
  }
}

TEST(ReadIfd, TheOtherByteOrderGivesOtherNumbersAndTheSameTexts) {
  // One entry written by hand in both orders except its value bytes, which stay as they are.
  const auto entry = [](bool little, std::uint16_t type, std::string_view value) {
    // The value may be at most four bytes long, or the padding length below would wrap. The count
    // is two for shorts and the number of bytes otherwise.
    const TiffWriter w(little);
    std::string s = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    w.u32(s, 8);
    w.u16(s, 1);
    w.u16(s, 1), w.u16(s, type), w.u32(s, type == 3 ? 2 : value.size());
    return s + std::string(value) + std::string(4 - value.size(), '\0');
  };
  const auto le = read_ifd(entry(true, 3, "\x01\x02\x03\x04"), ByteOrder::Little, 8);
  const auto be = read_ifd(entry(false, 3, "\x01\x02\x03\x04"), ByteOrder::Big, 8);
  ASSERT_EQ(le.size(), 1u);
  ASSERT_EQ(be.size(), 1u);
  // The same bytes 01 02 03 04 read as 0x0201 and 0x0403 in one order and as 0x0102 and 0x0304 in
  // the other. Text has no byte order, so it must agree.
  EXPECT_EQ(le[0].values, (std::vector<double>{0x0201, 0x0403}));
  EXPECT_EQ(be[0].values, (std::vector<double>{0x0102, 0x0304}));
  EXPECT_EQ(read_ifd(entry(true, 2, "abc"), ByteOrder::Little, 8)[0].text,
            read_ifd(entry(false, 2, "abc"), ByteOrder::Big, 8)[0].text);
}

TEST(ReadIfd, ValuesThatDoNotFitArePassedOver) {
  struct Case {
    const char* what;
    Field field;
  };
  // Each case trips another check: an unknown type has no element size, 1048576 shorts take
  // 2097152 bytes against a limit of 1048576, and 200 longs need 800 bytes that the small block
  // does not have.
  const Case cases[] = {
      {"type 0", Field{1, 0, {1}, {}, 1}},
      {"type 11", Field{1, 11, {1}, {}, 1}},
      {"2 MiB of shorts", Field{1, 3, {1, 2, 3}, {}, 1048576}},
      {"count times size overflows 32 bits", Field{1, 5, {1, 1}, {}, 0xFFFFFFFF}},
      {"offset past the end", Field{1, 4, {1, 2}, {}, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A good entry follows the bad one; finding just tag 2 proves that the bad entry was skipped
    // and did not end the directory.
    const auto ifd = read_ifd(tiff({c.field, shorts(2, {9})}), ByteOrder::Little, 8);
    ASSERT_EQ(ifd.size(), 1u);
    EXPECT_EQ(ifd[0].tag, 2);
  }
}

// --- the display list ----------------------------------------------------------------------

TEST(ReadExif, CameraNamesAndTexts) {
  struct Case {
    std::vector<Field> ifd0;
    std::string camera;
  };
  // A make without a model keeps the joining space, giving "Canon ". A make of blanks is trimmed
  // to nothing, so there is no camera item although the software text keeps the section alive.
  const Case cases[] = {
      {{ascii(0x010F, "Canon"), ascii(0x0110, "Canon EOS R5")}, "Canon EOS R5"},
      {{ascii(0x010F, "NIKON CORPORATION"), ascii(0x0110, "NIKON D850")},
       "NIKON CORPORATION NIKON D850"},
      {{ascii(0x010F, "Canon")}, "Canon "},
      {{ascii(0x0110, "X100V")}, "X100V"},
      {{ascii(0x010F, "  "), ascii(0x0131, "GIMP")}, ""},
  };
  for (const auto& c : cases) {
    const Items items = items_of(read_exif(tiff(c.ifd0)));
    EXPECT_EQ(items.contains("相機/相機") ? item(items, "相機/相機") : "", c.camera) << c.camera;
  }
}

TEST(ReadExif, ShotValues) {
  struct Case {
    Field field;
    std::string label, value;  // value "" means no item
  };
  // The cases sit on the edges of the rules: 1/2 s is still a fraction and 1 s is not, program 9
  // lies one past the table of eight, and a date written with slashes stays as it is.
  const Case cases[] = {
      {rationals(0x829A, {1, 250}), "曝光時間", "1/250 s"},
      {rationals(0x829A, {1, 2}), "曝光時間", "1/2 s"},
      {rationals(0x829A, {1, 1}), "曝光時間", "1 s"},
      {rationals(0x829A, {5, 2}), "曝光時間", "2.5 s"},
      {rationals(0x829A, {1, 3}), "曝光時間", "1/3 s"},
      {rationals(0x829A, {0, 0}), "曝光時間", ""},
      {rationals(0x829D, {28, 10}), "光圈", "f/2.8"},
      {shorts(0x8827, {400}), "ISO", "400"},
      {rationals(0x920A, {50, 1}), "焦距", "50 mm"},
      {shorts(0xA405, {0}), "等效 35mm 焦距", ""},
      {shorts(0xA405, {35}), "等效 35mm 焦距", "35 mm"},
      {srationals(0x9204, {7, 10}), "曝光補償", "+0.7 EV"},
      {srationals(0x9204, {-1, 1}), "曝光補償", "-1 EV"},
      {srationals(0x9204, {0, 1}), "曝光補償", "0 EV"},
      {shorts(0x8822, {0}), "曝光模式", ""},
      {shorts(0x8822, {3}), "曝光模式", "光圈優先"},
      {shorts(0x8822, {9}), "曝光模式", ""},
      {shorts(0x9207, {5}), "測光模式", "多區段(評價)"},
      {shorts(0x9207, {255}), "測光模式", ""},
      {shorts(0x9209, {0x10}), "閃光燈", "未閃光"},
      {shorts(0x9209, {0x19}), "閃光燈", "有閃光"},
      {shorts(0xA403, {1}), "白平衡", "手動"},
      {shorts(0xA403, {2}), "白平衡", ""},
      {ascii(0x9003, "2024:05:01 10:20:30"), "拍攝時間", "2024-05-01 10:20:30"},
      {ascii(0x9003, "2024/05/01"), "拍攝時間", "2024/05/01"},
  };
  for (const auto& c : cases) {
    const Items items = items_of(read_exif(tiff({}, {c.field})));
    const std::string key = "拍攝/" + c.label;
    EXPECT_EQ(item(items, key), c.value) << c.label << " " << c.value;
  }
}

TEST(ReadExif, TakenFallsBackToIfd0DateTime) {
  // The blank original date is trimmed to an empty text while the entry is read, and an empty text
  // counts as missing.
  const Items items = items_of(
      read_exif(tiff({ascii(0x0132, "2020:01:02 03:04:05")}, {ascii(0x9003, " ")})));
  EXPECT_EQ(item(items, "拍攝/拍攝時間"), "2020-01-02 03:04:05");
}

TEST(ReadExif, ImageValues) {
  // Width is a long and height a short, which shows that the size accepts either type. Orientation
  // 6 selects the sixth name, as the table is counted from 1.
  const Items items = items_of(read_exif(
      tiff({shorts(0x0112, {6}), ascii(0x013B, "王小明")},
           {longs(0xA002, {6000}), shorts(0xA003, {4000}), shorts(0xA001, {65535})})));
  EXPECT_EQ(item(items, "影像/尺寸"), "6000 × 4000");
  EXPECT_EQ(item(items, "影像/方向"), "順時針 90°");
  EXPECT_EQ(item(items, "影像/色彩空間"), "未校正");
  EXPECT_EQ(item(items, "影像/作者"), "王小明");
  // One dimension alone gives no size.
  EXPECT_FALSE(items_of(read_exif(tiff({}, {longs(0xA002, {6000})}))).contains("影像/尺寸"));
}

TEST(ReadExif, GpsPositionAndAltitude) {
  // These are numerator and denominator pairs: 121/1, 33/1 and 521/10 give 121 + 0.55 + 0.014472 =
  // 121.564472.
  const std::vector<std::int64_t> lat{25, 1, 2, 1, 227, 100}, lon{121, 1, 33, 1, 521, 10};
  struct Case {
    std::vector<Field> gps;
    std::string position, altitude;
  };
  // South and west turn the signs negative, and missing references leave them positive. Byte 1 in
  // tag 5 does the same for the altitude: 125/10 becomes -12.5 m.
  const Case cases[] = {
      {{ascii(1, "N"), rationals(2, lat), ascii(3, "E"), rationals(4, lon)},
       "25.033964, 121.564472", ""},
      {{ascii(1, "S"), rationals(2, lat), ascii(3, "W"), rationals(4, lon),
        Field{5, 1, {1}}, rationals(6, {125, 10})},
       "-25.033964, -121.564472", "-12.5 m"},
      {{rationals(2, lat), rationals(4, lon), Field{5, 1, {0}}, rationals(6, {3, 1})},
       "25.033964, 121.564472", "3 m"},
      // An altitude without coordinates, and coordinates with two numbers only.
      {{rationals(6, {3, 1})}, "", ""},
      {{rationals(2, {25, 1, 2, 1}), rationals(4, lon), rationals(6, {3, 1})}, "", ""},
  };
  for (const auto& c : cases) {
    const auto sections = read_exif(tiff({}, {}, c.gps));
    const Items items = items_of(sections);
    EXPECT_EQ(item(items, "位置/GPS 座標"), c.position);
    EXPECT_EQ(item(items, "位置/海拔"), c.altitude);
    // Without a full position the altitude is dropped too. The data has nothing else to show, so
    // no section may remain.
    if (c.position.empty()) {
      EXPECT_TRUE(sections.empty());
    }
  }
}

TEST(ReadExif, SectionsComeInOrderAndEmptyOnesAreLeftOut) {
  const auto sections = read_exif(
      tiff({ascii(0x8298, "(c)"), ascii(0x010F, "Canon")},
           {shorts(0x8827, {100})}));
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].title, "相機");
  EXPECT_EQ(sections[1].title, "拍攝");
  EXPECT_EQ(sections[2].title, "影像");
  EXPECT_TRUE(read_exif("").empty());
  EXPECT_TRUE(read_exif("not a picture at all").empty());
}

TEST(ReadExif, ShortDecimal) {
  // 1.999 rounds up to "2.00" before its zeros go, and -0.001 would end as "-0" without the
  // special case for it.
  const std::pair<double, const char*> cases[] = {
      {2.8, "2.8"}, {50, "50"}, {0.333, "0.33"}, {1.999, "2"}, {-1, "-1"}, {-0.001, "0"},
      {0, "0"},
  };
  for (auto [x, text] : cases) EXPECT_EQ(short_decimal(x), text) << x;
}

// --- containers and orientation -------------------------------------------------------------

std::string be16(std::size_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(std::size_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string le32(std::size_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
// A four-byte APP0 segment precedes the EXIF one, so the reader has to step over a segment by its
// length first. That length counts itself, hence the 2 added to the payload size.
std::string jpeg_with(std::string_view block) {
  const std::string payload = std::string("Exif\0\0", 6) + std::string(block);
  return "\xFF\xD8\xFF\xE0" + be16(4) + "jj" + "\xFF\xE1" + be16(payload.size() + 2) + payload +
         "\xFF\xDA" + be16(2);
}
// The "crc!" texts fill the checksum fields, which the reader steps over without checking. The
// IHDR chunk in front makes it advance once before it meets eXIf.
std::string png_with(std::string_view block) {
  return "\x89PNG\r\n\x1a\n" + be32(13) + "IHDR" + std::string(13, '\0') + "crc!" +
         be32(block.size()) + "eXIf" + std::string(block) + "crc!" + be32(0) + "IEND" + "crc!";
}
// The chunk size leaves out the pad byte that follows data of odd length, while the RIFF size
// counts "WEBP" and all chunks. The data begins with the optional prefix, so its removal is tested
// as well.
std::string webp_with(std::string_view block) {
  const std::string data = std::string("Exif\0\0", 6) + std::string(block);
  std::string chunks = "VP8X" + le32(10) + std::string(10, '\0');
  chunks += "EXIF" + le32(data.size()) + data + (data.size() % 2 ? std::string(1, '\0') : "");
  return "RIFF" + le32(chunks.size() + 4) + "WEBP" + chunks;
}

TEST(ExifOrientation, FromEveryContainerClampedOrNone) {
  struct Case {
    Field field;
    std::optional<std::uint16_t> orientation;
  };
  // 13/2 is 6.5 and loses its fraction, 70000 is clamped to the top of the range and -1 to 0. An
  // entry whose only quotient was dropped gives none, just like an absent tag.
  const Case cases[] = {
      {shorts(0x0112, {6}), 6},
      {longs(0x0112, {70000}), 65535},
      {Field{0x0112, 8, {0xFFFF}}, 0},  // SSHORT -1
      {rationals(0x0112, {13, 2}), 6},
      {rationals(0x0112, {0, 0}), std::nullopt},
      {shorts(0x0113, {6}), std::nullopt},
  };
  for (const auto& c : cases) {
    for (bool little : {true, false}) {
      const std::string block = TiffWriter(little).block({c.field});
      for (const auto& bytes : {block, jpeg_with(block), png_with(block), webp_with(block)})
        EXPECT_EQ(exif_orientation(bytes), c.orientation) << little << bytes.substr(0, 4);
    }
  }
  std::string not_ff = jpeg_with(tiff({shorts(0x0112, {6})}));
  // Index 2 is the first byte after the start marker, where 0xFF must introduce a segment. The
  // scan gives up there, although an intact EXIF segment follows.
  not_ff[2] = 'x';
  EXPECT_EQ(exif_orientation(not_ff), std::nullopt);
  EXPECT_EQ(exif_orientation("II*\0\x08\x00\x00"), std::nullopt);
}

// --- photos tagged by exiftool ----------------------------------------------------------------

std::string run(const std::string& program, const std::vector<std::string>& args) {
  // A non-zero exit code is recorded as a failure together with the program's output, but the
  // output is still returned and the caller goes on.
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << program << ": " << child.output();
  return child.output();
}

// A file that cannot be opened gives an empty string, which then shows up as missing items in the
// comparison.
std::string read_file(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// Formats coordinates apart from the reader's own code, so that an error there cannot cancel
// itself out.
std::string six(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

TEST(ReadExif, PhotosTaggedByExiftoolReadAsExiftoolReadsThem) {
  TempDir dir;
  for (const char* ext : {"jpg", "png", "webp", "tif"}) {
    SCOPED_TRACE(ext);
    const std::string path = dir / (std::string("photo.") + ext);
    run("/usr/bin/convert", {"-size", "16x8", "xc:green", path});
    // A "#" after a tag name hands exiftool the raw number in place of its printed form, as for
    // flash 25 and orientation 6.
    run("/usr/bin/exiftool",
        {"-q", "-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS R5",
         "-ExposureTime=0.004", "-FNumber=2.8", "-ISO=400", "-FocalLength=50",
         "-DateTimeOriginal=2024:05:01 10:20:30", "-GPSLatitude=25.033964", "-GPSLatitudeRef=S",
         "-GPSLongitude=121.564472", "-GPSLongitudeRef=W", "-GPSAltitude=12.5",
         "-GPSAltitudeRef#=1", "-ExposureCompensation=-1", "-EXIF:Flash#=25", "-Orientation#=6",
         "-LensModel=RF 50mm", "-Artist=王小明", path});
    // With -n the values come back as plain numbers, and -j prints an array with one object per
    // file, hence the index 0.
    const json tags = json::parse(run("/usr/bin/exiftool", {"-n", "-j", "-EXIF:all", path}))[0];
    const Items items = items_of(read_exif(read_file(path)));

    EXPECT_EQ(item(items, "相機/相機"), tags["Model"].get<std::string>());
    EXPECT_EQ(item(items, "相機/鏡頭"), tags["LensModel"].get<std::string>());
    EXPECT_EQ(item(items, "拍攝/拍攝時間"), "2024-05-01 10:20:30");
    // The reciprocal is taken from exiftool's own number, so 0.004 must read 1/250 s here too.
    EXPECT_EQ(item(items, "拍攝/曝光時間"),
              "1/" + std::to_string(std::lround(1 / tags["ExposureTime"].get<double>())) + " s");
    EXPECT_EQ(item(items, "拍攝/光圈"), "f/2.8");
    EXPECT_EQ(item(items, "拍攝/ISO"), std::to_string(tags["ISO"].get<int>()));
    EXPECT_EQ(item(items, "拍攝/焦距"), "50 mm");
    EXPECT_EQ(item(items, "拍攝/曝光補償"), "-1 EV");
    EXPECT_EQ(tags["Flash"], 25);
    EXPECT_EQ(item(items, "拍攝/閃光燈"), "有閃光");
    EXPECT_EQ(item(items, "影像/方向"), "順時針 90°");
    EXPECT_EQ(item(items, "影像/作者"), tags["Artist"].get<std::string>());
    // The EXIF latitude and longitude carry no sign, as the hemisphere is in the reference tags.
    // The references are asserted to be S and W before both numbers are negated below.
    const double lat = tags["GPSLatitude"].get<double>(), lon = tags["GPSLongitude"].get<double>();
    ASSERT_EQ(tags["GPSLatitudeRef"], "S");
    ASSERT_EQ(tags["GPSLongitudeRef"], "W");
    EXPECT_EQ(item(items, "位置/GPS 座標"), six(-lat) + ", " + six(-lon));
    ASSERT_EQ(tags["GPSAltitudeRef"], 1);
    EXPECT_EQ(item(items, "位置/海拔"), "-" + short_decimal(tags["GPSAltitude"].get<double>()) + " m");
    EXPECT_EQ(exif_orientation(read_file(path)), tags["Orientation"].get<int>());
  }
}

// --- the bounded read of a file -----------------------------------------------------------------

TEST(ReadImageExif, ReadWindowByExtension) {
  // The odd ones out: "scan.tif.bak" ends in another extension, ".tif" is a hidden file's name,
  // "a\xFF.tif" is not valid UTF-8, and in "/p.tif/scan" the dot belongs to the folder.
  const std::pair<const char*, std::size_t> cases[] = {
      {"/p/scan.TIF", kTiffExifReadBytes},  {"/p/scan.tiff", kTiffExifReadBytes},
      {"/p/scan.tif.bak", kExifReadBytes},  {"/p/.tif", kExifReadBytes},
      {"/p/tif", kExifReadBytes},           {"/p/a.jpg", kExifReadBytes},
      {"/p/a\xFF.tif", kExifReadBytes},     {"/p.tif/scan", kExifReadBytes},
  };
  for (auto [path, limit] : cases) EXPECT_EQ(exif_read_limit(path), limit) << path;
}

TEST(ReadImageExif, TiffDirectoriesBeyondTheSmallWindowAreFound) {
  TempDir dir;
  // A TIFF whose Make text lies 5 MiB into the file: past the 4 MiB window, inside the TIFF one.
  std::string bytes = tiff({shorts(0x0100, {1}), Field{0x010F, 2, {}, "Canon", 6}});
  const std::size_t far = 5 * 1048576;
  const TiffWriter w(true);
  std::string at;
  w.u32(at, far);
  // Position 30 is the value field of the second entry: 8 bytes of header, 2 of count, one entry
  // of 12 and 8 into the next. The make's offset is replaced there by 5242880.
  bytes.replace(8 + 2 + 12 + 8, 4, at);
  // Padding to exactly that offset makes the text appended next begin where the entry now points.
  bytes.resize(far, '\0');
  bytes += std::string("Canon\0", 6);
  write_text(dir / "scan.TIF", bytes);
  const auto sections = read_image_exif(dir / "scan.TIF");
  ASSERT_TRUE(sections) << sections.error().message;
  // With the 4 MiB window the offset would lie past the data and the entry would be skipped.
  // Finding the make, here with the space that a missing model leaves, proves that the larger
  // window was used.
  EXPECT_EQ(item(items_of(*sections), "相機/相機"), "Canon ");

  // The extension promises a picture but the content is plain text, so the gate must refuse it and
  // its message has to come through unchanged.
  write_text(dir / "note.jpg", "just some text, not a picture");
  const auto refused = read_image_exif(dir / "note.jpg");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kOpenFormatRefusedText);
}

}  // namespace
}  // namespace tw::imgedit
