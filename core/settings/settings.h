#pragma once
// settings.json: the quick readers that take no lock, and the settings store through which every
// write goes (one per process, shared), with its in-process lock and the lock file beside the
// settings file that keeps the programs of the suite from writing at the same time.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "platform/lock_file.h"

namespace tw::settings {

// The text of a settings file that cannot be parsed; the store then refuses to write.
inline constexpr std::string_view kSettingsUnreadable =
    "設定檔無法解讀,已停止寫入以免覆蓋(請檢查 settings.json)";
inline constexpr std::string_view kSettingsNotObject = "設定必須是物件";
inline constexpr std::string_view kSettingsKeyRefused = "不能用這個方式修改這項設定";
// The top-level keys that their own writers own (`set_key`, `set_value`), never `update`.
inline constexpr std::string_view kOwnKeys[] = {"remotes",      "update",       "aiProvider",
                                                "aiEnterprise", "explorerMenu", "aiModelDefaults"};

// The refusal of a value nested deeper than the JSON reader takes (it could not be read back).
std::string settings_too_deep_text();

// settings.json of the data folder.
std::string settings_path();

// settings.json of the data folder as one JSON value (a leading byte-order mark skipped), read
// afresh without a lock; none when it is missing, unreadable or not JSON.
std::optional<json> read_settings_value();

// The text of the top-level "theme" of settings.json when that is a string, as stored; none for
// anything else (missing, not UTF-8, not JSON, not an object, no such string).
std::optional<std::string> read_theme_setting();

// Reads the settings object of the file at `path`: missing, empty or blank gives an empty
// object; one byte-order mark is skipped; text that is not a JSON object fails with
// kSettingsUnreadable (kind "unreadable"); other read failures give the system's message.
Result<ojson> settings_read_object(std::string_view path);

class SettingsStore {
 public:
  explicit SettingsStore(std::string settings_path);

  const std::string& path() const { return path_; }
  // The settings path with its extension replaced by "lock".
  std::string lock_path() const;

  // Exclusive hold of the store: the in-process lock and the lock file, released together.
  class Lock {
   public:
    Lock(Lock&& o) noexcept = default;
    Lock& operator=(Lock&&) = delete;

   private:
    friend class SettingsStore;
    Lock(std::unique_lock<std::mutex> held, platform::LockFile file)
        : held_(std::move(held)), file_(std::move(file)) {}
    // Released in reverse order: the lock file first, then the in-process lock.
    std::unique_lock<std::mutex> held_;
    platform::LockFile file_;  // not held when it could not be opened (readers go on without)
  };

  // Takes both locks for a writer, waiting as long as another holder keeps them. The data folder
  // and the lock file are created when missing; failures give the system's message.
  Result<Lock> lock();

  // The settings value read under the lock, its "remotes" entry removed from an object; null
  // when the file is missing, unreadable or not JSON. Never fails.
  json load_without_remotes();

  // Merges the top-level keys of `value` (an object nested no deeper than the JSON reader takes,
  // else settings_too_deep_text() and nothing is written) into the stored settings and writes
  // them back atomically. The keys that other writers own are dropped from `value` first. A stored
  // file that cannot be parsed is never overwritten: it is copied aside once as
  // "settings.json.corrupt-" + 12 hex digits of its BLAKE3 digest and the update fails.
  Result<void> update(const json& value);

  // Replaces the top-level `key` (one of kOwnKeys) with `value`, keeping every other key, under
  // both locks; the file is replaced atomically. A stored file that cannot be parsed is kept
  // aside and never overwritten, as by `update`.
  Result<void> set_key(std::string_view key, const json& value);
  // Sets `member` of the section object `section` (one of kOwnKeys; made when missing). With
  // `keep_existing` a member already there stays as it is and the call succeeds.
  Result<void> set_value(std::string_view section, std::string_view member, const json& value,
                         bool keep_existing);
  // The general form of both: under both locks, `edit` gets the stored value of `key` (null when
  // absent) and answers the new one, or none to leave the file untouched.
  Result<void> edit_key(std::string_view key,
                        const std::function<Result<std::optional<json>>(const json&)>& edit);
  // The value of the top-level `key` read under both locks; null when absent. A file that cannot
  // be parsed fails with kSettingsUnreadable.
  Result<json> read_key(std::string_view key);

 private:
  // The stored object, with both locks held; an unparsable file is kept aside (see `update`).
  Result<ojson> read_locked();
  std::string path_;
  std::mutex mu_;
};

// The settings writers by the names their callers use.
inline Result<void> settings_set_key(SettingsStore& store, std::string_view key,
                                     const json& value) {
  return store.set_key(key, value);
}
inline Result<void> settings_set_value(SettingsStore& store, std::string_view section,
                                       std::string_view member, const json& value,
                                       bool keep_existing) {
  return store.set_value(section, member, value, keep_existing);
}
inline json settings_load_without_remotes(SettingsStore& store) {
  return store.load_without_remotes();
}

}  // namespace tw::settings
