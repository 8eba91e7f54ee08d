#pragma once
// Rules for item names: the device names Windows reserves, the extended form of paths whose
// names Windows would alter, the check of a new name, and the '*'/'?' name masks.
//
// On Linux the local file system takes such names, but new names made here still follow these
// rules so that items stay usable on every system they are copied to; existing items with such
// names are listed and handled as they are.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::vpath {

// True for one path component whose stem (the text before its first '.', trailing spaces
// removed, upper-cased with full Unicode rules) is CON, PRN, AUX, NUL, CONIN$, CONOUT$, or COM
// or LPT followed by one digit 0-9 or one of ¹ ² ³.
bool is_windows_reserved_name(std::string_view name);

// True when a name another system lists can be shown and created on Windows as it stands: not
// empty, "." or "..", no control character (C0, DEL, C1) and none of " * / : < > ? \ |, no
// trailing space or dot, no reserved device name. Callers that take raw bytes check UTF-8 first.
bool is_safe_windows_name(std::string_view name);

// The extended-length form (\\?\C:\... or \\?\UNC\server\share\...) of a drive or UNC path
// when one of its names ends in a space or a dot or is a reserved device name; none when the
// path can be used as it is (every POSIX path, and every path the extended form cannot serve).
std::optional<std::string> verbatim_path_if_needed(std::string_view path);

// None when `name` may be used as one new path component, else the refusal text to show.
std::optional<std::string_view> check_file_name(std::string_view name);

// True when the whole name matches the mask ('*' any run, '?' one character, every other
// character itself), case ignored by full Unicode lower-casing.
bool wildcard_match(std::string_view mask, std::string_view name);

// True when the name matches one include mask (or there are none) and no exclude mask;
// "*" and "*.*" match every name.
bool mask_list_matches(std::span<const std::string> include, std::span<const std::string> exclude,
                       std::string_view name);

}  // namespace tw::vpath
