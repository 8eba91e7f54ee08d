#pragma once
// Files that an administrator places for every user of the computer (enterprise-ai.json) count
// only when neither they nor their folder are links and no account other than root can change
// them. The folder is walked from "/" without following links, everything is checked on open
// descriptors, and the bytes handed out are read through the very descriptor that was checked.

#include <optional>
#include <string>
#include <variant>

namespace tw::settings {

// The machine-wide folder of administrator files: /etc/tarnwright.
std::optional<std::string> admin_data_dir();

namespace admin_read {
// The folder or the file does not exist: there is no administrator policy.
struct Missing {};
// The file and its folder passed every check.
struct Trusted {
  std::string bytes;
};
// The file must not be used (a link, a wrong location, a wrong owner, permissions that let
// others change it, or a check that could not run).
struct Untrusted {
  std::string message;
};
// The location is trustworthy but opening or reading the file failed.
struct Unreadable {
  std::string message;
};
}  // namespace admin_read

using AdminFileRead = std::variant<admin_read::Missing, admin_read::Trusted, admin_read::Untrusted,
                                   admin_read::Unreadable>;

// Reads the administrator file at `path` (an absolute path) under the checks above.
AdminFileRead check_admin_file_folder(const std::string& path);

}  // namespace tw::settings
