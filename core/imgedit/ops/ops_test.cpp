/*
 * Checks the edit operations in two ways: against ImageMagick's results, and against refusal texts
 * and pixel values worked out here. For the comparisons, `make` fills a picture from a function
 * giving 0..1, `apply_edit_ops` edits it, and `magick` passes the same picture through the convert
 * program as raw floats. `rgba_of` brings both answers into one RGBA form, which `max_difference`
 * or `psnr` then compares. The other tests run small pictures through the list or through a single
 * kernel. The tests share no pictures or files, but those that use ImageMagick need it at
 * /usr/bin/convert.
 */
#include "core/imgedit/ops/ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::imgedit {
namespace {

using picture::Layout;
using picture::Picture;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// Both ImageMagick comparisons run over this list, so a layout added here is tested for moves and
// for filters at once.
constexpr Layout kAllLayouts[] = {Layout::Gray8,  Layout::GrayAlpha8,  Layout::Rgb8,
                                  Layout::Rgba8,  Layout::Gray16,      Layout::GrayAlpha16,
                                  Layout::Rgb16,  Layout::Rgba16,      Layout::Rgb32F,
                                  Layout::Rgba32F};

// Failure is recorded with EXPECT because ASSERT needs a function returning void; the caller
// therefore goes on after a failed conversion and must cope with missing or short output.
std::string run(const std::vector<std::string>& args) {
  tw::testing::Child child("/usr/bin/convert", args, tw::testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << child.output();
  return child.output();
}

// The sample value that stands for 1.0: the integer maximum, or 1 for floats. `make` multiplies by
// it and `rgba_of` divides by it, so the two undo each other up to rounding.
double max_of(Layout l) {
  switch (picture::depth_of(l)) {
    case picture::Depth::U8: return 255;
    case picture::Depth::U16: return 65535;
    default: return 1;
  }
}

// A picture in any layout from a function of (x, y, channel) giving 0..1; grey takes channel 0.
template <class F>
Picture make(Layout layout, std::uint32_t w, std::uint32_t h, F value) {
  Picture p = Picture::zeroed(w, h, layout);
  const unsigned c = picture::channels_of(layout);
  const bool alpha = picture::has_alpha(layout);
  const double m = max_of(layout);
  // The samples are a variant over the sample type, so the generic lambda is compiled once for
  // each type and `T` tells it whether to round.
  std::visit(
      [&](auto& s) {
        using T = typename std::decay_t<decltype(s)>::value_type;
        for (std::uint32_t y = 0; y < h; ++y)
          for (std::uint32_t x = 0; x < w; ++x)
            for (unsigned k = 0; k < c; ++k) {
              // Alpha is asked for as channel 3 wherever it is stored. In a grey and alpha layout
              // it is sample 1, and without this step `value` would take it for green.
              const unsigned ch = alpha && k == c - 1 ? 3 : k;
              const double v = value(x, y, ch) * m;
              // Integers round to nearest, halves away from zero: 0.5 in Gray16 is 32767.5 and is
              // stored as 32768. Nothing is clamped, so `value` has to stay within 0..1.
              s[(std::size_t(y) * w + x) * c + k] =
                  std::is_floating_point_v<T> ? T(v) : T(std::lround(v));
            }
      },
      p.samples);
  return p;
}

// The picture as RGBA doubles of 0..1, grey spread into red, green and blue.
std::vector<double> rgba_of(const Picture& p) {
  const unsigned c = picture::channels_of(p.layout);
  const bool alpha = picture::has_alpha(p.layout);
  const double m = max_of(p.layout);
  // Filled with 1 beforehand, so a layout without alpha comes out opaque without a branch of its
  // own.
  std::vector<double> out(p.pixel_count() * 4, 1.0);
  std::visit(
      [&](const auto& s) {
        for (std::size_t i = 0; i < p.pixel_count(); ++i) {
          const auto* px = s.data() + i * c;
          // Grey with alpha has two samples but one colour. Counting colours without alpha is what
          // makes the next line repeat sample 0 instead of reading alpha as green.
          const unsigned colours = alpha ? c - 1 : c;
          for (unsigned k = 0; k < 3; ++k) out[i * 4 + k] = double(px[colours == 1 ? 0 : k]) / m;
          if (alpha) out[i * 4 + 3] = double(px[c - 1]) / m;
        }
      },
      p.samples);
  return out;
}

// Runs ImageMagick on the picture (as float RGBA) and reads its w × h float RGBA answer.
std::vector<double> magick(const Picture& p, const std::vector<std::string>& op, std::uint32_t w,
                           std::uint32_t h) {
  TempDir dir;
  const auto in = rgba_of(p);
  // Four bytes for each float, in the machine's own byte order; the file has no header.
  std::string raw(in.size() * 4, '\0');
  for (std::size_t i = 0; i < in.size(); ++i) {
    const float f = float(in[i]);
    std::memcpy(raw.data() + i * 4, &f, 4);
  }
  write_text(dir / "in.raw", raw);
  // Raw data says nothing about itself, so size, depth and number format have to stand before the
  // input file name. Without the define, 32-bit samples would be read as integers.
  std::vector<std::string> args = {"-size", fmt::format("{}x{}", p.width, p.height),
                                   "-depth", "32", "-define", "quantum:format=floating-point",
                                   "rgba:" + (dir / "in.raw")};
  args.insert(args.end(), op.begin(), op.end());
  // The format is given again after the operation, so the answer is written as floats too and can
  // be copied straight back below.
  args.insert(args.end(), {"-depth", "32", "-define", "quantum:format=floating-point",
                           "rgba:" + (dir / "out.raw")});
  run(args);
  const std::string got = read_text(dir / "out.raw");
  // Four channels of four bytes make 16 bytes a pixel: 13 × 17 pixels must give 3536 bytes. This
  // also catches an operation whose result has another size than the case expects.
  EXPECT_EQ(got.size(), std::size_t(w) * h * 16);
  // Sized by what was read and not by w × h, so a short answer is never read past its end; the
  // size check in the comparing function then reports it as well.
  std::vector<double> out(got.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    float f;
    std::memcpy(&f, got.data() + i * 4, 4);
    out[i] = f;
  }
  return out;
}

// The largest difference of any single sample, for operations that must be exact. On unequal sizes
// it records a failure and compares only the common part.
double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  double worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

// Signal to noise in decibels for a peak of 1. A result of 50 means a mean square error of 1e-5,
// or about 0.0032 per sample, which is less than one 8-bit step of 0.0039.
double psnr(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  double sum = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  const double mse = sum / double(a.size());
  // Equal pictures would divide by zero, so they get 200, far above any threshold used here.
  return mse == 0 ? 200 : 10 * std::log10(1 / mse);
}

// A smooth pattern with a few sharp edges; alpha varies unless the picture must stay opaque.
auto pattern(bool opaque) {
  // `opaque` is captured by value because the returned function outlives this call.
  return [opaque](std::uint32_t x, std::uint32_t y, unsigned c) {
    // Eleven alpha steps from 0.25 to 0.95, so a varying alpha is never fully clear or fully
    // opaque.
    if (c == 3) return opaque ? 1.0 : 0.25 + 0.7 * ((x * 7 + y * 3) % 11) / 10.0;
    // The channel number shifts both waves, so swapped channels show up as differences. The values
    // stay within 0.15..0.85, inside the range `make` needs.
    double v = 0.5 + 0.35 * std::sin(x * 0.21 + c) * std::cos(y * 0.17 - c);
    // Cells of 9 × 7 pixels along every third diagonal turn flat and dark, which gives the filters
    // hard edges to reproduce.
    if ((x / 9 + y / 7) % 3 == 0) v = 0.1 + 0.05 * c;
    return v;
  };
}

// Turning, mirroring and cropping move samples: in every layout they equal ImageMagick's exactly
// (within its 16-bit quantum).
TEST(EditOpsBesideImageMagick, MovesOfSamplesInEveryLayout) {
  // `w` and `h` are the size expected after the operation; both the result and ImageMagick's
  // answer are checked against them.
  struct Case {
    const char* name;
    Op op;
    std::vector<std::string> magick;
    std::uint32_t w, h;
  };
  // The picture is 17 × 13, so a quarter turn must swap the sides. ImageMagick calls the
  // left-right mirror flop and the top-bottom one flip, and +repage drops the offset that its crop
  // would otherwise keep.
  const Case cases[] = {
      {"rotate 90", Rotate{90}, {"-rotate", "90"}, 13, 17},
      {"rotate 180", Rotate{180}, {"-rotate", "180"}, 17, 13},
      {"rotate 270", Rotate{270}, {"-rotate", "270"}, 13, 17},
      {"flip left-right", Flip{true}, {"-flop"}, 17, 13},
      {"flip top-bottom", Flip{false}, {"-flip"}, 17, 13},
      {"crop", Crop{3, 2, 9, 8}, {"-crop", "9x8+3+2", "+repage"}, 9, 8},
  };
  for (Layout layout : kAllLayouts)
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", picture::layout_name(layout), c.name));
      const Picture src = make(layout, 17, 13, pattern(false));
      const std::vector<Op> ops = {c.op};
      auto got = apply_edit_ops(src, ops);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->layout, layout);
      ASSERT_EQ(got->width, c.w);
      ASSERT_EQ(got->height, c.h);
      // One 16-bit step is 1/65535, about 1.53e-5, so the limit allows one such step but not two.
      // A sample wrong by one 8-bit step, 0.0039, fails by far.
      EXPECT_LT(max_difference(rgba_of(*got), magick(src, c.magick, c.w, c.h)), 2e-5);
    }
}

// Filtering steps agree with ImageMagick's filters of the same kind closely, in every layout.
TEST(EditOpsBesideImageMagick, FiltersInEveryLayout) {
  // Clockwise and inside 56 × 44, as `check_document_quad` demands. The opposite sides are not
  // parallel, so the map's g and h come to about -0.010 and 0.066 and the division in each pixel
  // is really tested; a parallelogram would give 0 for both.
  const std::array<Point, 4> corners = {Point{4, 3}, Point{52, 8}, Point{47, 40}, Point{2, 35}};
  const std::uint32_t dw = 40, dh = 30;
  // Pixel centres lie half a pixel in from the corners in ImageMagick's coordinates.
  std::string points;
  // The last column is 39 and not 40, because the warp divides by w - 1 and so puts its outermost
  // pixels exactly on the corners.
  const Point out[4] = {{0, 0}, {dw - 1.0, 0}, {dw - 1.0, dh - 1.0}, {0, dh - 1.0}};
  // Each group is a source point followed by its target, so the first one reads "4.5,3.5 0.5,0.5".
  for (int i = 0; i < 4; ++i)
    points += fmt::format("{}{},{} {},{}", i ? " " : "", corners[i].x + 0.5, corners[i].y + 0.5,
                          out[i].x + 0.5, out[i].y + 0.5);
  struct Case {
    const char* name;
    std::vector<Op> ops;
    std::vector<std::string> magick;
    std::uint32_t w, h;
    double min_psnr;
  };
  // The exclamation mark forces the exact size, whatever the proportions. The point filter turns
  // off the distortion's own area averaging, leaving plain bilinear interpolation. A blur radius
  // of 5 is compared with sigma 2.5 because the radius is twice the sigma, and its area is the
  // whole picture so that every pixel counts.
  const Case cases[] = {
      {"reduce", {Resize{23, 19}}, {"-filter", "Lanczos", "-resize", "23x19!"}, 23, 19, 50},
      {"enlarge", {Resize{97, 71}}, {"-filter", "Lanczos", "-resize", "97x71!"}, 97, 71, 50},
      {"document",
       {Document{corners, dw, dh}},
       {"-virtual-pixel", "edge", "-interpolate", "bilinear", "-filter", "point", "-define",
        fmt::format("distort:viewport={}x{}+0+0", dw, dh), "-distort", "Perspective", points},
       dw, dh, 50},
      {"blur",
       {Redact{0, 0, 56, 44, RedactShape::Rect, Blur{5}, 0, 0}},
       {"-virtual-pixel", "edge", "-gaussian-blur", "0x2.5"}, 56, 44, 50},
  };
  for (Layout layout : kAllLayouts)
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", picture::layout_name(layout), c.name));
      const Picture src = make(layout, 56, 44, pattern(true));
      auto got = apply_edit_ops(src, c.ops);
      ASSERT_TRUE(got) << got.error().message;
      ASSERT_EQ(got->width, c.w);
      ASSERT_EQ(got->height, c.h);
      // The layout is not compared here, since a hidden area returns RGBA even for a grey picture;
      // `rgba_of` makes the two comparable.
      EXPECT_GT(psnr(rgba_of(*got), magick(src, c.magick, c.w, c.h)), c.min_psnr);
    }
}

Picture rgba8(std::uint32_t w, std::uint32_t h, std::uint8_t v = 100) {
  Picture p = Picture::zeroed(w, h, Layout::Rgba8);
  for (std::size_t i = 0; i < p.pixel_count(); ++i) {
    auto s = p.as<std::uint8_t>();
    // Red, green and blue follow different rules, so neighbouring pixels differ and a blur or
    // mosaic leaves a trace. With the default 100, red runs from 100 to 196 without wrapping,
    // while green wraps at 256.
    s[i * 4] = std::uint8_t(v + i % 97);
    s[i * 4 + 1] = std::uint8_t(i * 7);
    s[i * 4 + 2] = v;
    s[i * 4 + 3] = 255;
  }
  return p;
}

// Gives success a text of its own, so one table of strings can hold accepted and refused
// operations alike.
std::string refusal(const Picture& p, std::vector<Op> ops) {
  auto got = apply_edit_ops(p, ops);
  return got ? std::string("accepted") : got.error().message;
}

TEST(ApplyEditOps, RefusalsAndTheirTexts) {
  const Picture p = rgba8(20, 10);
  const Kind blur{Blur{3}};
  struct Case {
    const char* name;
    Op op;
    // The texts are written out with their numbers, not built from the constants in ops.h, so a
    // changed wording or limit has to be changed here too.
    std::string want;
  };
  const std::array<Point, 4> clockwise = {Point{0, 0}, Point{19, 0}, Point{19, 9}, Point{0, 9}};
  // The same four corners in the other direction; with y growing downwards, every cross product in
  // `check_document_quad` turns negative.
  const std::array<Point, 4> counter = {Point{0, 0}, Point{0, 9}, Point{19, 9}, Point{19, 0}};
  // In "crop wraps", x + w in 32 bits would be 1 and seem to fit. "brush outside" passes the
  // brush's own checks, but its box from 38 to 42 misses the 20 pixels of width, so the area text
  // answers. An output width of 0 gets the size text because `correct_document` checks dimensions
  // before corners, while 1 gets the corner text, as the warp would divide by w - 1 = 0.
  const Case cases[] = {
      {"450 turns by 90", Rotate{450}, "accepted"},
      {"360", Rotate{360}, "accepted"},
      {"45", Rotate{45}, "只能旋轉 90 / 180 / 270 度(收到 45)"},
      {"whole crop", Crop{0, 0, 20, 10}, "accepted"},
      {"crop one beyond", Crop{1, 0, 20, 10}, "裁切範圍超出圖片(20×10)"},
      {"crop wraps", Crop{4294967295u, 0, 2, 2}, "裁切範圍超出圖片(20×10)"},
      {"crop empty", Crop{0, 0, 0, 5}, "裁切範圍超出圖片(20×10)"},
      {"resize zero", Resize{0, 5}, "圖片尺寸不能是 0"},
      {"resize too large", Resize{20000, 20000}, "圖片太大(20000×20000);上限 30000 像素一邊、100 百萬像素"},
      {"area beyond", Redact{15, 0, 6, 5, RedactShape::Rect, blur, 0, 0}, "打碼範圍超出圖片(20×10)"},
      {"mosaic 0", Redact{0, 0, 5, 5, RedactShape::Rect, Mosaic{0}, 0, 0}, "馬賽克格子要在 1 到 512 像素之間"},
      {"mosaic 513", Redact{0, 0, 5, 5, RedactShape::Rect, Mosaic{513}, 0, 0}, "馬賽克格子要在 1 到 512 像素之間"},
      {"blur 0", Redact{0, 0, 5, 5, RedactShape::Rect, Blur{0}, 0, 0}, "模糊程度要在 0 到 200 像素之間"},
      {"blur NaN", Redact{0, 0, 5, 5, RedactShape::Rect, Blur{NAN}, 0, 0}, "模糊程度要在 0 到 200 像素之間"},
      {"blur 200", Redact{0, 0, 5, 5, RedactShape::Rect, Blur{200}, 0, 0}, "accepted"},
      {"radius", Redact{0, 0, 5, 5, RedactShape::Rect, blur, 4097, 0}, "打碼的圓角要在 0 到 4096、柔邊要在 0 到 500 像素之間"},
      {"feather", Redact{0, 0, 5, 5, RedactShape::Rect, blur, 0, 501}, "打碼的圓角要在 0 到 4096、柔邊要在 0 到 500 像素之間"},
      {"box checked before kind", Redact{0, 0, 0, 5, RedactShape::Rect, Mosaic{0}, 0, 0}, "打碼範圍超出圖片(20×10)"},
      {"brush no points", RedactBrush{{}, 10, blur, 0}, "打碼筆刷的資料不正確(最多 20000 點、粗細 1 到 2000 像素)"},
      {"brush width 0", RedactBrush{{{5, 5}}, 0, blur, 0}, "打碼筆刷的資料不正確(最多 20000 點、粗細 1 到 2000 像素)"},
      {"brush infinite", RedactBrush{{{INFINITY, 5}}, 4, blur, 0}, "打碼筆刷的資料不正確(最多 20000 點、粗細 1 到 2000 像素)"},
      {"brush outside", RedactBrush{{{40, 5}}, 4, blur, 0}, "打碼範圍超出圖片(20×10)"},
      {"overlay not base64", Overlay{"***"}, "標註圖層的資料不完整"},
      {"document ccw", Document{counter, 5, 5}, "文件四角必須在圖片內，並依左上、右上、右下、左下排列。"},
      {"document outside", Document{{Point{0, 0}, Point{20, 0}, Point{19, 9}, Point{0, 9}}, 5, 5}, "文件四角必須在圖片內，並依左上、右上、右下、左下排列。"},
      {"document output 1", Document{clockwise, 1, 5}, "文件四角必須在圖片內，並依左上、右上、右下、左下排列。"},
      {"document output 0", Document{clockwise, 0, 5}, "圖片尺寸不能是 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(p, {c.op}), c.want);
  }
}

TEST(ApplyEditOps, ListOrderAndUnchangedResults) {
  const Picture p = rgba8(20, 10);
  // Two crops: the second in the first one's result.
  auto two = apply_edit_ops(p, std::vector<Op>{Crop{2, 1, 10, 8}, Crop{1, 1, 3, 2}});
  ASSERT_TRUE(two);
  // The offsets add up, 2 + 1 and 1 + 1, while the size is that of the second crop.
  auto direct = crop_picture(p, Crop{3, 2, 3, 2});
  EXPECT_EQ(two->samples, direct->samples);
  // Turning by 450 is turning by 90; 360 and the own size change nothing.
  EXPECT_EQ(apply_edit_ops(p, std::vector<Op>{Rotate{450}})->samples,
            apply_edit_ops(p, std::vector<Op>{Rotate{90}})->samples);
  for (Op op : {Op{Rotate{360}}, Op{Resize{20, 10}}}) {
    auto same = apply_edit_ops(p, std::vector<Op>{op});
    EXPECT_EQ(same->samples, p.samples);
  }
  EXPECT_EQ(apply_edit_ops(p, {})->samples, p.samples);
  // The first refusal ends the list.
  EXPECT_EQ(refusal(p, {Rotate{45}, Crop{0, 0, 100, 100}}), "只能旋轉 90 / 180 / 270 度(收到 45)");
}

TEST(CorrectDocument, CornersOfTheWholePictureAndTheSmallestOutput) {
  for (Layout layout : {Layout::Gray16, Layout::Rgb8, Layout::Rgba32F}) {
    SCOPED_TRACE(picture::layout_name(layout));
    const Picture p = make(layout, 9, 7, pattern(false));
    // Corners are pixel positions, so the right edge is 8 in a picture 9 wide. At the same output
    // size column 3 has u = 3/8 and lands on 8 × 3/8 = 3, a whole pixel with no mixing, which is
    // why exact equality can be asked for.
    auto same = correct_document(p, {Point{0, 0}, Point{8, 0}, Point{8, 6}, Point{0, 6}}, 9, 7);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->layout, layout);
    EXPECT_EQ(same->samples, p.samples);
    // A 2 × 2 output takes exactly the four corner pixels.
    auto corners = correct_document(p, {Point{0, 0}, Point{8, 0}, Point{8, 6}, Point{0, 6}}, 2, 2);
    ASSERT_TRUE(corners);
    const auto all = rgba_of(p), got = rgba_of(*corners);
    // Pixel indices in row order: top left, top right, bottom left, bottom right. The last two are
    // the other way round in the corner list.
    const std::size_t at[4] = {0, 8, 6 * 9, 6 * 9 + 8};
    for (int i = 0; i < 4; ++i)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(got[i * 4 + c], all[at[i] * 4 + c]);
  }
}

// Counts pixels that differ in any of their four bytes outside the box, whose right and lower
// bounds are exclusive. Both pictures must be 8-bit RGBA of one size; an empty box makes it count
// over the whole picture.
std::size_t changed_outside(const Picture& before, const Picture& after, std::uint32_t x0,
                            std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  const auto a = before.as<std::uint8_t>(), b = after.as<std::uint8_t>();
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < before.height; ++y)
    for (std::uint32_t x = 0; x < before.width; ++x) {
      if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
      n += std::memcmp(&a[(y * before.width + x) * 4], &b[(y * before.width + x) * 4], 4) != 0;
    }
  return n;
}

TEST(Redaction, PixelsOutsideTheAreaAndItsFeatherStayAsTheyWere) {
  const Picture p = rgba8(64, 48);
  const Kind kinds[] = {Mosaic{7}, Blur{6}, Fill{{0, 0, 0, 255}}};
  for (const Kind& kind : kinds)
    for (RedactShape shape : {RedactShape::Rect, RedactShape::Ellipse}) {
      SCOPED_TRACE(fmt::format("kind {} shape {}", kind.index(), int(shape)));
      // Radius 5 and feather 4. The soft edge reaches 4 pixels beyond the box on each side, hence
      // the bounds 10 - 4, 8 - 4, 40 + 4 and 28 + 4 below.
      RedactArea area{10, 8, 30, 20, shape, std::nullopt, 0, 5, 4};
      auto got = redact_area(p, area, kind);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(changed_outside(p, *got, 6, 4, 44, 32), 0u);
      EXPECT_GT(changed_outside(p, *got, 0, 0, 0, 0), 0u);  // something inside changed
    }
}

TEST(Redaction, MaskEdgesAndShapes) {
  // Feather 0 gives a hard edge: each coverage is 0 or 1.
  const RedactArea hard{2, 2, 11, 7, RedactShape::Ellipse, std::nullopt, 0, 0, 0};
  const RedactArea soft{2, 2, 11, 7, RedactShape::Ellipse, std::nullopt, 0, 0, 3};
  bool between = false;
  // The loops run to 2 + 11 + 3 = 16 and 2 + 7 + 3 = 12, so they take in the whole soft edge on
  // every side.
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) {
      const double h = redaction_coverage(hard, x, y), s = redaction_coverage(soft, x, y);
      EXPECT_TRUE(h == 0 || h == 1);
      if (h == 1) {
        EXPECT_EQ(s, 1);  // the soft edge lies outside the shape
      }
      // Without this, a feather that did nothing would pass every other check in the loop.
      between |= s > 0 && s < 1;
    }
  EXPECT_TRUE(between);
  // A square with a radius beyond half its side is a circle.
  const RedactArea round{0, 0, 10, 10, RedactShape::Rect, std::nullopt, 0, 4000, 0};
  const RedactArea circle{0, 0, 10, 10, RedactShape::Ellipse, std::nullopt, 0, 0, 0};
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 10; ++x)
      EXPECT_EQ(redaction_coverage(round, x, y), redaction_coverage(circle, x, y)) << x << "," << y;
}

TEST(Redaction, BrushOfOnePointHidesItsBox) {
  const Picture p = rgba8(30, 20);
  const Kind black{Fill{{0, 0, 0, 255}}};
  const Point one[] = {{5, 5}};
  // Two equal points make a segment of length zero, which must hide the same disc as a single
  // point.
  const Point twice[] = {{5, 5}, {5, 5}};
  auto a = redact_brush(p, one, 10, black, 0);
  auto b = redact_brush(p, twice, 10, black, 0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->samples, b->samples);
  EXPECT_EQ(changed_outside(p, *a, 0, 0, 10, 10), 0u);
  // The disc of diameter 10 around (5, 5): its centre pixel is black, the box's corner is not.
  const auto s = a->as<std::uint8_t>();
  EXPECT_EQ(s[(5 * 30 + 5) * 4], 0);
  // Red is the channel to look at: `rgba8` gives the first pixel red 100 but green 0, which would
  // look like black.
  EXPECT_NE(s[0], 0);
}

TEST(Redaction, StylesOnEachDepth) {
  // 16-bit fill colours are exact: 255 becomes 65535 and 1 becomes 257; alpha 0 clears.
  Picture g16 = make(Layout::Gray16, 6, 4, [](auto, auto, auto) { return 0.5; });
  auto filled = redact_area(g16, {0, 0, 3, 4, RedactShape::Rect, std::nullopt, 0, 0, 0},
                            Fill{{255, 1, 0, 0}});
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->layout, Layout::Rgba16);
  const auto s = filled->as<std::uint16_t>();
  EXPECT_EQ(s[0], 65535);
  EXPECT_EQ(s[1], 257);
  EXPECT_EQ(s[3], 0);
  EXPECT_EQ(s[3 * 4 + 3], 65535);  // outside stays opaque
  // A mosaic cell larger than the area covers it with one colour: the mean of its pixels.
  Picture ramp = make(Layout::Rgb8, 8, 1, [](std::uint32_t x, auto, auto) { return x / 7.0; });
  auto mosaic = redact_area(ramp, {2, 0, 4, 1, RedactShape::Rect, std::nullopt, 0, 0, 0},
                            Mosaic{100});
  ASSERT_TRUE(mosaic);
  const auto m = mosaic->as<std::uint8_t>();
  // The integer division gives 127 where the mean is 127.5, so the tolerance of 1 accepts either
  // way of rounding.
  const int mean = (73 + 109 + 146 + 182) / 4;  // 2/7 .. 5/7 of 255, rounded
  for (int x = 2; x < 6; ++x) EXPECT_NEAR(m[x * 4], mean, 1);
  EXPECT_EQ(m[0], 0);
  // A blur whose half radius is no normal float leaves the pixels as they are, not NaN.
  Picture f = make(Layout::Rgba32F, 5, 5, pattern(true));
  // 1e-45f becomes the smallest positive float, so it is accepted where a radius of 0 is refused,
  // yet half of it rounds to 0 in float.
  auto blurred = redact_area(f, {0, 0, 5, 5, RedactShape::Rect, std::nullopt, 0, 0, 0},
                             Blur{1e-45f});
  ASSERT_TRUE(blurred);
  EXPECT_EQ(blurred->samples, f.samples);
}

TEST(Redaction, BlendTruncates) {
  // Coverage 0.5 in the soft edge: (255 + 0) / 2 = 127.5 is stored as 127.
  Picture white = make(Layout::Rgba8, 40, 1, [](auto, auto, auto) { return 1.0; });
  auto got = redact_area(white, {0, 0, 10, 1, RedactShape::Rect, std::nullopt, 0, 0, 20},
                         Fill{{0, 0, 0, 255}});
  ASSERT_TRUE(got);
  // Must match the area hidden above, since the expected values are computed from its coverage.
  // The edge is 20 wide and so covers columns 10 to 29.
  const RedactArea area{0, 0, 10, 1, RedactShape::Rect, std::nullopt, 0, 0, 20};
  const auto s = got->as<std::uint8_t>();
  for (std::uint32_t x = 10; x < 30; ++x) {
    const double f = redaction_coverage(area, x, 0);
    EXPECT_EQ(s[x * 4], std::uint8_t(255 * (1 - f))) << x;
  }
}

// `canvas` is "<width>x<height> <colour>", as the converter's -size and xc: take them.
std::string png_of(const std::string& canvas) {
  TempDir dir;
  // Split at the first space only: the part before it is the size, and everything after it is the
  // colour.
  run({"-size", canvas.substr(0, canvas.find(' ')), "xc:" + canvas.substr(canvas.find(' ') + 1),
       dir / "l.png"});
  return base64_encode(read_text(dir / "l.png"));
}

TEST(DrawingLayers, SizesAndComposition) {
  const Picture p = rgba8(6, 4);
  EXPECT_EQ(refusal(p, {Overlay{png_of("7x4 red")}}), "標註圖層的資料不完整");
  EXPECT_EQ(refusal(p, {Overlay{png_of("5x4 red")}}), "標註圖層的大小(5×4)和圖片(6×4)不同");
  // Forty base64 characters are still valid base64 but decode to 30 bytes, which end inside the
  // PNG's first chunk, so the decoder is what has to refuse.
  EXPECT_EQ(refusal(p, {Layer{png_of("6x4 red").substr(0, 40), "x"}}), "標註圖層的資料不完整");
  // Half-transparent white over an opaque picture, on a 16-bit grey picture.
  Picture grey = make(Layout::Gray16, 6, 4, [](auto, auto, auto) { return 0.0; });
  auto got = apply_edit_ops(grey, std::vector<Op>{Layer{png_of("6x4 rgba(255,255,255,0.5)"), "a"}});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->layout, Layout::Rgba16);
  const auto s = got->as<std::uint16_t>();
  const std::uint8_t la = 128;  // ImageMagick stores 0.5 as 128
  // On paper this is 128 × 257 = 32896. It stays an expression because the product is computed in
  // doubles and then truncated.
  EXPECT_EQ(s[0], std::uint16_t(la / 255.0 * 65535));
  EXPECT_EQ(s[3], 65535);
  // A fully transparent layer leaves the picture's values as they were.
  auto clear = apply_edit_ops(p, std::vector<Op>{Overlay{png_of("6x4 none")}});
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->samples, p.samples);
}

}  // namespace
}  // namespace tw::imgedit
