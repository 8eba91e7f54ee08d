#include "shell/gtk/navigation.h"

#include "base/utf8.h"

namespace tw::shell::gtk {

bool url_on_origin(std::string_view url, std::string_view origin) {
  if (origin.empty() || url.size() < origin.size()) return false;
  // The port (after the host) must match exactly; scheme and host are case-insensitive. An
  // origin without a port therefore never matches a URL that names one.
  if (!ascii_iequal(url.substr(0, origin.size()), origin)) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool app_navigation_allowed(std::string_view url, std::optional<std::string_view> extra_origin) {
  if (url == "about:blank" || url == "about:srcdoc") return true;
  if (url_on_origin(url, kPageOrigin)) return true;
  return extra_origin && url_on_origin(url, *extra_origin);
}

}  // namespace tw::shell::gtk
