#pragma once
// What the KeePass view reads of an opened database: the groups in walk order with their depth
// and recycle-bin mark, plain standard fields, custom fields, an entry or older version found by
// the id the page sends, a field's value and the current verification code. Nothing is written.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kdbx/kdbx.h"
#include "core/kdbx/totp.h"

namespace tw::kdbx {

inline constexpr std::string_view kEntryNotFoundText = "找不到這個項目";
inline constexpr std::string_view kVersionNotFoundText = "找不到這個舊版本";
inline constexpr std::string_view kNoSuchFieldText = "這個項目沒有這個欄位";
inline constexpr std::string_view kNoTotpText = "這個項目沒有驗證碼設定";
// The field name that stands for the current verification code.
inline constexpr std::string_view kTotpField = "$totp";

struct WalkedGroup {
  std::size_t group = 0;  // index into the database's groups
  std::size_t depth = 0;
  bool recycled = false;
};

// Every group reached from the root, depth first in pre-order, each once.
std::vector<WalkedGroup> kdbx_walk(const Database& db);

// The metadata's name when set and not empty, else the root group's name.
std::string kdbx_name(const Database& db);
// "KDB4(1)" for version 4.1.
std::string kdbx_version_text(const Database& db);

// The text of an unprotected field; empty when it is missing or protected.
std::string kdbx_plain_field(const Entry& e, std::string_view name);
bool kdbx_has_password(const Entry& e);
// The expiry written only when the flag is set, and whether it lies before `now`.
std::optional<std::int64_t> kdbx_expiry(const Entry& e);
bool kdbx_expired(const Entry& e, std::int64_t now);
// "2024-03-05T07:08:09Z", none without a time.
std::optional<std::string> kdbx_time_text(std::optional<std::int64_t> unix_seconds);

// An id in any of the four forms the page may send; none otherwise.
std::optional<Uuid> parse_uuid(std::string_view text);

// The entry or its older version at `history`.
std::expected<const Entry*, std::string_view> kdbx_find_target(
    const Database& db, std::string_view id, std::optional<std::uint64_t> history);

struct CustomField {
  std::string name;
  bool is_protected = false;
  std::optional<std::string> value;
};
// The fields other than the standard, TimeOtp- and passkey ones, sorted by lower-cased name.
std::vector<CustomField> kdbx_custom_fields(const Entry& e);

struct Attachment {
  std::string name;
  std::uint64_t size = 0;
};
std::vector<Attachment> kdbx_attachments(const Database& db, const Entry& e);

struct HistoryItem {
  std::uint64_t index = 0;
  std::optional<std::int64_t> modified;
  std::string title;
};
// Newest first; versions without a time last; equal times keep their stored order.
std::vector<HistoryItem> kdbx_history(const Entry& e);

// The names among Title, UserName, URL and Notes that are protected and not empty, then
// Password when the entry has one.
std::vector<std::string> kdbx_hidden(const Entry& e);

// A field's text (the code for kTotpField), or the error text.
std::expected<SecretString, std::string_view> kdbx_field_value(
    const Database& db, std::string_view id, std::optional<std::uint64_t> history,
    std::string_view field, std::int64_t now);

std::expected<TotpCode, std::string_view> kdbx_totp_at(const Database& db, std::string_view id,
                                                        std::optional<std::uint64_t> history,
                                                        std::uint64_t time);

}  // namespace tw::kdbx
