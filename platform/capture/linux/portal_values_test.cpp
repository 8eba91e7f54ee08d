// The readers of what the portals and the screen-cast stream send, and the rule that picks the
// window system.

#include "platform/capture/linux/portal_values.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/capture.h"

namespace tw::capture {
namespace {

// The types "wayland" and "x11" settle the choice alone. With an empty type or another one such as
// "tty", a non-empty display name means Wayland and an empty one X11.
TEST(CaptureBackendRule, SessionTypeDecidesThenTheWaylandDisplay) {
  const struct {
    const char* type;
    const char* wayland;
    CaptureBackend want;
  } cases[] = {
      {"wayland", "", CaptureBackend::kWayland},
      {"wayland", "wayland-0", CaptureBackend::kWayland},
      // An X11 session whose environment still names a Wayland display (a nested session).
      {"x11", "wayland-0", CaptureBackend::kX11},
      {"", "wayland-0", CaptureBackend::kWayland},
      {"", "", CaptureBackend::kX11},
      {"tty", "", CaptureBackend::kX11},
      {"tty", "wayland-1", CaptureBackend::kWayland},
  };
  for (const auto& c : cases)
    EXPECT_EQ(capture_backend_for(c.type, c.wayland), c.want) << c.type << " / " << c.wayland;
}

TEST(PortalValues, FileAddressesNameOnlyPlainLocalFiles) {
  const struct {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///tmp/shot.png", "/tmp/shot.png"},
      {"file://localhost/tmp/a%20b%C3%A9.png", "/tmp/a b\xc3\xa9.png"},
      {"FILE:///tmp/x.png", "/tmp/x.png"},
      {"file://LocalHost/x", "/x"},
      {"http://host/tmp/x.png", std::nullopt},
      {"file://otherhost/tmp/x.png", std::nullopt},
      {"file:tmp/x.png", std::nullopt},
      {"file://", std::nullopt},
      {"file:///", std::nullopt},
      {"file:///tmp/%00x.png", std::nullopt},
      {"file:///tmp/%2", std::nullopt},
      {"file:///tmp/%zz", std::nullopt},
      {"file:///tmp/../etc/passwd", std::nullopt},
      {"file:///tmp/%2e%2e/etc/passwd", std::nullopt},
      {"file:///tmp/./x", std::nullopt},
      {"file:///tmp//x", std::nullopt},
      {"file:///tmp/x/", std::nullopt},
      {"file:///tmp/x.png?size=2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_uri_path(c.uri), c.path) << c.uri;
}

// Null when the text does not parse; the error's message is dropped. The parser returns a full
// reference, not a floating one, so VariantPtr can own it directly.
VariantPtr parse(const char* text) {
  GError* error = nullptr;
  GVariant* v = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return VariantPtr(v);
}

TEST(PortalValues, RepliesTheirCodesAndTheirTexts) {
  // The first value lacks the dictionary and the second has a signed code: the types must match
  // exactly, even where the number would be the same.
  EXPECT_FALSE(parse_portal_reply(parse("(uint32 0,)").get()));
  EXPECT_FALSE(parse_portal_reply(parse("(int32 0, @a{sv} {})").get()));
  // The parsed value is a temporary that is gone after this statement. The lookups below work
  // because the reply holds its own reference to the results.
  auto reply = parse_portal_reply(
      parse("(uint32 0, {'uri': <'file:///x'>, 'session_handle': <objectpath '/a/b'>,"
            " 'n': <uint32 3>})")
          .get());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, 0u);
  EXPECT_EQ(vardict_text(reply->results.get(), "uri"), "file:///x");
  EXPECT_EQ(vardict_text(reply->results.get(), "session_handle"), "/a/b");
  // The key exists but holds a number, which counts as no text, just like a missing key.
  EXPECT_EQ(vardict_text(reply->results.get(), "n"), std::nullopt);
  EXPECT_EQ(vardict_text(reply->results.get(), "missing"), std::nullopt);
  EXPECT_EQ(vardict_text(nullptr, "uri"), std::nullopt);

  EXPECT_EQ(portal_reply_error(0), std::nullopt);
  EXPECT_EQ(portal_reply_error(1), RecordingError::kTargetLost);
  EXPECT_EQ(portal_reply_error(2), RecordingError::kCaptureFailed);
  EXPECT_EQ(portal_reply_error(77), RecordingError::kCaptureFailed);

  EXPECT_EQ(portal_request_path(":1.42", "tw9"),
            "/org/freedesktop/portal/desktop/request/1_42/tw9");
}

TEST(PortalValues, TheFirstStreamWithItsSizeWhenItIsSane) {
  // No `node` means that no stream at all is expected. The rows with 57 and 0 × 0 show the softer
  // rule: a size that is absent, out of range or of the wrong integer type is ignored and the
  // stream still counts.
  const struct {
    const char* results;
    std::optional<std::uint32_t> node;
    std::uint32_t width, height;
  } cases[] = {
      {"{'streams': <[(uint32 57, {'size': <(1920, 1080)>}), (uint32 58, @a{sv} {})]>}", 57, 1920,
       1080},
      {"{'streams': <[(uint32 57, @a{sv} {})]>}", 57, 0, 0},
      {"{'streams': <[(uint32 57, {'size': <(0, 1080)>})]>}", 57, 0, 0},
      {"{'streams': <[(uint32 57, {'size': <(-5, 20)>})]>}", 57, 0, 0},
      {"{'streams': <[(uint32 57, {'size': <(16385, 20)>})]>}", 57, 0, 0},
      {"{'streams': <[(uint32 57, {'size': <(uint32 5, uint32 20)>})]>}", 57, 0, 0},
      {"{'streams': <@a(ua{sv}) []>}", std::nullopt, 0, 0},
      {"{'streams': <[(uint32 0, @a{sv} {})]>}", std::nullopt, 0, 0},
      {"{'streams': <'57'>}", std::nullopt, 0, 0},
      {"@a{sv} {}", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    auto v = parse(c.results);
    ASSERT_TRUE(v) << c.results;
    const auto s = first_portal_stream(v.get());
    ASSERT_EQ(s.has_value(), c.node.has_value()) << c.results;
    // The assertion above made both sides agree, so there is nothing left to compare when no
    // stream came back.
    if (!s) continue;
    EXPECT_EQ(s->node, *c.node) << c.results;
    EXPECT_EQ(s->width, c.width) << c.results;
    EXPECT_EQ(s->height, c.height) << c.results;
  }
}

TEST(PortalFrames, CopiedAsTightBgraRowsWithinTheBuffer) {
  // Two pixels a row, two rows, rows 12 bytes apart (4 bytes of padding).
  const std::vector<std::uint8_t> rgba = {1, 2,  3,  4,  5,  6,  7,  8,  0,  0,  0,  0,
                                          9, 10, 11, 12, 13, 14, 15, 16, 99, 99, 99, 99};
  std::vector<std::uint8_t> out;
  // Pixel 1, 2, 3, 4 comes out as 3, 2, 1, 4: red and blue change places and the fourth byte
  // stays. The padding, zeros after the first row and 99s after the second, must not appear in the
  // output.
  ASSERT_TRUE(copy_frame_bgra(rgba.data(), rgba.size(), 12, {2, 2}, PixelOrder::kRGBA, out));
  EXPECT_EQ(out,
            (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}));
  ASSERT_TRUE(copy_frame_bgra(rgba.data(), rgba.size(), 12, {2, 2}, PixelOrder::kBGRx, out));
  // Without a swap the bytes are copied as they are. Output byte 8 starts the second row, which
  // lies at byte 12 in the source, hence the 9.
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[8], 9);
  // The last row needs only its own pixels, not a whole stride.
  EXPECT_TRUE(copy_frame_bgra(rgba.data(), 20, 12, {2, 2}, PixelOrder::kBGRA, out));

  // Each entry breaks one rule. The last one asks for three rows: 2 * 12 + 8 = 32 bytes, more than
  // the 24 there are. In the first, 12 + 8 = 20 bytes are one more than the 19 given.
  const struct {
    std::size_t length;
    std::int64_t stride;
    FrameSize size;
  } refused[] = {
      {19, 12, {2, 2}},         // the last row runs past the buffer
      {24, 7, {2, 2}},          // a row shorter than the width
      {24, -12, {2, 2}},        // rows upwards
      {24, INT64_MAX, {2, 2}},  // a stride that would overflow
      {24, 12, {0, 2}},         // no width
      {24, 12, {kMaxPortalSide + 1, 1}},
      {24, 12, {2, 3}},
  };
  for (const auto& r : refused) {
    // A marker value shows that a refused frame leaves the caller's buffer as it was, neither
    // resized nor cleared.
    std::vector<std::uint8_t> kept = {42};
    EXPECT_FALSE(copy_frame_bgra(rgba.data(), r.length, r.stride, r.size, PixelOrder::kRGBA, kept))
        << r.length << " " << r.stride << " " << r.size.width << "x" << r.size.height;
    EXPECT_EQ(kept, std::vector<std::uint8_t>{42});
  }
}

// Sets the width in a PNG's header (its first chunk) and mends the chunk's checksum.
std::string with_png_width(std::string png, std::uint32_t width) {
  // The width is a big-endian number at byte 16, after the 8-byte signature and the chunk's length
  // and type, 4 bytes each.
  for (int i = 0; i < 4; ++i) png[16 + i] = char(width >> (24 - 8 * i));
  // The checksum covers the chunk's type and its 13 data bytes, 17 in all from byte 12, and is
  // stored right behind them at byte 29. With the old one left in place, the picture would be
  // refused as damaged and the width limit would go untested.
  const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = char(crc >> (24 - 8 * i));
  return png;
}

TEST(PortalScreenshotFile, DecodedOpaqueOrRefused) {
  Picture source{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 0)};
  for (std::size_t i = 0; i < source.rgba.size(); i += 4) {
    source.rgba[i] = 200;
    source.rgba[i + 1] = 100;
    source.rgba[i + 2] = 50;
    source.rgba[i + 3] = 128;  // half see-through: a screen is shown opaque
  }
  const auto png = png_bytes(source);
  ASSERT_TRUE(png);
  const auto picture = decode_screen_png(*png);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 3u);
  EXPECT_EQ(picture->height, 2u);
  // The first pixel is enough to show both halves of the rule: the colours come back unchanged
  // although the source was half transparent, and only alpha is raised from 128 to 255.
  EXPECT_EQ(std::vector<std::uint8_t>(picture->rgba.begin(), picture->rgba.begin() + 4),
            (std::vector<std::uint8_t>{200, 100, 50, 255}));

  // Nothing at all, bytes that are no PNG, a file cut off in the middle, and one whose header is
  // well formed but one pixel wider than allowed.
  const std::string refused[] = {
      "",
      "not a picture",
      png->substr(0, png->size() / 2),
      with_png_width(*png, kMaxPortalSide + 1),
  };
  for (const auto& bytes : refused) EXPECT_FALSE(decode_screen_png(bytes)) << bytes.size();
}

}  // namespace
}  // namespace tw::capture
