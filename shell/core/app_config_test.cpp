#include "shell/core/app_config.h"

#include <gtest/gtest.h>

#include "shell/core/assets.h"

namespace tw::shell {
namespace {

const AppConfiguration& config() {
  static const AssetTable assets({}, {}, {});
  static const AppConfiguration c = *build_app_config(assets);
  return c;
}

TEST(AppConfig, Constants) {
  const auto& c = config();
  EXPECT_EQ(c.product_name, "tarnwright");
  EXPECT_EQ(c.identifier, "app.tarnwright");
  EXPECT_EQ(c.version.text, "1.0.114");
  EXPECT_EQ(c.version.major, 1u);
  EXPECT_EQ(c.version.minor, 0u);
  EXPECT_EQ(c.version.patch, 114u);
  EXPECT_EQ(c.dev_server.host, "127.0.0.1");
  EXPECT_EQ(c.dev_server.port, 1420);
  EXPECT_EQ(c.dev_server.path, "/");
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/icon.ico", "icons/icon.png"}));
  EXPECT_TRUE(c.package_author.empty());
  EXPECT_TRUE(c.extension_settings.empty());
}

TEST(AppConfig, PolicyHasEightDirectivesWithTheLinuxOrigins) {
  EXPECT_EQ(config().content_security_policy,
            "default-src 'self'; "
            "img-src 'self' checked: checked://localhost data: blob:; "
            "media-src 'self' checked: checked://localhost blob:; "
            "style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' ipc: ipc://localhost checked: checked://localhost; "
            "worker-src 'self' blob:; "
            "frame-src 'none'; "
            "object-src 'none'");
}

TEST(AppConfig, WindowPatterns) {
  struct Case {
    std::string_view pattern, label;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"viewer-*", "viewer-", true},
      {"viewer-*", "viewer-12", true},
      {"viewer-*", "viewer", false},
      {"viewer-*", "xviewer-1", false},
      {"rdp-banner", "rdp-banner-x", false},
      {"*", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*-x", "a-x-x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_pattern_matches(c.pattern, c.label), c.match)
        << c.pattern << " vs " << c.label;
}

TEST(AppConfig, GrantCheck) {
  struct Case {
    std::string_view label, permission;
    bool allowed;
  } cases[] = {
      // The full grant: title-bar operations and the default sets.
      {"main", "core:window:allow-close", true},
      {"main", "core:window:allow-start-dragging", true},
      {"main", "core:window:allow-request-user-attention", true},
      {"confirm-7", "core:window:allow-minimize", true},
      {"viewer-", "core:window:allow-set-title", true},
      {"viewer-3", "core:event:allow-listen", true},
      // The remote-desktop prompts: defaults and dragging only.
      {"rdp-ask-42", "core:window:allow-start-dragging", true},
      {"rdp-ask-42", "core:window:allow-is-maximized", true},
      {"rdp-ask-42", "core:event:allow-emit", true},
      {"rdp-ask-42", "core:window:allow-close", false},
      {"rdp-ask-42", "core:window:allow-minimize", false},
      {"rdp-ask-42", "core:window:allow-destroy", false},
      {"rdp-banner", "core:window:allow-set-fullscreen", false},
      {"rdp-banner", "core:window:allow-start-dragging", true},
      // Labels outside every pattern get nothing.
      {"rdp-banner-x", "core:window:allow-start-dragging", false},
      {"rdp-banner-x", "core:event:allow-listen", false},
      {"viewer", "core:window:allow-is-maximized", false},
      // A default set covers only its own module's operations.
      {"main", "core:window:allow-listen", false},
      {"main", "core:window:allow-set-size", false},
      {"main", "core:window:default", true},
      {"main", "allow-close", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(grant_allows(config(), c.label, c.permission), c.allowed)
        << c.label << " " << c.permission;
}

TEST(AppConfig, WindowOperationPermissions) {
  struct Case {
    std::string_view op, permission;
  } cases[] = {
      {"close", "core:window:allow-close"},
      {"toggle-maximize", "core:window:allow-toggle-maximize"},
      {"toggleMaximize", "core:window:allow-toggle-maximize"},
      {"requestUserAttention", "core:window:allow-request-user-attention"},
      {"is-maximized", "core:window:allow-is-maximized"},
      {"set-size", ""},
      {"Close", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(window_operation_permission(c.op), c.permission) << c.op;
}

TEST(AppConfig, RefusalNamesPermissionAndWindow) {
  auto r = check_grant(config(), "rdp-ask-1", "core:window:allow-close");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "core:window:allow-close not allowed on window 'rdp-ask-1'");
  EXPECT_TRUE(check_grant(config(), "main", "core:window:allow-close"));
}

}  // namespace
}  // namespace tw::shell
