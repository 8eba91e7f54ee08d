/*
 * Checks the photo cleaner in two ways. Real pictures, made by convert and tagged by exiv2, are
 * cleaned and then judged by the tags, pixels or orientation left in the result. Hand-built JPEG,
 * PNG and WebP byte strings go straight to clean_photo_metadata, and the expected output is put
 * together from the same helper-built pieces as the input, so one dropped or altered byte shows.
 * The tests share no state: those that touch the disk make their own temporary folder, and they
 * need both tools under /usr/bin.
 */
#include "core/photoclean/photoclean.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/thumbs/image.h"

namespace tw::photoclean {
namespace {

using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// Runs a fixture tool; answers its output.
std::string run(const std::string& program, const std::vector<std::string>& args) {
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(30));
  // EXPECT, not ASSERT, because ASSERT macros return without a value and so do not compile in a
  // function that returns one. The caller goes on with whatever the tool left behind.
  EXPECT_EQ(code, 0) << program << ": " << child.output();
  return child.output();
}

// What exiv2 reads of a file's EXIF, IPTC and XMP, one tag a line.
std::string metadata(const std::string& path) {
  // The exit code is left unchecked on purpose of the callers: they judge the text alone, and a
  // cleaned copy has no tags to print.
  tw::testing::Child child("/usr/bin/exiv2", {"-q", "-pa", path}, tw::testing::environment_with({}));
  child.wait(std::chrono::seconds(30));
  return child.output();
}

thumbs::Image pixels(const std::string& path) {
  const std::string bytes = read_text(path);
  auto img = thumbs::decode_image(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  // A failed decode is recorded here and answered as an empty image, so the caller can go on
  // without touching an empty result.
  EXPECT_TRUE(img) << path;
  return img ? *img : thumbs::Image{};
}

TEST(PhotoClean, CopiesCarryNoMetadataAndTheSamePixels) {
  TempDir dir;
  const std::string dest = dir / "out";
  std::filesystem::create_directory(dest);
  // One round for each format; the cleaner has to recognise it by content, while the extension
  // tells convert what to write.
  for (std::string name : {"shot.jpg", "shot.png", "shot.webp"}) {
    SCOPED_TRACE(name);
    const std::string src = dir / name;
    run("/usr/bin/convert", {"-size", "40x30", "gradient:red-blue", "-set", "comment", "a note",
                             src});
    run("/usr/bin/exiv2",
        {"-M", "set Exif.GPSInfo.GPSLatitude 25/1 2/1 0/1", "-M", "set Exif.Image.Model Phone",
         "-M", "set Exif.Photo.DateTimeOriginal 2024:05:01 10:00:00", "-M",
         "set Xmp.dc.title Holiday", src});
    // IPTC is added to the JPEG alone, so the Iptc check below has something to catch only in that
    // round.
    if (name.ends_with(".jpg")) run("/usr/bin/exiv2", {"-M", "set Iptc.Application2.City Taipei", src});
    const std::string before = read_text(src);
    // Proves that the tags really went in and that exiv2 finds them; otherwise their absence from
    // the copy would prove nothing.
    ASSERT_NE(metadata(src).find("GPSLatitude"), std::string::npos);

    auto copy = photo_clean_file(src, dest);
    ASSERT_TRUE(copy) << copy.error().message;
    // The destination starts empty, so the copy takes the source's own name without a number.
    EXPECT_EQ(*copy, dest + "/" + name);
    const std::string left = metadata(*copy);
    for (auto family : {"Exif.", "Xmp.", "Iptc."})
      EXPECT_EQ(left.find(family), std::string::npos) << left;
    const std::string cleaned = read_text(*copy);
    // Searches the raw bytes as well, since the comment is not among the EXIF, IPTC and XMP tags
    // that exiv2 lists.
    EXPECT_EQ(cleaned.find("a note"), std::string::npos);
    EXPECT_EQ(cleaned.find("Holiday"), std::string::npos);

    const auto a = pixels(src), b = pixels(*copy);
    // Pins the real width first: two failed decodes would both give empty images and compare
    // equal.
    EXPECT_EQ(a.width, 40u);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both pixel buffers.
    EXPECT_TRUE(a.rgba == b.rgba);
    EXPECT_EQ(read_text(src), before);  // the source is never changed
  }
}

TEST(PhotoClean, TheOrientationStaysAsItsOwnSegment) {
  TempDir dir;
  // 6 turns the picture and has to survive; 1 means upright, so the cleaner drops it together with
  // the rest of the EXIF.
  for (int orientation : {6, 1}) {
    SCOPED_TRACE(orientation);
    const std::string src = dir / ("o" + std::to_string(orientation) + ".jpg");
    run("/usr/bin/convert", {"-size", "16x8", "xc:green", src});
    run("/usr/bin/exiv2", {"-M", "set Exif.Image.Orientation " + std::to_string(orientation), "-M",
                           "set Exif.Image.Make Cam", src});
    const std::string in = read_text(src);
    ASSERT_EQ(exif_orientation(in), orientation);
    const auto out = clean_photo_metadata(in);
    // The length at offsets 4 and 5 counts itself but not the marker before it, so APP0 ends at 4
    // plus that length: a length of 16 puts the next segment at offset 20.
    ASSERT_TRUE(out);
    // JFIF's APP0 first (FF D8, FF E0 and its length), then the segment or nothing.
    const std::size_t app0_end = 4 + ((std::uint8_t((*out)[4]) << 8) | std::uint8_t((*out)[5]));
    const std::string segment = orientation_exif_segment(orientation);
    if (orientation == 6) {
      EXPECT_EQ(out->substr(app0_end, 36), segment);
      // The search begins behind the 36 bytes just compared, because the kept segment itself
      // starts with FF E1.
      EXPECT_EQ(out->find("\xFF\xE1", app0_end + 36), std::string::npos);
      EXPECT_EQ(exif_orientation(*out), 6);
    } else {
      EXPECT_EQ(out->find("Exif"), std::string::npos);
    }
    EXPECT_EQ(out->find("Cam"), std::string::npos);
  }
}

// Builds a JPEG segment: marker, big-endian length, payload. The length counts its own two bytes,
// so "tables" (6 bytes) gets 00 08. It has 16 bits, so a payload may hold at most 65533 bytes.
std::string seg(std::uint8_t marker, const std::string& payload) {
  const std::size_t len = payload.size() + 2;
  return std::string{'\xFF', char(marker), char(len >> 8), char(len & 0xFF)} + payload;
}

TEST(CleanPhotoMetadata, JpegSegments) {
  const std::string soi("\xFF\xD8", 2), eoi("\xFF\xD9", 2);
  const std::string app0 = seg(0xE0, std::string("JFIF\0\1\1", 7));
  const std::string icc = seg(0xE2, std::string("ICC_PROFILE\0\1\1data", 17));
  const std::string mpf = seg(0xE2, std::string("MPF\0rest", 8));
  const std::string com = seg(0xFE, "shot by me");
  const std::string app13 = seg(0xED, "Photoshop 3.0 IPTC");
  const std::string dqt = seg(0xDB, "tables");
  const std::string sos = seg(0xDA, "\x01\x02");
  // The explicit count keeps the bytes after the zero, which would otherwise end the string.
  // Neither FF 00 nor FF D0 ends the scan, so all seven bytes must come through.
  const std::string scan("\x11\xFF\x00\x22\xFF\xD0\x33", 7);  // stuffing and a restart marker
  const std::string fill("\xFF\xFF", 2);

  // ICC and MPF are both APP2 and are told apart by how their payload begins: only the colour
  // profile stays. The fill bytes between segments go too, as does everything behind the end of
  // image.
  const auto out = clean_photo_metadata(soi + app0 + fill + icc + mpf + com + app13 + dqt + sos +
                                        scan + eoi + "trailing");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, soi + app0 + icc + dqt + sos + scan + eoi);
}

// Pictures the walk cannot take to their end are refused whole; the ones it can come out without
// a metadata segment, also as a decoder that steps over stray bytes reads them, and clean again
// to the same bytes.
TEST(CleanPhotoMetadata, MalformedJpegsAreRefusedOrCleanedForGood) {
  const std::string soi("\xFF\xD8", 2), eoi("\xFF\xD9", 2), rst("\xFF\xD0", 2);
  const std::string dqt = seg(0xDB, "tables");
  const std::string sos = seg(0xDA, "\x01\x02");
  const std::string scan("\x11\xFF\x00\x22", 4);
  // A big-endian EXIF block whose directory has zero entries. With no orientation to keep, the
  // whole segment is dropped and nothing takes its place.
  const std::string exif = seg(0xE1, std::string("Exif\0\0MM\0\x2A\0\0\0\x08\0\0", 16));
  std::string app5s;
  for (int i = 0; i < 9; ++i) app5s += seg(0xE5, "maker notes " + std::to_string(i));
  // A "segment" behind a byte pair that begins none, its length covering the APP5 segments.
  const auto covering = [&](std::string_view pair) {
    // Each APP5 segment takes 17 bytes (marker 2, length 2, text 13), so the nine make 153 and the
    // length is 155. A reader that trusts it jumps over them all, while one that steps over stray
    // bytes finds each of them.
    const std::size_t len = app5s.size() + 2;
    return std::string(pair) + std::string{char(len >> 8), char(len & 0xFF)} + app5s;
  };

  const struct {
    const char* name;
    std::string in;
  } refused[] = {
      {"FF 00 in place of a marker, over APP5 segments",
       soi + covering(std::string("\xFF\x00", 2)) + dqt + sos + scan + eoi},
      {"a second start of image over APP5 segments",
       soi + covering(std::string("\xFF\xD8", 2)) + dqt + sos + scan + eoi},
      // Once the EXIF between them is dropped the restart joins the scan, where FF 00 is
      // stuffing: cleaned again, the APP5 segments would surface and go.
      {"FF 00 after a restart that follows a scan",
       soi + dqt + sos + scan + exif + rst + covering(std::string("\xFF\x00", 2)) + eoi},
      {"cut inside the scan data", soi + dqt + sos + "\x11\x22"},
      {"no end of image", soi + dqt},
      {"an FF as the last byte", soi + dqt + "\xFF"},
      {"a restart as the last bytes", soi + dqt + rst},
      {"a length below 2", soi + std::string("\xFF\xDB\x00\x01", 4)},
      {"a segment past the end", soi + std::string("\xFF\xDB\x00\x09xx", 6)},
      {"a byte that is no marker", soi + "x"},
  };
  // The length cases sit on the edges: 1 cannot even cover the length field itself, and 9 asks for
  // more than the four bytes left after the marker.
  for (const auto& c : refused) EXPECT_FALSE(clean_photo_metadata(c.in)) << c.name;

  // The restart stays because it continues the scan data once the APP5 segments around it are
  // gone. The FF FF after a scan stays as well, counted as scan data, unlike fill between header
  // segments.
  const struct {
    const char* name;
    std::string in, out;
  } cleaned[] = {
      {"a restart after a scan, APP5 segments around it",
       soi + dqt + sos + scan + app5s + rst + app5s + dqt + sos + scan + eoi,
       soi + dqt + sos + scan + rst + dqt + sos + scan + eoi},
      {"fill bytes that end the scan data", soi + sos + scan + "\xFF\xFF" + app5s + eoi + "after",
       soi + sos + scan + "\xFF\xFF" + eoi},
      {"only APP5 segments", soi + app5s + eoi, soi + eoi},
  };
  for (const auto& c : cleaned) {
    SCOPED_TRACE(c.name);
    const auto out = clean_photo_metadata(c.in);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.out);
    // Cleaning must settle in one pass: if a second pass changed anything, dropping a segment
    // would have exposed another one.
    EXPECT_EQ(clean_photo_metadata(*out), out);
  }
}

// Builds a PNG chunk: big-endian length of the data alone, type, data and a four-byte check value,
// so 12 bytes more than the data. "CRC!" is not a real checksum; the expected output carries it
// unchanged, so these tests hold only while the cleaner copies that field without verifying it.
std::string png_chunk(const std::string& type, const std::string& data) {
  const std::size_t n = data.size();
  return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + type + data + "CRC!";
}

TEST(CleanPhotoMetadata, PngChunks) {
  const std::string sig("\x89PNG\r\n\x1A\n", 8);
  const std::string ihdr = png_chunk("IHDR", std::string(13, '\1'));
  const std::string idat = png_chunk("IDAT", "pixels"), iend = png_chunk("IEND", "");
  const std::string iccp = png_chunk("iCCP", "profile");
  const auto out = clean_photo_metadata(sig + ihdr + png_chunk("tEXt", "Comment\0x") + iccp +
                                        png_chunk("iTXt", "XML:com.adobe.xmp") +
                                        png_chunk("tIME", "1234567") + png_chunk("eXIf", "MM") +
                                        png_chunk("zTXt", "z") + idat + iend + "after");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, sig + ihdr + iccp + idat + iend);
  EXPECT_FALSE(clean_photo_metadata(sig + ihdr + idat));  // no IEND
  // The IHDR chunk is 25 bytes long; cut to 20, it claims more than is there.
  EXPECT_FALSE(clean_photo_metadata(sig + ihdr.substr(0, 20)));
}

// Builds a RIFF chunk with a little-endian size. Odd data gets a zero byte that the size leaves
// out: "frame" has size 5 but takes 14 bytes, 8 of header, 5 of data and 1 of padding.
std::string riff_chunk(const std::string& type, const std::string& data) {
  const std::size_t n = data.size();
  std::string c = type + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + data;
  if (n & 1) c += '\0';
  return c;
}
// The outer size counts "WEBP" and the chunks but not the eight bytes before them, so the cleaner
// has to rewrite it whenever it drops a chunk.
std::string riff(const std::string& body) {
  const std::size_t n = body.size() + 4;
  return "RIFF" + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + "WEBP" + body;
}

TEST(CleanPhotoMetadata, WebpChunks) {
  // 2C is 20 (colour profile) + 08 (EXIF) + 04 (XMP). With those two chunks gone their bits must
  // go too, which leaves 20.
  const std::string vp8x_flags = std::string(1, '\x2C') + std::string(9, '\0');
  const std::string iccp = riff_chunk("ICCP", "prof"), vp8 = riff_chunk("VP8 ", "frame");
  const auto out = clean_photo_metadata(riff(riff_chunk("VP8X", vp8x_flags) + iccp + vp8 +
                                             riff_chunk("EXIF", "MM\0*") +
                                             riff_chunk("XMP ", "<x/>")));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, riff(riff_chunk("VP8X", std::string(1, '\x20') + std::string(9, '\0')) + iccp +
                       vp8));
  const std::string plain = riff(vp8);
  EXPECT_EQ(clean_photo_metadata(plain), plain);
  // An empty VP8X has no flags byte to correct, so the picture is refused.
  EXPECT_FALSE(clean_photo_metadata(riff(riff_chunk("VP8X", "") + vp8)));

  // The last two inputs are shorter than any signature, so telling the format must not read past
  // their end.
  for (const std::string& other : std::initializer_list<std::string>{std::string("GIF89a......"), std::string("BM\0\0\0\0", 6),
                                  std::string("\xFF"), std::string()})
    EXPECT_FALSE(clean_photo_metadata(other));
}

TEST(PhotoCleanFile, NamesLimitsAndFailures) {
  TempDir dir;
  const std::string src = dir / "a.jpg";
  run("/usr/bin/convert", {"-size", "4x4", "xc:white", src});
  // Into its own folder: a free name beside it, then the next one; the source stays.
  EXPECT_EQ(photo_clean_file(src, dir.path()), dir / "a (2).jpg");
  // "a (2).jpg" exists by now, so the search for a free name has to move on to 3.
  EXPECT_EQ(photo_clean_file(src, dir.path()), dir / "a (3).jpg");
  EXPECT_TRUE(std::filesystem::exists(src));

  auto missing = photo_clean_file(dir / "none.jpg", dir.path());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with(kReadFailedText));
  EXPECT_EQ(photo_clean_file(dir.path(), dir.path()).error().message.substr(0, kReadFailedText.size()),
            kReadFailedText);  // a folder is not a photo

  write_text(dir / "t.gif", "GIF89a not really");
  EXPECT_EQ(photo_clean_file(dir / "t.gif", dir.path()).error().message, kUnsupportedText);

  // The missing folder is not created for the caller; the source is fine, so the failure comes
  // from the writing side.
  auto unwritable = photo_clean_file(src, dir / "no/such/folder");
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().message.starts_with(kWriteFailedText));

  // Exactly the limit is read and judged; one byte more is refused unread.
  const std::string big = dir / "big.jpg";
  // The file has to exist before resize_file can grow it. The added bytes read as zeros, which
  // begin none of the three formats, hence the "unsupported" answer at the limit.
  write_text(big, "");
  std::filesystem::resize_file(big, kMaxPhotoBytes);
  EXPECT_EQ(photo_clean_file(big, dir.path()).error().message, kUnsupportedText);
  std::filesystem::resize_file(big, kMaxPhotoBytes + 1);
  EXPECT_EQ(photo_clean_file(big, dir.path()).error().message, kTooLargeText);
}

}  // namespace
}  // namespace tw::photoclean
