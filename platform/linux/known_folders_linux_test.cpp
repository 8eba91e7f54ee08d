/*
 * Checks how folder locations come out of user-dirs text and of the environment. The first test
 * hands parse_user_dirs a literal text and home; the second points HOME and XDG_CONFIG_HOME at a
 * scratch folder, so known_folder reads the file written there.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "platform/known_folders.h"

namespace tw::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(UserDirs, ParsesQuotedValues) {
  const auto dirs = parse_user_dirs(
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "  XDG_DOWNLOAD_DIR = \"$HOME/下載\"\r\n"
      "XDG_MUSIC_DIR=\"/srv/music/\"\n"
      "XDG_VIDEOS_DIR=\"$HOME/My \\\"Films\\\"\"\n"
      "XDG_PICTURES_DIR=\"$HOME/\"\n"
      "XDG_TEMPLATES_DIR=\"$HOMEX/t\"\n"
      "XDG_PUBLICSHARE_DIR=relative\n"
      "XDG_DOCUMENTS_DIR=\"docs\"\n"
      "XDG_BROKEN_DIR=\"$HOME/no end\n"
      "OTHER=\"$HOME/x\"\n",
      "/home/u");
  // The whole map is compared, so the lines left out matter too: $HOMEX is not $HOME, relative
  // values and an unclosed quote are dropped, and OTHER is no folder key.
  const std::map<std::string, std::string> want = {
      {"XDG_DESKTOP_DIR", "/home/u/Desktop"}, {"XDG_DOWNLOAD_DIR", "/home/u/下載"},
      {"XDG_MUSIC_DIR", "/srv/music"},        {"XDG_VIDEOS_DIR", "/home/u/My \"Films\""},
      {"XDG_PICTURES_DIR", "/home/u"},
  };
  EXPECT_EQ(dirs, want);
}

TEST(KnownFolders, FromUserDirsWithDefaultsAndTurnedOff) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().c_str());
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").c_str());
  std::filesystem::create_directories(dir / "cfg");
  testing::write_text(dir / "cfg/user-dirs.dirs",
                      "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_MUSIC_DIR=\"$HOME\"\n");
  EXPECT_EQ(known_folder(KnownFolder::Downloads), dir / "Dl");
  // An entry equal to the home folder itself means turned off, while Documents, absent from the
  // file, gets its default.
  EXPECT_EQ(known_folder(KnownFolder::Music), std::nullopt);
  EXPECT_EQ(known_folder(KnownFolder::Documents), dir / "Documents");
  EXPECT_EQ(known_folder(KnownFolder::Profile), dir.path());

  ScopedEnv tmp("TMPDIR", (dir / "t").c_str());
  EXPECT_EQ(temp_folder(), dir / "t");
  // A relative TMPDIR is ignored in favour of /tmp.
  ScopedEnv relative_tmp("TMPDIR", "t");
  EXPECT_EQ(temp_folder(), "/tmp");
}

}  // namespace
}  // namespace tw::platform
