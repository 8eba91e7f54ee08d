/*
 * Feeds images built in memory to the EXIF date reader and compares the date that comes back. The
 * first three tests hand bytes straight to the parser: good data in each container and byte order,
 * then date texts of varying form, then damaged structures. The last test goes through files on
 * disk, where the name and the kind of the item matter as well. A missing or unusable date is
 * expected as an empty optional, not as an error.
 */
#include "core/rename/exif_date.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/rename/exif_fixture.h"

namespace tw::rename {
namespace {

using testing::jpeg_with;
using testing::png_with;
using testing::tiff_block;
using testing::webp_with;
using tw::testing::TempDir;
using tw::testing::write_text;

constexpr LocalDateTime kMay{2024, 5, 1, 10, 20, 30};

TEST(ExifDate, FoundInEveryContainerAndByteOrder) {
  for (bool little : {true, false}) {
    const std::string block = tiff_block(little, "2024:05:01 10:20:30");
    for (const auto& bytes : {block, jpeg_with(block), png_with(block), webp_with(block, true),
                              webp_with(block, false)})
      EXPECT_EQ(exif_date_from_bytes(bytes), kMay) << little << " " << bytes.substr(0, 4);
  }
}

TEST(ExifDate, OriginalFirstThenDigitizedThenNothing) {
  // An empty optional leaves the tag out of the IFD, unlike a tag whose text is no real date; both
  // must lead on to the digitized date.
  struct Case {
    std::optional<std::string> original, digitized;
    std::optional<LocalDateTime> expected;
  };
  const Case cases[] = {
      {"2024:05:01 10:20:30", "2001:01:01 00:00:00", kMay},
      {"0000:00:00 00:00:00", "2024:05:01 10:20:30", kMay},
      {std::nullopt, "2024:05:01 10:20:30", kMay},
      {"  2024:05:01 10:20:30 ", std::nullopt, kMay},  // white space around is trimmed
      {"2024:02:29 00:00:00", std::nullopt, LocalDateTime{2024, 2, 29, 0, 0, 0}},
      {"2023:02:29 00:00:00", std::nullopt, std::nullopt},
      {"2024:05:01 24:00:00", std::nullopt, std::nullopt},
      {"2024-05-01 10:20:30", std::nullopt, std::nullopt},
      {"2024:05:01 10:20", std::nullopt, std::nullopt},
      {"2024:05:01 10:20:30x", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exif_date_from_bytes(jpeg_with(tiff_block(true, c.original, c.digitized))),
              c.expected)
        << c.original.value_or("-") << " / " << c.digitized.value_or("-");
}

TEST(ExifDate, DamagedDataGivesNothing) {
  const std::string block = tiff_block(false, "2024:05:01 10:20:30");
  std::string pointer_out = block;
  // The value of the IFD0 entry starts at byte 18: 8 header bytes, 2 for the entry count, 8 for
  // tag, type and count. In this big-endian block byte 21 is its lowest, so the offset turns from
  // 26 into 127 while the block is 64 bytes long.
  pointer_out[8 + 2 + 8 + 3] = '\x7F';  // the Exif IFD pointer beyond the block
  std::string not_ff = jpeg_with(block);
  // Byte 2 is where the marker of the first segment must begin with 0xFF.
  not_ff[2] = '\x00';
  const std::string cases[] = {
      "",
      "\xFF\xD8",
      block.substr(0, 7),
      block.substr(0, 30),
      block.substr(0, block.size() - 5),  // the date text runs past the end
      pointer_out,
      not_ff,
      "RIFF\x10\x00\x00\x00WEBPEXIF\xFF\xFF\xFF\x7F",
      png_with(block).substr(0, 40),
  };
  for (const auto& bytes : cases) EXPECT_EQ(exif_date_from_bytes(bytes), std::nullopt);
}

TEST(ExifDate, FileReaderTakesOnlyImagesAndTheirFirstBytes) {
  TempDir dir;
  const std::string jpeg = jpeg_with(tiff_block(true, "2024:05:01 10:20:30"));
  write_text(dir / "photo.JPG", jpeg);
  write_text(dir / "photo.txt", jpeg);
  // EXIF data that starts after the read limit is not found.
  write_text(dir / "late.jpg",
             jpeg_with(tiff_block(true, "2024:05:01 10:20:30"), kExifReadLimit));
  std::filesystem::create_directory(dir / "folder.jpg");
  // The target is relative, so it resolves inside the temporary folder that holds the link.
  std::filesystem::create_symlink("photo.JPG", dir / "link.jpg");

  EXPECT_EQ(exif_date_taken(dir / "photo.JPG"), kMay);
  EXPECT_EQ(exif_date_taken(dir / "link.jpg"), kMay);
  // The bytes equal those of photo.JPG, so the name alone makes the difference.
  EXPECT_EQ(exif_date_taken(dir / "photo.txt"), std::nullopt);
  EXPECT_EQ(exif_date_taken(dir / "late.jpg"), std::nullopt);
  EXPECT_EQ(exif_date_taken(dir / "folder.jpg"), std::nullopt);
  EXPECT_EQ(exif_date_taken(dir / "missing.jpg"), std::nullopt);
}

}  // namespace
}  // namespace tw::rename
