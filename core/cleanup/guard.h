#pragma once
// The known-folder guard: a folder that the cleaning adviser takes from the environment (the
// user's temporary folder, $TMPDIR) could name the root, the home folder, a system folder or a
// link into another place. The guard decides whether such a folder may be offered for cleaning
// at all, and whether it lies in an unusual place that the page should point out. It reads the
// file system and the environment only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cleanup/env.h"

namespace tw::cleanup {

inline constexpr std::string_view kRefusedRoot = "drive root";
inline constexpr std::string_view kRefusedLink = "reparse point";
inline constexpr std::string_view kRefusedKnown = "is or contains a known folder";

struct GuardAnswer {
  // One of the three refusal texts above; none when the folder is accepted.
  std::optional<std::string_view> refusal;
  // For an accepted folder: it lies outside the places where temporary files normally live.
  bool unusual = false;
};

// The form two paths are compared in: the final path with links resolved (the text itself when
// the item cannot be resolved), without trailing '/'. Names compare exactly, as on the Linux
// file systems a home folder lives on.
std::string normalize_for_compare(std::string_view path);

// The comparison forms of the folders no cleaning may take as a whole: the root, /home, /etc,
// /usr, /var, /boot, the home folder, its XDG user directories (user-dirs.dirs, or their default
// names), the XDG configuration, data and cache folders and the program's data folder. Gathered
// anew on every call; duplicates do no harm.
std::vector<std::string> known_folder_list(const EnvLookup& env);

GuardAnswer guard_known_folder(std::string_view path, const EnvLookup& env);

}  // namespace tw::cleanup
