/*
 * Turns command output into checked values: a SHA-256 digest, and the names that belong to numeric
 * user and group ids. The digest must match its format exactly or the whole output fails, while
 * account lines are judged one by one and unusable ones are skipped. The sets from
 * requested_id_set() decide which ids the account parser accepts.
 */
#include "core/sftp/script_output.h"

#include <algorithm>

#include "base/io_kind.h"
#include "base/utf8.h"

namespace tw::sftp {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// "+"? digits, within 32 bits.
std::optional<std::uint32_t> parse_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow: 4294967295 passes, 4294967296
    // does not.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return std::uint32_t(v);
}

// The limit counts bytes, not characters, and an empty name passes. The caller has already checked
// that the text is valid UTF-8.
bool usable_name(std::string_view name) {
  if (name.size() > 128) return false;
  std::size_t pos = 0;
  while (pos < name.size())
    if (is_control(utf8_next(name, pos))) return false;
  return true;
}

}  // namespace

Result<std::string> parse_sha256_line(std::string_view output) {
  auto failed = [] {
    return fail(std::string(kSha256QueryFailedText), std::string(io_kind::kOther));
  };
  // 64 hex digits plus the four characters of the ending make 68.
  if (output.size() != 68 || !utf8_valid(output)) return failed();
  const std::string_view end = output.substr(64);
  if (end != "  -\n" && end != " *-\n") return failed();
  const std::string_view digits = output.substr(0, 64);
  if (!std::all_of(digits.begin(), digits.end(), is_hex)) return failed();
  return ascii_lowered(digits);
}

std::set<std::uint32_t> requested_id_set(std::span<const std::uint32_t> ids) {
  std::set<std::uint32_t> out;
  for (std::uint32_t id : ids)
    if (id != kUnknownId) out.insert(id);
  return out;
}

AccountNames parse_account_lines(std::string_view output, const std::set<std::uint32_t>& user_ids,
                                 const std::set<std::uint32_t>& group_ids) {
  AccountNames out;
  while (!output.empty()) {
    const std::size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    // A last line without a newline still counts; the rest then becomes empty and ends the loop.
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (!utf8_valid(line)) continue;
    const std::size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    const std::size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    const std::string_view kind = line.substr(0, t1);
    // Everything after the second tab, so a third tab lands in the name and usable_name() rejects
    // it as a control character.
    const std::string_view name = line.substr(t2 + 1);
    const auto id = parse_id(line.substr(t1 + 1, t2 - t1 - 1));
    if (!id || !usable_name(name)) continue;
    // emplace() keeps the first name given for an id; later duplicates change nothing.
    if (kind == "u" && user_ids.contains(*id))
      out.users.emplace(*id, std::string(name));
    else if (kind == "g" && group_ids.contains(*id))
      out.groups.emplace(*id, std::string(name));
  }
  return out;
}

}  // namespace tw::sftp
