/*
 * Builds listing entries from file metadata and writes them as JSON straight into a string.
 * entry_from_stat merges the metadata of an item and of what it resolves to, converting times and
 * deriving the extension. append_entry_json fixes the layout that the array and single-entry
 * writers share, and entry_json_size computes a length from that same layout without writing, so
 * the two must change together.
 */
#include "core/listing/entry.h"

#include <charconv>

#include "base/json.h"
#include "base/utf8.h"
#include "core/vpath/unicase.h"

namespace tw::listing {

namespace {

// 1601-01-01 to 1970-01-01 in 100-nanosecond ticks.
constexpr __int128 kEpochTicks = 116444736000000000;

template <class T>
void append_number(std::string& out, T value) {
  // A 64-bit integer needs at most 20 characters with its sign, so 24 always suffice and ec needs
  // no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Must format exactly as append_number does, since entry_json_size relies on both agreeing.
template <class T>
std::size_t number_size(T value) {
  char buf[24];
  return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf);
}

void append_time(std::string& out, const std::optional<std::int64_t>& ms) {
  if (ms)
    append_number(out, *ms);
  else
    out += "null";
}

}  // namespace

std::int64_t filetime_to_unix_ms(fs::FileTime ft) {
  // 128 bits: the distance from a file time near the ends of its range overflows 64.
  const __int128 diff = static_cast<__int128>(ft) - kEpochTicks;
  // Works on the magnitude and restores the sign at the end, so times before 1970 round toward
  // zero as well: 15,000 ticks before the epoch give -1 ms.
  const __int128 mag = diff < 0 ? -diff : diff;
  const __int128 ms = mag / 10'000'000 * 1000 + mag % 10'000'000 / 10'000;
  return static_cast<std::int64_t>(diff < 0 ? -ms : ms);
}

std::string name_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // No dot, a leading dot only or a trailing dot means no extension: ".profile" and "a." give an
  // empty string, "a.tar.GZ" gives "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  const std::string_view ext = name.substr(dot + 1);
  // A single non-ASCII byte sends the whole extension through Unicode lowercasing; pure ASCII
  // takes the simple loop below.
  for (unsigned char c : ext)
    if (c >= 0x80) return vpath::unicode_lower(ext);
  std::string out(ext);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c += 32;
  return out;
}

// The link flag, hidden and system come from the item itself; type, read-only, size, times and
// encryption come from what it resolves to. A time missing there stays unset and is written as
// null.
Entry entry_from_stat(std::string name, const fs::ItemMeta& own, const fs::ItemMeta& resolved) {
  Entry e;
  e.name = utf8_valid(name) ? std::move(name) : utf8_lossy(name);
  e.is_dir = resolved.is_dir;
  e.is_symlink = own.is_symlink;
  e.hidden = own.hidden;
  e.system = own.system;
  e.readonly = resolved.readonly;
  e.size = resolved.is_dir ? 0 : resolved.size;
  if (resolved.modified) e.modified = filetime_to_unix_ms(*resolved.modified);
  if (resolved.created) e.created = filetime_to_unix_ms(*resolved.created);
  // Uses e.name because `name` may already have been moved from.
  if (!e.is_dir) e.ext = name_extension(e.name);
  e.encrypted = !e.is_dir && resolved.encrypted;
  return e;
}

void append_entry_json(std::string& out, const Entry& e) {
  out += "{\"name\":";
  append_json_string(out, e.name);
  out += ",\"isDir\":";
  append_bool(out, e.is_dir);
  out += ",\"isSymlink\":";
  append_bool(out, e.is_symlink);
  out += ",\"hidden\":";
  append_bool(out, e.hidden);
  out += ",\"system\":";
  append_bool(out, e.system);
  out += ",\"readonly\":";
  append_bool(out, e.readonly);
  out += ",\"size\":";
  append_number(out, e.size);
  out += ",\"modified\":";
  append_time(out, e.modified);
  out += ",\"created\":";
  append_time(out, e.created);
  out += ",\"ext\":";
  append_json_string(out, e.ext);
  out += ",\"encrypted\":";
  append_bool(out, e.encrypted);
  out += '}';
}

// Commas go before every entry but the first, so an empty span gives "[]".
void append_entries_json(std::string& out, std::span<const Entry> entries) {
  out += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    append_entry_json(out, entries[i]);
  }
  out += ']';
}

// Counts name and ext by their stored bytes. A directory "d" of size 0 without times gives kFixed
// - 1 + 1 + 0 + 1 + 4 + 4, or kFixed + 9.
std::size_t entry_json_size(const Entry& e) {
  // The keys, quotes, separators and six "false"; each "true" is one shorter.
  constexpr std::size_t kFixed = std::string_view(
      R"({"name":"","isDir":false,"isSymlink":false,"hidden":false,"system":false,)"
      R"("readonly":false,"size":,"modified":,"created":,"ext":"","encrypted":false})").size();
  auto time_size = [](const std::optional<std::int64_t>& ms) {
    return ms ? number_size(*ms) : std::size_t{4};
  };
  const std::size_t trues = std::size_t{e.is_dir} + e.is_symlink + e.hidden + e.system +
                            e.readonly + e.encrypted;
  return kFixed - trues + e.name.size() + e.ext.size() + number_size(e.size) +
         time_size(e.modified) + time_size(e.created);
}

std::string entry_json(const Entry& entry) {
  std::string out;
  append_entry_json(out, entry);
  return out;
}

}  // namespace tw::listing
