#pragma once
// The user's OpenSSH client configuration, the subset the SSH connection honours: HostName, User,
// Port and IdentityFile of the blocks whose Host patterns match. Settings that could route or
// reshape the connection and cannot be honoured (Match, Include, ProxyJump, ProxyCommand) stop
// the connection instead of being skipped, so nothing that the user set up to go through a jump
// host ever connects directly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::sftp {

// What the file says for one host; every field absent until a line sets it.
struct SshHostConfig {
  std::optional<std::string> host_name;
  std::optional<std::string> user;
  std::optional<std::uint16_t> port;
  std::vector<std::string> identity_files;
  // The first applying ProxyJump or ProxyCommand value other than "none".
  std::optional<std::string> proxy;
  // "Match" or "Include", whichever unsupported keyword came first.
  std::optional<std::string> unsupported;
};

// Reads the configuration `text` for `host` (without brackets). It cannot fail: lines it does
// not understand are ignored, and what it must refuse is recorded for the caller.
SshHostConfig ssh_config_parse(std::string_view text, std::string_view host);

// The settings one connection uses.
struct SshSettings {
  std::string host_name;
  std::string user;
  std::vector<std::string> identity_files;
  std::uint16_t port = 22;
};

// Where a connection goes: a location's host, user (absent or given, even empty) and port.
struct SshTarget {
  std::string host;
  std::optional<std::string> user;
  std::uint16_t port = 22;
};

// The settings of `target` under the configuration file at `config_path` (none: no file is
// read), read anew on every call. Fails, before anything touches the network, when the file
// cannot be read, holds a setting that cannot be honoured, or leaves no user or a host name
// that cannot be used.
Result<SshSettings> ssh_settings_for(const SshTarget& target,
                                     const std::optional<std::string>& config_path);

// The local user name the configuration's "%u" and a location without a user fall back to:
// USERNAME, else USER (an empty value counts; text that is not UTF-8 does not), else empty.
std::string ssh_default_user_name();
// The home folder text of "~" and "%d": USERPROFILE, else HOME, else empty.
std::string ssh_home_folder_text();

}  // namespace tw::sftp
