#include "core/settings/settings.h"

#include <fmt/format.h>

#include <type_traits>

#include "base/blake3.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "core/settings/data_dir.h"
#include "core/settings/files.h"
#include "platform/fs.h"

namespace tw::settings {

namespace {

// The JSON value of a settings file's text after its byte-order mark, read by the guarded
// reader (a file too deep or with a number out of range is as unreadable as broken text). The
// parser would skip a second mark silently; the file format allows only one.
template <class Json>
std::optional<Json> parse_settings_text(std::string_view bytes) {
  std::string_view text = skip_bom(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Result<Json> value;
  if constexpr (std::is_same_v<Json, ojson>)
    value = parse_ojson(text);
  else
    value = parse_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Copies an unreadable settings file aside under a name made from its content, unless that copy
// exists already. Gives the copy's path, or none when it could not be written.
std::optional<std::string> keep_unreadable_copy(const std::string& settings,
                                                std::string_view bytes) {
  std::string copy = settings + ".corrupt-" + blake3_hex(bytes).substr(0, 12);
  auto created = platform::File::create_new(copy, 0600);
  if (!created) {
    // The same name means the same content: an earlier failure kept it already.
    if (created.error().os_code == platform::kErrFileExists) return copy;
    return std::nullopt;
  }
  if (!created->write_all(bytes) || !created->sync() || !created->close()) {
    (void)platform::remove_file(copy);
    return std::nullopt;
  }
  return copy;
}

}  // namespace

std::string settings_too_deep_text() {
  return fmt::format("settings nested deeper than {} levels are not saved", kJsonMaxDepth);
}

std::string settings_path() { return join_path(app_data_dir(), "settings.json"); }

std::optional<json> read_settings_value() {
  auto bytes = read_file_bytes(settings_path());
  if (!bytes) return std::nullopt;
  return parse_settings_text<json>(*bytes);
}

std::optional<std::string> read_theme_setting() {
  auto bytes = read_file_bytes(settings_path());
  if (!bytes || !utf8_valid(*bytes)) return std::nullopt;
  auto value = parse_settings_text<json>(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  auto theme = value->find("theme");
  if (theme == value->end() || !theme->is_string()) return std::nullopt;
  return theme->get<std::string>();
}

Result<ojson> settings_read_object(std::string_view path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    if (bytes.error().os_code == platform::kErrFileNotFound) return ojson::object();
    return fail(bytes.error());
  }
  std::string_view text = skip_bom(*bytes);
  if (trim_white_space(text).empty()) return ojson::object();
  auto value = parse_settings_text<ojson>(*bytes);
  if (!value || !value->is_object()) return fail(std::string(kSettingsUnreadable), "unreadable");
  return std::move(*value);
}

SettingsStore::SettingsStore(std::string settings_path) : path_(std::move(settings_path)) {}

std::string SettingsStore::lock_path() const {
  auto slash = path_.rfind('/');
  auto dot = path_.rfind('.');
  bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has_ext ? path_.substr(0, dot) : path_) + ".lock";
}

Result<SettingsStore::Lock> SettingsStore::lock() {
  std::unique_lock held(mu_);
  TW_TRY(platform::create_dir_all(platform::parent_of(path_)));
  // Another program of the suite may hold the lock for a while.
  assert_not_main_thread();
  auto file = TW_TRY(platform::LockFile::acquire(lock_path()));
  return Lock(std::move(held), std::move(file));
}

json SettingsStore::load_without_remotes() {
  std::unique_lock held(mu_);
  // A reader does not create the data folder; without the lock file it still sees a whole file,
  // since writers replace settings.json atomically.
  assert_not_main_thread();
  auto file = platform::LockFile::acquire(lock_path());
  Lock lock(std::move(held), file ? std::move(*file) : platform::LockFile());
  auto bytes = read_file_bytes(path_);
  if (!bytes) return nullptr;
  auto value = parse_settings_text<json>(*bytes);
  if (!value) return nullptr;
  if (value->is_object()) value->erase("remotes");
  return std::move(*value);
}

Result<void> SettingsStore::update(const json& value) {
  if (!value.is_object()) return fail(std::string(kSettingsNotObject));
  // What is written must read back: a value deeper than the reader takes would make the whole
  // file unreadable on the next start. Checked before anything is locked or written.
  if (json_depth(value) > kJsonMaxDepth) return fail(settings_too_deep_text());
  auto lock = TW_TRY(this->lock());
  auto stored = settings_read_object(path_);
  if (!stored) {
    if (!stored.error().is("unreadable")) return fail(stored.error());
    std::string text(kSettingsUnreadable);
    if (auto bytes = read_file_bytes(path_)) {
      if (auto copy = keep_unreadable_copy(path_, *bytes)) text += ";原檔已備份為 " + *copy;
    }
    return fail(Error(std::move(text), "unreadable"));
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    bool skip = false;
    for (auto key : kOwnKeys) skip = skip || it.key() == key;
    if (!skip) (*stored)[it.key()] = ojson(*it);
  }
  return write_file_atomic(path_, stored->dump(2, ' ', false, ojson::error_handler_t::replace));
}

namespace {

bool own_key(std::string_view key) {
  for (auto k : kOwnKeys)
    if (k == key) return true;
  return false;
}

}  // namespace

Result<ojson> SettingsStore::read_locked() {
  auto stored = settings_read_object(path_);
  if (stored || !stored.error().is("unreadable")) return stored;
  std::string text(kSettingsUnreadable);
  if (auto bytes = read_file_bytes(path_)) {
    if (auto copy = keep_unreadable_copy(path_, *bytes)) text += ";原檔已備份為 " + *copy;
  }
  return fail(Error(std::move(text), "unreadable"));
}

Result<void> SettingsStore::edit_key(
    std::string_view key, const std::function<Result<std::optional<json>>(const json&)>& edit) {
  if (!own_key(key)) return fail(std::string(kSettingsKeyRefused));
  auto lock = TW_TRY(this->lock());
  ojson stored = TW_TRY(read_locked());
  const std::string name(key);
  const json current = stored.contains(name) ? json(stored[name]) : json(nullptr);
  std::optional<json> next = TW_TRY(edit(current));
  if (!next) return {};
  // What is written must read back (see `update`).
  if (json_depth(*next) + 1 > kJsonMaxDepth) return fail(settings_too_deep_text());
  stored[name] = ojson(*next);
  return write_file_atomic(path_, stored.dump(2, ' ', false, ojson::error_handler_t::replace));
}

Result<void> SettingsStore::set_key(std::string_view key, const json& value) {
  return edit_key(key, [&](const json&) -> Result<std::optional<json>> { return value; });
}

Result<void> SettingsStore::set_value(std::string_view section, std::string_view member,
                                      const json& value, bool keep_existing) {
  return edit_key(section, [&](const json& current) -> Result<std::optional<json>> {
    json object = current.is_null() ? json::object() : current;
    if (!object.is_object()) return fail(std::string(kSettingsNotObject));
    const std::string name(member);
    if (keep_existing && object.contains(name)) return std::optional<json>();
    object[name] = value;
    return std::optional<json>(std::move(object));
  });
}

Result<json> SettingsStore::read_key(std::string_view key) {
  // Like `load_without_remotes`: a reader creates nothing and goes on without the lock file.
  std::unique_lock held(mu_);
  assert_not_main_thread();
  auto file = platform::LockFile::acquire(lock_path());
  Lock lock(std::move(held), file ? std::move(*file) : platform::LockFile());
  ojson stored = TW_TRY(settings_read_object(path_));
  const std::string name(key);
  if (!stored.contains(name)) return json(nullptr);
  return json(stored[name]);
}

}  // namespace tw::settings
