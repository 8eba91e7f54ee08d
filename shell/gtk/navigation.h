#pragma once
// Which addresses a window's web view may show. The pages come only from the shell's own page
// origin; everything else (web sites, file URLs, other hosts or ports) is cancelled.

#include <optional>
#include <string_view>

namespace tw::shell::gtk {

// The origin under which the shell serves the embedded pages.
inline constexpr std::string_view kPageOrigin = "tw://localhost";

// True when `url` is on the page origin (no explicit port), is "about:blank" or "about:srcdoc",
// or is on `extra_origin` (same scheme, host and port; the main window passes none).
bool app_navigation_allowed(std::string_view url,
                            std::optional<std::string_view> extra_origin = std::nullopt);

// True when `url` lies on `origin` ("scheme://host[:port]"): scheme and host compared without
// regard to ASCII case, port exactly, and the origin followed by the end, "/", "?" or "#".
bool url_on_origin(std::string_view url, std::string_view origin);

}  // namespace tw::shell::gtk
