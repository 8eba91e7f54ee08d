#include "shell/core/app_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tw::shell {

namespace {

// The built-in modules whose default sets every window of the program gets.
constexpr std::string_view kModules[] = {
    "core:app",       "core:event", "core:image",   "core:menu",   "core:path",
    "core:resources", "core:tray",  "core:webview", "core:window",
};

// The shell's default sets: queries that change nothing, event listening and emitting, and the
// menu, tray, image and path helpers. Operations that change a window (close, minimize, drag,
// title, full screen, attention) are in no default set: a grant must name them.
const std::map<std::string_view, std::vector<std::string_view>, std::less<>>& default_sets() {
  static const std::map<std::string_view, std::vector<std::string_view>, std::less<>> sets = {
      {"core:app", {"allow-version", "allow-name", "allow-identifier"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-items",
        "allow-get", "allow-popup", "allow-text", "allow-set-text", "allow-is-enabled",
        "allow-set-enabled", "allow-is-checked", "allow-set-checked"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:tray",
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-tooltip",
        "allow-set-visible", "allow-set-menu"}},
      {"core:webview", {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size"}},
      {"core:window",
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
        "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
        "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
        "allow-is-resizable", "allow-is-visible", "allow-title", "allow-theme",
        "allow-current-monitor", "allow-primary-monitor", "allow-available-monitors"}},
  };
  return sets;
}

// The window operations a page may ask the shell for, by the name of their permission
// ("core:window:allow-<name>"); the main, confirm and viewer windows are granted all of them.
constexpr std::string_view kWindowOperations[] = {
    "close",           "destroy",        "maximize",  "minimize",       "unmaximize",
    "toggle-maximize", "start-dragging", "set-title", "set-fullscreen", "request-user-attention",
    "is-maximized",
};

std::vector<std::string> default_grant_names() {
  std::vector<std::string> names;
  for (auto m : kModules) names.push_back(fmt::format("{}:default", m));
  return names;
}

Result<Version> parse_version(std::string_view text) {
  Version v{std::string(text)};
  std::uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return fail(fmt::format("bad version \"{}\"", text));
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc{} || next == p) return fail(fmt::format("bad version \"{}\"", text));
    p = next;
  }
  if (p != end) return fail(fmt::format("bad version \"{}\"", text));
  return v;
}

// "http://<host>:<port><path>" with a numeric port.
Result<DevServer> parse_dev_server(std::string_view url) {
  auto bad = [&] { return fail(fmt::format("bad development server address \"{}\"", url)); };
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return bad();
  std::string_view rest = url.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return bad();
  DevServer s;
  s.host = std::string(authority.substr(0, colon));
  std::string_view port = authority.substr(colon + 1);
  auto [next, ec] = std::from_chars(port.data(), port.data() + port.size(), s.port);
  if (ec != std::errc{} || next != port.data() + port.size() || s.port == 0) return bad();
  s.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  return s;
}

}  // namespace

std::string content_security_policy() {
  return fmt::format(
      "default-src 'self'; "
      "img-src 'self' checked: {0} data: blob:; "
      "media-src 'self' checked: {0} blob:; "
      "style-src 'self' 'unsafe-inline'; "
      "connect-src 'self' ipc: {1} checked: {0}; "
      "worker-src 'self' blob:; "
      "frame-src 'none'; "
      "object-src 'none'",
      kCheckedOrigin, kIpcOrigin);
}

Result<AppConfiguration> build_app_config(const AssetTable& assets) {
  AppConfiguration c;
  c.product_name = std::string(kProductName);
  c.version = TW_TRY(parse_version(kVersionText));
  c.identifier = std::string(kIdentifier);
  c.dev_server = TW_TRY(parse_dev_server(kDevServerUrl));
  c.frontend_dist = std::string(kFrontendDist);
  c.bundle_icons = {"icons/icon.ico", "icons/icon.png"};
  c.content_security_policy = content_security_policy();

  // Main, confirm and viewer windows run their own title bar: they may close, resize, drag,
  // retitle and flash their window. The remote-desktop prompts may only be dragged, so a peer's
  // request can be neither hidden nor dismissed by the page.
  WindowGrant full{{"main", "confirm-*", "viewer-*"}, default_grant_names()};
  for (auto op : kWindowOperations)
    full.permissions.push_back(fmt::format("core:window:allow-{}", op));
  WindowGrant prompt{{"rdp-ask-*", "rdp-banner"}, default_grant_names()};
  prompt.permissions.push_back("core:window:allow-start-dragging");
  c.window_grants = {std::move(full), std::move(prompt)};
  c.assets = &assets;
  return c;
}

bool window_pattern_matches(std::string_view pattern, std::string_view label) {
  // Greedy glob with one backtrack point: the last "*" seen.
  std::size_t p = 0, l = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p, ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string window_operation_permission(std::string_view operation) {
  std::string kebab;
  for (char c : operation) {
    if (c >= 'A' && c <= 'Z') {
      kebab += '-';
      kebab += static_cast<char>(c + 32);
    } else {
      kebab += c;
    }
  }
  if (std::find(std::begin(kWindowOperations), std::end(kWindowOperations), kebab) ==
      std::end(kWindowOperations))
    return {};
  return "core:window:allow-" + kebab;
}

const std::vector<std::string_view>& default_permission_set(std::string_view module) {
  static const std::vector<std::string_view> kNone;
  auto it = default_sets().find(module);
  return it == default_sets().end() ? kNone : it->second;
}

bool grant_allows(const AppConfiguration& config, std::string_view label,
                  std::string_view permission) {
  // "core:window:allow-close" -> module "core:window", operation "allow-close".
  std::size_t cut = permission.rfind(':');
  std::string_view module = cut == std::string_view::npos ? "" : permission.substr(0, cut);
  std::string_view op = cut == std::string_view::npos ? permission : permission.substr(cut + 1);
  auto set_allows = [&](std::string_view granted) {
    if (granted == permission) return true;
    if (module.empty() || !granted.starts_with(module)) return false;
    if (granted.substr(module.size()) != ":default") return false;
    const auto& set = default_permission_set(module);
    return std::find(set.begin(), set.end(), op) != set.end();
  };
  for (const auto& grant : config.window_grants) {
    bool matches = std::any_of(grant.window_patterns.begin(), grant.window_patterns.end(),
                               [&](const auto& p) { return window_pattern_matches(p, label); });
    if (matches && std::any_of(grant.permissions.begin(), grant.permissions.end(), set_allows))
      return true;
  }
  return false;
}

Result<void> check_grant(const AppConfiguration& config, std::string_view label,
                         std::string_view permission) {
  if (grant_allows(config, label, permission)) return {};
  return fail(fmt::format("{} not allowed on window '{}'", permission, label), "forbidden");
}

}  // namespace tw::shell
