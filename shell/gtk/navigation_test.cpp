/*
 * Pins which URLs app_navigation_allowed accepts, first with the page origin alone, then with an
 * extra origin. The function is called directly, so no web view is needed.
 */
#include "shell/gtk/navigation.h"

#include <gtest/gtest.h>

namespace tw::shell::gtk {
namespace {

TEST(Navigation, OnlyThePageOriginAndTheTwoBlankDocumentsPass) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"tw://localhost", true},
      {"tw://localhost/", true},
      {"tw://localhost/index.html?x=1#top", true},
      {"tw://localhost#frag", true},
      {"TW://LocalHost/editor.html", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      // other ports, hosts that merely start alike, user info, other schemes
      {"tw://localhost:80/", false},
      {"tw://localhost.evil.example/", false},
      {"tw://localhost@evil.example/", false},
      {"tw://other/", false},
      {"http://localhost/", false},
      {"https://localhost/index.html", false},
      {"http://tw.localhost/", false},
      {"ipc://localhost/load_settings", false},
      {"checked://localhost/%2Fetc%2Fpasswd", false},
      {"file:///etc/passwd", false},
      {"https://example.com/", false},
      {"about:blank#x", false},
      {"about:config", false},
      {"data:text/html,hi", false},
      {"blob:tw://localhost/1234", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app_navigation_allowed(c.url), c.allowed) << c.url;
}

TEST(Navigation, AnExtraOriginPassesWithItsOwnPortOnly) {
  const char* extra = "http://127.0.0.1:1420";
  EXPECT_TRUE(app_navigation_allowed("http://127.0.0.1:1420/index.html", extra));
  // The extra origin adds to the page origin and does not replace it.
  EXPECT_TRUE(app_navigation_allowed("tw://localhost/", extra));
  // This URL starts with the whole extra origin; only the following "0" rules it out.
  EXPECT_FALSE(app_navigation_allowed("http://127.0.0.1:14200/", extra));
  // At 17 characters it is shorter than the 21 of the origin, so it fails on length.
  EXPECT_FALSE(app_navigation_allowed("http://127.0.0.1/", extra));
  EXPECT_FALSE(app_navigation_allowed("https://127.0.0.1:1420/", extra));
}

}  // namespace
}  // namespace tw::shell::gtk
