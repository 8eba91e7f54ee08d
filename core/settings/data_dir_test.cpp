#include "core/settings/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/temp_dir.h"
#include "platform/fs.h"

namespace tw::settings {
namespace {

using tw::testing::ScopedEnv;
using tw::testing::TempDir;

TEST(DataDir, PerUserFolderFollowsTheEnvironment) {
  TempDir home;
  std::string config = home / "cfg";
  struct Case {
    const char* xdg;  // XDG_CONFIG_HOME, null: unset
    std::string want;
  } cases[] = {
      {config.c_str(), config + "/tarnwright"},
      {nullptr, home.path() + "/.config/tarnwright"},
      {"", home.path() + "/.config/tarnwright"},
      // The XDG rules say a relative value is to be ignored.
      {"relative/cfg", home.path() + "/.config/tarnwright"},
  };
  ScopedEnv set_home("HOME", home.path().c_str());
  for (const auto& c : cases) {
    ScopedEnv set_xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(app_data_dir_in(std::nullopt), c.want) << (c.xdg ? c.xdg : "(unset)");
    EXPECT_EQ(app_data_dir(), c.want) << "the test program has no portable marker";
  }
  struct stat st;
  EXPECT_NE(stat((config + "/tarnwright").c_str(), &st), 0) << "the folder is never created here";
}

TEST(DataDir, PortableMarkerBesideTheProgram) {
  TempDir program, config;
  ScopedEnv set_xdg("XDG_CONFIG_HOME", config.path().c_str());
  const std::string per_user = config.path() + "/tarnwright";
  EXPECT_EQ(portable_data_dir_in(program.path()), std::nullopt);
  EXPECT_EQ(app_data_dir_in(program.path()), per_user);

  tw::testing::write_text(program / "portable.flag", "");
  EXPECT_EQ(portable_data_dir_in(program.path()), program / "data");
  EXPECT_EQ(app_data_dir_in(program.path()), program / "data");

  // Nothing is cached: removing the marker switches back on the next call.
  ASSERT_EQ(unlink((program / "portable.flag").c_str()), 0);
  EXPECT_EQ(app_data_dir_in(program.path()), per_user);

  // Any item of that name counts, a folder too.
  ASSERT_EQ(mkdir((program / "portable.flag").c_str(), 0700), 0);
  EXPECT_EQ(app_data_dir_in(program.path()), program / "data");
}

}  // namespace
}  // namespace tw::settings
