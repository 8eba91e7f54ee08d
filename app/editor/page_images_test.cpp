/*
 * Checks stem cleaning against a table of inputs and folder numbering against a temporary
 * directory.
 */
#include "app/editor/page_images.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace tw::app::editor {
namespace {

TEST(PageImageNames, StemsAreSafeFileNames) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"Report", "Report"},
      {" . .", "PDF"},
      {"", "PDF"},
      {"con", "_con"},
      {"a:b*c?\"d\"", "a_b_c__d_"},
      {"  lead and trail. . ", "lead and trail"},
      {"line\nbreak\x7f", "line_break_"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {"報告書", "報告書"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_export_stem(c.text), c.want) << c.text;
}

TEST(PageImageNames, AFolderIsNeverReused) {
  tw::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const char* want : {"Report pages", "Report pages (2)", "Report pages (3)"}) {
    // The suffix is passed with a space on each side while the expected names hold a single space,
    // so its trimming is covered too. Folders stay in place between rounds, which is what drives
    // the number up.
    auto made = create_page_image_folder(dir.path(), "Report", " pages ");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*made, dir.path() + "/" + want);
    EXPECT_TRUE(std::filesystem::is_directory(*made));
  }
  EXPECT_FALSE(create_page_image_folder(dir.path() + "/missing", "Report", "pages"));
}

}  // namespace
}  // namespace tw::app::editor
