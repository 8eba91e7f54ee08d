/*
 * Checks sniff_image against headers assembled in memory, one table row for each case. The
 * builders pad with zeros so that the size fields land on the offsets the sniffer reads, and
 * shortened copies show what an incomplete header yields. An empty mime in a row means that the
 * bytes must be refused; otherwise type, width and height must all match.
 */
#include "core/office/sniff/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::office {
namespace {

std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string out = "\x89PNG\r\n\x1A\n";
  // The length is spelled out because the literal begins with zero bytes, which would end it as a
  // C string. With these 8 bytes the header is 16 long, where the width belongs.
  out += std::string("\0\0\0\x0DIHDR", 8);
  out += {char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
  out += {char(h >> 24), char(h >> 16), char(h >> 8), char(h)};
  return out + std::string(5, '\0');
}

std::string bmp_header(std::int32_t w, std::int32_t h) {
  // The two letters and 16 zeros make 18 bytes, the offset of the width; the height follows at 22.
  std::string out = "BM" + std::string(16, '\0');
  out += le32(std::uint32_t(w)) + le32(std::uint32_t(h));
  return out + std::string(4, '\0');
}

std::string webp(char kind, std::string chunk) {
  // The kind becomes byte 15, so chunk starts at offset 16: ten zeros in front of a lossy size put
  // it at 26.
  std::string out = "RIFF" + le32(100) + "WEBPVP8" + std::string(1, kind) + chunk;
  out.resize(std::max<std::size_t>(out.size(), 31), '\0');
  return out;
}

// A JPEG: SOI, an APP1 block, a restart marker and fill bytes, then SOF0 of 640 x 480.
std::string jpeg_with_app1() {
  std::string out = "\xFF\xD8";
  // Split in two because E is a hex digit and would be drawn into the escape before it.
  out += std::string(
      "\xFF\xE1\x00\x06"
      "Exif",
      8);
  out += "\xFF\xD0\xFF\xFF";
  // Height comes before width: 0x01E0 is 480 and 0x0280 is 640.
  out += std::string("\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80\x03", 10);
  return out + std::string(8, '\0');
}

TEST(OfficeSniff, TypesAndSizes) {
  const struct {
    std::string what, bytes;
    std::string mime;  // empty: not recognised
    double width, height;
  } cases[] = {
      {"two bytes", "BM", "", 0, 0},
      {"one byte", "\x89", "", 0, 0},
      {"png", png_header(300, 200), "image/png", 300, 200},
      {"png signature only", "\x89PNG\r\n\x1A\n", "image/png", 0, 0},
      {"png without height", png_header(300, 200).substr(0, 22), "image/png", 300, 0},
      {"gif logical screen", std::string("GIF89a\x0A\x00\x14\x00", 10), "image/gif", 10, 20},
      {"gif87a short", "GIF87a\x05", "image/gif", 0, 0},
      {"bmp bottom-up", bmp_header(120, 300), "image/bmp", 120, 300},
      {"bmp top-down", bmp_header(120, -300), "image/bmp", 120, 300},
      {"bmp most negative height", bmp_header(1, INT32_MIN), "image/bmp", 1, 2147483648.0},
      {"bmp too short", bmp_header(1, 1).substr(0, 26), "", 0, 0},
      {"webp lossy", webp(' ', std::string(10, '\0') + "\x20\x83\x10\x42"), "image/webp", 800, 528},
      // 14 bits of width - 1 and 14 of height - 1: 99 and 49.
      {"webp lossless", webp('L', std::string(5, '\0') + le32(99 | (49u << 14))), "image/webp", 100,
       50},
      {"webp extended",
       webp('X', std::string(8, '\0') + std::string("\x1F\x03\x00\xDF\x01\x00", 6)), "image/webp",
       800, 480},
      {"webp other chunk", "RIFF" + le32(0) + "WEBPALPH" + std::string(20, '\0'), "image/webp", 0,
       0},
      {"jpeg app1 then sof0", jpeg_with_app1(), "image/jpeg", 640, 480},
      {"jpeg truncated", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), "image/jpeg", 0, 0},
      {"tiff", "II*\0" + std::string(10, '\0'), "", 0, 0},
      {"svg", "<svg xmlns='x'/>", "", 0, 0},
  };
  for (const auto& c : cases) {
    const auto got = sniff_image(c.bytes);
    if (c.mime.empty()) {
      EXPECT_FALSE(got) << c.what;
      continue;
    }
    // Ends the test on failure, since the lines below dereference got.
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->mime, c.mime) << c.what;
    EXPECT_EQ(got->width, c.width) << c.what;
    EXPECT_EQ(got->height, c.height) << c.what;
  }
}

}  // namespace
}  // namespace tw::office
