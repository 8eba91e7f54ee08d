#include "core/picture/decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/picture/scale.h"

namespace tw::picture {
namespace {

using testing::TempDir;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Makes a picture with ImageMagick and answers its bytes: `args` are its arguments before the
// output name, `out` the output name with an optional format prefix ("PNG32:x.png").
std::string make_image(const TempDir& dir, std::vector<std::string> args, const std::string& out) {
  const auto colon = out.find(':');
  const std::string name = colon == std::string::npos ? out : out.substr(colon + 1);
  args.push_back(colon == std::string::npos ? dir / name : out.substr(0, colon + 1) + (dir / name));
  testing::Child child("/usr/bin/convert", args, testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << child.output();
  return testing::read_text(dir / name);
}

std::array<double, 4> middle_rgba8(const Picture& p) {
  const Picture rgba = to_rgba8(p);
  const std::uint8_t* m =
      rgba.as<std::uint8_t>().data() + (std::size_t(p.height / 2) * p.width + p.width / 2) * 4;
  return {double(m[0]), double(m[1]), double(m[2]), double(m[3])};
}

// Decoded whole, each format keeps the layout its file decodes to, and the colour survives.
TEST(DecodePicture, KeepsTheLayoutOfTheFile) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string out;
    Layout want;
    std::array<double, 4> rgba;
  } cases[] = {
      {{"-size", "6x4", "xc:gray50", "-define", "png:color-type=0"},
       "gray.png",
       Layout::Gray8,
       {127, 127, 127, 255}},
      {{"-size", "6x4", "xc:graya(50%,0.5)", "-define", "png:color-type=4", "-define",
        "png:bit-depth=8"},
       "ga.png",
       Layout::GrayAlpha8,
       {127, 127, 127, 128}},
      {{"-size", "6x4", "xc:red", "-define", "png:color-type=2"},
       "rgb.png",
       Layout::Rgb8,
       {255, 0, 0, 255}},
      {{"-size", "6x4", "xc:rgba(0,0,255,0.5)", "-define", "png:color-type=6"},
       "rgba.png",
       Layout::Rgba8,
       {0, 0, 255, 128}},
      {{"-size", "6x4", "xc:gray50", "-define", "png:color-type=0", "-define", "png:bit-depth=16"},
       "gray16.png",
       Layout::Gray16,
       {128, 128, 128, 255}},
      {{"-size", "6x4", "xc:graya(50%,0.5)", "-define", "png:color-type=4", "-define",
        "png:bit-depth=16"},
       "ga16.png",
       Layout::GrayAlpha16,
       {128, 128, 128, 128}},
      {{"-size", "6x4", "xc:lime", "-define", "png:color-type=2", "-define", "png:bit-depth=16"},
       "rgb16.png",
       Layout::Rgb16,
       {0, 255, 0, 255}},
      {{"-size", "6x4", "xc:rgba(255,0,0,0.5)", "-define", "png:color-type=6", "-define",
        "png:bit-depth=16"},
       "rgba16.png",
       Layout::Rgba16,
       {255, 0, 0, 128}},
      // A palette with a transparent entry gains an alpha channel.
      {{"-size", "6x4", "xc:none", "-fill", "red", "-draw", "rectangle 2,1 5,3"},
       "PNG8:pal.png",
       Layout::Rgba8,
       {255, 0, 0, 255}},
      {{"-size", "16x16", "xc:gray50", "-colorspace", "Gray"},
       "gray.jpg",
       Layout::Gray8,
       {128, 128, 128, 255}},
      {{"-size", "16x16", "xc:blue"}, "rgb.jpg", Layout::Rgb8, {0, 0, 255, 255}},
      {{"-size", "16x16", "xc:red", "-colorspace", "CMYK"},
       "cmyk.jpg",
       Layout::Rgb8,
       {255, 0, 0, 255}},
      {{"-size", "6x4", "xc:lime"}, "solid.gif", Layout::Rgb8, {0, 255, 0, 255}},
      {{"-size", "6x4", "xc:none", "-fill", "red", "-draw", "rectangle 2,1 5,3"},
       "clear.gif",
       Layout::Rgba8,
       {255, 0, 0, 255}},
      {{"-size", "6x4", "xc:red", "-define", "webp:lossless=true"},
       "solid.webp",
       Layout::Rgb8,
       {255, 0, 0, 255}},
      {{"-size", "6x4", "xc:rgba(0,0,255,0.5)", "-define", "webp:lossless=true"},
       "alpha.webp",
       Layout::Rgba8,
       {0, 0, 255, 128}},
      {{"-size", "6x4", "xc:red"}, "solid.tif", Layout::Rgb8, {255, 0, 0, 255}},
      {{"-size", "6x4", "xc:rgba(0,255,0,0.5)"}, "alpha.tif", Layout::Rgba8, {0, 255, 0, 128}},
      {{"-size", "6x4", "xc:blue"}, "BMP3:solid.bmp", Layout::Rgb8, {0, 0, 255, 255}},
      {{"-size", "6x4", "xc:rgba(0,0,255,0.5)"}, "BMP:alpha.bmp", Layout::Rgba8, {0, 0, 255, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string bytes = make_image(dir, c.args, c.out);
    auto got = decode_picture(as_bytes(bytes));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(layout_name(got->picture.layout), layout_name(c.want));
    EXPECT_EQ(got->alpha, has_alpha(c.want));
    EXPECT_EQ(got->source_width, got->picture.width);
    const auto rgba = middle_rgba8(got->picture);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(rgba[k], c.rgba[k], 3) << "channel " << k;
  }
}

// --- Size refusals before any pixel buffer ------------------------------------------------------

void put_be(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = char((v >> (8 * (bytes - 1 - i))) & 0xff);
}
void put_le(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = char((v >> (8 * i)) & 0xff);
}
std::uint32_t get_le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | std::uint8_t(s[at + i]);
  return v;
}

// Small pictures made by ImageMagick whose headers are then rewritten to claim w × h.
std::string claim_png(std::string s, std::uint32_t w, std::uint32_t h) {
  put_be(s, 16, w, 4);
  put_be(s, 20, h, 4);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(s.data() + 12), 17);
  put_be(s, 29, crc, 4);
  return s;
}
std::string claim_jpeg(std::string s, std::uint32_t w, std::uint32_t h) {
  for (std::size_t at = 2; at + 9 < s.size();) {
    const auto marker = std::uint8_t(s[at + 1]);
    if (marker == 0xc0 || marker == 0xc2) {
      put_be(s, at + 5, h, 2);
      put_be(s, at + 7, w, 2);
      return s;
    }
    at += 2 + (std::uint8_t(s[at + 2]) << 8 | std::uint8_t(s[at + 3]));
  }
  ADD_FAILURE() << "no frame header";
  return s;
}
std::string claim_gif(std::string s, std::uint32_t w, std::uint32_t h) {
  put_le(s, 6, w, 2);
  put_le(s, 8, h, 2);
  std::size_t at = 13;
  if (std::uint8_t(s[10]) & 0x80) at += 3u << ((std::uint8_t(s[10]) & 7) + 1);
  while (at < s.size() && s[at] == 0x21) {
    at += 2;
    while (at < s.size() && s[at] != 0) at += 1 + std::uint8_t(s[at]);
    ++at;
  }
  EXPECT_EQ(s[at], 0x2c);
  put_le(s, at + 5, w, 2);
  put_le(s, at + 7, h, 2);
  return s;
}
std::string claim_bmp(std::string s, std::uint32_t w, std::uint32_t h) {
  put_le(s, 18, w, 4);
  put_le(s, 22, h, 4);
  return s;
}
// A lossless WebP holds each side in 14 bits, at most 16384: only the area can be too large.
std::string claim_webp(std::string s, std::uint32_t w, std::uint32_t h) {
  EXPECT_EQ(s.substr(12, 4), "VP8L");
  const std::uint32_t bits = get_le(s, 21, 4);
  put_le(s, 21, (bits & ~0x0fffffffu) | (w - 1) | (h - 1) << 14, 4);
  return s;
}
std::string claim_tiff(std::string s, std::uint32_t w, std::uint32_t h) {
  EXPECT_EQ(s.substr(0, 2), "II");
  const std::uint32_t ifd = get_le(s, 4, 4);
  const std::uint32_t count = get_le(s, ifd, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + i * 12;
    const std::uint32_t tag = get_le(s, entry, 2);
    if (tag != 256 && tag != 257) continue;
    put_le(s, entry + 2, 4, 2);  // LONG
    put_le(s, entry + 4, 1, 4);
    put_le(s, entry + 8, tag == 256 ? w : h, 4);
  }
  return s;
}

// Peak resident memory of this process since the last reset, in bytes.
std::uint64_t peak_resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A header that claims more than the limits is refused with the size text before the decoder
// takes any memory from its budget or allocates pixels: the peak resident memory stays far
// below what the claimed picture would take (400 MB for 10001 × 10000 RGBA 8-bit).
TEST(DecodePicture, OversizedHeaderIsRefusedBeforeAnyPixelBuffer) {
  TempDir dir;
  const std::string png = make_image(dir, {"-size", "4x4", "xc:red"}, "PNG32:a.png");
  const std::string jpeg = make_image(dir, {"-size", "16x16", "xc:red"}, "a.jpg");
  const std::string gif = make_image(dir, {"-size", "4x4", "xc:red"}, "a.gif");
  const std::string bmp = make_image(dir, {"-size", "4x4", "xc:red"}, "BMP3:a.bmp");
  const std::string webp =
      make_image(dir, {"-size", "4x4", "xc:red", "-define", "webp:lossless=true"}, "a.webp");
  const std::string tiff = make_image(dir, {"-size", "4x4", "xc:red"}, "a.tif");
  struct Case {
    std::string name;
    std::string bytes;
    std::uint32_t w, h;
  } cases[] = {
      {"png side", claim_png(png, 30001, 1), 30001, 1},
      {"png area", claim_png(png, 10001, 10000), 10001, 10000},
      {"jpeg side", claim_jpeg(jpeg, 30001, 1), 30001, 1},
      {"jpeg area", claim_jpeg(jpeg, 10001, 10000), 10001, 10000},
      {"gif side", claim_gif(gif, 30001, 1), 30001, 1},
      {"gif area", claim_gif(gif, 10001, 10000), 10001, 10000},
      {"bmp side", claim_bmp(bmp, 30001, 1), 30001, 1},
      {"bmp area", claim_bmp(bmp, 10001, 10000), 10001, 10000},
      {"webp area", claim_webp(webp, 16384, 16384), 16384, 16384},
      {"tiff side", claim_tiff(tiff, 30001, 1), 30001, 1},
      {"tiff area", claim_tiff(tiff, 10001, 10000), 10001, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::uint32_t fit : {0u, 256u}) {
      DecodeBudget budget(kDecodeBudgetBytes);
      reset_peak_resident();
      const std::uint64_t before = peak_resident();
      auto got = decode_picture(as_bytes(c.bytes), {.fit_edge = fit, .budget = &budget});
      const std::uint64_t grew = peak_resident() - before;
      ASSERT_FALSE(got) << "fit " << fit;
      EXPECT_EQ(got.error().message, too_large_text(c.w, c.h));
      EXPECT_TRUE(got.error().is(kSizeRefusedKind));
      EXPECT_EQ(budget.high_water(), 0u);
      EXPECT_LT(grew, std::uint64_t{16} << 20) << "fit " << fit;
    }
  }
}

// A caller's tighter bound refuses with the same kind; the limits alone let the picture pass.
TEST(DecodePicture, CallersPixelBound) {
  TempDir dir;
  const std::string png = make_image(dir, {"-size", "40x30", "xc:red"}, "a.png");
  auto bounded = decode_picture(as_bytes(png), {.max_pixels = 1199});
  ASSERT_FALSE(bounded);
  EXPECT_TRUE(bounded.error().is(kSizeRefusedKind));
  EXPECT_TRUE(decode_picture(as_bytes(png), {.max_pixels = 1200}));
  auto unknown = decode_picture(as_bytes(std::string("text, not a picture")));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, kUnknownFormatText);
}

// A caller's bound on each side is checked on the header's size, in every decoder, before any
// memory is taken; with a fit box of the same edge a picture that passes comes back as RGBA 8-bit
// at its own size, whatever its file's layout.
TEST(DecodePicture, CallersSideBound) {
  TempDir dir;
  const std::string png = make_image(dir, {"-size", "4x4", "xc:red"}, "PNG32:a.png");
  const std::string jpeg = make_image(dir, {"-size", "16x16", "xc:red"}, "a.jpg");
  const std::string gif = make_image(dir, {"-size", "4x4", "xc:red"}, "a.gif");
  const std::string bmp = make_image(dir, {"-size", "4x4", "xc:red"}, "BMP3:a.bmp");
  const std::string webp =
      make_image(dir, {"-size", "4x4", "xc:red", "-define", "webp:lossless=true"}, "a.webp");
  const std::string tiff = make_image(dir, {"-size", "4x4", "xc:red"}, "a.tif");
  struct Claim {
    std::string name;
    std::string bytes;
    std::uint32_t w, h;
  } claims[] = {
      {"png wide", claim_png(png, 3001, 2), 3001, 2},
      {"png tall", claim_png(png, 2, 3001), 2, 3001},
      {"jpeg wide", claim_jpeg(jpeg, 3001, 2), 3001, 2},
      {"gif tall", claim_gif(gif, 2, 3001), 2, 3001},
      {"bmp wide", claim_bmp(bmp, 3001, 2), 3001, 2},
      {"webp tall", claim_webp(webp, 2, 3001), 2, 3001},
      {"tiff wide", claim_tiff(tiff, 3001, 2), 3001, 2},
  };
  for (const auto& c : claims) {
    SCOPED_TRACE(c.name);
    DecodeBudget budget(kDecodeBudgetBytes);
    auto got =
        decode_picture(as_bytes(c.bytes), {.fit_edge = 3000, .budget = &budget, .max_side = 3000});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, too_large_text(c.w, c.h));
    EXPECT_TRUE(got.error().is(kSizeRefusedKind));
    EXPECT_EQ(budget.high_water(), 0u);
  }

  const std::string gray16 = make_image(
      dir,
      {"-size", "40x30", "xc:gray50", "-define", "png:color-type=0", "-define", "png:bit-depth=16"},
      "gray16.png");
  const std::string gray_jpeg = make_image(dir, {"-size", "40x30", "xc:gray50"}, "gray.jpg");
  struct Fits {
    std::string name;
    const std::string& bytes;
    std::uint32_t side;
    bool ok;
  } fits[] = {
      {"16-bit gray PNG at the bound", gray16, 40, true},
      {"16-bit gray PNG one over", gray16, 39, false},
      {"gray JPEG at the bound", gray_jpeg, 40, true},
      {"gray JPEG one over", gray_jpeg, 39, false},
  };
  for (const auto& c : fits) {
    SCOPED_TRACE(c.name);
    auto got = decode_picture(as_bytes(c.bytes), {.fit_edge = c.side, .max_side = c.side});
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) {
      EXPECT_TRUE(got.error().is(kSizeRefusedKind));
      continue;
    }
    EXPECT_EQ(got->picture.layout, Layout::Rgba8);
    EXPECT_EQ(got->picture.width, 40u);
    EXPECT_EQ(got->picture.height, 30u);
    const auto rgba = middle_rgba8(got->picture);
    EXPECT_NEAR(rgba[0], 127, 2);
    EXPECT_EQ(rgba[3], 255);
  }
}

// --- Fitting and reduced decodes -----------------------------------------------------------------

TEST(PictureFit, OneFactorRoundedAtLeastOne) {
  struct Case {
    std::uint32_t w, h, edge;
    Size want;
  } cases[] = {
      {4000, 1000, 256, {256, 64}}, {10, 10, 256, {256, 256}}, {100, 50, 200, {200, 100}},
      {5000, 1, 16, {16, 1}},       {3, 2, 16, {16, 11}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_box(c.w, c.h, c.edge), c.want) << c.w << "x" << c.h;
}

// Decoded at a fraction of its size (JPEG's DCT scaling, WebP's scaled decode, PNG row by row),
// a picture gives the fitted size, and nearly the same pixels, as one decoded whole and reduced
// afterwards.
TEST(DecodePicture, ReducedDecodeMatchesWholeDecode) {
  TempDir dir;
  const std::vector<std::string> picture = {"-size", "1500x1000", "radial-gradient:yellow-navy",
                                            "-swirl", "120"};
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::uint32_t edge;
  } cases[] = {
      {"photo.jpg", {"-quality", "92"}, 256},
      {"photo.jpg", {"-quality", "92"}, 100},
      {"lossy.webp", {"-quality", "92"}, 200},
      {"lossless.webp", {"-define", "webp:lossless=true"}, 300},
      {"rows.png", {}, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " at " + std::to_string(c.edge));
    auto args = picture;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const std::string bytes = make_image(dir, args, c.name);
    auto reduced = decode_picture(as_bytes(bytes), {.fit_edge = c.edge});
    auto whole = decode_picture(as_bytes(bytes));
    ASSERT_TRUE(reduced && whole);
    const Size want = fit_box(1500, 1000, c.edge);
    EXPECT_EQ(reduced->picture.layout, Layout::Rgba8);
    EXPECT_EQ((Size{reduced->picture.width, reduced->picture.height}), want);
    EXPECT_EQ(reduced->source_width, 1500u);
    const Picture other = resize_rgba8(to_rgba8(std::move(whole->picture)), want);
    const auto a = other.as<std::uint8_t>();
    const auto b = reduced->picture.as<std::uint8_t>();
    ASSERT_EQ(a.size(), b.size());
    std::uint64_t sum = 0;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const int d = std::abs(int(a[i]) - int(b[i]));
      sum += std::uint64_t(d);
      worst = std::max(worst, d);
    }
    EXPECT_LT(double(sum) / double(a.size()), 1.0);
    EXPECT_LT(worst, 16);
  }
}

// --- The decode budget ------------------------------------------------------------------------

// Large pictures made at test time, each decoded alone: formats that must be held whole take at
// least the whole picture from the budget (a progressive JPEG holds all its coefficients), those
// decoded by rows or at a reduced size far less.
TEST(DecodeBudget, EachDecodeTakesItsPeakFromTheBudget) {
  TempDir dir;
  constexpr std::uint32_t kSide = 2000;
  constexpr std::uint64_t kWhole = std::uint64_t{kSide} * kSide * 4;
  const std::vector<std::string> picture = {"-size", "2000x2000", "gradient:red-blue"};
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    bool whole;
  } cases[] = {
      {"rows.png", {}, false},     {"interlaced.png", {"-interlace", "PNG"}, true},
      {"baseline.jpg", {}, false}, {"progressive.jpg", {"-interlace", "JPEG"}, true},
      {"lossy.webp", {}, false},   {"lossless.webp", {"-define", "webp:lossless=true"}, true},
      {"picture.gif", {}, true},   {"picture.tif", {}, true},
      {"picture.bmp", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = picture;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const std::string bytes = make_image(dir, args, c.name);
    DecodeBudget budget(kDecodeBudgetBytes);
    auto img = decode_picture(as_bytes(bytes), {.fit_edge = 256, .budget = &budget});
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ((Size{img->picture.width, img->picture.height}), (Size{256, 256}));
    EXPECT_EQ(budget.in_flight(), 0u);
    if (c.whole)
      EXPECT_GE(budget.high_water(), kWhole);
    else
      EXPECT_LT(budget.high_water(), kWhole / 4);
  }
}

// Many large decodes at once never hold more than the budget between them; each still ends.
TEST(DecodeBudget, ParallelLargeDecodesStayWithinTheBudget) {
  TempDir dir;
  const std::string png =
      make_image(dir, {"-size", "2000x1500", "gradient:red-blue", "-interlace", "PNG"}, "big.png");
  const std::string tif = make_image(dir, {"-size", "1500x2000", "gradient:lime-red"}, "big.tif");
  // Room for about three whole pictures.
  DecodeBudget budget(std::uint64_t{2000} * 1500 * 4 * 3);
  std::vector<std::future<Result<Decoded>>> runs;
  for (int i = 0; i < 16; ++i) {
    const std::string& bytes = i % 2 ? png : tif;
    runs.push_back(std::async(std::launch::async, [&bytes, &budget] {
      return decode_picture(as_bytes(bytes), {.fit_edge = 128, .budget = &budget});
    }));
  }
  for (auto& run : runs) {
    auto img = run.get();
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(std::max(img->picture.width, img->picture.height), 128u);
  }
  EXPECT_LE(budget.high_water(), budget.capacity());
  EXPECT_GE(budget.high_water(), std::uint64_t{2000} * 1500 * 4);
  EXPECT_EQ(budget.in_flight(), 0u);
}

// A request larger than the whole budget waits until nothing else is in flight, then runs alone;
// requests are served in arrival order, so a later small one does not overtake it.
TEST(DecodeBudget, OversizedRequestRunsAloneInTurn) {
  DecodeBudget budget(100);
  auto first = budget.acquire(60);
  std::atomic<std::uint64_t> big_saw{0}, small_saw{0};
  std::thread big([&] {
    auto lease = budget.acquire(250);
    big_saw = budget.in_flight();
  });
  while (budget.waiting() < 1) std::this_thread::yield();
  std::thread small([&] {
    auto lease = budget.acquire(10);
    small_saw = budget.in_flight();
  });
  while (budget.waiting() < 2) std::this_thread::yield();
  // The small request would fit beside the first lease, but the big one is ahead of it.
  EXPECT_EQ(budget.in_flight(), 60u);
  first = {};
  big.join();
  small.join();
  EXPECT_EQ(big_saw.load(), 250u);
  EXPECT_EQ(small_saw.load(), 10u);
  EXPECT_EQ(budget.high_water(), 250u);
  EXPECT_EQ(budget.in_flight(), 0u);
}

}  // namespace
}  // namespace tw::picture
