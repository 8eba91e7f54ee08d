/*
 * Checks which files the planner accepts for conversion, what it turns them into and why it leaves
 * others alone, together with the picture header reader that tells whether a picture has alpha.
 * The byte builders at the top assemble small media files in memory, with just enough structure
 * for the checks. Classification and planning work on paths, so their tests write real files into
 * a temporary folder, while the header tests serve bytes through a callback and touch no disk. The
 * tables pair an input with its expected result, so a new rule can be covered by a new row.
 */
#include "core/media/convert/planner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "base/testing/temp_dir.h"
#include "core/journal/record.h"
#include "core/media/convert/picture_header.h"
#include "core/picture/png_testing.h"

namespace tw::media {
namespace {

using tw::picture::testing::chunk;
using tw::picture::testing::make_png;
using tw::picture::testing::PngParts;
using tw::testing::TempDir;
using tw::testing::write_text;

// Writes the low n bytes of v, highest first: be(262, 2) gives 01 06. Bytes above n are dropped
// silently, so n must be wide enough for the value.
std::string be(std::uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s.push_back(char(v >> (8 * i)));
  return s;
}
// The reverse order of be: le(262, 2) gives 06 01.
std::string le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(char(v >> (8 * i)));
  return s;
}
// The 32-bit size counts itself and the type as well as the body, so a 64-byte body is stored as
// 72. The type must have exactly four characters, or the size no longer fits.
std::string box(std::string_view type, const std::string& body) {
  return be(body.size() + 8, 4) + std::string(type) + body;
}

// An MPEG-1 Layer III stream at 44.1 kHz with every frame at `index` of the bit-rate table.
std::string mp3_frames(int index, std::uint32_t kbps, int frames = 40) {
  // Whole-number division gives the length of a frame without padding: 144000 * 320 / 44100 is
  // 1044. The index and kbps must stand for the same rate, or the next header will not lie where
  // the previous one says it does.
  const std::size_t length = 144000 * kbps / 44100;
  // The third byte carries the bit-rate index in its upper four bits, so index 14 gives e0. Its
  // lower bits stay zero, meaning 44.1 kHz and no padding, as the length above assumes.
  std::string frame = std::string{'\xff', '\xfb', char(index << 4), '\x00'};
  frame.resize(length, '\0');
  std::string out;
  for (int i = 0; i < frames; ++i) out += frame;
  return out;
}

// The ftyp box names the HEIC brands, which is enough to recognise the format. The other two boxes
// hold filler, so the picture cannot be decoded.
std::string heic_photo() {
  return box("ftyp", "heic" + be(0, 4) + "mif1heic") + box("meta", std::string(8, '\0')) +
         box("mdat", std::string(64, '\x11'));
}

ConvertSettings settings_of(ConvertGoal goal, std::string fmt = "m4a", std::uint32_t kbps = 192) {
  ConvertSettings s;
  s.goal = goal;
  s.audio_fmt = std::move(fmt);
  s.audio_kbps = kbps;
  return s;
}

TEST(ConvertPlanner, ExtensionsAndKinds) {
  // The last row has a dot in a folder name only, which must not be taken for the start of an
  // extension.
  const std::pair<std::string, std::string> exts[] = {
      {"/a/b.tar.GZ", "gz"}, {"/a/.profile", ""}, {"/a/name.", ""},     {"/a/..", ""},
      {"/a/.", ""},          {"/a/README", ""},   {"photo.JPG", "jpg"}, {"/x.y/z", ""},
  };
  for (const auto& [path, ext] : exts) EXPECT_EQ(convert_extension(path), ext) << path;
  EXPECT_EQ(convert_media_kind("/a/b.HEIF"), ConvertKind::Image);
  EXPECT_EQ(convert_media_kind("/a/b.opus"), ConvertKind::Audio);
  EXPECT_EQ(convert_media_kind("/a/b.m2ts"), ConvertKind::Video);
  // GIF is a picture, yet it has no kind here. The name .mp3 has none either, because its only dot
  // comes first and so it has no extension.
  for (const char* p : {"/a/anim.gif", "/a/notes.txt", "/a/archive.zip", "/a/noext", "/a/.mp3"})
    EXPECT_FALSE(convert_media_kind(p)) << p;
}

TEST(ConvertPlanner, FilesAreClassifiedByKindGoalAndContent) {
  TempDir dir;
  // Contents that no check accepts show where a file is classified by its name alone.
  const std::string junk = "not really media";
  const std::string rgba = make_png({.colour = 6});  // every pixel opaque, alpha declared
  const std::string grey = make_png({.colour = 0});
  const std::string rgb = make_png({.colour = 2});
  const std::string grey_trns =
      make_png({.colour = 0, .before = chunk("tRNS", std::string(2, '\0'))});
  const std::string mp3_320 = mp3_frames(14, 320);

  using Want = std::variant<ConvertTarget, std::string_view>;
  struct Case {
    std::string name;
    // A reference, so the strings must outlive the table. The one temporary among the rows does,
    // because brace initialisation of an aggregate extends its life; giving Case a constructor
    // would leave that row dangling.
    const std::string& content;
    ConvertSettings settings;
    // A ConvertTarget means the file is accepted; a string_view is the exact reason expected for
    // leaving it out.
    Want want;
  };
  const auto save = settings_of(ConvertGoal::Save);
  const auto compat = settings_of(ConvertGoal::Compat);
  const ConvertTarget jpg{ConvertKind::Image, "jpg"}, mp4{ConvertKind::Video, "mp4"};
  const ConvertTarget m4a{ConvertKind::Audio, "m4a"}, mp3{ConvertKind::Audio, "mp3"};
  const std::string heic = heic_photo();
  // Junk passes as a .JPG but not as a .png, whose header has to be read for alpha, and JPEG bytes
  // under a .png name are refused as well. The 320 kbps MP3 is converted for a target of 256 but
  // not for 288, and with m4a as the format it is left alone even at 64.
  const Case cases[] = {
      {"photo.JPG", junk, save, jpg},
      {"photo.JPG", junk, compat, kAlreadyCommonReason},
      {"rgba.png", rgba, save, kHasTransparencyReason},
      {"grey.png", grey, save, jpg},
      {"rgb.png", rgb, save, jpg},
      {"keyed.png", grey_trns, save, kHasTransparencyReason},
      {"grey.png", grey, compat, kAlreadyCommonReason},
      {"fake.png", junk, save, kOpenFormatRefusedText},
      {"jpeg-inside.png", std::string("\xff\xd8\xff\xe0") + junk, save, kOpenFormatRefusedText},
      {"scan.bmp", junk, compat, kOpenFormatRefusedText},
      {"photo.heic", heic, save, jpg},
      {"photo.HEIC", heic, compat, jpg},
      {"voice.wma", junk, compat, m4a},
      {"voice.ogg", junk, settings_of(ConvertGoal::Save, "mp3"), mp3},
      {"song.FLAC", junk, compat, kNothingToConvertReason},
      {"song.FLAC", junk, save, m4a},
      {"song.flac", junk, settings_of(ConvertGoal::Save, "mp3"), mp3},
      {"take.wav", junk, save, m4a},
      {"song.m4a", junk, save, kAlreadyCommonReason},
      {"song.aac", junk, compat, kAlreadyCommonReason},
      {"loud.mp3", mp3_320, settings_of(ConvertGoal::Save, "mp3", 256), mp3},
      {"loud.mp3", mp3_320, settings_of(ConvertGoal::Save, "mp3", 288), kCompressedMp3Reason},
      {"loud.mp3", mp3_320, settings_of(ConvertGoal::Save, "m4a", 64), kCompressedMp3Reason},
      {"loud.mp3", mp3_320, compat, kAlreadyCommonReason},
      {"broken.mp3", junk, settings_of(ConvertGoal::Save, "mp3", 64), kNoAudioInfoReason},
      {"movie.mp4", junk, save, mp4},
      {"movie.mp4", junk, compat, kAlreadyCommonReason},
      {"clip.m4v", junk, compat, mp4},
      {"old.AVI", junk, save, mp4},
      {"notes.txt", junk, save, kNotMediaReason},
      {"archive.zip", junk, save, kNotMediaReason},
      {"README", junk, save, kNotMediaReason},
      {"anim.gif", junk, save, kNotMediaReason},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    // Written anew for each row, since several rows share a file name.
    write_text(path, c.content);
    const auto got = classify_convert_source(path, c.settings);
    if (const auto* target = std::get_if<ConvertTarget>(&c.want)) {
      // Calling error() on a result that holds a value is undefined, but the streamed message is
      // evaluated only when the assertion fails.
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *target) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name << " -> " << got->ext;
      EXPECT_EQ(got.error(), std::get<std::string_view>(c.want)) << c.name;
    }
  }
}

TEST(ConvertPlanner, PlanHoldsTheAcceptedItemsAndTheReasons) {
  TempDir dir;
  const std::string a = dir / "a.wav", b = dir / "b.txt", clip = dir / "clip.avi";
  write_text(a, "wave data");
  write_text(b, "text");
  write_text(clip, std::string(1000, 'v'));
  const std::string folder = dir / "sub";
  std::filesystem::create_directory(folder);
  // A link to a folder is left out like the folder itself, while a link to a file is accepted and
  // keeps the link's own path as its source.
  std::filesystem::create_symlink(folder, dir / "to-sub.wav");
  std::filesystem::create_symlink(a, dir / "to-a.wav");
  const std::vector<std::string> files = {
      a, b, folder, dir / "to-sub.wav", dir / "gone.mp4", clip, a, dir / "to-a.wav"};
  ConvertSettings s = settings_of(ConvertGoal::Save);
  s.image_quality = 5;  // stored normalised
  // In upper case this is not accepted as mp3: normalising falls back to m4a, which the extension
  // of the first item shows below.
  s.audio_fmt = "MP3";
  const ConvertPlan plan = plan_conversion(files, s, ConvertMode::Immediate);

  EXPECT_EQ(plan.queue.settings, normalize_convert_settings(s));
  EXPECT_EQ(plan.queue.mode, ConvertMode::Immediate);
  EXPECT_FALSE(plan.queue.running);
  EXPECT_FALSE(plan.queue.session.empty());

  const std::vector<LeftOut> left = {{b, std::string(kNotMediaReason)},
                                     {folder, std::string(kNotAFileReason)},
                                     {dir / "to-sub.wav", std::string(kNotAFileReason)},
                                     {dir / "gone.mp4", std::string(kNotAFileReason)}};
  EXPECT_EQ(plan.left_out, left);

  ASSERT_EQ(plan.queue.items.size(), 4u);
  const std::vector<std::string> srcs = {a, clip, a, dir / "to-a.wav"};
  for (std::size_t i = 0; i < 4; ++i) {
    const ConvertItem& item = plan.queue.items[i];
    // Ids count the accepted items from 1, not the positions in the input: clip.avi is sixth in
    // files and gets id 2.
    EXPECT_EQ(item.id, i + 1);
    EXPECT_EQ(item.src, srcs[i]);
    EXPECT_EQ(item.status, ConvertStatus::Pending);
    EXPECT_EQ(item.progress, 0.0f);
    EXPECT_EQ(item.out_bytes, 0u);
    EXPECT_TRUE(item.error.empty());
    EXPECT_TRUE(item.keep);
    EXPECT_TRUE(item.final_path.empty());
    EXPECT_FALSE(item.output_version);
    // The output lies beside its source under a hidden name. The reader of the queue file refuses
    // an output in another folder, so a plan that broke this could not be loaded again.
    EXPECT_TRUE(item.out.starts_with(dir / ".twconv-")) << item.out;
    EXPECT_TRUE(item.out.ends_with("." + item.ext)) << item.out;
    ASSERT_TRUE(item.source_version);
    EXPECT_EQ(item.source_version, *journal::file_version_of_path(item.src).value());
  }
  EXPECT_EQ(plan.queue.items[0].ext, "m4a");
  EXPECT_EQ(plan.queue.items[0].in_bytes, 9u);
  EXPECT_EQ(plan.queue.items[1].kind, ConvertKind::Video);
  EXPECT_EQ(plan.queue.items[1].in_bytes, 1000u);
  // The same file twice: two items with their own outputs.
  EXPECT_NE(plan.queue.items[0].out, plan.queue.items[2].out);

  // A plan without a single accepted item is still a full plan, with its reasons and a session of
  // its own.
  const ConvertPlan empty = plan_conversion(std::vector<std::string>{b}, s, ConvertMode::Review);
  EXPECT_TRUE(empty.queue.items.empty());
  EXPECT_EQ(empty.left_out.size(), 1u);
  EXPECT_NE(empty.queue.session, plan.queue.session);
}

TEST(ConvertPlanner, PictureHeadersTellAlpha) {
  // The RIFF size leaves out its own eight-byte header but counts the four bytes of WEBP, hence
  // the 4 added to the chunks.
  const auto riff = [](const std::string& chunks) {
    return "RIFF" + le(chunks.size() + 4, 4) + "WEBP" + chunks;
  };
  const std::string vp8 =
      riff("VP8 " + le(20, 4) + std::string(3, '\0') + "\x9d\x01\x2a" + std::string(14, '\0'));
  // The four bytes after the 2f signature pack 14 bits of width, 14 of height and then the alpha
  // bit, which is therefore bit 28. The zero size fields mean one by one pixel, as they store the
  // size less one.
  const auto vp8l = [&](bool alpha) {
    return riff("VP8L" + le(10, 4) + "\x2f" + le(std::uint32_t(alpha) << 28, 4) +
                std::string(5, 0));
  };
  // An extended file declares alpha in its flags byte, where 0x10 is the alpha bit; the other nine
  // bytes are not needed for the answer.
  const auto vp8x = [&](std::uint8_t flags) {
    return riff("VP8X" + le(10, 4) + std::string(1, char(flags)) + std::string(9, '\0'));
  };
  const auto bmp = [](std::uint32_t header, std::uint16_t bits, std::uint32_t compression,
                      std::uint32_t alpha_mask) {
    // These fields and the 20 zero bytes make up the 40 bytes of the basic header: 4 + 4 + 4 + 2 +
    // 2 + 4 + 20.
    std::string dib = le(header, 4) + le(1, 4) + le(1, 4) + le(1, 2) + le(bits, 2) +
                      le(compression, 4) + std::string(20, '\0');
    // The four masks follow at byte 40, with alpha last at byte 52. In a 124-byte header they are
    // part of the header; after a 40-byte one they already lie beyond it.
    dib += le(0xff0000, 4) + le(0xff00, 4) + le(0xff, 4) + le(alpha_mask, 4);
    // Pads the long header to its declared size plus 16 bytes, 140 for a header of 124. The max
    // keeps the resize from cutting off anything already written.
    dib.resize(std::max<std::size_t>(dib.size(), header + 16), '\0');
    return "BM" + std::string(12, '\0') + dib;
  };
  // Little-endian TIFF with one directory at 8: photometric, samples and maybe extra samples.
  const auto tiff = [](std::uint16_t photometric, std::uint16_t samples, int extra) {
    std::vector<std::string> e = {le(262, 2) + le(3, 2) + le(1, 4) + le(photometric, 4),
                                  le(277, 2) + le(3, 2) + le(1, 4) + le(samples, 4)};
    // A negative extra leaves the tag out altogether. Of its values 1 and 2 mean alpha, while 0 is
    // extra data of no stated meaning, so four samples alone do not prove transparency.
    if (extra >= 0) e.push_back(le(338, 2) + le(3, 2) + le(1, 4) + le(extra, 4));
    std::string out = std::string("II*\0", 4) + le(8, 4) + le(e.size(), 2);
    for (const auto& x : e) out += x;
    return out + le(0, 4);
  };
  struct Case {
    std::string name;
    std::string bytes;
    bool alpha;
  };
  // The tRNS row puts another chunk in front, so the reader has to walk the chunks to find it. In
  // the big-endian TIFF a 16-bit value fills the first half of its four-byte field, which is why
  // each is written as a value and a two-byte zero.
  const Case cases[] = {
      {"grey png", make_png({.colour = 0}), false},
      {"rgba png", make_png({.colour = 6}), true},
      {"grey png with a transparent colour",
       make_png({.colour = 0, .before = chunk("tEXt", "a\0b") + chunk("tRNS", std::string(2, 0))}),
       true},
      {"lossy webp", vp8, false},
      {"lossless webp", vp8l(false), false},
      {"lossless webp with alpha", vp8l(true), true},
      {"extended webp", vp8x(0x00), false},
      {"extended webp with alpha", vp8x(0x10), true},
      {"24-bit bmp", bmp(40, 24, 0, 0), false},
      {"32-bit bmp without masks", bmp(40, 32, 0, 0), false},
      {"32-bit bmp, v5 alpha mask", bmp(124, 32, 3, 0xff000000u), true},
      {"32-bit bmp, v5 no alpha mask", bmp(124, 32, 3, 0), false},
      {"rgb tiff", tiff(2, 3, -1), false},
      {"rgba tiff", tiff(2, 4, 2), true},
      {"rgb tiff with plain extra data", tiff(2, 4, 0), false},
      {"grey tiff with alpha", tiff(1, 2, 1), true},
      {"big-endian rgb tiff",
       std::string("MM\0*", 4) + be(8, 4) + be(2, 2) + be(262, 2) + be(3, 2) + be(1, 4) + be(2, 2) +
           be(0, 2) + be(277, 2) + be(3, 2) + be(1, 4) + be(3, 2) + be(0, 2) + be(0, 4),
       false},
      {"jpeg", "\xff\xd8\xff\xe0", false},
  };
  for (const auto& c : cases) {
    // Acts like reading a file: a range past the end comes back short or empty, not as an error.
    // The check on at is needed because substr throws when the start lies beyond the string.
    const auto read = [&](std::uint64_t at, std::size_t len) -> Result<std::string> {
      return at >= c.bytes.size() ? std::string() : c.bytes.substr(at, len);
    };
    auto header = read_picture_header(read);
    ASSERT_TRUE(header) << c.name << ": " << header.error().message;
    EXPECT_EQ(header->alpha, c.alpha) << c.name;
  }
  struct Bad {
    std::string name;
    std::string bytes;
    std::string_view text;
  };
  std::string bad_ihdr = make_png({.colour = 2});
  // The bit depth is at byte 24: 8 of signature, 4 of chunk length, 4 of chunk type, then 4 each
  // of width and height.
  bad_ihdr[24] = 4;  // RGB at 4 bits does not exist
  // Two failures are told apart: bytes of no known format, and a known signature whose header does
  // not hold up. Cutting the PNG at 20 bytes ends it right after the width, so its signature is
  // still recognised.
  const Bad bad[] = {
      {"nothing", "", picture::kUnknownFormatText},
      {"gif", "GIF89a......", picture::kUnknownFormatText},
      {"png header cut", make_png({.colour = 0}).substr(0, 20), kPictureHeaderDamagedText},
      {"png bad depth", bad_ihdr, kPictureHeaderDamagedText},
      {"webp unknown chunk", riff("ABCD" + le(10, 4) + std::string(10, 0)),
       kPictureHeaderDamagedText},
      {"bmp bad bit count", bmp(40, 7, 0, 0), kPictureHeaderDamagedText},
      {"tiff directory past the end", std::string("II*\0", 4) + le(4000, 4),
       kPictureHeaderDamagedText},
      {"tiff without photometric", std::string("II*\0", 4) + le(8, 4) + le(0, 2),
       kPictureHeaderDamagedText},
  };
  for (const auto& c : bad) {
    const auto read = [&](std::uint64_t at, std::size_t len) -> Result<std::string> {
      return at >= c.bytes.size() ? std::string() : c.bytes.substr(at, len);
    };
    auto header = read_picture_header(read);
    ASSERT_FALSE(header) << c.name;
    EXPECT_EQ(header.error().message, c.text) << c.name;
  }
}

}  // namespace
}  // namespace tw::media
