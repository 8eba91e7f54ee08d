/*
 * Decides whether this process counts as being in a restricted region. The facts are gathered from
 * environment variables and system files, then tested in turn until one matches. The first answer
 * is kept for the life of the process, so a later change of locale or time zone has no effect.
 */
#include "app/main/region.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "base/utf8.h"

namespace tw::app {

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool region_code_counts(std::string_view code) {
  code = trim_white_space(code);
  if (code.size() != 2) return false;
  for (std::string_view listed : {"KH", "LA", "MM", "PH", "TH"})
    if (equals_ignoring_ascii_case(code, listed)) return true;
  return false;
}

// The region subtag of a locale name: the first subtag of exactly two ASCII letters after a
// "-" or "_". The POSIX codeset and modifier (".UTF-8", "@euro") are no subtags.
std::optional<std::string_view> locale_region(std::string_view locale) {
  // For "my_MM.UTF-8@calendar" this leaves "my_MM", and the loop answers "MM".
  locale = locale.substr(0, locale.find_first_of(".@"));
  std::size_t start = locale.find_first_of("-_");
  // The subtag before the first separator is never tested, so "th" alone has no region;
  // "zh-Hant-TW" passes over "Hant" and answers "TW".
  while (start != std::string_view::npos) {
    std::size_t end = locale.find_first_of("-_", start + 1);
    std::string_view tag = locale.substr(
        start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
    if (tag.size() == 2 && is_ascii_letter(tag[0]) && is_ascii_letter(tag[1])) return tag;
    start = end;
  }
  return std::nullopt;
}

bool time_zone_counts(std::string_view zone) {
  zone = trim_white_space(zone);
  for (std::string_view name : {"Asia/Yangon", "Asia/Rangoon", "Myanmar Standard Time"})
    if (equals_ignoring_ascii_case(zone, name)) return true;
  return false;
}

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so callers go on to their next source.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> system_time_zone() {
  if (auto tz = env_value("TZ")) {
    std::string_view zone = *tz;
    if (zone.starts_with(':')) zone.remove_prefix(1);
    // A path to a zone file names the zone by its place under the zone folder.
    if (auto at = zone.find("zoneinfo/"); at != std::string_view::npos) zone.remove_prefix(at + 9);
    // A non-empty TZ ends the search here, even when its text is not a zone name.
    return std::string(zone);
  }
  if (std::ifstream in("/etc/timezone"); in) {
    std::string line;
    if (std::getline(in, line) && !trim_white_space(line).empty()) return line;
  }
  std::array<char, 512> target{};
  // readlink adds no terminating zero, so the length comes from n alone.
  ssize_t n = readlink("/etc/localtime", target.data(), target.size() - 1);
  if (n > 0) {
    std::string_view link(target.data(), std::size_t(n));
    if (auto at = link.find("zoneinfo/"); at != std::string_view::npos)
      return std::string(link.substr(at + 9));
  }
  return std::nullopt;
}

}  // namespace

bool region_restricted_by(const RegionFacts& facts) {
  if (facts.region && region_code_counts(*facts.region)) return true;
  if (facts.locale)
    if (auto region = locale_region(*facts.locale); region && region_code_counts(*region))
      return true;
  // Still tested when the region and locale name other places: "US" with "Asia/Yangon" is
  // restricted.
  return facts.time_zone && !trim_white_space(*facts.time_zone).empty() &&
         time_zone_counts(*facts.time_zone);
}

RegionFacts current_region_facts() {
  RegionFacts facts;
  // The first non-empty variable wins: LC_ALL set to "C" hides a LANG of "th_TH.UTF-8".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if ((facts.locale = env_value(name))) break;
  facts.time_zone = system_time_zone();
  return facts;
}

bool region_restricted() {
  static std::once_flag once;
  static bool restricted = false;
  // Threads that arrive during the first computation wait for it, so none reads the flag before it
  // is written.
  std::call_once(once, [] { restricted = region_restricted_by(current_region_facts()); });
  return restricted;
}

}  // namespace tw::app
