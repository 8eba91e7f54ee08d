#pragma once
// The secrets of saved connections (passwords, passphrases, tokens) in the desktop's credential
// store: on Linux the Secret Service (GNOME Keyring, KWallet's bridge, ...) through libsecret,
// under the service "tarnwright". A secret is never written anywhere else: when no store answers,
// the caller gets the store's error text and saves the connection without its secret.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret_text.h"

namespace tw::platform {

inline constexpr std::string_view kSecretService = "tarnwright";
inline constexpr std::string_view kConnectionIdFormatText = "連線識別碼格式不正確";

// Where a connection's secret is kept: the item's label (the product word, "/remote/" and the
// id) and its attributes service = "tarnwright", user = "remote/" and the id.
struct SecretEntry {
  std::string label;
  std::string service;
  std::string user;
};

// The entry of a connection id: 1 to 64 bytes, each an ASCII letter, digit, "-" or "_"; any
// other id fails with kConnectionIdFormatText (kind "invalid-input").
Result<SecretEntry> remote_secret_entry(std::string_view id);

// The saved connections' secrets by connection id.
class ConnectionSecretStore {
 public:
  virtual ~ConnectionSecretStore() = default;
  // The secret stored for `id`; none when there is none; the store's error text when it cannot
  // be asked.
  virtual Result<std::optional<SecretText>> get(std::string_view id) = 0;
  // Whether a secret is stored for `id`, found without reading it: a locked keyring is not
  // unlocked (nobody is asked for the keyring's password).
  virtual Result<bool> has(std::string_view id) = 0;
  // Stores (or replaces) the secret of `id`.
  virtual Result<void> set(std::string_view id, const SecretText& secret) = 0;
  // Deletes the secret of `id`; done also when there was none.
  virtual Result<void> remove(std::string_view id) = 0;
};
using ConnectionSecretStorePtr = std::shared_ptr<ConnectionSecretStore>;

// The desktop's store (the session bus's Secret Service).
ConnectionSecretStorePtr desktop_secret_store();

// Secrets kept under a fixed entry name of the service "tarnwright" (the AI keys): the item's
// attributes are service = "tarnwright" and user = the entry name, its label "tarnwright/" and
// the name. Every program of the suite addresses the same entry by the same name.
class NamedSecretStore {
 public:
  virtual ~NamedSecretStore() = default;
  // The secret of `entry`; none when there is none; the store's error text when it cannot be
  // asked.
  virtual Result<std::optional<SecretText>> get(std::string_view entry) = 0;
  // Stores (or replaces) the secret of `entry`.
  virtual Result<void> set(std::string_view entry, const SecretText& secret) = 0;
  // Deletes the secret of `entry`; done also when there was none.
  virtual Result<void> remove(std::string_view entry) = 0;
};
using NamedSecretStorePtr = std::shared_ptr<NamedSecretStore>;

// The desktop's store for named entries.
NamedSecretStorePtr desktop_named_secret_store();

}  // namespace tw::platform
