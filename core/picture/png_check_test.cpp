/*
 * Runs the structure check over variants of one tiny valid PNG, built chunk by chunk, and compares
 * acceptance and the refusal text with a table. Several cases come in pairs on either side of a
 * limit, so a bound that moves by one fails here. The end search is also called directly.
 */
#include "core/picture/png_check.h"

#include <gtest/gtest.h>

#include "core/picture/png_testing.h"

namespace tw::picture {
namespace {

using namespace tw::picture::testing;

TEST(PngCheck, StructureOfTheFile) {
  const std::string good = make_png({});
  std::string bad_crc = good;
  // Byte 30 lies in the stored header CRC (bytes 29 to 32), so the header fields themselves stay
  // valid.
  bad_crc[30] ^= 1;
  std::string zero_width = good;
  // The default width 2 is big-endian in bytes 16 to 19, so clearing the last byte makes it 0.
  zero_width[19] = 0;
  std::string ancillary;
  for (int i = 0; i < 127; ++i) ancillary += chunk("tEXt", "k\0v");
  std::string too_many = ancillary + chunk("tEXt", "k\0v");
  // With 8180 trailing bytes the 12-byte end chunk just fits the 8192-byte window; one more pushes
  // its first byte out.
  struct Case {
    std::string name, data;
    bool ok;
  } cases[] = {
      {"plain", good, true},
      {"44 bytes", good.substr(0, 44), false},
      {"header CRC", bad_crc, false},
      {"zero width", zero_width, false},
      {"interlaced", make_png({.interlace = 1}), true},
      {"interlace method 2", make_png({.interlace = 2}), false},
      {"text and profile chunks first",
       make_png({.before = chunk("iCCP", "x") + chunk("tEXt", "a")}), true},
      {"data as the 128th chunk", make_png({.before = ancillary}), true},
      {"data as the 129th chunk", make_png({.before = too_many}), false},
      {"end before the data", make_png({.before = chunk("IEND", "")}), false},
      {"8180 bytes after the end", make_png({.after = std::string(8180, 'x')}), true},
      {"8181 bytes after the end", make_png({.after = std::string(8181, 'x')}), false},
      {"two ends, the later one counts",
       make_png({.after = std::string(100, 'x') + chunk("IEND", "")}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_png_data(bytes_of(c.data));
    EXPECT_EQ(bool(checked), c.ok);
    if (!checked) {
      EXPECT_EQ(checked.error().message, kOpenFormatRefusedText);
    }
  }
  // A file whose only data chunk is empty.
  const std::string header = good.substr(0, 33);
  const std::string empty_data = header + chunk("IDAT", "") + chunk("IEND", "");
  // The empty IDAT ends at byte 45, where the end chunk starts, so the walk steps onto IEND and
  // refuses.
  EXPECT_FALSE(check_png_data(bytes_of(empty_data + std::string(8, '\0'))));
  // The later of two end chunks limits the walk: a chunk reaching past the first end passes.
  const std::string end = chunk("IEND", "");
  EXPECT_EQ(find_png_end(bytes_of(end + "ab" + end)), 14U);
  EXPECT_EQ(find_png_end(bytes_of(end.substr(0, 11))), std::nullopt);
}

}  // namespace
}  // namespace tw::picture
