/*
 * Decides for each archive member whether a selection picks it and which relative path it is
 * written to. member_output_path normalises the member name, cuts off the selected item's parent
 * path, and has safe_path_components check and rebuild the rest. The selection must already have
 * gone through normalize_member_names, since the two are compared as plain text.
 */
#include "core/extract/member_paths.h"

#include <algorithm>

#include "core/vpath/names.h"

namespace tw::extract {

namespace {

std::string slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

// A selection of "/" becomes empty, which member_output_path takes as the whole archive.
std::vector<std::string> normalize_member_names(std::span<const std::string> selection) {
  std::vector<std::string> out;
  out.reserve(selection.size());
  for (const auto& s : selection) {
    const std::string slashed = slashes(s);
    out.emplace_back(trim_slashes(slashed));
  }
  return out;
}

// Leading slashes stay, unlike in a selection: "/abs.txt" then yields an empty first component and
// is refused.
std::string normalize_member_name(std::string_view name) {
  std::string out = slashes(name);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::vector<std::string>> safe_path_components(std::string_view relative) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  for (;;) {
    const std::size_t j = std::min(relative.find('/', i), relative.size());
    const std::string_view c = relative.substr(i, j - i);
    if (c.empty() || c == ".." || c.find(':') != std::string_view::npos ||
        c.find('\0') != std::string_view::npos)
      return std::nullopt;
    // "." names the folder it stands in: it adds nothing to the path.
    if (c != ".")
      parts.push_back(vpath::is_windows_reserved_name(c) ? "_" + std::string(c) : std::string(c));
    if (j == relative.size()) break;
    i = j + 1;
  }
  // A name made only of "." components leaves nothing to write.
  if (parts.empty()) return std::nullopt;
  return parts;
}

OutputPath member_output_path(std::span<const std::string> selection, std::string_view member) {
  const std::string name = normalize_member_name(member);
  std::optional<std::string> relative;
  // No selection at all selects the whole archive.
  if (selection.empty()) relative = name;
  // The first match decides: with "a" before "a/b", a/b/c.txt keeps its full path.
  for (const auto& sel : selection) {
    if (sel.empty()) {
      relative = name;
      break;
    }
    // The '/' check keeps "a/b" from picking a/bc.txt.
    if (name == sel ||
        (name.size() > sel.size() && name.starts_with(sel) && name[sel.size()] == '/')) {
      const auto slash = sel.rfind('/');
      relative = slash == std::string::npos ? name : name.substr(slash + 1);
      break;
    }
  }
  // A member named just "/" normalises to nothing and counts as not selected, not as unsafe.
  if (!relative || relative->empty()) return {};
  auto parts = safe_path_components(*relative);
  if (!parts) return {Selected::Unsafe, {}};
  OutputPath out{Selected::Yes, {}};
  for (const auto& p : *parts) {
    if (!out.path.empty()) out.path += '/';
    out.path += p;
  }
  return out;
}

}  // namespace tw::extract
