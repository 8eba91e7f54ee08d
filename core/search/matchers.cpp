/*
 * Compiles the name field of a query into RE2 patterns once, then tests names against them. A
 * regular expression is taken whole; other text is split at ';' into pieces, and a name matches
 * when one pattern does. Errors surface in build, so matches cannot fail.
 */
#include "core/search/matchers.h"

#include <re2/re2.h>

#include <string>

#include "base/utf8.h"

namespace tw::search {

namespace {

// RE2 uses the program's own memory limit for each pattern; a name pattern needs little.
constexpr std::int64_t kPatternMemory = 8 << 20;

RE2::Options options(bool case_sensitive, bool dot_matches_all) {
  RE2::Options o;
  o.set_case_sensitive(case_sensitive);
  o.set_dot_nl(dot_matches_all);
  // A bad pattern reaches the user through the error of build, not the log.
  o.set_log_errors(false);
  o.set_max_mem(kPatternMemory);
  return o;
}

// "*" any run, "?" any one character, everything else as itself; the whole name must match.
std::string wildcard_pattern(std::string_view piece) {
  // "*.txt" becomes "^.*\.txt$"; without the anchors it would also accept "a.txt.bak".
  std::string out = "^";
  for (char c : piece) {
    if (c == '*')
      out += ".*";
    else if (c == '?')
      out += '.';
    else
      out += RE2::QuoteMeta(std::string_view(&c, 1));
  }
  out += '$';
  return out;
}

}  // namespace

// Defined where RE2 is a complete type, which destroying the owned patterns requires.
NameMatchers::NameMatchers() = default;
NameMatchers::~NameMatchers() = default;
NameMatchers::NameMatchers(NameMatchers&&) noexcept = default;
NameMatchers& NameMatchers::operator=(NameMatchers&&) noexcept = default;

Result<NameMatchers> NameMatchers::build(const SearchQuery& query) {
  NameMatchers out;
  const std::string_view trimmed = trim_white_space(query.name);
  if (trimmed.empty()) return out;
  auto add = [&](const std::string& pattern, bool wildcard) -> Result<void> {
    auto re = std::make_unique<RE2>(pattern, options(query.case_sensitive, wildcard));
    if (!re->ok()) return fail(std::string(kBadPatternText) + re->error());
    out.patterns_.push_back(std::move(re));
    return {};
  };
  if (query.name_regex) {
    TW_TRY(add(std::string(trimmed), false));
    return out;
  }
  std::string_view rest = trimmed;
  while (true) {
    const auto semi = rest.find(';');
    const std::string_view piece = trim_white_space(rest.substr(0, semi));
    if (!piece.empty()) {
      // A piece without wildcards is found anywhere in the name: "top" matches "stop.txt".
      if (piece.find_first_of("*?") == std::string_view::npos)
        TW_TRY(add(RE2::QuoteMeta(piece), false));
      else
        TW_TRY(add(wildcard_pattern(piece), true));
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return out;
}

bool NameMatchers::matches(std::string_view name) const {
  // No pattern means no restriction, also for a name field such as ";" whose pieces are all empty.
  if (patterns_.empty()) return true;
  for (const auto& re : patterns_)
    if (RE2::PartialMatch(name, *re)) return true;
  return false;
}

}  // namespace tw::search
