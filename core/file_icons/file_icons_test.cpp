/*
 * Covers the pure helpers for extensions and size classes, the SVG renderer, and the two icon
 * functions with a real theme and real files. Icons are decoded again and compared by size, since
 * their pixels depend on the theme; exact pixels are checked for the SVG written in the test. The
 * type and file icon tests therefore need an installed icon theme that serves these types.
 */
#include "core/file_icons/file_icons.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "core/file_icons/svg_icon.h"
#include "core/thumbs/image.h"

namespace tw::file_icons {
namespace {

using testing::TempDir;

// Also checks that the bytes are a PNG. When decoding fails it returns an empty size, so the
// caller's comparison fails as well instead of reading a missing image.
thumbs::Size png_size(std::string_view png) {
  auto img = thumbs::decode_image({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
  EXPECT_TRUE(img);
  EXPECT_EQ(thumbs::sniff_format({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()}),
            thumbs::Format::Png);
  return img ? thumbs::Size{img->width, img->height} : thumbs::Size{};
}

TEST(IconExtKey, Normalises) {
  // Sixteen letters are still a key and seventeen are not. A dot inside, as in tar.gz, is refused,
  // and so is a letter outside ASCII.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"TXT", "txt"},
      {".txt", "txt"},
      {"  ..txt \xE3\x80\x80", "txt"},
      {"txt", "txt"},
      {"tar.gz", ""},
      {"c#", ""},
      {"abcdefghijklmnop", "abcdefghijklmnop"},
      {"abcdefghijklmnopq", ""},
      {"C++", "c++"},
      {"...", ""},
      {"", ""},
      {"x_y-z", "x_y-z"},
      {"\xC3\xA9", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(icon_ext_key(text), want) << text;
}

TEST(IconSizeClass, ThreeLists) {
  // Both sides of each boundary: 16 and 17, 32 and 33, then sizes above the largest class.
  for (auto [px, want] : {std::pair{0u, 16u},
                          {16u, 16u},
                          {17u, 32u},
                          {32u, 32u},
                          {33u, 48u},
                          {48u, 48u},
                          {256u, 48u}})
    EXPECT_EQ(icon_size_class(px), want) << px;
}

// The desktop's theme (Adwaita from the Debian packages) serves the type icons.
// The pixel at (x, y) of an image as RGBA.
std::array<int, 4> pixel(const thumbs::Image& img, std::uint32_t x, std::uint32_t y) {
  // Rows follow each other without padding, four bytes to a pixel.
  const auto* p = &img.rgba[(std::size_t(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(SvgIcon, DrawsToTheAskedSquareWithStraightAlpha) {
  // A 16-unit document: an opaque blue left half and a half-transparent red right half.
  constexpr std::string_view svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
      R"(<rect width="8" height="16" fill="#0000ff"/>)"
      R"(<rect x="8" width="8" height="16" fill="#ff0000" fill-opacity="0.5"/></svg>)";
  // Both edges are whole multiples of the 16 units, so the border between the halves falls between
  // two pixels.
  for (std::uint32_t edge : {16u, 48u}) {
    auto img = render_svg_icon(svg, edge);
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->width, edge);
    EXPECT_EQ(img->height, edge);
    // x = 1 lies well inside the blue half and edge - 2 well inside the red one, away from the
    // border in the middle.
    EXPECT_EQ(pixel(*img, 1, edge / 2), (std::array<int, 4>{0, 0, 255, 255}));
    // Straight alpha: the colour stays full red, only the alpha is halved.
    const auto right = pixel(*img, edge - 2, edge / 2);
    EXPECT_EQ(right[0], 255);
    // Half of 255 is 127.5, so either way of rounding has to pass.
    EXPECT_NEAR(right[3], 128, 1);
  }
}

// The first four cases have a good edge and a bad document; the last two have a document with a
// shape in it and an edge just outside 1 to 512.
TEST(SvgIcon, Refusals) {
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"", 16},
      {"not an svg", 16},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"", 16},
      // A document that draws nothing is no icon.
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"/>)", 16},
      {R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="9" height="9"/></svg>)", 0},
      {R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="9" height="9"/></svg>)", 513},
  };
  for (const auto& [svg, edge] : cases) EXPECT_FALSE(render_svg_icon(svg, edge)) << svg << edge;
}

TEST(TypeIcon, SizeClassesAndOneCacheEntryPerKey) {
  TypeIconCache cache;
  auto txt = type_icon_png(cache, "txt", false, 16);
  ASSERT_TRUE(txt) << txt.error().message;
  EXPECT_EQ(png_size(**txt), (thumbs::Size{16, 16}));
  auto upper = type_icon_png(cache, " ..TXT ", false, 10);
  ASSERT_TRUE(upper);
  // The same pointer, not just equal bytes: " ..TXT " normalises to txt and 10 pixels fall in
  // class 16, so the second call must be served from the cache.
  EXPECT_EQ(txt->get(), upper->get());

  auto folder = type_icon_png(cache, "ignored", true, 40);
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(png_size(**folder), (thumbs::Size{48, 48}));
  // The extension plays no part for folders, and 40 and 256 both belong to class 48, so this is
  // one entry again.
  EXPECT_EQ(folder->get(), type_icon_png(cache, "other", true, 256)->get());

  // tar.gz has no usable key, which leads to a generic icon and not to an error.
  auto generic = type_icon_png(cache, "tar.gz", false, 17);
  ASSERT_TRUE(generic) << generic.error().message;
  EXPECT_EQ(png_size(**generic), (thumbs::Size{32, 32}));
}

TEST(FileIcon, SizesAndRefusals) {
  TempDir dir;
  testing::write_text(dir / "notes.txt", "hello");
  std::filesystem::create_symlink(dir / "notes.txt", dir / "link.txt");
  std::filesystem::create_directory(dir / "folder");
  CancelSource source;
  const CancelToken cancel = source.token();

  // 8 is raised to 16 and 256 lowered to 64; 32 stays as it is, because a single file's icon is
  // clamped and not put into a size class.
  for (auto [size, edge] : {std::pair{8u, 16u}, {32u, 32u}, {256u, 64u}}) {
    auto b64 = file_icon_png(dir / "notes.txt", size, cancel);
    ASSERT_TRUE(b64) << size;
    EXPECT_EQ(png_size(base64_decode(*b64).value_or("")), (thumbs::Size{edge, edge})) << size;
  }
  // The link's target is the very file that got an icon above, so the refusal is due to the link
  // itself.
  EXPECT_EQ(file_icon_png(dir / "link.txt", 32, cancel), std::nullopt);
  EXPECT_EQ(file_icon_png(dir / "folder", 32, cancel), std::nullopt);
  EXPECT_EQ(file_icon_png(dir / "missing.txt", 32, cancel), std::nullopt);
  source.cancel();
  // The same file and size gave an icon before, so the raised token is what makes the difference.
  EXPECT_EQ(file_icon_png(dir / "notes.txt", 32, cancel), std::nullopt);
}

}  // namespace
}  // namespace tw::file_icons
