#pragma once
// The rules of a batch rename and how one new name is computed from them: the name and
// extension templates, find and replace, the letter-case change, the counter and the item's
// time. The parts always apply in that order: templates, find and replace, letter case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record.h"

namespace tw::rename {

enum class CaseMode : std::uint8_t { Keep, Upper, Lower, Title, Sentence };

// "keep", "upper", "lower", "title", "sentence"; none for any other text.
std::optional<CaseMode> case_mode_from_text(std::string_view text);

struct RenameCounter {
  std::int64_t start = 1;
  std::int64_t step = 1;
  std::uint64_t digits = 1;
};

inline auto record_fields(const RenameCounter*) {
  using C = RenameCounter;
  return record<C>("RenameCounter", defaulted("start", &C::start), defaulted("step", &C::step),
                   defaulted("digits", &C::digits));
}

// Every member a page leaves out keeps the default written here.
struct RenameRules {
  std::string name_mask = "[N]";
  std::string ext_mask = "[E]";
  std::string search;
  std::string replace;
  bool use_regex = false;
  bool match_case = false;
  CaseMode case_mode = CaseMode::Keep;
  RenameCounter counter;
  // Date tokens take the photo's capture time; items without one keep their names.
  bool photo_date = false;
};

// Read by these keys; every one may be left out.
inline auto record_fields(const RenameRules*) {
  using R = RenameRules;
  return record<R>("RenameRules", defaulted("nameMask", &R::name_mask),
                   defaulted("extMask", &R::ext_mask), defaulted("search", &R::search),
                   defaulted("replace", &R::replace), defaulted("useRegex", &R::use_regex),
                   defaulted("matchCase", &R::match_case), defaulted("photoDate", &R::photo_date),
                   defaulted("caseMode", &R::case_mode), defaulted("counter", &R::counter));
}

inline RenameRules default_rename_rules() { return {}; }

// The zero-filling width of the counter is a 16-bit quantity; wider requests are held to it.
inline constexpr std::uint64_t kMaxCounterDigits = 65535;

inline constexpr std::string_view kRegexErrorText = "規則運算式錯誤: {}";

// A character range of an [N] or [E] token: positions from 1, both ends included.
struct CharRange {
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  bool operator==(const CharRange&) const = default;
};

// The text after N or E: "" (whole), "3", "1-3", "3-", "-2"; none when invalid.
std::optional<CharRange> parse_char_range(std::string_view text);

// The values a template's tokens take for one item.
struct MaskValues {
  std::string_view stem;
  std::string_view extension;
  std::int64_t counter = 0;
  std::uint64_t digits = 1;
  std::optional<std::int64_t> time_ms;  // milliseconds since 1970 UTC, shown in local time
  std::string_view parent;
};

// Expands a template; tokens that cannot be replaced are copied as text. Never fails.
std::string expand_name_mask(std::string_view mask, const MaskValues& values);

// The new name of one item: `index` is the item's position in the batch (the counter follows
// it). Fails only on a search pattern that does not compile.
Result<std::string> new_name_for(std::string_view old_name, bool is_dir, std::string_view parent,
                                 std::optional<std::int64_t> time_ms, std::uint64_t index,
                                 const RenameRules& rules);

}  // namespace tw::rename
