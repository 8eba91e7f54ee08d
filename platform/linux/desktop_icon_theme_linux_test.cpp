/*
 * Checks icon lookup against a theme tree built on disk, and the icon names derived from a file
 * name, a folder flag or leading bytes. The lookup test redirects the environment to a scratch
 * folder before its first find_icon_file call, fills the tree, then runs a table of name lists and
 * sizes over it. The name test accepts alternatives where the detected content type may be more or
 * less specific.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/testing/temp_dir.h"
#include "platform/desktop/icon_theme.h"

namespace tw::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Creates missing parent folders, so the tree can be listed file by file. The content is no real
// image: the tests compare paths and decode nothing.
void touch(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testing::write_text(path, "png");
}

// A scratch data folder holds the desktop's default theme (inheriting "Base"), Base, hicolor and
// an unthemed pixmap. The theme chain is read once per process, so this is the only test here
// that looks icons up.
TEST(IconTheme, LooksUpNearestSizeThroughInheritedThemes) {
  TempDir dir;
  // These three variables keep icons installed on the machine, or in the user's home, from
  // answering in place of the scratch ones.
  ScopedEnv data_dirs("XDG_DATA_DIRS", (dir / "share").c_str());
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "home-share").c_str());
  ScopedEnv home("HOME", dir.path().c_str());
  ScopedEnv schemas("GSETTINGS_SCHEMA_DIR", nullptr);
  const std::string icons = dir / "share/icons";
  std::filesystem::create_directories(icons + "/Adwaita");
  // Fixed directories match their own size exactly; other sizes reach them only as the nearest
  // choice. A name missing here goes on to Base.
  testing::write_text(icons + "/Adwaita/index.theme",
                      "[Icon Theme]\nName=A\nInherits=Base\n"
                      "Directories=16x16/mimetypes,32x32/mimetypes,16x16@2/mimetypes\n"
                      "[16x16/mimetypes]\nSize=16\nType=Fixed\n"
                      "[32x32/mimetypes]\nSize=32\nType=Fixed\n"
                      "[16x16@2/mimetypes]\nSize=16\nScale=2\nType=Fixed\n");
  touch(icons + "/Adwaita/16x16/mimetypes/text-x-generic.png");
  touch(icons + "/Adwaita/32x32/mimetypes/text-x-generic.png");
  touch(icons + "/Adwaita/16x16@2/mimetypes/only-scaled.png");
  std::filesystem::create_directories(icons + "/Base");
  testing::write_text(icons + "/Base/index.theme",
                      "[Icon Theme]\nName=B\nDirectories=48\n[48]\nSize=48\nType=Threshold\n");
  touch(icons + "/Base/48/folder.png");
  std::filesystem::create_directories(icons + "/hicolor");
  // The range 8 to 512 makes this directory fit requests for 16 and 32 although its nominal size
  // is 64.
  testing::write_text(icons + "/hicolor/index.theme",
                      "[Icon Theme]\nName=H\nDirectories=s\n[s]\nSize=64\nMinSize=8\nMaxSize=512\n"
                      "Type=Scalable\n");
  touch(icons + "/hicolor/s/special.png");
  // Themes that ship only SVG: the SVG is found, and a PNG beside it goes first.
  touch(icons + "/hicolor/s/vector-only.svg");
  touch(icons + "/Adwaita/16x16/mimetypes/both.svg");
  touch(icons + "/Adwaita/16x16/mimetypes/both.png");
  touch(icons + "/Adwaita/32x32/mimetypes/sized.svg");
  touch(icons + "/Base/48/sized.png");
  touch(dir / "share/pixmaps/legacy.png");

  // An empty want means that no file may be found. Size 20 is 4 away from 16 and 12 from 32, so it
  // takes the 16 icon; 30 is 14 and 2 away, so it takes the 32 one. The first case has no
  // text-plain icon anywhere and falls to its second name.
  struct Case {
    std::vector<std::string> names;
    int size;
    std::optional<std::string> want;
  } cases[] = {
      {{"text-plain", "text-x-generic"}, 16, icons + "/Adwaita/16x16/mimetypes/text-x-generic.png"},
      {{"text-x-generic"}, 20, icons + "/Adwaita/16x16/mimetypes/text-x-generic.png"},
      {{"text-x-generic"}, 30, icons + "/Adwaita/32x32/mimetypes/text-x-generic.png"},
      {{"folder"}, 16, icons + "/Base/48/folder.png"},
      {{"special"}, 32, icons + "/hicolor/s/special.png"},
      {{"legacy"}, 32, dir / "share/pixmaps/legacy.png"},
      {{"only-scaled"}, 16, std::nullopt},
      {{"vector-only"}, 16, icons + "/hicolor/s/vector-only.svg"},
      {{"both"}, 16, icons + "/Adwaita/16x16/mimetypes/both.png"},
      // The nearer size wins over the format.
      {{"sized"}, 32, icons + "/Adwaita/32x32/mimetypes/sized.svg"},
      {{"../Adwaita/16x16/mimetypes/text-x-generic", "nothing"}, 16, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_icon_file(c.names, c.size), c.want) << c.names[0];
}

TEST(IconTheme, ContentTypeIconNames) {
  auto has = [](const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const auto text = content_type_icon_names("notes.txt", false);
  EXPECT_TRUE(has(text, "text-plain") || has(text, "text-x-generic"));
  EXPECT_EQ(text.back(), "application-x-generic");
  EXPECT_TRUE(has(content_type_icon_names("anything", true), "folder"));
  // The name has no extension, so only the PNG signature passed as content can lead to an image
  // type.
  const auto png = content_type_icon_names("picture", false, "\x89PNG\r\n\x1a\n");
  EXPECT_TRUE(has(png, "image-png") || has(png, "image-x-generic"));
}

}  // namespace
}  // namespace tw::platform
