#pragma once
// How the program signs in to a remote location from what it knows: the saved profile that serves
// the location with its secret in the desktop's credential store, and what this run remembers.
// The SFTP client asks its credential source (`profile_credentials`); the FTP and WebDAV clients
// ask the four callbacks below.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secret_text.h"
#include "core/remotes/store.h"
#include "core/sftp/ssh_client.h"
#include "platform/secrets.h"

namespace tw::remotes {

// The saved connections' services of one program.
struct Remotes {
  Remotes(std::shared_ptr<settings::SettingsStore> settings_store,
          platform::ConnectionSecretStorePtr secret_store)
      : settings(std::move(settings_store)), secrets(std::move(secret_store)) {}
  std::shared_ptr<settings::SettingsStore> settings;
  platform::ConnectionSecretStorePtr secrets;
  RunMemory memory;
};
using RemotesPtr = std::shared_ptr<Remotes>;

// The secret this run remembers for the location (given at a sign-in), if any.
inline std::optional<SecretText> remotes_cached_secret(const Remotes& remotes,
                                                       const vpath::RemoteKey& key) {
  return remotes.memory.cached_secret(key);
}

// The text of a location nobody set a login for (the host in place of {}).
std::string no_login_text(std::string_view host);

// One way to sign in.
struct LoginMethod {
  enum class Kind { Password, Token, KeyFile, Agent };
  Kind kind = Kind::Password;
  SecretText secret;  // Password, Token; KeyFile: the passphrase, when stored
  std::string key_path;
};

// The login methods of the location, in order. Without a matching profile: the secret this run
// remembers (one password). With one: the profile's method (a password or token read from the
// credential store, the key file with its stored passphrase, the agent), then the remembered
// key file and secret; a credential store that cannot be read falls back to the remembered secret.
// Nothing known: permission denied with `no_login_text`. Reading the settings fails with its own
// text.
Result<std::vector<LoginMethod>> remote_login_credentials(Remotes& remotes,
                                                          const vpath::RemoteKey& key);

// True only for dav and ftp locations whose profile allows a plain-text password, or that the
// user allowed during this run; false when the settings cannot be read.
bool remote_allow_plain(Remotes& remotes, const vpath::RemoteKey& key);
// The profile's name encoding; none without a profile or encoding.
std::optional<std::string> remote_name_encoding(Remotes& remotes, const vpath::RemoteKey& key);
// For davs and ftps only: the profile's certificate pin; none otherwise.
std::optional<std::string> remote_cert_pin(Remotes& remotes, const vpath::RemoteKey& key);
// Keeps a pin the user chose to trust always in the saved connection that serves the location,
// so later runs trust the certificate too. False when no saved davs or ftps connection serves it
// or the settings cannot be written: the caller then keeps the pin for this run only.
bool remote_keep_cert_pin(Remotes& remotes, const vpath::RemoteKey& key, std::string_view pin);

// The SFTP credential source over the saved connections. A location without a saved profile
// signs in as a typed location does (the agent, the configuration's identity files, then the
// user's password, asked); the run's remembered secret goes first. A profile's own method comes
// first for its location; the password is still asked when nothing stored signs in.
sftp::CredentialSourcePtr profile_credentials(RemotesPtr remotes);

}  // namespace tw::remotes
