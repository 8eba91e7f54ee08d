/*
 * Exercises the export and preview paths end to end on pictures made in a temporary folder.
 * Results are mostly judged by independent command-line tools such as ImageMagick, so an error
 * shared by this program's own encoder and decoder would still show. Each export test builds its
 * sources with must, calls export_image, and then inspects the file or the error text; several
 * also call leftovers to see that no scratch data remains. The preview test works on in-memory
 * pictures and reads the size header back with size_of.
 */
#include "core/imgedit/export/export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/imgedit/hdr/hdr_image.h"
#include "core/imgedit/info/info.h"
#include "core/imgedit/psd/psd.h"
#include "core/picture/decode.h"

namespace tw::imgedit {
namespace {

using picture::Layout;
using picture::Picture;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

struct Ran {
  int code;
  std::string output;
};
Ran run(const std::string& program, const std::vector<std::string>& args) {
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(60));
  // No exit code within the 60 seconds is reported as -1, so must fails on it as on any other
  // nonzero code.
  return {code.value_or(-1), child.output()};
}
std::string must(const std::string& program, const std::vector<std::string>& args) {
  Ran r = run(program, args);
  // A non-fatal check: the test goes on, and the caller still gets whatever the tool printed.
  EXPECT_EQ(r.code, 0) << program << ": " << r.output;
  return r.output;
}

std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  // Looks at the folder's direct entries only, which is enough because the scratch folder is
  // created beside the output.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".twout-") || name.ends_with(".zip")) out.push_back(name);
  }
  return out;
}

// A 12 × 8 source with a half-transparent corner, made by ImageMagick.
std::string make_source(const TempDir& dir, const std::string& name = "src.png") {
  must("/usr/bin/convert", {"-size", "12x8", "gradient:red-blue", "-alpha", "on", "(", "-size",
                            "4x4", "xc:rgba(0,255,0,0.5)", ")", "-compose", "Copy", "-composite",
                            "-depth", "8", dir / name});
  return dir / name;
}

TEST(ExportImage, EachFormatReadsBackInItsOwnTool) {
  TempDir dir;
  const std::string src = make_source(dir);
  // The quarter turn makes the 12 × 8 source 8 × 12; the crop then takes 6 × 10 starting one row
  // down, ending at row 11 of 12. Swapped sides or a crop applied before the turn would give
  // another size or an error.
  const std::vector<Op> ops = {Rotate{90}, Crop{0, 1, 6, 10}};
  struct Case {
    ExportFormat format;
    std::string identify;  // what identify says of the file's format and size
  };
  const Case cases[] = {
      {ExportFormat::Png, "PNG 6x10"},   {ExportFormat::Jpeg, "JPEG 6x10"},
      {ExportFormat::Webp, "WEBP 6x10"}, {ExportFormat::Bmp, "BMP3 6x10"},
      {ExportFormat::Gif, "GIF 6x10"},   {ExportFormat::Psd, "PSD 6x10"},
  };
  for (const auto& c : cases) {
    const std::string out = dir / fmt::format("out.{}", export_extension(c.format));
    SCOPED_TRACE(out);
    ExportRequest request{src, out, ops, c.format, 90, {}, std::nullopt};
    auto done = export_image(request);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->path, out);
    EXPECT_EQ(done->width, 6u);
    EXPECT_EQ(done->height, 10u);
    EXPECT_EQ(done->bytes, std::filesystem::file_size(out));
    // The [0] picks the first image of the file, which for a PSD is the merged picture. The cut at
    // the newline below keeps the comparison to one line even if more are printed.
    const std::string said = must("/usr/bin/identify", {"-format", "%m %wx%h\n", out + "[0]"});
    EXPECT_EQ(said.substr(0, said.find('\n')), c.identify);
  }
  // The request asked for quality 90, yet WebP must still come out lossless.
  EXPECT_NE(must("/usr/bin/webpinfo", {dir / "out.webp"}).find("Format: Lossless"),
            std::string::npos);
  // Lossless formats keep the pixels: PNG and WebP equal each other exactly.
  EXPECT_EQ(must("/usr/bin/compare", {"-metric", "AE", dir / "out.png", dir / "out.webp", "null:"}),
            "0");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(ExportImage, HdrFormatsOnlyFromHdrSources) {
  TempDir dir;
  const std::string png = make_source(dir);
  must("/usr/bin/oiiotool", {"--pattern", "fill:top=1,1,1:bottom=0,0,0", "9x7", "3", "-o", dir / "src.exr"});
  // An upper-case extension still names an HDR source.
  must("/usr/bin/convert", {"-size", "9x7", "gradient:white-black", dir / "src.HDR"});
  // The source ends in .png, so the request is refused on its extension before the picture is
  // loaded.
  EXPECT_EQ(export_image({png, dir / "a.hdr", {}, ExportFormat::Hdr, 90, {}, {}}).error().message,
            kHdrSourceOnlyText);
  for (const char* source : {"src.exr", "src.HDR"})
    for (ExportFormat f : {ExportFormat::Exr, ExportFormat::Hdr, ExportFormat::Png}) {
      // The source name is part of the output name, so the six exports never meet an existing file
      // and need no consent.
      const std::string out = dir / fmt::format("{}-out.{}", source, export_extension(f));
      SCOPED_TRACE(out);
      auto done = export_image({dir / source, out, {}, f, 90, {}, {}});
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_EQ(done->width, 9u);
      if (f == ExportFormat::Exr) continue;  // ImageMagick here reads no EXR; exrheader does below
      const std::string said = must("/usr/bin/identify", {"-format", "%m %wx%h", out});
      EXPECT_EQ(said, fmt::format("{} 9x7", f == ExportFormat::Hdr ? "HDR" : "PNG"));
    }
  // Saved to an ordinary format, the picture looks as the editor showed it.
  ASSERT_TRUE(load_hdr_image(dir / "src.exr", dir / "shown.png", std::nullopt));
  // The AE metric counts differing pixels, so "0" means the export and the editor's rendition are
  // identical.
  EXPECT_EQ(must("/usr/bin/compare",
                 {"-metric", "AE", dir / "src.exr-out.png", dir / "shown.png", "null:"}),
            "0");
  const std::string header = must("/usr/bin/exrheader", {dir / "src.exr-out.exr"});
  EXPECT_NE(header.find("R, 32-bit floating-point"), std::string::npos) << header;
  EXPECT_NE(header.find("A, 32-bit floating-point"), std::string::npos) << header;
  // The data window names the first and last pixel, both inclusive, so 9 × 7 reads as (0 0) to (8
  // 6).
  EXPECT_NE(header.find("dataWindow (type box2i): (0 0) - (8 6)"), std::string::npos) << header;
  // The float samples are written as they are: the white top row reads back as 1 in both files.
  const std::string exr = read_text(dir / "src.exr-out.exr");
  auto back = picture::decode_picture(
      std::span(reinterpret_cast<const std::uint8_t*>(exr.data()), exr.size()));
  ASSERT_TRUE(back) << back.error().message;
  // Sample 0 is the first channel of the top left pixel, where the fill pattern starts at 1.
  EXPECT_FLOAT_EQ(back->picture.as<float>()[0], 1.0f);
  // Radiance stores 8-bit mantissas with a shared exponent, so the value is compared in whole
  // percent rather than exactly.
  EXPECT_EQ(must("/usr/bin/convert", {dir / "src.HDR-out.hdr", "-crop", "1x1+0+0", "-format",
                                      "%[fx:round(r*100)]", "info:"}),
            "100");

  // A HEIF source is no HDR source to keep: refused as OpenEXR and Radiance, saved as an ordinary
  // picture it is the rendition the editor showed.
  must("/usr/bin/convert", {"-size", "8x6", "gradient:red-blue", dir / "heif.png"});
  must("/usr/bin/heif-enc", {"-o", dir / "src.heic", dir / "heif.png"});
  // Both rounds can use the same output name: the refusal comes before anything is written, so the
  // second finds no file there.
  for (ExportFormat f : {ExportFormat::Exr, ExportFormat::Hdr})
    EXPECT_EQ(export_image({dir / "src.heic", dir / "heic-out.exr", {}, f, 90, {}, {}})
                  .error()
                  .message,
              kHdrSourceOnlyText);
  auto heic = export_image({dir / "src.heic", dir / "heic-out.png", {}, ExportFormat::Png, 90, {}, {}});
  ASSERT_TRUE(heic) << heic.error().message;
  ASSERT_TRUE(load_hdr_image(dir / "src.heic", dir / "heic-shown.png", std::nullopt));
  EXPECT_EQ(must("/usr/bin/compare",
                 {"-metric", "AE", dir / "heic-out.png", dir / "heic-shown.png", "null:"}),
            "0");
}

TEST(ExportImage, DestinationConsentAndFailuresLeaveNothing) {
  TempDir dir;
  const std::string src = make_source(dir);
  const std::string out = dir / "taken.png";
  write_text(out, "old");
  // The empty replace argument stands for no consent yet; the refusal it brings carries the token
  // used below.
  ExportRequest request{src, out, {}, ExportFormat::Png, 90, {}, {}};
  auto first = export_image(request);
  ASSERT_FALSE(first);
  ASSERT_TRUE(first.error().message.starts_with("EXISTS:")) << first.error().message;
  EXPECT_EQ(read_text(out), "old");
  // A refused operation after consent: nothing placed, no scratch folder left.
  request.replace = output::ReplaceArg::with_token(first.error().message.substr(7));
  // request.ops is only a view, so this list has to stay alive while the request uses it. The
  // consent check runs first, so seeing the rotation's own error also shows that the token was
  // accepted.
  const std::vector<Op> bad = {Rotate{45}};
  request.ops = bad;
  EXPECT_EQ(export_image(request).error().message, "只能旋轉 90 / 180 / 270 度(收到 45)");
  EXPECT_EQ(read_text(out), "old");
  EXPECT_TRUE(leftovers(dir.path()).empty());
  // The output changed after the consent was given.
  write_text(out, "newer and longer");
  // Drops the bad step, so that the stale token is the only reason left to refuse.
  request.ops = {};
  auto changed = export_image(request);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().message.starts_with("CHANGED:")) << changed.error().message;
  // The new refusal holds a fresh token after its 8-character prefix, and that token covers the
  // file as it is now.
  request.replace = output::ReplaceArg::with_token(changed.error().message.substr(8));
  auto done = export_image(request);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(must("/usr/bin/identify", {"-format", "%m", out}), "PNG");
  EXPECT_TRUE(leftovers(dir.path()).empty());
  // A folder as the output.
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(export_image({src, dir / "folder", {}, ExportFormat::Png, 90, {}, {}}).error().message,
            output::kIsFolderText);
}

TEST(ExportImage, JpegQualityIsClamped) {
  TempDir dir;
  const std::string src = make_source(dir);
  // Each quality gets its own file name, so no call needs consent to replace; q255.jpg is read
  // again at the end of the test.
  const auto quality_of = [&](unsigned q) {
    const std::string out = dir / fmt::format("q{}.jpg", q);
    EXPECT_TRUE(export_image({src, out, {}, ExportFormat::Jpeg, q, {}, {}}));
    return must("/usr/bin/identify", {"-format", "%Q", out});
  };
  // Compared with each other rather than with a number: 0 has to behave as the lowest quality, 1.
  EXPECT_EQ(quality_of(0), quality_of(1));
  EXPECT_EQ(quality_of(255), "100");
  EXPECT_EQ(quality_of(90), "90");
  // Transparency goes onto white: the half-green corner comes out light.
  EXPECT_EQ(must("/usr/bin/convert", {dir / "q255.jpg", "-crop", "1x1+0+0", "-format",
                                      "%[fx:r>0.4&&g>0.9?1:0]", "info:"}),
            "1");
}

std::string png_base64(const TempDir& dir, const std::string& size, const std::string& draw) {
  // A transparent canvas with one red mark. Each call overwrites l.png, which is fine because the
  // bytes are read back before the next call.
  must("/usr/bin/convert", {"-size", size, "xc:none", "-fill", "red", "-draw", draw, dir / "l.png"});
  return base64_encode(read_text(dir / "l.png"));
}

TEST(ExportImage, LayeredDocuments) {
  TempDir dir;
  const std::string src = make_source(dir);
  // The half turn keeps the picture at 12 × 8, so layers of that size cover the background
  // exactly. Names outside ASCII go through the PSD writer as well.
  const std::vector<Op> layered = {Rotate{180}, Layer{png_base64(dir, "12x8", "point 1,1"), "一"},
                                   Layer{png_base64(dir, "12x8", "point 5,5"), "two"},
                                   Layer{png_base64(dir, "12x8", "point 9,2"), "三"}};
  const std::string out = dir / "doc.psd";
  auto done = export_image({src, out, layered, ExportFormat::Psd, 90, {}, std::string(R"({"v":1})")});
  ASSERT_TRUE(done) << done.error().message;
  const std::string bytes = read_text(out);
  EXPECT_EQ(find_psd_payload(bytes), R"({"v":1})");
  // The merged picture is the background with the three drawn in order.
  auto merged = read_psd(bytes, false);
  ASSERT_TRUE(merged);
  // apply_edit_ops draws the layers itself, while the PSD export composites them in its own loop.
  // Equal samples show that the two routes agree.
  auto edited = apply_edit_ops(*load_image_for_edit(src), layered);
  ASSERT_TRUE(edited);
  EXPECT_EQ(merged->picture.samples, picture::to_rgba8(*edited).samples);
  const std::string layers = must("/usr/bin/identify", {"-format", "%l\n", out});
  EXPECT_NE(layers.find("Background"), std::string::npos) << layers;
  // A step after a layer is refused for PSD and applied in order for PNG.
  const std::vector<Op> late = {Layer{png_base64(dir, "12x8", "point 1,1"), "a"}, Crop{0, 0, 4, 4}};
  EXPECT_EQ(export_image({src, dir / "late.psd", late, ExportFormat::Psd, 90, {}, {}}).error().message,
            kLayersLastText);
  EXPECT_TRUE(export_image({src, dir / "late.png", late, ExportFormat::Png, 90, {}, {}}));
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

std::pair<std::uint32_t, std::uint32_t> size_of(const std::string& answer) {
  std::uint32_t w = 0, h = 0;
  // The step through uint8_t prevents sign extension: a width of 200 is the byte 0xC8, which as a
  // signed char would widen to 0xFFFFFFC8 and spoil the upper bits.
  for (int i = 0; i < 4; ++i) w |= std::uint32_t(std::uint8_t(answer[i])) << (8 * i);
  for (int i = 0; i < 4; ++i) h |= std::uint32_t(std::uint8_t(answer[4 + i])) << (8 * i);
  return {w, h};
}

TEST(EditPreview, BoundedAndDirectAtTheReducedSize) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  const Picture big = Picture::zeroed(4000, 3000, Layout::Rgb8);
  // The four points are the outer pixels of the 4000 × 3000 picture, going round from the top
  // left. The 3000 × 2000 target exceeds 1600, so this takes the reduced path: 2000 × 1600 / 3000
  // is 1066.67, rounded to 1067.
  const std::vector<Op> doc = {
      Document{{Point{0, 0}, Point{3999, 0}, Point{3999, 2999}, Point{0, 2999}}, 3000, 2000}};
  auto answer = render_edit_preview(big, doc);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(size_of(*answer), Size(1600, 1067));
  // The size header fills bytes 0 to 7 and the PNG signature starts with a non-letter byte at 8,
  // so its letters sit at 9 to 11.
  EXPECT_EQ(answer->substr(9, 3), "PNG");
  // Within the limit on both sides, so the turned picture keeps its full size.
  auto turned = render_edit_preview(Picture::zeroed(300, 200, Layout::Rgba8), std::vector<Op>{Rotate{90}});
  ASSERT_TRUE(turned);
  EXPECT_EQ(size_of(*turned), Size(200, 300));
  // With no operations there is no last step to look at, so the ordinary path halves 3200 × 100 to
  // 1600 × 50. The grey source also passes through the conversion to RGBA.
  auto large = render_edit_preview(Picture::zeroed(3200, 100, Layout::Gray8), {});
  ASSERT_TRUE(large);
  EXPECT_EQ(size_of(*large), Size(1600, 50));
}

}  // namespace
}  // namespace tw::imgedit
