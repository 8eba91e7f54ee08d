#pragma once
// The saved remote connections: the `RemoteProfile` record as settings.json keeps it under
// "remotes" and the pages send and receive it, the check every stored profile passes, and the
// match between a profile and a remote location.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "core/vpath/vpath.h"

namespace tw::remotes {

struct RemoteProfile {
  std::string id;
  std::string name;
  std::string proto = "sftp";  // sftp, dav, davs, ftp or ftps
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::string auth = "password";  // password, key, agent or token
  std::optional<std::string> key_path;
  std::string start_dir;
  std::string color;
  std::optional<std::string> env;  // "prod" marks a production connection
  bool allow_plain = false;
  std::string encoding;
  std::optional<std::string> cert_pin;
  bool code_login = false;  // the server asked a verification code at the last sign-in

  bool operator==(const RemoteProfile&) const = default;
};

// The profile as stored and as the pages read it (fixed key order).
ojson profile_json(const RemoteProfile& profile);

// Reads a profile record (the pages' `conn`, or a stored entry). Missing optional fields take
// their defaults; a field of the wrong type fails with the field's name. Nothing is checked
// beyond the types: see `check_profile`.
Result<RemoteProfile> profile_from_json(const json& value);

// The check of a profile before it is stored, with the pages' own messages: name (1..80
// characters after trimming), host (a name of letters, digits, ".", "_", "-" not starting with
// ".", or a bracketed IPv6 literal), port 1..65535, user, protocol and its login kinds, key
// path for key login, start folder ("" or from "/"), colour, environment and name encoding. The
// id, when given, must have the connection id form. Fields that do not apply to the protocol are
// dropped; a certificate pin is kept for davs and ftps only, in its canonical form (an invalid
// pin fails with its format error). Texts are trimmed.
Result<RemoteProfile> check_profile(RemoteProfile profile);

// "sftp" 0, "dav" 1, "davs" 2, "ftp" 3, "ftps" 4; none for any other text.
std::optional<vpath::RemoteKind> remote_proto_from_name(std::string_view name);

// The location key of a profile: host in ASCII lower case, the profile's user, port and kind (an
// unknown protocol counts as sftp).
vpath::RemoteKey sftp_key_from_profile(const RemoteProfile& profile);

// Whether the profile serves the location: same kind, host (ASCII case ignored), port and user;
// a location naming no user matches no profile.
bool profile_matches(const RemoteProfile& profile, const vpath::RemoteKey& key);

// The location at which the profile opens: its start folder, else the server's root ("/").
std::string profile_location_url(const RemoteProfile& profile);

// A new connection id: 16 lower-case hex digits from the system's random source.
std::string new_connection_id();

}  // namespace tw::remotes
