/*
 * Checks the main window's fitting against a table of work areas, without needing a display. The
 * requested size and minimum stay the same throughout, so a differing result comes from the area
 * or its scale alone.
 */
#include "shell/gtk/window_rules.h"

#include <gtest/gtest.h>

namespace tw::shell::gtk {
namespace {

TEST(FitMainWindow, FollowsThePrimaryWorkArea) {
  struct Case {
    const char* what;
    std::optional<WorkArea> area;
    MainWindowSize want;
  };
  using P = std::pair<double, double>;
  // In the 800x600 case the width is raised from 784 to the capped minimum of 800, so x is 0,
  // while the height is 600 - 16 = 584 and y is 8.
  const Case cases[] = {
      {"1280x720 at 1", WorkArea{0, 0, 1280, 720, 1}, {1264, 704, 900, 560, P{8, 8}}},
      {"800x600 at 1", WorkArea{0, 0, 800, 600, 1}, {800, 584, 800, 560, P{0, 8}}},
      {"2560x1400 at 1.5",
       WorkArea{0, 0, 2560, 1400, 1.5},
       {1360, 860, 900, 560, P{(2560 / 1.5 - 1360) / 2, (1400 / 1.5 - 860) / 2}}},
      {"work area offset by a panel",
       WorkArea{100, 30, 1920, 1050, 1},
       {1360, 860, 900, 560, P{380, 125}}},
      {"300x190 logical", WorkArea{0, 0, 300, 190, 1}, {1360, 860, 900, 560, std::nullopt}},
      {"no monitor", std::nullopt, {1360, 860, 900, 560, std::nullopt}},
      // 0.25 counts as 0.5: 1000x800 physical is 2000x1600 logical.
      {"scale 0.25", WorkArea{0, 0, 1000, 800, 0.25}, {1360, 860, 900, 560, P{320, 370}}},
  };
  for (const auto& c : cases) {
    MainWindowSize got = fit_main_window(1360, 860, 900, 560, c.area);
    EXPECT_DOUBLE_EQ(got.width, c.want.width) << c.what;
    EXPECT_DOUBLE_EQ(got.height, c.want.height) << c.what;
    EXPECT_DOUBLE_EQ(got.min_width, c.want.min_width) << c.what;
    EXPECT_DOUBLE_EQ(got.min_height, c.want.min_height) << c.what;
    // An ASSERT, not an EXPECT: it ends the test on a mismatch, so the expected position read
    // below is known to exist.
    ASSERT_EQ(got.position.has_value(), c.want.position.has_value()) << c.what;
    if (got.position) {
      // Compared with a tolerance, since dividing by the scale in a different order can round
      // differently.
      EXPECT_NEAR(got.position->first, c.want.position->first, 1e-9) << c.what;
      EXPECT_NEAR(got.position->second, c.want.position->second, 1e-9) << c.what;
    }
  }
  // The 1.5 case lands at (173.3, 36.7) logical.
  auto hidpi = fit_main_window(1360, 860, 900, 560, WorkArea{0, 0, 2560, 1400, 1.5});
  EXPECT_NEAR(hidpi.position->first, 173.3, 0.05);
  EXPECT_NEAR(hidpi.position->second, 36.7, 0.05);
}

}  // namespace
}  // namespace tw::shell::gtk
