/*
 * Computes the new name of one item from its old name and the rules. new_name_for splits off the
 * extension, expands the name and extension masks, joins the results, then runs find and replace
 * and last the letter case. The order matters, because each step works on the output of the one
 * before. Masks are read as code points, so positions do not cut a UTF-8 character. A bracket that
 * is no valid token stays as text, whereas a bad regular expression comes back as an error.
 */
#include "core/rename/rules.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <ctime>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"
#include "core/vpath/unicase.h"

namespace tw::rename {

std::optional<CaseMode> case_mode_from_text(std::string_view text) {
  if (text == "keep") return CaseMode::Keep;
  if (text == "upper") return CaseMode::Upper;
  if (text == "lower") return CaseMode::Lower;
  if (text == "title") return CaseMode::Title;
  if (text == "sentence") return CaseMode::Sentence;
  return std::nullopt;
}

namespace {

std::u32string decode(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(utf8_next(text, pos));
  return out;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) utf8_append(out, c);
  return out;
}

// A decimal number of at most 64 bits, optionally after "+".
std::optional<std::uint64_t> parse_position(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: value * 10 + digit fits when value is at most (UINT64_MAX -
    // digit) / 10, so a number past 64 bits is refused and does not wrap.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string select_range(std::string_view text, const CharRange& range) {
  const std::u32string chars = decode(text);
  const std::uint64_t len = chars.size();
  // Positions start at 1 and count code points. The range 2-9 on "photo" is cut to 2-5 and takes 4
  // characters from offset 1, "hoto"; a start of 0 counts as 1.
  const std::uint64_t begin = std::max<std::uint64_t>(range.start.value_or(1), 1);
  const std::uint64_t end = std::min(range.end.value_or(len), len);
  // Covers an empty text, a start past the end and a reversed range such as 5-2; the token is then
  // replaced by nothing.
  if (begin > end) return {};
  return encode(std::u32string_view(chars).substr(begin - 1, end - begin + 1));
}

std::optional<std::tm> local_time(std::int64_t ms) {
  // Floor division, so a time just before 1970 falls into the right second.
  std::int64_t sec = ms / 1000;
  // For -1 ms the division gives 0 and the remainder is -1, so the second becomes -1, which is
  // 23:59:59 UTC on the last day of 1969. -1000 ms has no remainder and stays at -1.
  if (ms % 1000 < 0) --sec;
  const auto t = static_cast<std::time_t>(sec);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

// The value of the token between the brackets, or none when it is not replaced.
std::optional<std::string> token_value(std::u32string_view token, const MaskValues& v) {
  if (token.empty()) return std::nullopt;
  const char32_t kind = token.front();
  const std::u32string_view rest = token.substr(1);
  if (kind == U'N' || kind == U'E') {
    const auto range = parse_char_range(encode(rest));
    if (!range) return std::nullopt;
    return select_range(kind == U'N' ? v.stem : v.extension, *range);
  }
  if (!rest.empty()) return std::nullopt;
  switch (kind) {
    case U'C': {
      // A digit count of 0 is raised to 1. With 3 digits, 7 becomes 007 and -7 becomes -07.
      const auto width = static_cast<std::size_t>(std::clamp<std::uint64_t>(v.digits, 1, kMaxCounterDigits));
      // The minus sign of a negative value counts toward the width and stays in front.
      return fmt::format("{:0{}}", v.counter, width);
    }
    case U'P':
      return std::string(v.parent);
    case U'Y':
    case U'M':
    case U'D':
    case U'h':
    case U'm':
    case U's': {
      // Without a time the token is not dropped but stays in the name as text.
      if (!v.time_ms) return std::nullopt;
      const auto tm = local_time(*v.time_ms);
      if (!tm) return std::nullopt;
      switch (kind) {
        case U'Y':
          // Widened first, because tm_year is an int and adding 1900 could overflow for a far-off
          // year.
          return fmt::format("{:04}", static_cast<std::int64_t>(tm->tm_year) + 1900);
        case U'M':
          return fmt::format("{:02}", tm->tm_mon + 1);
        case U'D':
          return fmt::format("{:02}", tm->tm_mday);
        case U'h':
          return fmt::format("{:02}", tm->tm_hour);
        case U'm':
          return fmt::format("{:02}", tm->tm_min);
        default:
          return fmt::format("{:02}", tm->tm_sec);
      }
    }
    default:
      return std::nullopt;
  }
}

// --- find and replace ----------------------------------------------------------------------

// "$1a" would name a group "1a"; the digits of a numbered reference end at the first non-digit.
std::string brace_numbered_refs(std::string_view replace) {
  std::string out;
  for (std::size_t i = 0; i < replace.size();) {
    // A pair is copied whole, so its second dollar cannot start a reference: "$$1" stays as it is
    // here and later expands to the text "$1".
    if (replace[i] == '$' && i + 1 < replace.size() && replace[i + 1] == '$') {
      out += "$$";
      i += 2;
    } else if (replace[i] == '$' && i + 1 < replace.size() && replace[i + 1] >= '0' &&
               replace[i + 1] <= '9') {
      // The whole run of digits is the number: "$12a" becomes "${12}a" and means group 12 even
      // when the pattern has fewer groups.
      std::size_t j = i + 1;
      while (j < replace.size() && replace[j] >= '0' && replace[j] <= '9') ++j;
      out += "${";
      out += replace.substr(i + 1, j - i - 1);
      out += '}';
      i = j;
    } else {
      out += replace[i++];
    }
  }
  return out;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Writes the replacement for one match, reading $$, $name and ${name} from a template prepared by
// brace_numbered_refs. It keeps a reference to the group names inside the RE2 object, which must
// therefore outlive it.
class GroupExpander {
 public:
  GroupExpander(const re2::RE2& re, std::string_view rewritten)
      : names_(re.NamedCapturingGroups()), template_(rewritten) {}

  void expand(const std::vector<re2::StringPiece>& groups, std::string& out) const {
    const std::string_view r = template_;
    for (std::size_t i = 0; i < r.size();) {
      if (r[i] != '$') {
        out += r[i++];
        continue;
      }
      if (i + 1 < r.size() && r[i + 1] == '$') {
        out += '$';
        i += 2;
      } else if (i + 1 < r.size() && r[i + 1] == '{') {
        const auto close = r.find('}', i + 2);
        // "${" without an end and "${}" are not references: the dollar goes out as text and
        // reading goes on at the brace.
        if (close == std::string_view::npos || close == i + 2) {
          out += '$';
          ++i;
          continue;
        }
        append_group(r.substr(i + 2, close - i - 2), groups, out);
        i = close + 1;
      } else {
        std::size_t j = i + 1;
        while (j < r.size() && is_name_char(r[j])) ++j;
        // No name follows, as in "$-" or a dollar at the end, so the dollar is text.
        if (j == i + 1) {
          out += '$';
          ++i;
          continue;
        }
        append_group(r.substr(i + 1, j - i - 1), groups, out);
        i = j;
      }
    }
  }

 private:
  void append_group(std::string_view name, const std::vector<re2::StringPiece>& groups,
                    std::string& out) const {
    std::optional<std::size_t> index;
    // parse_position accepts a leading plus, which a mask position may have but a group number may
    // not, so "${+1}" is looked up as a name.
    if (auto number = parse_position(name); number && name.front() != '+') {
      index = *number;
    } else if (auto it = names_.find(std::string(name)); it != names_.end()) {
      index = static_cast<std::size_t>(it->second);
    }
    // A group that does not exist or did not take part gives nothing.
    if (index && *index < groups.size() && groups[*index].data())
      out.append(groups[*index].data(), groups[*index].size());
  }

  const std::map<std::string, int>& names_;
  // Owned, because the caller passes the temporary text returned by brace_numbered_refs.
  std::string template_;
};

// Replaces every non-overlapping match, leftmost first; after an empty match the search goes
// on one character further, so the text is never matched twice at one place.
template <class Emit>
std::string replace_all(const re2::RE2& re, std::string_view text, const Emit& emit) {
  // Slot 0 takes the whole match, hence one more than the number of groups.
  const int count = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(count));
  const re2::StringPiece input(text.data(), text.size());
  std::string out;
  std::size_t copied = 0, pos = 0;
  // The whole text is passed with a start offset, not cut off at pos, so "^" holds only at the
  // real beginning. pos may equal the length, which lets a pattern match the empty place at the
  // end: "x*" replaced by "-" turns "ab" into "-a-b-".
  while (pos <= text.size() &&
         re.Match(input, pos, text.size(), re2::RE2::UNANCHORED, groups.data(), count)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    out.append(text.substr(copied, start - copied));
    emit(groups, out);
    copied = end;
    if (end > start) {
      pos = end;
    } else {
      if (end >= text.size()) break;
      // Steps over one whole UTF-8 character, so the next search does not start in the middle of
      // one. The skipped character is not lost: copied still stands before it, and a later append
      // brings it over.
      std::size_t next = end;
      (void)utf8_next(text, next);
      pos = next;
    }
  }
  out.append(text.substr(copied));
  return out;
}

Result<std::string> find_and_replace(const std::string& name, const RenameRules& rules) {
  if (rules.search.empty()) return name;
  if (!rules.use_regex && rules.match_case) {
    std::string out;
    std::size_t from = 0;
    for (auto at = name.find(rules.search); at != std::string::npos;
         at = name.find(rules.search, from)) {
      out.append(name, from, at - from);
      out += rules.replace;
      // The search goes on in the old name behind the match, so inserted text is not searched
      // again: "a" to "aa" turns "aba" into "aabaa".
      from = at + rules.search.size();
    }
    out.append(name, from);
    return out;
  }
  re2::RE2::Options options;
  // A bad pattern goes back to the caller as an error, so RE2 need not log it as well.
  options.set_log_errors(false);
  options.set_case_sensitive(rules.match_case);
  if (rules.use_regex) {
    re2::RE2 re(rules.search, options);
    if (!re.ok()) return fail(fmt::format(fmt::runtime(kRegexErrorText), re.error()));
    const GroupExpander expander(re, brace_numbered_refs(rules.replace));
    return replace_all(re, name, [&](const std::vector<re2::StringPiece>& groups,
                                     std::string& out) { expander.expand(groups, out); });
  }
  // Letter case ignored, the search taken literally and the replacement inserted as it is.
  re2::RE2 re(re2::RE2::QuoteMeta(rules.search), options);
  // Quoting removes the pattern syntax, but RE2 can still refuse a text, for instance one that is
  // not valid UTF-8.
  if (!re.ok()) return fail(re.error());
  return replace_all(re, name, [&](const std::vector<re2::StringPiece>&, std::string& out) {
    out += rules.replace;
  });
}

// --- letter case ---------------------------------------------------------------------------

bool is_word_char(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string one_char(char32_t c) {
  std::string s;
  utf8_append(s, c);
  return s;
}

// Raises the first character of each word and lowers the rest. Digits belong to words and the
// underscore does not, so "IMG_2nd DAY" becomes "Img_2nd Day".
std::string title_case(std::string_view text) {
  std::string out;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8_next(text, pos);
    if (!is_word_char(c)) {
      utf8_append(out, c);
      in_word = false;
      continue;
    }
    out += in_word ? vpath::unicode_lower(one_char(c)) : vpath::unicode_upper(one_char(c));
    in_word = true;
  }
  return out;
}

// The first character is the one raised, whether or not it is a letter: "_ABC" becomes "_abc".
std::string sentence_case(std::string_view text) {
  if (text.empty()) return {};
  std::size_t pos = 0;
  const char32_t first = utf8_next(text, pos);
  return vpath::unicode_upper(one_char(first)) + vpath::unicode_lower(text.substr(pos));
}

std::string apply_case(std::string text, CaseMode mode) {
  switch (mode) {
    case CaseMode::Upper:
      return vpath::unicode_upper(text);
    case CaseMode::Lower:
      return vpath::unicode_lower(text);
    case CaseMode::Title:
      return title_case(text);
    case CaseMode::Sentence:
      return sentence_case(text);
    case CaseMode::Keep:
      break;
  }
  return text;
}

}  // namespace

// Accepts "" and "-" for the whole text, "3" for one position, and "2-5", "2-" or "-5" with open
// ends left unset. A second hyphen fails, because in "1-2-3" the part "2-3" is not a number. A
// reversed range passes here and selects nothing later.
std::optional<CharRange> parse_char_range(std::string_view text) {
  if (text.empty()) return CharRange{};
  const auto hyphen = text.find('-');
  if (hyphen == std::string_view::npos) {
    const auto n = parse_position(text);
    if (!n) return std::nullopt;
    return CharRange{n, n};
  }
  CharRange range;
  const std::string_view before = text.substr(0, hyphen), after = text.substr(hyphen + 1);
  if (!before.empty()) {
    range.start = parse_position(before);
    if (!range.start) return std::nullopt;
  }
  if (!after.empty()) {
    range.end = parse_position(after);
    if (!range.end) return std::nullopt;
  }
  return range;
}

std::string expand_name_mask(std::string_view mask, const MaskValues& values) {
  const std::u32string chars = decode(mask);
  const std::u32string_view t = chars;
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = t[i];
    // Tested before the token rule, so "[[N]" gives the text "[N]" and not the stem.
    const bool doubled = i + 1 < t.size() && t[i + 1] == c;
    if ((c == U'[' || c == U']') && doubled) {
      utf8_append(out, c);
      i += 2;
    } else if (c == U'[') {
      const auto close = t.find(U']', i + 1);
      const auto value = close == std::u32string_view::npos
                             ? std::nullopt
                             : token_value(t.substr(i + 1, close - i - 1), values);
      if (value) {
        // The value goes straight to the output and is not read for tokens, so an old name that
        // contains "[C]" keeps it as text.
        out += *value;
        i = close + 1;
      } else {
        // Not a token: the bracket is text and the rest is read again by the same rules.
        out += '[';
        // In "[x[N]" the first try reads "x[N", which is no token; the inner "[N]" is found
        // further on, and the stem "a" gives "[xa".
        ++i;
      }
    } else {
      utf8_append(out, c);
      ++i;
    }
  }
  return out;
}

Result<std::string> new_name_for(std::string_view old_name, bool is_dir, std::string_view parent,
                                 std::optional<std::int64_t> time_ms, std::uint64_t index,
                                 const RenameRules& rules) {
  std::string_view stem = old_name, extension;
  if (!is_dir) {
    const auto dot = old_name.rfind('.');
    // A leading dot does not start an extension: ".profile" is all stem, while "a.tar.gz" splits
    // into "a.tar" and "gz".
    if (dot != std::string_view::npos && dot != 0) {
      stem = old_name.substr(0, dot);
      extension = old_name.substr(dot + 1);
    }
  }
  // Signed arithmetic that wraps, done in unsigned form where wrapping is defined.
  const auto counter = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(rules.counter.start) +
      index * static_cast<std::uint64_t>(rules.counter.step));
  // The counter comes from the index, not from a running state: start 10, step 5 and index 2 give
  // 20.
  const MaskValues values{stem, extension, counter, rules.counter.digits, time_ms, parent};

  std::string name = expand_name_mask(rules.name_mask, values);
  if (!is_dir) {
    const std::string ext = expand_name_mask(rules.ext_mask, values);
    if (!ext.empty()) name += "." + ext;
  }
  // From here on the name is one text, so a search can match across the dot and inside the
  // extension. The letter case comes last and changes the replacement text and the extension too:
  // Title turns "a.jpg" into "A.Jpg".
  name = TW_TRY(find_and_replace(name, rules));
  return apply_case(std::move(name), rules.case_mode);
}

}  // namespace tw::rename
