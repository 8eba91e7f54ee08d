#pragma once
// How the cleaning advisers read the environment: a lookup from a variable's name to its text,
// so that tests hand in a fake home and the jobs the process environment. With it, the few path
// helpers the advisers share.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_names.h"

namespace tw::cleanup {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment; a variable that is unset, empty or not valid UTF-8 counts as absent.
std::optional<std::string> process_env(std::string_view name);

// The user's standard folders as the environment names them: the home folder ($HOME) and the
// XDG base folders with their defaults under it. None when $HOME is absent and the XDG variable
// is too (or is not an absolute path).
struct BaseFolders {
  std::optional<std::string> home;
  std::optional<std::string> config;  // $XDG_CONFIG_HOME, else ~/.config
  std::optional<std::string> data;    // $XDG_DATA_HOME, else ~/.local/share
  std::optional<std::string> cache;   // $XDG_CACHE_HOME, else ~/.cache
};
BaseFolders base_folders(const EnvLookup& env);

// `base` joined with the relative path `rel` by one '/'.
std::string join(std::string_view base, std::string_view rel);

// The last name of a path (the whole text when it holds no '/').
using tw::last_name;

// Every sub-folder of `folder`, in path order (none when it cannot be listed).
std::vector<std::string> sub_folders(std::string_view folder);

}  // namespace tw::cleanup
