/*
 * Builds small pictures on disk with command-line tools, or by hand from bytes, and checks what
 * image_info reports and what load_image_for_edit returns for them. The picture tests work inside
 * their own TempDir, and image_info is handed a scratch folder there in which a preview may
 * appear. Where a preview is expected for HDR and system-decoded stills, it is decoded again and
 * compared sample by sample with the picture loaded for editing, so the two paths cannot drift
 * apart. read_traits and apply_orientation are tested directly on in-memory data. The executable
 * has a second role as the JPEG XR worker, which main selects before any test starts.
 */
#include "core/imgedit/info/info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/imgedit/hdr/hdr_testing.h"
#include "core/imgedit/hdr/jxr_worker.h"

namespace tw::imgedit {
namespace {

using picture::Layout;
using picture::Picture;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// The child gets at most 60 seconds, and an exit code other than 0 fails the test with the
// program's output. The ASSERT returns only from this function, so a caller carries on after a
// failed tool and usually fails again at its own checks.
void run(const std::string& program, const std::vector<std::string>& args) {
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(60));
  ASSERT_EQ(code, 0) << program << ": " << child.output();
}

// The output path goes last, where convert expects it, and its extension selects the format
// written. The path is returned even when convert failed.
std::string make(const TempDir& dir, const std::string& name, std::vector<std::string> args) {
  args.push_back(dir / name);
  run("/usr/bin/convert", args);
  return dir / name;
}

TEST(ImageInfo, FormatSizeTraitsAndPreview) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string format;
    ImageTraits has;
    bool preview;
  };
  // Each expected trait differs from the default in one case at most: two frames make the GIF
  // animated while a single frame does not, and the transparent canvas is what gives the PNG
  // alpha. TIFF is the one format here that needs a preview.
  const Case cases[] = {
      {"plain.png", {"-size", "30x20", "xc:red"}, "PNG", {}, false},
      {"clear.png", {"-size", "30x20", "xc:none"}, "PNG", {.alpha = true}, false},
      {"two.gif", {"-size", "30x20", "xc:red", "xc:blue"}, "GIF", {.animated = true}, false},
      {"one.gif", {"-size", "30x20", "xc:red"}, "GIF", {}, false},
      {"photo.jpg", {"-size", "30x20", "xc:red"}, "JPEG", {.exif = true}, false},
      {"scan.tif", {"-size", "30x20", "xc:red"}, "TIFF", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make(dir, c.name, c.args);
    // The expected trait doubles as the instruction: only the case that expects EXIF has a camera
    // tag written into it, which creates the block.
    if (c.has.exif) run("/usr/bin/exiftool", {"-q", "-overwrite_original", "-Make=Cam", path});
    const std::string scratch = dir / ("scratch-" + c.name);
    // Previews share one fixed file name, so every case gets its own folder and cannot pass on a
    // file left by an earlier case.
    std::filesystem::create_directory(scratch);
    auto info = image_info(path, scratch);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->width, 30u);
    EXPECT_EQ(info->height, 20u);
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->hdr, "");
    EXPECT_EQ(info->has.exif, c.has.exif);
    EXPECT_EQ(info->has.icc, c.has.icc);
    EXPECT_EQ(info->has.animated, c.has.animated);
    EXPECT_EQ(info->has.alpha, c.has.alpha);
    EXPECT_FALSE(info->tw);
    // Fatal on purpose: the block below dereferences the preview, which must exist by then.
    ASSERT_EQ(info->preview.has_value(), c.preview);
    if (c.preview) {
      EXPECT_EQ(*info->preview, scratch + "/edit-preview.png");
      const std::string png = read_text(*info->preview);
      // Decoding the file again proves that it is a complete picture and not just a path that was
      // reported.
      auto back = picture::decode_picture(
          {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(back->picture.width, 30u);
    }
  }
}

TEST(ImageInfo, AJpegWithAGainMapLosesItsHdr) {
  TempDir dir;
  const std::string plain = make(dir, "plain.jpg", {"-size", "8x8", "xc:red"});
  std::string bytes = read_text(plain);
  // The identifier is 28 characters plus a NUL. The explicit length 29 keeps that NUL, which a
  // plain literal conversion would drop.
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                          "<rdf:Description hdrgm:Version=\"1.0\"/>";
  // The segment length is big-endian and counts its own two bytes but not the marker. Here the XMP
  // is 29 + 38 = 67 bytes, so the length is 69, written as 00 45.
  const std::string segment = std::string("\xFF\xE1") + char((xmp.size() + 2) >> 8) +
                              char((xmp.size() + 2) & 0xFF) + xmp;
  // Offset 2 is just behind the two-byte start-of-image marker, where the first segment of a JPEG
  // belongs.
  bytes.insert(2, segment);
  write_text(dir / "gain.jpg", bytes);
  // The same picture with and without the segment, so the gain map metadata alone accounts for the
  // different answer. No preview is due either way, since JPEG is drawn by the web view.
  for (auto [name, hdr] : {std::pair{"plain.jpg", ""}, std::pair{"gain.jpg", "lose"}}) {
    auto info = image_info(dir / name, dir.path());
    ASSERT_TRUE(info) << name << ": " << info.error().message;
    EXPECT_EQ(info->hdr, hdr) << name;
    EXPECT_FALSE(info->preview) << name;
  }
}

// OpenEXR and Radiance pictures: their range kept on export, shown through a tone-mapped opaque
// PNG with bright rows bright and black ones black, and refused by the size limit before decoding.
TEST(ImageInfo, HdrPicturesAreKeptAndShownThroughAPreview) {
  TempDir dir;
  // The top value of 4 lies well above white, so the tone mapping has range to compress, while the
  // bottom is pure black.
  run("/usr/bin/oiiotool",
      {"--pattern", "fill:top=4,4,4:bottom=0,0,0", "9x7", "3", "-o", dir / "lit.exr"});
  // The upper-case extension also checks that the file name is matched without regard to case.
  make(dir, "sky.HDR", {"-size", "9x7", "gradient:white-black"});
  run("/usr/bin/oiiotool",
      {"--pattern", "constant:color=1,1,1", "30001x1", "3", "-o", dir / "wide.exr"});
  struct Case {
    const char* name;
    const char* format;
  };
  for (const Case& c : {Case{"lit.exr", "EXR"}, Case{"sky.HDR", "HDR"}}) {
    SCOPED_TRACE(c.name);
    const std::string scratch = dir / (std::string("scratch-") + c.name);
    std::filesystem::create_directory(scratch);
    auto info = image_info(dir / c.name, scratch);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->width, 9u);
    EXPECT_EQ(info->height, 7u);
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->hdr, "keep");
    EXPECT_FALSE(info->has.exif || info->has.icc || info->has.animated || info->has.alpha);
    EXPECT_FALSE(info->tw);
    ASSERT_EQ(info->preview, scratch + "/edit-preview.png");
    const std::string png = read_text(*info->preview);
    auto back = picture::decode_picture(
        {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
    ASSERT_TRUE(back) << back.error().message;
    ASSERT_EQ(back->picture.width, 9u);
    const Picture rgba = picture::to_rgba8(back->picture);
    const auto s = rgba.as<std::uint8_t>();
    // Index 0 is the red sample of the top left pixel. The next check reads the first pixel of the
    // last row: row 6 of 9 pixels with 4 samples each, index 216. Index 3 is the first pixel's
    // alpha.
    EXPECT_GT(s[0], 128);
    EXPECT_LT(s[(6 * 9) * 4], 16);
    EXPECT_EQ(s[3], 255);
    // Loaded for editing (and so for the face, plate and text search) it is that same rendition,
    // not its linear samples cut off at white; an export that keeps the range reads the floats.
    auto edited = load_image_for_edit(dir / c.name);
    ASSERT_TRUE(edited) << edited.error().message;
    ASSERT_EQ(edited->layout, Layout::Rgba8);
    EXPECT_TRUE(std::ranges::equal(edited->as<std::uint8_t>(), s));
    // The second argument is force_plain, which bypasses the 8-bit rendition.
    auto plain = load_image_for_edit(dir / c.name, true);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(picture::depth_of(plain->layout), picture::Depth::F32);
  }
  auto wide = image_info(dir / "wide.exr", dir.path());
  ASSERT_FALSE(wide);
  EXPECT_NE(wide.error().message.find(picture::too_large_text(30001, 1)), std::string::npos)
      << wide.error().message;
  // A file named .exr that holds no OpenEXR picture is refused before it is decoded.
  write_text(dir / "fake.exr", "not a picture");
  EXPECT_FALSE(image_info(dir / "fake.exr", dir.path()));
}

// The stills the system's libraries decode (HEIF, JPEG XR in its worker, DNG): shown through the
// PNG rendered of them, their range lost on any export, and edited as that same rendition.
TEST(ImageInfo, HeifJpegXrAndDngOpenThroughTheirRendition) {
  TempDir dir;
  make(dir, "blue.png", {"-size", "6x4", "xc:blue", "-depth", "8"});
  run("/usr/bin/heif-enc", {"-o", dir / "eight.heic", dir / "blue.png"});
  // The helper can raise a fatal failure of its own, which would end only the helper. The wrapper
  // ends this test as well.
  ASSERT_NO_FATAL_FAILURE(write_pq_heif(dir / "pq.HEIF", 16, 770));
  // Half floats let the values 2 and 8 survive above white on their way into the JPEG XR file.
  run("/usr/bin/oiiotool", {"--pattern", "constant:color=0.5,2,8", "6x4", "3", "-d", "half",
                            "--compression", "none", "-o", dir / "half.tif"});
  run("/usr/bin/JxrEncApp", {"-i", dir / "half.tif", "-o", dir / "half.jxr", "-c", "12"});
  // TW_HDR_TESTDATA must be a string literal, because it is joined to the script name at compile
  // time. Without size arguments the script writes the 64 by 48 picture expected below.
  run("/usr/bin/python3", {TW_HDR_TESTDATA "/make_dng.py", dir / "raw.dng"});
  struct Case {
    const char* name;
    const char* format;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {"eight.heic", "HEIC", 6, 4},
      {"pq.HEIF", "HEIF", 16, 16},
      {"half.jxr", "JXR", 6, 4},
      {"raw.dng", "DNG", 64, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scratch = dir / (std::string("scratch-") + c.name);
    std::filesystem::create_directory(scratch);
    // For half.jxr the decoding takes place in a worker process, which is this same executable
    // started with --tw-jxr.
    auto info = image_info(dir / c.name, scratch);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->width, c.w);
    EXPECT_EQ(info->height, c.h);
    EXPECT_EQ(info->hdr, "lose");
    EXPECT_FALSE(info->has.exif || info->has.icc || info->has.animated || info->has.alpha);
    EXPECT_FALSE(info->tw);
    ASSERT_EQ(info->preview, scratch + "/edit-preview.png");
    const std::string png = read_text(*info->preview);
    auto shown = picture::decode_png(
        {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()}, {});
    ASSERT_TRUE(shown) << shown.error().message;
    auto edited = load_image_for_edit(dir / c.name);
    ASSERT_TRUE(edited) << edited.error().message;
    EXPECT_EQ(edited->width, c.w);
    EXPECT_EQ(edited->height, c.h);
    ASSERT_EQ(edited->layout, Layout::Rgba8);
    // The ranges must match in length too, so the preview PNG has to decode to four 8-bit samples
    // per pixel, just like the edited picture.
    EXPECT_TRUE(std::ranges::equal(edited->as<std::uint8_t>(), shown->picture.as<std::uint8_t>()));
  }
}

// Past the editor's size limits a still is refused from its header, with the limit's text rather
// than the decoders' own.
TEST(ImageInfo, HeifJpegXrAndDngPastTheSizeLimit) {
  TempDir dir;
  // The two extra arguments set the width and height of the DNG.
  run("/usr/bin/python3", {TW_HDR_TESTDATA "/make_dng.py", dir / "wide.dng", "30001", "48"});
  run("/usr/bin/oiiotool", {"--pattern", "constant:color=1,0.5,0", "30001x2", "3", "-d", "uint8",
                            "--compression", "none", "-o", dir / "wide.tif"});
  run("/usr/bin/JxrEncApp", {"-i", dir / "wide.tif", "-o", dir / "wide.jxr", "-c", "0"});
  struct Case {
    const char* name;
    std::uint32_t w, h;
  };
  for (const Case& c : {Case{"wide.dng", 30001, 48}, Case{"wide.jxr", 30001, 2}}) {
    SCOPED_TRACE(c.name);
    const auto info = image_info(dir / c.name, dir.path());
    ASSERT_FALSE(info);
    // Information and editing must both give exactly this text with the picture's own dimensions,
    // and the refusal must leave no preview file behind.
    EXPECT_EQ(info.error().message, picture::too_large_text(c.w, c.h));
    EXPECT_FALSE(std::filesystem::exists(dir / "edit-preview.png"));
    const auto edited = load_image_for_edit(dir / c.name);
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().message, picture::too_large_text(c.w, c.h));
  }
}

TEST(ImageInfo, RefusalsKeepTheirTexts) {
  TempDir dir;
  write_text(dir / "note.jpg", "not a picture");
  auto refused = image_info(dir / "note.jpg", dir.path());
  ASSERT_FALSE(refused);
  // The extension promises a JPEG but the content is text, so the name alone does not get a file
  // accepted. For the missing file below only the refusal is checked, not its wording.
  EXPECT_EQ(refused.error().message, kOpenFormatRefusedText);
  auto missing = image_info(dir / "missing.png", dir.path());
  ASSERT_FALSE(missing);
}

TEST(ImageInfo, LayeredDocuments) {
  TempDir dir;
  Picture base = Picture::zeroed(12, 8, Layout::Rgba8);
  // This fills alpha with 200 as well, yet the traits expected below stay false: a layered
  // document does not report alpha here.
  for (auto& v : base.as<std::uint8_t>()) v = 200;
  const std::string payload = R"({"v":1,"w":12,"h":8,"objs":[]})";
  // The payload is stored in the document and must come back unchanged as info->tw, which is how
  // our own files are told from theirs.psd.
  write_text(dir / "ours.PSD", *write_psd(base, "Background", {}, base, payload));
  make(dir, "theirs.psd", {"-size", "12x8", "xc:red", "-depth", "8"});
  for (const char* name : {"ours.PSD", "theirs.psd"}) {
    SCOPED_TRACE(name);
    auto info = image_info(dir / name, dir.path());
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->format, "PSD");
    EXPECT_EQ(info->width, 12u);
    EXPECT_EQ(info->height, 8u);
    EXPECT_EQ(info->hdr, "");
    EXPECT_EQ(info->preview, dir / "edit-preview.png");
    EXPECT_FALSE(info->has.exif || info->has.icc || info->has.animated || info->has.alpha);
    // One side is a std::string so that the names are compared by content and not by pointer.
    EXPECT_EQ(info->tw, name == std::string("ours.PSD") ? std::optional(payload) : std::nullopt);
    auto loaded = load_image_for_edit(dir / name);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->width, 12u);
  }
  // A document over 2 GiB is refused by its size before it is read (the file is sparse).
  std::string big = *write_psd(base, "Background", {}, base, std::nullopt);
  write_text(dir / "big.psd", big);
  // One byte past the limit is the smallest size that must be refused.
  std::filesystem::resize_file(dir / "big.psd", kMaxPsdFileBytes + 1);
  auto refused = image_info(dir / "big.psd", dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kPsdTooLargeText);
  std::filesystem::remove(dir / "big.psd");
}

TEST(ImageTraits, IccProfilesInEachContainer) {
  // The lengths are spelled out because the literals contain NUL bytes. Signature 8, chunk header
  // 8, and 13 data bytes with a 4-byte checksum make 33, so the cut at 33 below ends right before
  // the iCCP chunk.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8) +
                          std::string(13 + 4, '\0') + std::string("\0\0\0\x04iCCP", 8) + "abcd" +
                          "crc!";
  EXPECT_TRUE(read_traits(png).icc);
  EXPECT_FALSE(read_traits(png.substr(0, 33)).icc);
  // The segment length 0x14 is 20: 2 for itself, 12 for the identifier with its NUL, 2 for the
  // chunk number and count, and 4 for "abcd".
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE2\x00\x14ICC_PROFILE\0\x01\x01", 20) +
                           "abcd" + std::string("\xFF\xDA\x00\x02", 4);
  EXPECT_TRUE(read_traits(jpeg).icc);
  const std::string webp = std::string("RIFF\x16\0\0\0WEBPVP8X\x0a\0\0\0", 20) +
                           std::string(10, '\0') + std::string("ICCP\x02\0\0\0ab", 10);
  EXPECT_TRUE(read_traits(webp).icc);
  // The first 30 bytes are the 20 of headers and the 10 of VP8X data, so the ICCP chunk is gone.
  EXPECT_FALSE(read_traits(webp.substr(0, 30)).icc);
}

// Two pixels wide, one high: red on the left, blue on the right, in every orientation.
TEST(ApplyOrientation, EveryExifOrientation) {
  Picture p = Picture::zeroed(2, 1, Layout::Rgb8);
  auto s = p.as<std::uint8_t>();
  // With three samples per pixel, index 0 is the left pixel's red and index 5 the right pixel's
  // blue.
  s[0] = 255, s[5] = 255;  // red, blue
  struct Case {
    int orientation;
    std::uint32_t w, h;
    std::vector<std::uint8_t> samples;
  };
  const std::vector<std::uint8_t> red_blue = {255, 0, 0, 0, 0, 255}, blue_red = {0, 0, 255, 255, 0, 0};
  // With a single row, a vertical flip (4) looks like no change, and a half turn (3) looks like a
  // mirror (2). Orientations 5 to 8 swap the sides, so their samples read from top to bottom. 9 is
  // outside the range and must change nothing.
  const Case cases[] = {
      {1, 2, 1, red_blue}, {2, 2, 1, blue_red}, {3, 2, 1, blue_red}, {4, 2, 1, red_blue},
      {5, 1, 2, red_blue}, {6, 1, 2, red_blue}, {7, 1, 2, blue_red}, {8, 1, 2, blue_red},
      {9, 2, 1, red_blue},
  };
  for (const auto& c : cases) {
    const Picture out = apply_orientation(p, c.orientation);
    EXPECT_EQ(out.width, c.w) << c.orientation;
    EXPECT_EQ(out.height, c.h) << c.orientation;
    const auto got = out.as<std::uint8_t>();
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), c.samples) << c.orientation;
  }
}

TEST(LoadImageForEdit, AJpegTurnedByItsOrientation) {
  TempDir dir;
  const std::string path =
      make(dir, "turned.jpg", {"-size", "40x20", "xc:red", "-fill", "blue", "-draw",
                               "rectangle 20,0 39,19", "-quality", "100"});
  // The # makes exiftool take 6 as the raw tag value, which calls for a quarter turn clockwise and
  // turns 40 by 20 into 20 by 40.
  run("/usr/bin/exiftool", {"-q", "-overwrite_original", "-Orientation#=6", path});
  auto p = load_image_for_edit(path);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->width, 20u);
  EXPECT_EQ(p->height, 40u);
  const Picture rgba = picture::to_rgba8(*p);
  const auto s = rgba.as<std::uint8_t>();
  // Turned a quarter clockwise, the left (red) half is on top.
  EXPECT_GT(s[(5 * 20 + 10) * 4], 200);
  // Row 35, column 10, blue sample: the former right half is now at the bottom. Thresholds are
  // used because JPEG does not keep colours exactly.
  EXPECT_GT(s[(35 * 20 + 10) * 4 + 2], 200);
}

}  // namespace
}  // namespace tw::imgedit

// Started with `--tw-jxr` (by the loader, which runs this program's own executable) this program
// is the JPEG XR worker, as the programs are; otherwise it runs the tests.
int main(int argc, char** argv) {
  // This must come before the test framework is set up, or a worker would run the whole suite
  // instead of decoding.
  if (argc == 2 && std::string_view(argv[1]) == "--tw-jxr") return tw::imgedit::jxr_worker_main();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
