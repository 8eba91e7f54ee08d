#pragma once
// The user's standard folders: the XDG user directories (user-dirs.dirs in the configuration
// folder), the home folder and the temporary folder.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

enum class KnownFolder { Desktop, Downloads, Documents, Pictures, Music, Videos, Profile };

// The entries of a user-dirs.dirs text ("XDG_DOWNLOAD_DIR" -> absolute path). A value is a
// double-quoted "$HOME/..." or absolute path with backslash escapes; other lines are ignored.
// An entry may equal the home folder: the convention for a folder the user turned off.
std::map<std::string, std::string> parse_user_dirs(std::string_view text, std::string_view home);

// $HOME, else the password database's home folder.
std::optional<std::string> home_folder();
// $TMPDIR when it is an absolute path, else /tmp.
std::string temp_folder();
// The folder's path, or none when the user turned it off (its entry names the home folder).
// A user directory without an entry gets the default name the desktop's tools would give it
// (~/Desktop, ~/Downloads, ...); whether it exists is for the caller to check.
std::optional<std::string> known_folder(KnownFolder which);

}  // namespace tw::platform
