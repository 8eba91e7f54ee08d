#include "core/capture/capture_name.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace tw::capture {
namespace {

TEST(CaptureName, CountsPastTakenNamesAndClaimsTheOneItGives) {
  tw::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string stamp = "2026-12-30-001500";
  EXPECT_EQ(unique_capture_path(dir.path(), stamp), dir / "TW-2026-12-30-001500.png");
  // The name given is taken at once: the next capture of the same second counts on.
  EXPECT_TRUE(std::filesystem::exists(dir / "TW-2026-12-30-001500.png"));
  EXPECT_EQ(unique_capture_path(dir.path(), stamp), dir / "TW-2026-12-30-001500 (2).png");
  // A folder of the next name counts as taken too.
  std::filesystem::create_directory(dir / "TW-2026-12-30-001500 (3).png");
  EXPECT_EQ(unique_capture_path(dir.path() + "/", stamp), dir / "TW-2026-12-30-001500 (4).png");
}

TEST(CaptureName, AFolderThatRefusesNewFilesIsAnError) {
  tw::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  EXPECT_FALSE(unique_capture_path(dir / "missing", "2026-12-30-001500"));
}

}  // namespace
}  // namespace tw::capture
