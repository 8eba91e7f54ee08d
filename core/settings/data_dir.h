#pragma once
// The data folder that every program of the suite shares for its per-user files (settings.json,
// lang.txt, the journal, logs, ...). It is chosen afresh on every call and never created here:
// writers create it when they first write.

#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"

namespace tw::settings {

// The folder "data" beside the running program when an item named "portable.flag" lies there;
// none otherwise, also when the program's own path cannot be read.
std::optional<std::string> portable_data_dir();

// The data folder: the portable folder when there is one, else "tarnwright" in the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config). When no home folder can be found at
// all, a private folder made once per run in the temporary folder. Never fails.
std::string app_data_dir();

// The same choice for a program that lies in `program_folder` (none: its path is unknown).
std::optional<std::string> portable_data_dir_in(std::optional<std::string_view> program_folder);
std::string app_data_dir_in(std::optional<std::string_view> program_folder);

// `dir` joined with one more name.
using tw::join_path;

}  // namespace tw::settings
