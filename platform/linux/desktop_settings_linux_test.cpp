// GSettings reads its schema list once per process: each case runs in its own test process (as
// ctest runs them) with the environment set before the first read.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "platform/desktop/settings.h"

namespace tw::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(DoubleClickFromSettings, ReadsTheDesktopSchema) {
  if (!std::filesystem::exists("/usr/share/glib-2.0/schemas/gschemas.compiled"))
    GTEST_SKIP() << "no compiled schemas";
  TempDir dir;
  std::filesystem::create_directories(dir / "glib-2.0/settings");
  testing::write_text(dir / "glib-2.0/settings/keyfile",
                      "[org/gnome/desktop/peripherals/mouse]\ndouble-click=250\n");
  ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
  ScopedEnv data("XDG_DATA_DIRS", "/usr/share");
  const auto s = double_click_settings();
  EXPECT_EQ(s.time_ms, 250u);
  EXPECT_EQ(s.distance, kDefaultDoubleClickDistance);
}

TEST(DoubleClickWithoutSchema, ToolkitDefaults) {
  TempDir dir;
  ScopedEnv data("XDG_DATA_DIRS", dir.path().c_str());
  ScopedEnv data_home("XDG_DATA_HOME", dir.path().c_str());
  ScopedEnv schema_dir("GSETTINGS_SCHEMA_DIR", nullptr);
  const auto s = double_click_settings();
  EXPECT_EQ(s.time_ms, 400u);
  EXPECT_EQ(s.distance, 5);
}

}  // namespace
}  // namespace tw::platform
