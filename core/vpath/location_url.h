// The address text of a folder on a saved remote connection, as the remote connections list
// offers it for copying.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::vpath {

// What the address needs of a saved connection.
struct SavedConnection {
  std::string protocol;  // "sftp", "dav", "davs", "ftp" or "ftps" (anything else counts as sftp)
  std::string user;
  std::string host;
  std::uint16_t port = 0;
};

// Each UTF-8 byte kept when it is an ASCII letter, digit, '-', '.', '_' or '~'; every other byte
// written as '%' and two upper-case hexadecimal digits.
std::string percent_encode_component(std::string_view text);

// "<scheme>://<user>@<host>:<port>" and the folder's non-empty names, each as '/' and the
// encoded name ("/" alone when there are none). The user name is encoded, the host is not.
std::string profile_location_url(const SavedConnection& connection, std::string_view folder);

}  // namespace tw::vpath
