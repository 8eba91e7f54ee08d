/*
 * Turns spreadsheet number format codes into display text. A code is capped in length, split at
 * its semicolons and tokenized into sections; for each value one section is chosen by sign, zero
 * or an explicit condition, and its tokens are then rendered as a date, as a number or in the
 * General style. Minutes are told apart from months once a section is fully tokenized, so the
 * rendering code can trust the letter on each token. The number renderer works on a magnitude plus
 * a separate sign flag, while the date renderer reports serials outside its range by returning no
 * value. Text cells take a path of their own, and a cache keeps parsed codes for repeated use.
 */
#include "core/office/sheet/numfmt.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/office/sheet/styles.h"

namespace tw::office::sheet {

namespace {

using Kind = NumFmtToken::Kind;

// Only ASCII letters change, so the bytes of multi-byte UTF-8 characters pass through untouched
// and the result does not depend on the process locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool istarts(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequal(text.substr(0, prefix.size()), prefix);
}

// Length of a UTF-8 sequence judged from its lead byte alone. A stray continuation or invalid byte
// counts as 1, so a loop that advances by this amount always moves forward.
std::size_t utf8_len(unsigned char c) {
  return c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
}

// The first `n` characters of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  // Counts characters, not bytes: three characters of "août" are "aoû", which takes four bytes.
  // The min keeps a sequence cut short at the end of the text from pushing the position past it.
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < text.size(); ++i)
    at = std::min(text.size(), at + utf8_len(static_cast<unsigned char>(text[at])));
  return std::string(text.substr(0, at));
}

// The result is a view into the same characters, so it lives no longer than the text passed in.
// Text made only of blanks gives an empty view.
std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == s.npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Cut at a character boundary.
std::string_view cap_code(std::string_view code) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < kMaxFormatCodeChars && at < code.size(); ++i)
    at = std::min(code.size(), at + utf8_len(static_cast<unsigned char>(code[at])));
  return code.substr(0, at);
}

NumFmtToken token(Kind kind) {
  NumFmtToken t;
  t.kind = kind;
  return t;
}

// The letter "a" is left out because it only acts as a date code in runs of three or more, which
// the tokenizer tests separately.
bool is_date_letter(char c) {
  const char l = lower(c);
  return l == 'd' || l == 'h' || l == 'm' || l == 's' || l == 'y' || l == 'e';
}

// Interprets what stood between [ and ]. The forms are tried in turn: currency and locale, colour,
// elapsed time, condition. Content that fits none of them adds nothing to the section.
void read_bracket(NumFmtSection& out, std::string_view content) {
  if (content.empty()) return;
  if (content.front() == '$') {
    std::string_view rest = content.substr(1);
    const auto dash = rest.find('-');
    // For "$€-407" the part before the dash, "€", becomes literal text. With "$-407" that part is
    // empty, and pushing an empty literal does nothing.
    numfmt_push_literal(out, rest.substr(0, dash));
    if (dash == rest.npos) return;
    std::string_view hex = rest.substr(dash + 1);
    hex = trim(hex.substr(0, hex.find('-')));
    if (hex.starts_with('+')) hex.remove_prefix(1);
    // Eight hex digits are the most that fit the 32-bit value built below, so longer input is
    // dropped before it could overflow.
    if (hex.empty() || hex.size() > 8) return;
    std::uint32_t value = 0;
    for (char c : hex) {
      const char l = lower(c);
      int d;
      if (l >= '0' && l <= '9')
        d = l - '0';
      else if (l >= 'a' && l <= 'f')
        d = l - 'a' + 10;
      else
        return;
      value = value * 16 + static_cast<std::uint32_t>(d);
    }
    NumFmtToken t = token(Kind::Locale);
    // The low ten bits hold the primary language and the bits above them the regional variant, so
    // 0x407 becomes 0x07, which names_for maps to German.
    t.language = static_cast<std::uint16_t>(value & 0x3FF);
    out.tokens.push_back(std::move(t));
    return;
  }
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 8> kColors = {{
      {"red", 0xFFFF0000},
      {"green", 0xFF00FF00},
      {"blue", 0xFF0000FF},
      {"yellow", 0xFFFFFF00},
      {"magenta", 0xFFFF00FF},
      {"cyan", 0xFF00FFFF},
      {"white", 0xFFFFFFFF},
      {"black", 0xFF000000},
  }};
  for (const auto& [name, argb] : kColors) {
    if (iequal(content, name)) {
      out.color_set = 1;
      out.color = argb;
      return;
    }
  }
  // Indexed colours such as "Color5" are recognised only to be ignored; the section keeps its
  // default colour.
  if (content.size() >= 5 && istarts(content, "color")) return;
  if (std::all_of(content.begin(), content.end(), [](char c) {
        const char l = lower(c);
        return l == 'h' || l == 'm' || l == 's';
      })) {
    NumFmtToken t = token(Kind::Elapsed);
    // The length of the run becomes the minimum number of digits shown, so "[hh]" pads 5 hours to
    // "05" while "[h]" prints "5".
    t.count = content.size();
    t.letter = lower(content.front());
    out.tokens.push_back(std::move(t));
    return;
  }
  // The two-character operators must come first. Otherwise "<=5" would match "<" and leave "=5",
  // which is not a number.
  for (std::string_view op : {"<=", ">=", "<>", "<", "=", ">"}) {
    if (!content.starts_with(op)) continue;
    // If the number does not parse, the condition stays unset and the section behaves as one
    // without a condition.
    if (const auto v = parse_finite(trim(content.substr(op.size()))))
      out.condition = NumFmtCondition{std::string(op), *v};
    return;
  }
}

// "m" and "mm" next to hours or seconds are minutes.
void mark_minutes(std::vector<NumFmtToken>& tokens) {
  const auto timed = [](const NumFmtToken& t) {
    return t.kind == Kind::DatePart || t.kind == Kind::Elapsed;
  };
  // Only the nearest date or elapsed token on each side counts; literals such as ":" are skipped.
  // In "yyyy-mm-dd hh:mm" the first "mm" has y on its left and d on its right and stays a month,
  // while the second follows h and becomes minutes. Runs of three or more are month names and are
  // left alone.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    NumFmtToken& t = tokens[i];
    if (t.kind != Kind::DatePart || t.letter != 'm' || t.count > 2) continue;
    bool minutes = false;
    for (std::size_t j = i; j-- > 0;) {
      if (!timed(tokens[j])) continue;
      minutes = tokens[j].letter == 'h';
      break;
    }
    // The right side is consulted only when the left gave no hour, which is what makes "mm:ss"
    // minutes and seconds.
    if (!minutes) {
      for (std::size_t j = i + 1; j < tokens.size(); ++j) {
        if (!timed(tokens[j])) continue;
        minutes = tokens[j].letter == 's';
        break;
      }
    }
    // Capital M is the mark for minutes that format_datetime switches on; the tokenizer itself
    // stores date letters in lower case.
    if (minutes) t.letter = 'M';
  }
}

// ---- formatting ----

std::string printf_fixed(double value, int decimals) {
  // The buffer covers ordinary values. A double can have over 300 integer digits, and callers may
  // ask for hundreds of decimals, so snprintf's return value gives the exact size for a second
  // attempt.
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, n);
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

// Needs the check for a point: "1.50" becomes "1.5" and "2.000" becomes "2", but the zeros of
// "100" are part of the number and must stay.
void trim_fraction_zeros(std::string& s) {
  if (s.find('.') == s.npos) return;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
}

double round_half_away(double v) { return std::round(v); }

bool condition_holds(const NumFmtCondition& c, double v) {
  if (c.op == "<") return v < c.threshold;
  if (c.op == "=") return v == c.threshold;
  if (c.op == ">") return v > c.threshold;
  if (c.op == "<=") return v <= c.threshold;
  if (c.op == ">=") return v >= c.threshold;
  return !(v == c.threshold);  // "<>", unordered included
}

struct Names {
  std::array<std::string_view, 12> months;
  std::array<std::string_view, 7> days;
};

// Takes the primary language number left after masking the locale code. An unknown number falls
// back to English. The tables are static, so the returned reference stays valid for the life of
// the program.
const Names& names_for(std::uint16_t language) {
  static const Names kEnglish{{"January", "February", "March", "April", "May", "June", "July",
                               "August", "September", "October", "November", "December"},
                              {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                               "Saturday"}};
  static const Names kGerman{{"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli",
                              "August", "September", "Oktober", "November", "Dezember"},
                             {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag",
                              "Freitag", "Samstag"}};
  static const Names kSpanish{{"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio",
                               "agosto", "septiembre", "octubre", "noviembre", "diciembre"},
                              {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes",
                               "sábado"}};
  static const Names kFrench{{"janvier", "février", "mars", "avril", "mai", "juin", "juillet",
                              "août", "septembre", "octobre", "novembre", "décembre"},
                             {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi",
                              "samedi"}};
  static const Names kItalian{{"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno",
                               "luglio", "agosto", "settembre", "ottobre", "novembre",
                               "dicembre"},
                              {"domenica", "lunedì", "martedì", "mercoledì", "giovedì",
                               "venerdì", "sabato"}};
  static const Names kDutch{{"januari", "februari", "maart", "april", "mei", "juni", "juli",
                             "augustus", "september", "oktober", "november", "december"},
                            {"zondag", "maandag", "dinsdag", "woensdag", "donderdag", "vrijdag",
                             "zaterdag"}};
  static const Names kPortuguese{{"janeiro", "fevereiro", "março", "abril", "maio", "junho",
                                  "julho", "agosto", "setembro", "outubro", "novembro",
                                  "dezembro"},
                                 {"domingo", "segunda-feira", "terça-feira", "quarta-feira",
                                  "quinta-feira", "sexta-feira", "sábado"}};
  static const Names kChinese{{"一月", "二月", "三月", "四月", "五月", "六月", "七月", "八月",
                               "九月", "十月", "十一月", "十二月"},
                              {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五",
                               "星期六"}};
  switch (language) {
    case 0x04: return kChinese;
    case 0x07: return kGerman;
    case 0x0A: return kSpanish;
    case 0x0C: return kFrench;
    case 0x10: return kItalian;
    case 0x13: return kDutch;
    case 0x16: return kPortuguese;
    default: return kEnglish;
  }
}

// The weekday for "aaa" (one character) and "aaaa" (the full name).
constexpr std::array<std::string_view, 7> kChineseShortDays = {"日", "一", "二", "三",
                                                               "四", "五", "六"};

// Pads with zeros on the left and never shortens: 7 at width 2 gives "07", 123 at width 2 stays
// "123". The width comes from the format code, so the cap of 4096 bounds the output for very long
// runs.
std::string padded(std::uint64_t n, std::uint64_t width) {
  std::string s = std::to_string(n);
  if (s.size() < width) s.insert(0, std::min<std::uint64_t>(width, 4096) - s.size(), '0');
  return s;
}

bool has_kind(const NumFmtSection& s, Kind k) {
  return std::any_of(s.tokens.begin(), s.tokens.end(),
                     [&](const NumFmtToken& t) { return t.kind == k; });
}

// A single date, elapsed or AM/PM token turns the whole section into a date. Fractional seconds
// need no test of their own, because the tokenizer creates them only right after a seconds token.
bool is_date_section(const NumFmtSection& s) {
  return has_kind(s, Kind::DatePart) || has_kind(s, Kind::Elapsed) || has_kind(s, Kind::AmPm);
}

// Expects plain digits without sign or point. A comma goes in wherever the digits still to come
// are a multiple of three, so "1234567" gets one before the 2 and one before the 5: "1,234,567".
std::string group_thousands(const std::string& digits) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A whole number held in a double, in decimal.
std::string whole(double v) { return printf_fixed(v, 0); }

// Renders a non-negative value through one section; the caller passes the magnitude and says
// through minus whether a sign is shown. The tokens are first measured (integer part, scaling,
// grouping), then one of three forms is written: fraction, scientific or plain decimal. The
// logarithm in the scientific form relies on the value not being negative.
std::string number_section(double value, const NumFmtSection& section, bool minus) {
  const auto& tk = section.tokens;
  const auto is = [&](std::size_t i, Kind k) { return i < tk.size() && tk[i].kind == k; };
  std::size_t first = tk.size(), last = 0;
  for (std::size_t i = 0; i < tk.size(); ++i) {
    if (tk[i].kind == Kind::Digit && first == tk.size()) first = i;
    if (tk[i].kind == Kind::Digit || tk[i].kind == Kind::DecimalPoint ||
        tk[i].kind == Kind::FractionSlash)
      last = i;
  }
  // Without a digit placeholder there is nowhere to put the number, so just literals and General
  // tokens are written.
  if (first == tk.size()) {
    std::string out = minus ? "-" : "";
    for (const NumFmtToken& t : tk) {
      if (t.kind == Kind::Literal) out += t.text;
      if (t.kind == Kind::General) out += general_format(value);
    }
    return out;
  }
  if (last < first) last = first;
  // The boundary is the index just past the integer placeholders: the first point, exponent or
  // slash, or one past the last placeholder when there is none of these.
  std::size_t boundary = last + 1;
  for (std::size_t i = first; i <= last; ++i) {
    if (tk[i].kind == Kind::DecimalPoint || tk[i].kind == Kind::Exponent ||
        tk[i].kind == Kind::FractionSlash) {
      boundary = i;
      break;
    }
  }
  for (const NumFmtToken& t : tk)
    if (t.kind == Kind::Percent) value *= 100;
  // A comma touching the end of the placeholders divides by 1000 instead of grouping. It may stand
  // after the last digit ("0,,"), just before the point ("0,.0") or after the decimals ("0.0,,");
  // with the last code 12300000 shows as "12.3".
  std::size_t scaling = 0;
  for (std::size_t i = boundary; is(i, Kind::Comma); ++i) ++scaling;
  for (std::size_t i = boundary; i > first && is(i - 1, Kind::Comma); --i) ++scaling;
  // When the boundary lies past the last placeholder, the first loop has already counted these
  // same commas, so the test avoids dividing twice.
  if (boundary < last)
    for (std::size_t i = last + 1; is(i, Kind::Comma); ++i) ++scaling;
  for (std::size_t i = 0; i < scaling; ++i) value /= 1000;
  bool int_comma = false, comma_before_digit = false, int_literal = false;
  std::size_t int_zeros = 0, int_questions = 0;
  for (std::size_t i = first; i < boundary; ++i) {
    if (tk[i].kind == Kind::Comma) {
      int_comma = true;
      if (is(i + 1, Kind::Digit)) comma_before_digit = true;
    }
    if (tk[i].kind == Kind::Literal) int_literal = true;
    if (tk[i].kind == Kind::Digit && tk[i].letter == '0') ++int_zeros;
    if (tk[i].kind == Kind::Digit && tk[i].letter == '?') ++int_questions;
  }
  // A scaling comma must not switch on grouping by itself. In "#,##0," the inner comma is followed
  // by a digit, so 1234567 is both scaled and grouped and shows as "1,235"; in "0,.0" the only
  // comma scales and no separators appear.
  const bool grouping = int_comma && (scaling == 0 || comma_before_digit);

  // The sign goes ahead of the prefix literals, so -5 under a code with a leading dollar sign
  // reads "-$5".
  std::string out = minus ? "-" : "";
  for (std::size_t i = 0; i < first; ++i)
    if (tk[i].kind == Kind::Literal) out += tk[i].text;

  std::size_t slash = tk.size();
  for (std::size_t i = first; i <= last; ++i)
    if (tk[i].kind == Kind::FractionSlash) {
      slash = i;
      break;
    }
  std::size_t exponent = tk.size();
  for (std::size_t i = 0; i < tk.size(); ++i)
    if (tk[i].kind == Kind::Exponent) {
      exponent = i;
      break;
    }
  std::size_t suffix_from = last + 1;
  std::size_t skip_literal = tk.size();

  if (slash < tk.size()) {
    std::size_t den_digits = 0;
    for (std::size_t i = slash + 1; i <= last; ++i)
      if (tk[i].kind == Kind::Digit) ++den_digits;
    // The number of placeholders after the slash sets the largest denominator tried, from 9 for
    // one up to 9999 for four or more. The clamp keeps the search loop bounded.
    den_digits = std::clamp<std::size_t>(den_digits, 1, 4);
    std::optional<double> fixed;
    // A fixed denominator arrives as a literal, since only 0, # and ? become digit tokens. With "#
    // ?/8" the "8" is parsed here and remembered in skip_literal, so that it is not printed again
    // as part of the suffix.
    for (std::size_t i = slash + 1; i < tk.size(); ++i) {
      if (tk[i].kind != Kind::Literal) continue;
      if (const auto d = parse_unsigned(trim(tk[i].text), UINT64_MAX)) {
        fixed = static_cast<double>(*d);
        skip_literal = i;
      }
      break;
    }
    // A literal between the first placeholder and the slash, usually the space in "# ?/?",
    // separates a whole part from the fraction. Without it the fraction carries everything, so pi
    // under "?/?" becomes "22/7".
    bool mixed = false;
    for (std::size_t i = first; i < slash; ++i)
      if (tk[i].kind == Kind::Literal) mixed = true;
    double integer = 0, rest = value;
    if (mixed) {
      integer = std::trunc(value);
      rest = value - integer;
    }
    double num = 0, den = 1;
    if (fixed) {
      den = *fixed;
      num = round_half_away(rest * den);
    } else {
      // The search starts from the error of 0/1. A larger denominator must beat the best so far by
      // more than 1e-12, so equal fractions keep the smaller one: 0.5 gives 1/2, not 2/4.
      double best = std::fabs(rest);
      const int limit = den_digits == 1 ? 9 : den_digits == 2 ? 99 : den_digits == 3 ? 999 : 9999;
      for (int d = 1; d <= limit; ++d) {
        const double n = round_half_away(rest * d);
        const double err = std::fabs(rest - n / d);
        if (err < best - 1e-12) {
          best = err;
          num = n;
          den = d;
        }
        if (err < 1e-12) break;
      }
    }
    // A remainder that rounds up to a whole one carries into the integer part.
    if (mixed && den > 0 && num >= den) {
      const double carry = std::floor(num / den);
      integer += carry;
      num -= carry * den;
    }
    if (mixed && integer > 0) {
      // 2.75 under "# ?/8" gives 2 and round(0.75 * 8) = 6, printed as "2 6/8". A zero numerator
      // drops the fraction altogether.
      out += whole(integer);
      if (num != 0) out += " " + whole(num) + "/" + whole(den);
    } else {
      out += whole(num) + "/" + whole(den);
    }
    if (skip_literal < tk.size()) suffix_from = std::max(suffix_from, skip_literal + 1);
  } else if (exponent < tk.size() && exponent > first) {
    std::size_t point = exponent;
    for (std::size_t i = first; i < exponent; ++i)
      if (tk[i].kind == Kind::DecimalPoint) {
        point = i;
        break;
      }
    std::size_t decimals = 0, int_digits = 0, width = 0;
    bool hash = false;
    for (std::size_t i = first; i < exponent; ++i) {
      if (tk[i].kind != Kind::Digit) continue;
      if (i < point) ++int_digits;
      if (i > point) ++decimals;
      if (tk[i].letter == '#') hash = true;
    }
    for (std::size_t i = exponent + 1; i < tk.size(); ++i)
      if (tk[i].kind == Kind::Digit) ++width;
    width = std::max<std::size_t>(width, 1);
    decimals = std::min<std::size_t>(decimals, 300);
    // Several integer placeholders with at least one # make the exponent move in steps of that
    // many digits. "##0.0E+0" has three, so 12345 has exponent 4 lowered to 3 and shows as
    // "12.3E+3".
    const long step = int_digits > 1 && hash ? static_cast<long>(int_digits) : 1;
    // Zero has no logarithm, so its exponent is set to 0 directly.
    long exp = value == 0 ? 0 : static_cast<long>(std::floor(std::log10(value)));
    const auto snap = [&](long e) {
      if (step == 1) return e;
      // Rounds down to a multiple of step on both sides of zero. Plain integer division would take
      // -4 to -3 with step 3; this form gives -6, so 0.00012 becomes 120.0E-6 and not 0.1E-3.
      return (e >= 0 ? e / step : -((-e + step - 1) / step)) * step;
    };
    exp = snap(exp);
    std::string mantissa = round_fixed(value / std::pow(10.0, static_cast<double>(exp)),
                                       static_cast<unsigned>(decimals));
    // A mantissa that rounds up to the next power moves into the exponent.
    if (value != 0 && std::strtod(mantissa.c_str(), nullptr) >= std::pow(10.0, static_cast<double>(step))) {
      exp += step;
      mantissa = round_fixed(value / std::pow(10.0, static_cast<double>(exp)),
                             static_cast<unsigned>(decimals));
    }
    out += mantissa;
    out += 'E';
    // A negative exponent shows its sign whichever form the code uses; a plus appears only when
    // the code was written "E+".
    if (exp < 0)
      out += '-';
    else if (tk[exponent].plus)
      out += '+';
    out += padded(static_cast<std::uint64_t>(exp < 0 ? -exp : exp), width);
  } else {
    std::size_t point = tk.size();
    for (std::size_t i = first; i <= last; ++i)
      if (tk[i].kind == Kind::DecimalPoint) {
        point = i;
        break;
      }
    std::string placeholders;  // the decimal Digit tokens, in order
    if (point < tk.size())
      for (std::size_t i = point + 1; i <= last; ++i)
        if (tk[i].kind == Kind::Digit) placeholders += tk[i].letter;
    // The same number of decimals is requested for the rounding as there are placeholders, up to
    // 300, so index k below refers to both a decimal digit and its placeholder.
    const std::size_t d = std::min<std::size_t>(placeholders.size(), 300);
    const std::string text = round_fixed(value, static_cast<unsigned>(d));
    const auto dot = text.find('.');
    std::string int_text = text.substr(0, dot);
    std::string dec = dot == text.npos ? std::string() : text.substr(dot + 1);
    std::vector<bool> removed(dec.size(), false);
    for (std::size_t k = dec.size(); k-- > 0;) {
      if (dec[k] != '0') break;
      const char ph = k < placeholders.size() ? placeholders[k] : '0';
      if (ph == '0') break;
      if (ph == '#') removed[k] = true;
      if (ph == '?') dec[k] = ' ';
    }
    std::string dec_out;
    for (std::size_t k = 0; k < dec.size(); ++k)
      if (!removed[k]) dec_out += dec[k];
    // Without a forced integer zero, the lone 0 before the point is dropped, so 0.5 under "#.00"
    // reads ".50".
    if (int_text == "0" && int_zeros == 0) int_text.clear();
    if (int_text.size() < int_zeros) int_text.insert(0, int_zeros - int_text.size(), '0');
    std::string int_out;
    // Literals inside the integer part, as in "000-0000", have to land between particular digits.
    // The placeholders are therefore matched from the right, the pieces are collected in reverse,
    // and digits left over go in front: 5551234 gives "555-1234" and 15551234 gives "1555-1234".
    // Thousands separators are not applied on this route.
    if (int_literal) {
      std::string built;
      std::size_t next = int_text.size();
      std::vector<std::string> parts;
      for (std::size_t i = boundary; i-- > first;) {
        const NumFmtToken& t = tk[i];
        if (t.kind == Kind::Literal) {
          parts.push_back(t.text);
        } else if (t.kind == Kind::Digit) {
          if (next > 0)
            parts.emplace_back(1, int_text[--next]);
          else if (t.letter == '?')
            parts.emplace_back(" ");
        }
      }
      built = int_text.substr(0, next);
      for (std::size_t k = parts.size(); k-- > 0;) built += parts[k];
      int_out = built;
    } else {
      int_out = grouping ? group_thousands(int_text) : int_text;
    }
    if (int_out.size() < int_questions) int_out.insert(0, int_questions - int_out.size(), ' ');
    out += int_out;
    if (point < tk.size()) {
      // The point stays even when optional decimals all vanished, so 5 under "0.##" shows as "5.".
      if (!dec_out.empty())
        out += "." + dec_out;
      else if (!placeholders.empty())
        out += ".";
    }
    if (out.empty() || out == "-") out += "0";
  }
  for (std::size_t i = suffix_from; i < tk.size(); ++i) {
    if (i == skip_literal) continue;
    if (tk[i].kind == Kind::Literal) out += tk[i].text;
    if (tk[i].kind == Kind::Percent) out += '%';
  }
  return out;
}

}  // namespace

// Cuts only at semicolons outside quotes and brackets and not after a backslash. Quotes, brackets
// and backslashes stay in the pieces, because numfmt_tokenize interprets them again. The result
// has at least one entry, and a trailing semicolon adds an empty one, which can be the section
// that hides a value.
std::vector<std::string> numfmt_split_sections(std::string_view code) {
  std::vector<std::string> out(1);
  bool quoted = false, bracket = false, escaped = false;
  for (char c : code) {
    if (escaped) {
      escaped = false;
      out.back() += c;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '[') bracket = true;
      if (c == ']') bracket = false;
      if (c == '\\') escaped = true;
      if (c == ';' && !bracket) {
        out.emplace_back();
        continue;
      }
    }
    out.back() += c;
  }
  return out;
}

void numfmt_push_literal(NumFmtSection& section, std::string_view text) {
  if (text.empty()) return;
  if (!section.tokens.empty() && section.tokens.back().kind == Kind::Literal) {
    section.tokens.back().text += text;
    return;
  }
  NumFmtToken t = token(Kind::Literal);
  t.text = std::string(text);
  section.tokens.push_back(std::move(t));
}

// Reads one section from left to right, and the order of the tests decides what a character means.
// Quotes, escapes and brackets come first, then whole words such as AM/PM and General, whose
// letters would otherwise be taken for date codes, then single symbols. What matches nothing
// becomes literal text.
NumFmtSection numfmt_tokenize(std::string_view s) {
  NumFmtSection out;
  std::size_t i = 0;
  // The digits 1 to 9 count here too, since a fixed denominator as in "?/8" is written with them.
  const auto later_digit = [&](std::size_t from) {
    for (std::size_t j = from; j < s.size(); ++j)
      if (s[j] == '#' || s[j] == '?' || (s[j] >= '0' && s[j] <= '9')) return true;
    return false;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      const auto close = s.find('"', i + 1);
      const std::size_t end = close == s.npos ? s.size() : close;
      numfmt_push_literal(out, s.substr(i + 1, end - i - 1));
      i = close == s.npos ? s.size() : close + 1;
      continue;
    }
    // An asterisk asks for the next character to fill the cell width. Plain text has no width to
    // fill, so both are dropped.
    if (c == '*') {
      i += 1;
      if (i < s.size()) i += utf8_len(static_cast<unsigned char>(s[i]));
      continue;
    }
    // An underscore reserves the width of the character after it; a single space stands in for
    // that and the character itself is consumed.
    if (c == '_') {
      numfmt_push_literal(out, " ");
      i += 1;
      if (i < s.size()) i += utf8_len(static_cast<unsigned char>(s[i]));
      continue;
    }
    if (c == '\\') {
      i += 1;
      if (i < s.size()) {
        const std::size_t n = utf8_len(static_cast<unsigned char>(s[i]));
        numfmt_push_literal(out, s.substr(i, n));
        i += n;
      }
      continue;
    }
    if (c == '[') {
      const auto close = s.find(']', i + 1);
      const std::size_t end = close == s.npos ? s.size() : close;
      read_bracket(out, s.substr(i + 1, end - i - 1));
      i = close == s.npos ? s.size() : close + 1;
      continue;
    }
    const std::string_view rest = s.substr(i);
    if (istarts(rest, "AM/PM")) {
      NumFmtToken t = token(Kind::AmPm);
      t.text = "AM";
      t.text2 = "PM";
      out.tokens.push_back(std::move(t));
      i += 5;
      continue;
    }
    if (istarts(rest, "A/P")) {
      NumFmtToken t = token(Kind::AmPm);
      // The case of the first letter decides how both marks are shown, so "a/p" gives "a" or "p".
      t.text = c == 'A' ? "A" : "a";
      t.text2 = c == 'A' ? "P" : "p";
      out.tokens.push_back(std::move(t));
      i += 3;
      continue;
    }
    if (rest.starts_with("上午/下午")) {
      NumFmtToken t = token(Kind::AmPm);
      t.text = "上午";
      t.text2 = "下午";
      out.tokens.push_back(std::move(t));
      i += std::string_view("上午/下午").size();
      continue;
    }
    if (istarts(rest, "General")) {
      out.tokens.push_back(token(Kind::General));
      i += 7;
      continue;
    }
    if (c == '#' || c == '0' || c == '?') {
      NumFmtToken t = token(Kind::Digit);
      t.letter = c;
      out.tokens.push_back(std::move(t));
      ++i;
      continue;
    }
    if (c == '%') {
      out.tokens.push_back(token(Kind::Percent));
      ++i;
      continue;
    }
    if (c == ',') {
      out.tokens.push_back(token(Kind::Comma));
      ++i;
      continue;
    }
    if (c == '.') {
      // A point right after a seconds code starts fractional seconds and takes in the zeros that
      // follow: "ss.00" gives a count of 2. Anywhere else it is the decimal point.
      const bool after_seconds =
          !out.tokens.empty() &&
          (out.tokens.back().kind == Kind::DatePart || out.tokens.back().kind == Kind::Elapsed) &&
          out.tokens.back().letter == 's';
      ++i;
      if (after_seconds) {
        NumFmtToken t = token(Kind::FracSeconds);
        while (i < s.size() && s[i] == '0') {
          ++t.count;
          ++i;
        }
        out.tokens.push_back(std::move(t));
      } else {
        out.tokens.push_back(token(Kind::DecimalPoint));
      }
      continue;
    }
    if (c == '/') {
      // A slash is a fraction bar only between a placeholder and a later digit. In "d/m/yyyy" no
      // placeholder comes before it, so it stays a literal separator.
      const bool digit_before = has_kind(out, Kind::Digit);
      if (digit_before && later_digit(i + 1))
        out.tokens.push_back(token(Kind::FractionSlash));
      else
        numfmt_push_literal(out, "/");
      ++i;
      continue;
    }
    if (c == '@') {
      out.tokens.push_back(token(Kind::Text));
      ++i;
      continue;
    }
    // Must come before the date letters, because an "e" without a sign after it is a year code.
    if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      NumFmtToken t = token(Kind::Exponent);
      t.plus = s[i + 1] == '+';
      out.tokens.push_back(std::move(t));
      i += 2;
      continue;
    }
    if (is_date_letter(c)) {
      std::size_t j = i;
      while (j < s.size() && lower(s[j]) == lower(c)) ++j;
      NumFmtToken t = token(Kind::DatePart);
      t.count = j - i;
      t.letter = lower(c);
      out.tokens.push_back(std::move(t));
      i = j;
      continue;
    }
    if (c == 'a' || c == 'A') {
      std::size_t j = i;
      while (j < s.size() && lower(s[j]) == 'a') ++j;
      // One or two letters "a" fall through and become literal text; three give the short weekday
      // and more the full one.
      if (j - i >= 3) {
        NumFmtToken t = token(Kind::DatePart);
        t.count = j - i;
        t.letter = 'a';
        out.tokens.push_back(std::move(t));
        i = j;
        continue;
      }
    }
    const std::size_t n = std::min(s.size() - i, utf8_len(static_cast<unsigned char>(c)));
    numfmt_push_literal(out, s.substr(i, n));
    i += n;
  }
  // Has to wait until the section is complete, since telling minutes from months looks at tokens
  // on both sides.
  mark_minutes(out.tokens);
  return out;
}

// An empty code and "General" in any case set the general flag and leave the sections empty, so
// callers check the flag or for emptiness before taking the first section. Tokens hold their own
// copies of the text, so the result does not depend on the code string staying alive.
NumFmtCode numfmt_parse(std::string_view code) {
  NumFmtCode out;
  code = cap_code(code);
  if (code.empty() || iequal(code, "General")) {
    out.general = true;
    return out;
  }
  for (const std::string& section : numfmt_split_sections(code))
    out.sections.push_back(numfmt_tokenize(section));
  return out;
}

bool is_date_format(const NumFmtCode& code) {
  // Only the first section decides, even if a later one holds date codes. A General code has no
  // sections and is not a date.
  return !code.sections.empty() && is_date_section(code.sections.front());
}

bool is_date_format(std::string_view code) { return is_date_format(numfmt_parse(code)); }

// Rounds to 15 significant digits first, then half away from zero at the wanted place. The first
// step removes binary noise: 2.4999999999999996 becomes 2.5 and shows as "3" without decimals,
// where rounding directly would give "2".
std::string round_fixed(double value, unsigned decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.14e", value);
  double v = std::strtod(buffer, nullptr);
  const double scale = std::pow(10.0, static_cast<double>(std::min(decimals, 15u)));
  const double scaled = v * scale;
  // For very large values the scaling can overflow to infinity; the value is then printed without
  // this second rounding.
  if (std::isfinite(scaled)) v = std::round(scaled) / scale;
  return printf_fixed(v, static_cast<int>(std::min(decimals, 400u)));
}

std::string general_format(double value) {
  if (!std::isfinite(value)) return "#NUM!";
  if (value == 0) return "0";
  const double a = std::fabs(value);
  if (a >= 1e-9 && a < 1e11) {
    // Keeps about ten significant digits: 1234.5678 has three powers of ten, so six decimals are
    // printed and the trailing zeros trimmed, giving "1234.5678". Below 1 the number of decimals
    // is fixed at nine.
    int decimals = a < 1 ? 9 : 9 - static_cast<int>(std::floor(std::log10(a)));
    decimals = std::clamp(decimals, 0, 9);
    std::string s = printf_fixed(value, decimals);
    trim_fraction_zeros(s);
    return s;
  }
  // Very large and very small values use a mantissa of up to six digits, so 1.5e11 becomes
  // "1.5E+11". The exponent keeps at least two digits.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.5e", value);
  std::string s = buffer;
  const auto e = s.find('e');
  std::string mantissa = s.substr(0, e);
  trim_fraction_zeros(mantissa);
  const char sign = s[e + 1];
  std::string digits = s.substr(e + 2);
  while (digits.size() > 2 && digits.front() == '0') digits.erase(0, 1);
  return mantissa + "E" + sign + digits;
}

std::optional<std::string> format_datetime(double serial, const std::vector<NumFmtToken>& tokens,
                                           bool date1904) {
  // Written as a negated comparison so that NaN is refused along with negative serials. In the
  // 1900 system the last day accepted, 2958465, is 31 December 9999.
  if (!(serial >= 0) || serial >= 2958466) return std::nullopt;
  std::uint64_t p = 0;
  // The first fractional seconds token sets the precision for the whole value, up to six places.
  for (const NumFmtToken& t : tokens)
    if (t.kind == Kind::FracSeconds) {
      p = t.count;
      break;
    }
  const unsigned places = static_cast<unsigned>(std::min<std::uint64_t>(p, 6));
  std::int64_t scale = 1;
  for (unsigned k = 0; k < places; ++k) scale *= 10;
  const double seconds = serial * 86400.0;
  // Rounding happens once, on the whole serial, before it is split into day, hour, minute and
  // second. A carry thus travels all the way up: 0.999999 of a day is 86399.9 seconds, rounds to
  // 86400 and shows midnight of the next day instead of a 60th second.
  const std::int64_t units = static_cast<std::int64_t>(std::round(seconds * static_cast<double>(scale)));
  const std::int64_t per_day = 86400 * scale;
  const std::int64_t day = units / per_day;
  const std::int64_t in_day = units % per_day;
  const std::int64_t whole_secs = in_day / scale;
  const std::int64_t frac_units = in_day % scale;
  const int hour = static_cast<int>(whole_secs / 3600);
  const int minute = static_cast<int>(whole_secs / 60 % 60);
  const int second = static_cast<int>(whole_secs % 60);

  using namespace std::chrono;
  year_month_day ymd;
  unsigned wd;
  // The 1900 date system counts a 29 February 1900 that the calendar never had. Serial 60 is that
  // day, so its fields and weekday (3, Wednesday) are set by hand; a conversion through sys_days
  // would turn it into 1 March.
  if (!date1904 && day == 60) {
    ymd = year{1900} / February / 29d;
    wd = 3;
  } else {
    // Serials before the extra day need a shift of one: 1 becomes 30 December 1899 plus 2, which
    // is 1 January 1900. From 61 on, which is 1 March 1900, the base fits without a shift.
    const std::int64_t n = !date1904 && day < 60 ? day + 1 : day;
    const sys_days base = date1904 ? sys_days(year{1904} / January / 1d)
                                   : sys_days(year{1899} / December / 30d);
    const sys_days date = base + days(n);
    ymd = year_month_day(date);
    wd = weekday(date).c_encoding();
  }
  const int y = static_cast<int>(ymd.year());
  const unsigned mon = static_cast<unsigned>(ymd.month());
  const unsigned d = static_cast<unsigned>(ymd.day());

  // Stored languages are masked to ten bits, so this start value matches none of them and selects
  // English. The first locale token in the section wins.
  std::uint16_t language = 0xFFFF;
  for (const NumFmtToken& t : tokens)
    if (t.kind == Kind::Locale) {
      language = t.language;
      break;
    }
  const Names& names = names_for(language);
  const bool twelve = std::any_of(tokens.begin(), tokens.end(),
                                  [](const NumFmtToken& t) { return t.kind == Kind::AmPm; });
  // On a twelve-hour clock both 0 and 12 show as 12, and 13 shows as 1.
  const int shown_hour = twelve ? (hour % 12 == 0 ? 12 : hour % 12) : hour;

  std::string out;
  for (const NumFmtToken& t : tokens) {
    switch (t.kind) {
      case Kind::Literal: out += t.text; break;
      case Kind::DatePart:
        switch (t.letter) {
          case 'y': out += t.count <= 2 ? padded(static_cast<unsigned>(y % 100), 2) : std::to_string(y); break;
          case 'e': out += std::to_string(y); break;
          case 'm':
            if (t.count == 1)
              out += std::to_string(mon);
            else if (t.count == 2)
              out += padded(mon, 2);
            else if (t.count == 3)
              out += first_chars(names.months[mon - 1], 3);
            else if (t.count == 5)
              out += first_chars(names.months[mon - 1], 1);
            else
              out += names.months[mon - 1];
            break;
          case 'd':
            if (t.count == 1)
              out += std::to_string(d);
            else if (t.count == 2)
              out += padded(d, 2);
            else if (t.count == 3)
              out += first_chars(names.days[wd], 3);
            else
              out += names.days[wd];
            break;
          // These weekday codes use Chinese names whatever the locale of the section is.
          case 'a': out += t.count == 3 ? kChineseShortDays[wd] : names_for(0x04).days[wd]; break;
          case 'h': out += t.count == 1 ? std::to_string(shown_hour) : padded(static_cast<unsigned>(shown_hour), 2); break;
          case 'M': out += t.count == 1 ? std::to_string(minute) : padded(static_cast<unsigned>(minute), 2); break;
          case 's': out += t.count == 1 ? std::to_string(second) : padded(static_cast<unsigned>(second), 2); break;
          default: break;
        }
        break;
      case Kind::Elapsed: {
        std::uint64_t n = 0;
        if (t.letter == 'h')
          n = static_cast<std::uint64_t>(std::floor(seconds / 3600));
        else if (t.letter == 'm')
          n = static_cast<std::uint64_t>(std::floor(seconds / 60));
        else
          n = static_cast<std::uint64_t>(std::round(seconds));
        out += padded(n, t.count);
        break;
      }
      case Kind::AmPm: out += hour < 12 ? t.text : t.text2; break;
      case Kind::FracSeconds: {
        out += '.';
        // The fraction at the precision the rounding kept, then zeros past it.
        std::string digits = places > 0 ? padded(static_cast<std::uint64_t>(frac_units), places) : "";
        if (t.count < digits.size()) {
          // A second fraction token with fewer digits than the first: cut, rounding half up.
          const double f = static_cast<double>(frac_units) / static_cast<double>(scale);
          std::int64_t s2 = 1;
          for (std::uint64_t k = 0; k < t.count; ++k) s2 *= 10;
          // The cap at s2 - 1 stops the fraction from rounding up to a whole second after the
          // seconds were already written: .996 cut to two places gives "99", not "100".
          digits = t.count == 0 ? "" : padded(static_cast<std::uint64_t>(std::min<double>(std::round(f * static_cast<double>(s2)), static_cast<double>(s2 - 1))), t.count);
        }
        if (digits.size() < t.count) digits.append(std::min<std::uint64_t>(t.count, 4096) - digits.size(), '0');
        out += digits;
        break;
      }
      // In a date section number placeholders and symbols have no value to show, so they appear as
      // the characters themselves.
      case Kind::Digit: out += t.letter; break;
      case Kind::DecimalPoint: out += '.'; break;
      case Kind::Comma: out += ','; break;
      case Kind::Percent: out += '%'; break;
      case Kind::FractionSlash: out += '/'; break;
      default: break;
    }
  }
  return out;
}

std::optional<std::string> iso_date_text(double serial, bool date1904) {
  // The two token lists are built on the first call and shared by later ones. The same "mm" serves
  // as month after the year and as minutes after the hour.
  static const std::vector<NumFmtToken> kDate = numfmt_tokenize("yyyy\\-mm\\-dd").tokens;
  static const std::vector<NumFmtToken> kDateTime =
      numfmt_tokenize("yyyy\\-mm\\-dd hh:mm:ss").tokens;
  // Less than a billionth of a day, under a tenth of a millisecond, counts as no time of day, so
  // arithmetic noise does not add "00:00:00" to a plain date.
  const bool whole_day = serial - std::floor(serial) < 1e-9;
  return format_datetime(serial, whole_day ? kDate : kDateTime, date1904);
}

FormattedNumber numfmt_format(double value, const NumFmtCode& code, bool date1904) {
  if (!std::isfinite(value)) return {"#NUM!", 0, 0};
  if (code.general || code.sections.empty()) return {general_format(value), 0, 0};
  const auto& sections = code.sections;
  const bool any_condition = std::any_of(sections.begin(), sections.end(),
                                         [](const NumFmtSection& s) { return s.condition.has_value(); });
  const NumFmtSection* chosen = &sections.front();
  bool minus = false;
  if (!any_condition) {
    // A section meant for negatives supplies its own marking, so no sign is added: -5 under
    // "0;(0)" gives "(5)". When the first section has to serve negatives too, minus is set and
    // "0.00" gives "-5.00".
    if (value < 0 && sections.size() >= 2) {
      chosen = &sections[1];
    } else if (value == 0 && sections.size() >= 3) {
      chosen = &sections[2];
    } else {
      minus = value < 0;
    }
  } else {
    const auto holds = [&](const NumFmtSection& s) {
      // A section without a condition never holds here and is reached through the fallback: under
      // "[>100]0.0;0" the value 5 fails the first test and ends up in the last section, giving
      // "5".
      return s.condition && condition_holds(*s.condition, value);
    };
    if (holds(sections[0])) {
      minus = value < 0 && sections[0].condition->threshold >= 0;
    } else if (sections.size() >= 2 && holds(sections[1])) {
      chosen = &sections[1];
      minus = value < 0 && sections[1].condition->threshold >= 0;
    } else {
      chosen = sections.size() >= 3 ? &sections[2] : &sections.back();
      minus = value < 0;
    }
  }
  FormattedNumber out{std::string(), chosen->color_set, chosen->color_set ? chosen->color : 0};
  if (is_date_section(*chosen)) {
    double v = value;
    // With a separate negative section the date is built from the magnitude. With a single section
    // a negative value stays negative, format_datetime refuses it, and the cell shows a row of
    // "#".
    if (v < 0 && sections.size() >= 2) v = -v;
    out.text = format_datetime(v, chosen->tokens, date1904).value_or("########");
    return out;
  }
  const bool all_text = std::all_of(chosen->tokens.begin(), chosen->tokens.end(), [](const NumFmtToken& t) {
    return t.kind == Kind::Literal || t.kind == Kind::Text;
  });
  if (all_text && has_kind(*chosen, Kind::Text)) {
    // A section of nothing but text and "@" shows a number in General style. The original value is
    // passed, so its sign is kept.
    out.text = general_format(value);
    return out;
  }
  out.text = number_section(std::fabs(value), *chosen, minus);
  return out;
}

FormattedNumber numfmt_format(double value, std::string_view code, bool date1904) {
  return numfmt_format(value, numfmt_parse(code), date1904);
}

// Shortcut for callers that need just the text. Dates are read in the 1900 system, and the section
// colour is discarded.
std::string numfmt_apply(double value, std::string_view code) {
  if (code.empty() || iequal(code, "general")) return general_format(value);
  return numfmt_format(value, code, false).text;
}

std::string text_section_format(std::string_view text, const NumFmtCode& code) {
  if (code.general) return std::string(text);
  // Text is formatted by the fourth section, or by a lone section that contains "@"; otherwise it
  // is returned unchanged. An empty fourth section, as in "0;0;0;", has no tokens and so hides the
  // text.
  const NumFmtSection* used = nullptr;
  if (code.sections.size() >= 4)
    used = &code.sections[3];
  else if (code.sections.size() == 1 && has_kind(code.sections[0], Kind::Text))
    used = &code.sections[0];
  if (!used) return std::string(text);
  std::string out;
  for (const NumFmtToken& t : used->tokens) {
    if (t.kind == Kind::Literal) out += t.text;
    if (t.kind == Kind::Text) out += text;
  }
  return out;
}

std::string text_section_format(std::string_view text, std::string_view code) {
  return text_section_format(text, numfmt_parse(code));
}

const NumFmtCode& NumFmtCache::get(const std::string& code) {
  // Looking up a new code creates an empty slot, which the next line fills, so each code is parsed
  // on its first request and reused after that. The parsed code is held by pointer, so a returned
  // reference stays valid when further entries are added.
  auto& slot = codes_[code];
  if (!slot) slot = std::make_unique<NumFmtCode>(numfmt_parse(code));
  return *slot;
}

}  // namespace tw::office::sheet
