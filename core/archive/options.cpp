#include "core/archive/options.h"

#include <algorithm>
#include <list>
#include <mutex>

#include "core/archive/member_names.h"

namespace tw::archive {

namespace {

struct Remembered {
  std::string key;
  std::optional<std::string> password;
  std::optional<std::string> encoding;
};

struct RememberedList {
  std::mutex mutex;
  std::list<Remembered> records;  // in the order archives were first given an option
};

RememberedList& remembered() {
  static RememberedList list;
  return list;
}

// Sets one field of the archive's record (made when missing, evicting the oldest beyond the
// bound), and drops a record left with neither field.
template <class Set>
void update(std::string_view path, Set set) {
  const std::string key = archive_options_key(path);
  RememberedList& list = remembered();
  std::lock_guard lock(list.mutex);
  auto it = std::ranges::find(list.records, key, &Remembered::key);
  if (it == list.records.end()) {
    if (list.records.size() >= kRememberedArchives) list.records.pop_front();
    list.records.push_back(Remembered{key, std::nullopt, std::nullopt});
    it = std::prev(list.records.end());
  }
  set(*it);
  if (!it->password && !it->encoding) list.records.erase(it);
}

}  // namespace

std::string archive_options_key(std::string_view path) {
  std::string key(path);
  while (key.size() > 1 && (key.back() == '/' || key.back() == '\\')) key.pop_back();
  return key;
}

ArchiveOptions archive_session_options(std::string_view path) {
  const std::string key = archive_options_key(path);
  RememberedList& list = remembered();
  std::lock_guard lock(list.mutex);
  auto it = std::ranges::find(list.records, key, &Remembered::key);
  if (it == list.records.end()) return {};
  return ArchiveOptions{it->password, it->encoding};
}

void archive_remember_password(std::string_view path, std::optional<std::string> password) {
  if (password && password->empty()) password.reset();
  update(path, [&](Remembered& r) { r.password = std::move(password); });
}

Result<void> archive_remember_encoding(std::string_view path, std::optional<std::string> label) {
  // Validated before the lock is taken.
  if (label) TW_TRY(check_name_encoding(*label));
  if (label && (label->empty() || *label == "auto")) label.reset();
  update(path, [&](Remembered& r) { r.encoding = std::move(label); });
  return {};
}

}  // namespace tw::archive
