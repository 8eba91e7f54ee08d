/*
 * Derives what can be shown of an opened database: the groups in order, texts, sorted lists and
 * single values, without changing the database. kdbx_find_target turns an id and an optional
 * history index into an entry, and kdbx_totp_at and kdbx_field_value build on it. The list
 * functions leave protected values out; kdbx_field_value is the way to get one, by asking for it
 * by name.
 */
#include "core/kdbx/view.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "base/error.h"

namespace tw::kdbx {

namespace {

// Names kept out of the custom fields. The comparison is exact, so a field called "title" still
// counts as custom.
constexpr std::string_view kStandard[] = {"Title", "UserName", "Password", "URL", "Notes", "otp"};

std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Lists groups depth first, each parent before its children, using a stack of its own instead of
// recursion, so deep nesting does not use up the call stack.
std::vector<WalkedGroup> kdbx_walk(const Database& db) {
  std::vector<WalkedGroup> out;
  if (db.groups.empty()) return out;
  std::optional<std::size_t> bin;
  if (db.recycle_bin)
    for (std::size_t i = 0; i < db.groups.size(); ++i)
      if (db.groups[i].id == *db.recycle_bin) {
        bin = i;
        break;
      }
  std::set<Uuid> visited;
  std::vector<WalkedGroup> stack{{db.root, 0, false}};
  while (!stack.empty()) {
    WalkedGroup item = stack.back();
    stack.pop_back();
    const Group& g = db.groups[item.group];
    // A group id is listed once, at the first place it is reached. This also ends the walk when
    // groups contain each other in a circle.
    if (!visited.insert(g.id).second) continue;
    // The mark passes down to the children, so everything below the recycle bin carries it.
    // Without a bin the optional is empty and equals no index.
    item.recycled = item.recycled || bin == item.group;
    out.push_back(item);
    // Pushed in reverse because the stack hands back the last one first; the children come out in
    // their stored order.
    for (auto it = g.groups.rbegin(); it != g.groups.rend(); ++it)
      stack.push_back({*it, item.depth + 1, item.recycled});
  }
  return out;
}

std::string kdbx_name(const Database& db) {
  if (db.name && !db.name->empty()) return *db.name;
  return db.groups.empty() ? std::string() : db.groups[db.root].name;
}

std::string kdbx_version_text(const Database& db) {
  // Every major number other than 4 and 3 is shown as KDB2. Major 4 with minor 1 reads "KDB4(1)".
  const char* family = db.major == 4 ? "KDB4" : db.major == 3 ? "KDB3" : "KDB2";
  return std::string(family) + "(" + std::to_string(db.minor) + ")";
}

// A protected field and a missing one both give empty text, so the caller cannot tell them apart
// here.
std::string kdbx_plain_field(const Entry& e, std::string_view name) {
  const Field* f = e.field(name);
  if (!f || f->is_protected) return {};
  return std::string(f->value);
}

bool kdbx_has_password(const Entry& e) {
  const Field* f = e.field("Password");
  return f && !f->value.empty();
}

std::optional<std::int64_t> kdbx_expiry(const Entry& e) {
  if (!e.expires) return std::nullopt;
  return e.expiry;
}

// An entry set to expire but without a time counts as expired. At the exact second of expiry it is
// still valid.
bool kdbx_expired(const Entry& e, std::int64_t now) {
  if (!e.expires) return false;
  return !e.expiry || *e.expiry < now;
}

std::optional<std::string> kdbx_time_text(std::optional<std::int64_t> t) {
  if (!t) return std::nullopt;
  // Civil date from days since 1970-01-01.
  std::int64_t days = *t / 86400, secs = *t % 86400;
  // Division rounds toward zero, so times before 1970 need a correction: -1 gives day 0 and second
  // -1, which becomes day -1 and second 86399, or 1969-12-31T23:59:59Z.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, and each era
  // of 400 years has 146097 days. Day 0 of 1970 becomes 719468: era 4, year 369 of the era, day
  // 306 of that year.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Months count from March, so 0 to 9 are March to December, and 10 and 11 are January and
  // February of the next calendar year, hence the 1 added below. Day 306 gives month 10, day 1:
  // January 1, and 369 + 1600 + 1 = 1970.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                static_cast<long long>(y), m, d, static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return std::string(buf);
}

// Takes 32 hex digits, the 36-character form with dashes, and that form in braces or after
// "urn:uuid:". A wrapper is removed only at its exact total length, which leaves 36 characters.
std::optional<Uuid> parse_uuid(std::string_view t) {
  std::string lower(t.substr(0, std::min<std::size_t>(t.size(), 9)));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (t.size() == 45 && lower == "urn:uuid:") t.remove_prefix(9);
  else if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  std::string digits;
  if (t.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Works both ways: a dash elsewhere is refused, and so is another character where a dash
      // belongs.
      if (dash != (t[i] == '-')) return std::nullopt;
      if (!dash) digits += t[i];
    }
  } else if (t.size() == 32) {
    digits = std::string(t);
  } else {
    return std::nullopt;
  }
  Uuid id{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return id;
}

// An id that cannot be read and one that matches nothing give the same answer. The pointer leads
// into db, so it is good only while db lives and its entries stay unchanged.
std::expected<const Entry*, std::string_view> kdbx_find_target(
    const Database& db, std::string_view id, std::optional<std::uint64_t> history) {
  const auto uuid = parse_uuid(id);
  if (!uuid) return std::unexpected(kEntryNotFoundText);
  const auto it = std::find_if(db.entries.begin(), db.entries.end(),
                               [&](const Entry& e) { return e.id == *uuid; });
  if (it == db.entries.end()) return std::unexpected(kEntryNotFoundText);
  if (!history) return &*it;
  // The index counts from 0 in stored order, so with three older versions 2 is the last that
  // works.
  if (*history >= it->history.size()) return std::unexpected(kVersionNotFoundText);
  return &it->history[static_cast<std::size_t>(*history)];
}

std::vector<CustomField> kdbx_custom_fields(const Entry& e) {
  std::vector<std::pair<std::string, CustomField>> keyed;
  for (const auto& [name, f] : e.fields) {
    if (std::find(std::begin(kStandard), std::end(kStandard), name) != std::end(kStandard))
      continue;
    if (name.starts_with("TimeOtp-") || name.starts_with("KPEX_PASSKEY")) continue;
    // A protected field keeps its name and flag but has no value, which tells it apart from a
    // field that is empty.
    CustomField c{name, f.is_protected, std::nullopt};
    if (!f.is_protected) c.value = std::string(f.value);
    keyed.emplace_back(unicode_lower(name), std::move(c));
  }
  // Compares only the lowered names; names that differ just in case, such as "Key" and "key", keep
  // the order they have in the entry.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CustomField> out;
  for (auto& [key, c] : keyed) out.push_back(std::move(c));
  return out;
}

std::vector<Attachment> kdbx_attachments(const Database& db, const Entry& e) {
  std::vector<std::pair<std::string, Attachment>> keyed;
  for (const auto& [name, ref] : e.attachments) {
    const auto it = db.attachments.find(ref);
    // An attachment whose reference is not found in the database is still listed, with size 0.
    keyed.emplace_back(unicode_lower(name),
                       Attachment{name, it == db.attachments.end() ? 0 : it->second.size()});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Attachment> out;
  for (auto& [key, a] : keyed) out.push_back(std::move(a));
  return out;
}

// Each item stores its index before the sort, so it remains the number kdbx_find_target expects,
// whatever the place in this list.
std::vector<HistoryItem> kdbx_history(const Entry& e) {
  std::vector<HistoryItem> out;
  for (std::size_t i = 0; i < e.history.size(); ++i)
    out.push_back({i, e.history[i].modified, kdbx_plain_field(e.history[i], "Title")});
  // Newest first, with undated versions at the end. Versions with equal times, or both undated,
  // keep their stored order.
  std::stable_sort(out.begin(), out.end(), [](const HistoryItem& a, const HistoryItem& b) {
    if (a.modified && b.modified) return *a.modified > *b.modified;
    return a.modified.has_value() && !b.modified.has_value();
  });
  return out;
}

std::vector<std::string> kdbx_hidden(const Entry& e) {
  std::vector<std::string> out;
  for (std::string_view name : {"Title", "UserName", "URL", "Notes"}) {
    const Field* f = e.field(name);
    if (f && f->is_protected && !f->value.empty()) out.emplace_back(name);
  }
  // The password is listed whenever it is not empty, protected or not, unlike the four fields
  // above.
  if (kdbx_has_password(e)) out.emplace_back("Password");
  return out;
}

std::expected<TotpCode, std::string_view> kdbx_totp_at(const Database& db, std::string_view id,
                                                        std::optional<std::uint64_t> history,
                                                        std::uint64_t time) {
  const Entry* target = TW_TRY(kdbx_find_target(db, id, history));
  const auto settings = kdbx_totp_settings(*target);
  if (!settings) return std::unexpected(kNoTotpText);
  return totp_code(*settings, time);
}

std::expected<SecretString, std::string_view> kdbx_field_value(
    const Database& db, std::string_view id, std::optional<std::uint64_t> history,
    std::string_view field, std::int64_t now) {
  // This name asks for the current code, which is computed; a stored field with the same name is
  // not reached.
  if (field == kTotpField) {
    // A negative time would turn into a huge unsigned number, so it is taken as 0.
    TotpCode code = TW_TRY(kdbx_totp_at(db, id, history, now < 0 ? 0 : std::uint64_t(now)));
    return SecretString(code.code);
  }
  const Entry* target = TW_TRY(kdbx_find_target(db, id, history));
  const Field* f = target->field(field);
  if (!f) return std::unexpected(kNoSuchFieldText);
  return f->value;
}

}  // namespace tw::kdbx
