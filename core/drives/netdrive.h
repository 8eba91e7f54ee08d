#pragma once
// Connecting a Windows share and disconnecting a network drive, with every check made before
// the system is asked and the system's failures explained in the user's words.
//
// Linux has no drive letters: a share is connected through the desktop's user-level mount
// service (no root rights), which decides where it appears; that place is then a network drive
// of the drive list. So a connect answers the drive's path, and a disconnect takes the path of
// a listed network drive. A letter given to connect is still checked as the page's form expects,
// and a letter given to disconnect names no network drive.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/drives/drives.h"
#include "platform/mounts.h"

namespace tw::drives {

// The letter typed by the user as "X:" (one ASCII letter, upper case): white space trimmed,
// trailing backslashes then trailing colons dropped. Nothing when that leaves anything else.
std::optional<std::string> parse_drive_letter(std::string_view text);

// True for \\host\share[\folder...]: two leading backslashes, no control character, no '"' and
// no '/', and at least two parts after them, none empty and none with white space at its ends.
bool is_unc_share(std::string_view text);

// The user's message for a Windows network error number.
std::string network_drive_error_text(std::uint32_t code);

// What the operations use of the system; tests replace both.
struct NetDriveSystem {
  std::function<std::vector<Drive>()> list_drives = [] { return drives::list_drives(); };
  platform::MountService service;
};

// Connects the share `unc`. The user name and the password are passed only when given and not
// empty; the password is wiped from memory on every way out. Answers where the share appears
// (the path of its drive and the folders after the share), or the share text when the drive
// list does not show it yet.
Result<std::string> connect_network_drive(std::string_view unc, std::string_view letter,
                                          std::optional<std::string> user,
                                          std::optional<std::string> password,
                                          const NetDriveSystem& system = {});

// Disconnects the network drive at the path `drive` (as the drive list gives it). Never forced:
// a drive with open files stays connected.
Result<void> disconnect_network_drive(std::string_view drive, const NetDriveSystem& system = {});

}  // namespace tw::drives
