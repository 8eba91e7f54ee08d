#pragma once
// The application configuration every program hands to its shell at start: identity, where the
// pages come from, the content-security policy of the pages and the window grants that decide
// which of the shell's built-in operations each kind of window may call.
//
// The four programs carry the same configuration value for value; they differ only in the page
// their main window opens.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tw::shell {

class AssetTable;

inline constexpr std::string_view kProductName = "tarnwright";
inline constexpr std::string_view kVersionText = "1.0.114";
inline constexpr std::string_view kIdentifier = "app.tarnwright";
// Used only by a development build, which loads the pages from this server.
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1420/";
// Relative to the application folder: where a normal build takes the built pages from.
inline constexpr std::string_view kFrontendDist = "../dist";

// The address under which this web view serves its custom schemes to pages. Each scheme is
// named in the policy twice, as a scheme and as this origin, since a page may use either.
inline constexpr std::string_view kCheckedOrigin = "checked://localhost";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

struct Version {
  std::string text;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
};

struct DevServer {
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

// One entry of the window permission table.
struct WindowGrant {
  // Matched against the whole window label; "*" matches any run of characters, also none.
  std::vector<std::string> window_patterns;
  // Permission names: "<module>:default" for a module's default set, or one operation's
  // permission such as "core:window:allow-close".
  std::vector<std::string> permissions;
};

struct AppConfiguration {
  std::string product_name;
  Version version;
  std::string identifier;
  std::string package_author;
  std::string package_description;
  DevServer dev_server;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::string content_security_policy;
  // No extension module is configured.
  std::map<std::string, json> extension_settings;
  std::vector<WindowGrant> window_grants;
  const AssetTable* assets = nullptr;
};

// Builds the configuration from the program's constants; reads nothing from disk or the
// environment. Fails only when a constant does not parse (then start-up must stop).
Result<AppConfiguration> build_app_config(const AssetTable& assets);

// The content-security policy of the pages, as configured (the page server adds script-src).
std::string content_security_policy();

// True when `label` as a whole matches `pattern` ("*" matches any run, also an empty one).
bool window_pattern_matches(std::string_view pattern, std::string_view label);

// Whether a page in the window `label` may call the built-in shell operation guarded by
// `permission` (e.g. "core:window:allow-close", "core:event:allow-listen"). The program's own
// commands are not subject to grants.
bool grant_allows(const AppConfiguration& config, std::string_view label,
                  std::string_view permission);

// The same check with the shell's refusal text.
Result<void> check_grant(const AppConfiguration& config, std::string_view label,
                         std::string_view permission);

// The permission that guards one of the shell's built-in window operations, named as the pages
// name it: "close", "destroy", "minimize", "maximize", "unmaximize", "toggle-maximize",
// "start-dragging", "set-title", "set-fullscreen", "request-user-attention", "is-maximized"
// (the camelCase spellings "toggleMaximize" etc. are read the same). Empty for unknown names.
std::string window_operation_permission(std::string_view operation);

// What the "<module>:default" set of a built-in module contains (empty for unknown modules).
const std::vector<std::string_view>& default_permission_set(std::string_view module);

}  // namespace tw::shell
