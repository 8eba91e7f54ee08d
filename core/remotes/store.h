#pragma once
// The saved connections in settings.json ("remotes", an array of profiles) read and written
// through the program's settings store, and what the program remembers for this run only: the
// secrets the user gave (never written anywhere) and the locations allowed to send a password in
// plain text.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secret_text.h"
#include "core/remotes/profile.h"
#include "core/settings/settings.h"

namespace tw::remotes {

// Every saved profile in stored order. Entries that do not read as a profile are left out here
// (and kept in the file by the writers below).
Result<std::vector<RemoteProfile>> remotes_list(settings::SettingsStore& store);

// The saved profile with this id; none when there is none.
Result<std::optional<RemoteProfile>> remotes_find_by_id(settings::SettingsStore& store,
                                                        std::string_view id);

// The first saved profile that serves the location (`profile_matches`); none when none does.
Result<std::optional<RemoteProfile>> remotes_find_for_location(settings::SettingsStore& store,
                                                               const vpath::RemoteKey& key);

// Whether the saved profile with this id has `env` "prod"; false also when the settings cannot
// be read.
bool remote_is_prod(settings::SettingsStore& store, std::string_view id);

// Stores the profile: replaces the entry with its id, else appends it. Answers the entry it
// replaced, if any. Other entries stay exactly as stored.
Result<std::optional<RemoteProfile>> remotes_store(settings::SettingsStore& store,
                                                   const RemoteProfile& profile);

// Sets the certificate pin of the first saved davs or ftps profile that serves the location
// (`profile_matches`), in one locked edit of the settings; the rest of the file stays as stored.
// Answers whether a profile took it: false without one, and for a text that is not a pin.
Result<bool> remotes_set_cert_pin(settings::SettingsStore& store, const vpath::RemoteKey& key,
                                  std::string_view pin);

// Removes the entry with this id; answers the removed profile, none when there was none.
Result<std::optional<RemoteProfile>> remotes_remove(settings::SettingsStore& store,
                                                    std::string_view id);

// What this run remembers by location. Thread-safe.
class RunMemory {
 public:
  void remember_secret(const vpath::RemoteKey& key, SecretText secret);
  std::optional<SecretText> cached_secret(const vpath::RemoteKey& key) const;
  // Forgets the secret and the key file remembered for the location.
  void forget_secret(const vpath::RemoteKey& key);

  // A key file (and its passphrase, when given) to sign in with.
  struct KeyLogin {
    std::string path;
    std::optional<SecretText> passphrase;
  };
  void remember_key(const vpath::RemoteKey& key, KeyLogin login);
  std::optional<KeyLogin> cached_key(const vpath::RemoteKey& key) const;

  void allow_plain(const vpath::RemoteKey& key);
  bool plain_allowed(const vpath::RemoteKey& key) const;

 private:
  static std::string text(const vpath::RemoteKey& key);
  mutable std::mutex mu_;
  std::map<std::string, SecretText> secrets_;
  std::map<std::string, KeyLogin> keys_;
  std::set<std::string> plain_;
};

}  // namespace tw::remotes
