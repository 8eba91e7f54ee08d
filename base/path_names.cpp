/*
 * Cuts names out of '/'-separated text without allocating: results are views into the caller's
 * text or string literals, so that text must outlive them.
 */
#include "base/path_names.h"

namespace tw {

namespace {

// Keeps the last character, so "//" becomes "/" and the root never turns into an empty path.
std::string_view without_closing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The next name at or after `at`, empty names and "." skipped; moves `at` past it.
std::string_view next_name(std::string_view path, std::size_t& at) {
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(at, end - at);
    // May reach size() + 1 after the last name; the loop test then keeps substr from throwing.
    at = end + 1;
    if (!name.empty() && name != ".") return name;
  }
  return {};
}

}  // namespace

std::string_view last_name(std::string_view path) {
  path = without_closing_slashes(path);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_of(std::string_view path) {
  path = without_closing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // The cut can leave slashes behind: "/a//b" gives "/a/", trimmed here to "/a".
  return without_closing_slashes(path.substr(0, slash));
}

bool same_path(std::string_view a, std::string_view b) {
  if (a.starts_with('/') != b.starts_with('/')) return false;
  std::size_t at_a = 0, at_b = 0;
  for (;;) {
    const std::string_view x = next_name(a, at_a);
    const std::string_view y = next_name(b, at_b);
    if (x != y) return false;
    if (x.empty()) return true;
  }
}

}  // namespace tw
