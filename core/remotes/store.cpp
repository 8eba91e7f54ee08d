/*
 * Reads and edits the array of saved connections under one settings key, and holds a separate
 * in-memory record by location. Lookups go through remotes_list, which reads and parses the array
 * anew on each call. Writers work on the raw JSON inside edit_key, so entries that do not parse
 * survive; their callback answers the new array, or an empty optional when nothing is to change.
 * RunMemory shares nothing with the settings and guards its three containers with one mutex.
 */
#include "core/remotes/store.h"

#include <fmt/format.h>

#include "core/tlspin/tlspin.h"

namespace tw::remotes {

namespace {

constexpr std::string_view kKey = "remotes";

// A failed read is passed on as an error, so callers can tell unreadable settings from having no
// connections.
Result<json> stored_array(settings::SettingsStore& store) {
  json value = TW_TRY(store.read_key(kKey));
  if (value.is_array()) return value;
  // Missing or not a list: no saved connections (a writer replaces a value that is no list).
  return json::array();
}

// Looks at the raw id alone, so an entry that does not read as a profile can still be replaced or
// removed by its id.
std::optional<std::string> id_of(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("id");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<std::vector<RemoteProfile>> remotes_list(settings::SettingsStore& store) {
  const json entries = TW_TRY(stored_array(store));
  std::vector<RemoteProfile> out;
  // Skipping entries shifts positions: with [bad, 7, a] stored, a is at 0 here but at 2 in the
  // file, so an index from this list must not be used on the stored array.
  for (const auto& entry : entries)
    if (auto p = profile_from_json(entry)) out.push_back(std::move(*p));
  return out;
}

// There are three outcomes: an error, an empty optional for an unknown id, or the first profile
// with the id.
Result<std::optional<RemoteProfile>> remotes_find_by_id(settings::SettingsStore& store,
                                                        std::string_view id) {
  for (auto& p : TW_TRY(remotes_list(store)))
    if (p.id == id) return std::optional<RemoteProfile>(std::move(p));
  return std::optional<RemoteProfile>();
}

Result<std::optional<RemoteProfile>> remotes_find_for_location(settings::SettingsStore& store,
                                                               const vpath::RemoteKey& key) {
  for (auto& p : TW_TRY(remotes_list(store)))
    if (profile_matches(p, key)) return std::optional<RemoteProfile>(std::move(p));
  return std::optional<RemoteProfile>();
}

bool remote_is_prod(settings::SettingsStore& store, std::string_view id) {
  auto found = remotes_find_by_id(store, id);
  return found && *found && (*found)->env == "prod";
}

Result<std::optional<RemoteProfile>> remotes_store(settings::SettingsStore& store,
                                                   const RemoteProfile& profile) {
  // Filled inside the callback, but answered only once the edit has succeeded; on failure TW_TRY
  // returns the error first.
  std::optional<RemoteProfile> replaced;
  TW_TRY(store.edit_key(kKey, [&](const json& current) -> Result<std::optional<json>> {
    json entries = current.is_array() ? current : json::array();
    const json record = json(profile_json(profile));
    for (auto& entry : entries) {
      // An entry without a text id gives no value, which equals no string, not even an empty
      // profile id.
      if (id_of(entry) != profile.id) continue;
      // Has to run before the entry is overwritten. An old entry that does not parse is still
      // replaced, but none is answered.
      if (auto old = profile_from_json(entry)) replaced = std::move(*old);
      entry = record;
      return std::optional<json>(std::move(entries));
    }
    entries.push_back(record);
    return std::optional<json>(std::move(entries));
  }));
  return replaced;
}

Result<bool> remotes_set_cert_pin(settings::SettingsStore& store, const vpath::RemoteKey& key,
                                  std::string_view pin) {
  // Only these two kinds carry a certificate. This and a malformed pin answer false before the
  // settings are read.
  if (key.kind != vpath::RemoteKind::Davs && key.kind != vpath::RemoteKind::Ftps) return false;
  const auto canonical = tlspin::normalize_cert_pin(pin);
  if (!canonical) return false;
  bool stored = false;
  TW_TRY(store.edit_key(kKey, [&](const json& current) -> Result<std::optional<json>> {
    if (!current.is_array()) return std::optional<json>();
    json entries = current;
    for (auto& entry : entries) {
      auto profile = profile_from_json(entry);
      if (!profile || !profile_matches(*profile, key)) continue;
      // Set before the comparison, so a pin that is already in place counts as taken although
      // nothing is written.
      stored = true;
      if (profile->cert_pin == *canonical) return std::optional<json>();
      profile->cert_pin = *canonical;
      entry = json(profile_json(*profile));
      return std::optional<json>(std::move(entries));
    }
    return std::optional<json>();
  }));
  return stored;
}

Result<std::optional<RemoteProfile>> remotes_remove(settings::SettingsStore& store,
                                                    std::string_view id) {
  std::optional<RemoteProfile> removed;
  TW_TRY(store.edit_key(kKey, [&](const json& current) -> Result<std::optional<json>> {
    if (!current.is_array()) return std::optional<json>();
    json entries = json::array();
    bool found = false;
    for (const auto& entry : current) {
      // Only the first entry with the id is dropped; a later duplicate is copied like any other
      // entry.
      if (!found && id_of(entry) == id) {
        found = true;
        if (auto old = profile_from_json(entry)) removed = std::move(*old);
        continue;
      }
      entries.push_back(entry);
    }
    if (!found) return std::optional<json>();
    return std::optional<json>(std::move(entries));
  }));
  return removed;
}

// Joins kind, user, host and port with a separator character. The "u" prefix keeps an absent user
// ("-") apart from a user named "-" ("u-") or an empty name ("u"). The host goes in as given, so
// its letter case matters here.
std::string RunMemory::text(const vpath::RemoteKey& key) {
  return fmt::format("{}\x1f{}\x1f{}\x1f{}", int(key.kind), key.user ? "u" + *key.user : "-",
                     key.host, key.port);
}

void RunMemory::remember_secret(const vpath::RemoteKey& key, SecretText secret) {
  std::lock_guard lock(mu_);
  secrets_[text(key)] = std::move(secret);
}

// Answers a copy, which stays valid after the lock is released and the entry is forgotten.
std::optional<SecretText> RunMemory::cached_secret(const vpath::RemoteKey& key) const {
  std::lock_guard lock(mu_);
  if (auto it = secrets_.find(text(key)); it != secrets_.end()) return it->second;
  return std::nullopt;
}

// Clears both ways of signing in but leaves the plain-text allowance in place.
void RunMemory::forget_secret(const vpath::RemoteKey& key) {
  std::lock_guard lock(mu_);
  secrets_.erase(text(key));
  keys_.erase(text(key));
}

void RunMemory::remember_key(const vpath::RemoteKey& key, KeyLogin login) {
  std::lock_guard lock(mu_);
  keys_[text(key)] = std::move(login);
}

std::optional<RunMemory::KeyLogin> RunMemory::cached_key(const vpath::RemoteKey& key) const {
  std::lock_guard lock(mu_);
  if (auto it = keys_.find(text(key)); it != keys_.end()) return it->second;
  return std::nullopt;
}

void RunMemory::allow_plain(const vpath::RemoteKey& key) {
  std::lock_guard lock(mu_);
  plain_.insert(text(key));
}

bool RunMemory::plain_allowed(const vpath::RemoteKey& key) const {
  std::lock_guard lock(mu_);
  return plain_.contains(text(key));
}

}  // namespace tw::remotes
