// The member list and the password test of an archive through the user's RAR tool.
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/archive/rar_tool.h"
#include "core/archive/zip_data.h"

namespace tw::archive {

namespace {

// '\n' is left out because the listing is cut into lines before any blanks are skipped.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view skip_space(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

// The next whitespace-separated token of `s`, which moves past it.
std::string_view token(std::string_view& s) {
  // At the end of the text the token is empty and stays empty on further calls, so a caller can
  // take several in a row and test only the last.
  s = skip_space(s);
  std::size_t n = 0;
  while (n < s.size() && !is_space(s[n])) ++n;
  const auto t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

// The whole token must be a number: "12%" or a value beyond 64 bits gives none, and
// parse_rar_listing then drops the row. One leading '+' is accepted.
std::optional<std::uint64_t> size_of(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Digits of exactly `n` characters.
std::optional<int> number(std::string_view t, std::size_t n) {
  // The exact length keeps the columns fixed: "07" gives 7 for two characters, while "7", "+7" and
  // " 7" give none.
  if (t.size() != n) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A local date and time as milliseconds since 1970 (UTC): the earlier instant where the clock
// shows it twice, none where it never shows it.
std::optional<std::int64_t> local_ms(int y, int mo, int d, int h, int mi) {
  std::optional<time_t> best;
  // Where the clock is set back, 02:30 can occur once in summer time and once in standard time.
  // Both readings are tried and the earlier one is kept.
  for (const int dst : {0, 1}) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_isdst = dst;
    const time_t at = ::mktime(&t);
    if (at == static_cast<time_t>(-1)) continue;
    tm back{};
    if (!::localtime_r(&at, &back)) continue;
    // mktime shifts a time that does not exist to a valid one, such as 31 February to early March.
    // Converting back and comparing finds this, and such a reading is dropped.
    if (back.tm_year != y - 1900 || back.tm_mon != mo - 1 || back.tm_mday != d ||
        back.tm_hour != h || back.tm_min != mi)
      continue;
    if (!best || at < *best) best = at;
  }
  if (!best) return std::nullopt;
  return static_cast<std::int64_t>(*best) * 1000;
}

// "%Y-%m-%d" and "%H:%M".
std::optional<std::int64_t> listing_time(std::string_view date, std::string_view time, bool& ok) {
  // `ok` tells whether the two columns have the right form, the result whether the clock ever
  // showed that time. A well-formed "2023-02-31" sets `ok` but has no instant, so its row is kept
  // without a time.
  ok = false;
  const auto y = date.size() >= 10 ? number(date.substr(0, 4), 4) : std::nullopt;
  if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !y) return std::nullopt;
  const auto mo = number(date.substr(5, 2), 2), d = number(date.substr(8, 2), 2);
  if (time.size() != 5 || time[2] != ':') return std::nullopt;
  const auto h = number(time.substr(0, 2), 2), mi = number(time.substr(3, 2), 2);
  if (!mo || !d || !h || !mi || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59)
    return std::nullopt;
  ok = true;
  return local_ms(*y, *mo, *d, *h, *mi);
}

// Used only where two volumes meet, to recognise one file listed by both.
bool same_entry(const ArchiveEntry& a, const ArchiveEntry& b) {
  return a.name == b.name && a.size == b.size && a.is_dir == b.is_dir &&
         a.encrypted == b.encrypted && a.modified == b.modified;
}

}  // namespace

std::vector<ArchiveEntry> parse_rar_listing(std::string_view text) {
  std::vector<ArchiveEntry> out;
  int rules = 0;
  while (!text.empty() && rules < 2) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view rest = skip_space(line);
    if (rest.starts_with("-----")) {
      ++rules;
      continue;
    }
    // Lines before the first rule are the tool's heading, and the loop ends at the second rule, so
    // the totals are never read as members.
    if (rules != 1) continue;
    ArchiveEntry e;
    if (rest.starts_with('*')) {
      e.encrypted = true;
      rest.remove_prefix(1);
    }
    const auto attributes = token(rest);
    const auto size = token(rest);
    const auto date = token(rest);
    const auto time = token(rest);
    // A row needs attributes, size, date and time. An empty fourth token means that at least one
    // is missing, and the line is skipped.
    if (time.empty()) continue;
    const auto bytes = size_of(size);
    bool time_ok = false;
    const auto modified = listing_time(date, time, time_ok);
    if (!bytes || !time_ok) continue;
    std::string_view name = rest;
    // Exactly two separating blanks are removed, so a name that itself begins with a blank keeps
    // it: three blanks and "a.txt" give " a.txt". Blanks at the end of a name are lost.
    if (name.starts_with("  "))
      name.remove_prefix(2);
    else
      name = skip_space(name);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if (name.empty()) continue;
    e.name = std::string(name);
    std::ranges::replace(e.name, '\\', '/');
    e.size = *bytes;
    // Windows attributes show a folder as a 'D' among the letters, Unix modes as a leading 'd', as
    // in "drwxr-xr-x".
    e.is_dir = attributes.find('D') != std::string_view::npos || attributes.starts_with('d');
    e.modified = modified;
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<ArchiveEntry>> rar_tool_list(const std::vector<std::string>& volumes,
                                                const std::optional<std::string>& password) {
  const auto tool = find_rar_tool();
  if (!tool) return fail(std::string(kRarToolNeededText));
  const bool given = password && !password->empty();
  std::vector<ArchiveEntry> all;
  for (const auto& volume : volumes) {
    std::string text;
    auto args = rar_tool_args('l', given);
    args.push_back(volume);
    const int code = TW_TRY(run_rar_tool(*tool, args, given ? password : std::nullopt, {},
                                         [&](const ToolOutput& m) {
                                           if (m.kind != ToolOutput::Kind::Line) return;
                                           text += m.line;
                                           text += '\n';
                                         }));
    if (auto bad = rar_exit_text(code, given, "無法列出內容")) return fail(std::move(*bad));
    // Only the first new entry is compared with the last one kept. Volumes listing a, b and then
    // b, c give a, b, c. A file that fills a whole middle volume also collapses, because
    // all.back() stays the same.
    auto listed = parse_rar_listing(text);
    // A file continued from the volume before is listed by both.
    if (!listed.empty() && !all.empty() && !listed.front().is_dir &&
        same_entry(listed.front(), all.back()))
      listed.erase(listed.begin());
    for (auto& e : listed) all.push_back(std::move(e));
  }
  return all;
}

Result<void> rar_tool_password_test(const std::vector<std::string>& volumes,
                                    std::string_view password,
                                    const std::vector<ArchiveEntry>& entries) {
  const auto tool = find_rar_tool();
  if (!tool) return fail(std::string(kRarToolNeededText));
  const ArchiveEntry* smallest = nullptr;
  // The smallest file keeps the test short, as the tool has to unpack all of it. Among equal sizes
  // the first wins.
  for (const auto& e : entries)
    if (e.encrypted && !e.is_dir && (!smallest || e.size < smallest->size)) smallest = &e;
  // With no encrypted file there is nothing to test, and any password counts as accepted.
  if (!smallest || volumes.empty()) return {};
  // The password is always announced and sent, even an empty one, unlike in rar_tool_list.
  auto args = rar_tool_args('t', true);
  args.push_back(volumes.front());
  args.push_back(smallest->name);
  const int code = TW_TRY(run_rar_tool(*tool, args, std::string(password), {}, {}));
  if (auto bad = rar_exit_text(code, true, "密碼檢查")) return fail(std::move(*bad));
  return {};
}

}  // namespace tw::archive
