/*
 * Turns font names found in office documents into CSS values, and characters of symbol fonts into
 * standard Unicode ones. For ordinary fonts a name is filtered, quoted and joined with fallbacks
 * and a generic family, and a weight can be read from words in the name. For symbol fonts the
 * family picks a table that maps a one-byte code to a character, with a bullet standing in when a
 * list marker has no mapping. The functions share constant tables and no mutable state, so they
 * can be called in any order.
 */
#include "core/office/fonts/fonts.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "base/utf8.h"

namespace tw::office {

namespace {

// Counted in kept characters, not bytes, so a name in a non-Latin script may take several times as
// many bytes.
constexpr std::size_t kMaxFontNameChars = 64;

// Full Unicode lower case (the root locale), so keywords match names in any script.
std::string unicode_lower(std::string_view utf8) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Matches anywhere inside the text, not whole words, and is case-sensitive: callers lower-case the
// text first and give the words in lower case. A word with a leading space, such as " black", does
// not match at the very start of a name.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return text.find(w) != text.npos; });
}

// Quotes, backslashes, commas and semicolons are left out, and beyond ASCII just letters and
// numbers pass. A name filtered this way can therefore stand between single quotes in CSS without
// ending them; widening the set would break push_quoted_family, which does no escaping.
bool kept_in_font_name(char32_t c) {
  if (c < 0x80) {
    const auto a = static_cast<char>(c);
    return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') || a == ' ' ||
           a == '&' || a == '-' || a == '.' || a == '_';
  }
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(u);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

// A family with white space trimmed and ASCII letters lower-cased, as the symbol-font rules
// compare it.
std::string symbol_family_key(std::string_view family) {
  return ascii_lowered(trim_white_space(family));
}

// Codes without an entry have no mapping and give none from look_up. The order of the entries does
// not matter, as the table is scanned from the front.
constexpr std::pair<std::uint8_t, char16_t> kWingdings[] = {
    {70, 0x261E},  {74, 0x263A},  {108, 0x25CF}, {110, 0x25A0}, {111, 0x25A1}, {112, 0x25FC},
    {113, 0x2751}, {115, 0x25C6}, {116, 0x29EB}, {117, 0x25C6}, {118, 0x2756}, {119, 0x2B25},
    {161, 0x25CB}, {162, 0x25EF}, {167, 0x25AA}, {168, 0x25FB}, {171, 0x2605}, {216, 0x27A2},
    {224, 0x2794}, {232, 0x2794}, {250, 0x25AB}, {251, 0x2718}, {252, 0x2714},
};
constexpr std::pair<std::uint8_t, char16_t> kWingdings2[] = {
    {150, 0x2022}, {151, 0x25CF}, {155, 0x2B58}, {160, 0x25AA}, {161, 0x25A0}, {174, 0x25C6},
    {201, 0x271A}, {206, 0x2715}, {208, 0x2716}, {210, 0x2716}, {215, 0x2731},
};
constexpr std::pair<std::uint8_t, char16_t> kWingdings3[] = {{125, 0x25B6}, {173, 0x25AA}};
constexpr std::pair<std::uint8_t, char16_t> kWebdings[] = {
    {52, 0x25B6}, {103, 0x25A0}, {110, 0x2B24}};

// Codes 0x20 to 0xFE of the Symbol font; its corporate-use characters replaced by standard ones
// and its unassigned codes by a space.
constexpr std::array<char16_t, 0xFF - 0x20> kSymbol = {
    // 0x20
    0x0020,
    0x0021,
    0x2200,
    0x0023,
    0x2203,
    0x0025,
    0x0026,
    0x220B,
    0x0028,
    0x0029,
    0x2217,
    0x002B,
    0x002C,
    0x2212,
    0x002E,
    0x002F,
    // 0x30
    0x0030,
    0x0031,
    0x0032,
    0x0033,
    0x0034,
    0x0035,
    0x0036,
    0x0037,
    0x0038,
    0x0039,
    0x003A,
    0x003B,
    0x003C,
    0x003D,
    0x003E,
    0x003F,
    // 0x40
    0x2245,
    0x0391,
    0x0392,
    0x03A7,
    0x0394,
    0x0395,
    0x03A6,
    0x0393,
    0x0397,
    0x0399,
    0x03D1,
    0x039A,
    0x039B,
    0x039C,
    0x039D,
    0x039F,
    // 0x50
    0x03A0,
    0x0398,
    0x03A1,
    0x03A3,
    0x03A4,
    0x03A5,
    0x03C2,
    0x03A9,
    0x039E,
    0x03A8,
    0x0396,
    0x005B,
    0x2234,
    0x005D,
    0x22A5,
    0x005F,
    // 0x60
    0x203E,
    0x03B1,
    0x03B2,
    0x03C7,
    0x03B4,
    0x03B5,
    0x03C6,
    0x03B3,
    0x03B7,
    0x03B9,
    0x03D5,
    0x03BA,
    0x03BB,
    0x03BC,
    0x03BD,
    0x03BF,
    // 0x70
    0x03C0,
    0x03B8,
    0x03C1,
    0x03C3,
    0x03C4,
    0x03C5,
    0x03D6,
    0x03C9,
    0x03BE,
    0x03C8,
    0x03B6,
    0x007B,
    0x007C,
    0x007D,
    0x223C,
    0x0020,
    // 0x80
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    // 0x90
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    0x0020,
    // 0xA0
    0x20AC,
    0x03D2,
    0x2032,
    0x2264,
    0x2044,
    0x221E,
    0x0192,
    0x2663,
    0x2666,
    0x2665,
    0x2660,
    0x2194,
    0x2190,
    0x2191,
    0x2192,
    0x2193,
    // 0xB0
    0x00B0,
    0x00B1,
    0x2033,
    0x2265,
    0x00D7,
    0x221D,
    0x2202,
    0x2022,
    0x00F7,
    0x2260,
    0x2261,
    0x2248,
    0x2026,
    0x23D0,
    0x23AF,
    0x21B5,
    // 0xC0
    0x2135,
    0x2111,
    0x211C,
    0x2118,
    0x2297,
    0x2295,
    0x2205,
    0x2229,
    0x222A,
    0x2283,
    0x2287,
    0x2284,
    0x2282,
    0x2286,
    0x2208,
    0x2209,
    // 0xD0
    0x2220,
    0x2207,
    0x00AE,
    0x00A9,
    0x2122,
    0x220F,
    0x221A,
    0x22C5,
    0x00AC,
    0x2227,
    0x2228,
    0x21D4,
    0x21D0,
    0x21D1,
    0x21D2,
    0x21D3,
    // 0xE0
    0x25CA,
    0x2329,
    0x00AE,
    0x00A9,
    0x2122,
    0x2211,
    0x239B,
    0x239C,
    0x239D,
    0x23A1,
    0x23A2,
    0x23A3,
    0x23A7,
    0x23A8,
    0x23A9,
    0x23AA,
    // 0xF0 to 0xFE
    0x0020,
    0x232A,
    0x222B,
    0x2320,
    0x23AE,
    0x2321,
    0x239E,
    0x239F,
    0x23A0,
    0x23A4,
    0x23A5,
    0x23A6,
    0x23AB,
    0x23AC,
    0x23AD,
};

// The code is compared at full width, so a value above 0xFF matches nothing instead of wrapping
// round to a byte.
std::optional<char32_t> look_up(std::span<const std::pair<std::uint8_t, char16_t>> table,
                                char32_t code) {
  for (const auto& [from, to] : table)
    if (from == code) return to;
  return std::nullopt;
}

}  // namespace

// Gives none when nothing but white space is left after filtering, so callers can skip the name.
// Dropped characters do not count towards the limit, but inner and leading spaces do, because
// trimming comes after the loop.
std::optional<std::string> clean_font_name(std::string_view name) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t at = 0; at < name.size() && count < kMaxFontNameChars;) {
    // Moves `at` past the character read; the loop has no other step.
    const char32_t c = utf8_next(name, at);
    if (!kept_in_font_name(c)) continue;
    utf8_append(kept, c);
    ++count;
  }
  std::string out(trim_white_space(kept));
  if (out.empty()) return std::nullopt;
  // An ampersand is kept by the filter so that it still separates words: "R&D" becomes "R D", not
  // "RD".
  std::ranges::replace(out, '&', ' ');
  return out;
}

// Entries are compared with case, so "arial" and "Arial" would both stay. The name must be already
// cleaned or a plain literal.
void push_quoted_family(std::vector<std::string>& list, const std::optional<std::string>& name) {
  if (!name) return;
  std::string entry = "'" + *name + "'";
  if (std::ranges::find(list, entry) == list.end()) list.push_back(std::move(entry));
}

// The list runs from most to least specific, as a browser takes the first family it has. "Segoe UI
// Light" with second "Tahoma" gives 'Segoe UI Light','Segoe UI','Tahoma','Arial',sans-serif. The
// suffixes are matched with their case on the name as given, so at most one of them applies.
std::string css_font_family(std::string_view name, std::string_view second) {
  std::vector<std::string> list;
  push_quoted_family(list, clean_font_name(name));
  // The base family of a styled face, for machines that have only the regular one.
  for (std::string_view suffix : {" Light", " Semilight", " Semibold", " Black", " Condensed"})
    if (name.ends_with(suffix))
      push_quoted_family(list, clean_font_name(name.substr(0, name.size() - suffix.size())));
  if (ascii_lowered(name).starts_with("gill sans")) push_quoted_family(list, "Calibri");
  push_quoted_family(list, clean_font_name(second));

  const std::string lower = unicode_lower(name);
  // The order of the tests decides names that hold several keywords. "DejaVu Sans Mono" must meet
  // "mono" before "sans", and "MS Sans Serif" must meet "sans" before "serif". A name with no
  // keyword stays sans-serif.
  std::string_view generic = "sans-serif";
  if (contains_any(lower,
                   {"courier", "consolas", "mono", "lucida console", "menlo", "source code"}))
    generic = "monospace";
  else if (contains_any(lower, {"sans"}))
    generic = "sans-serif";
  else if (contains_any(lower, {"times",        "georgia",    "cambria", "garamond", "palatino",
                                "book antiqua", "century",    "serif",   "bodoni",   "baskerville",
                                "rockwell",     "constantia", "minion",  "didot",    "bookman",
                                "\u660E",       "ming",       "mincho",  "\u5B8B",   "song",
                                "batang",       "\u6977",     "kai",     "pmingliu", "simsun"}))
    generic = "serif";
  if (generic == "sans-serif") push_quoted_family(list, "Arial");

  std::string out;
  for (const std::string& entry : list) {
    out += entry;
    out += ',';
  }
  // The generic family goes last and unquoted, since CSS would take a quoted one for the name of a
  // font.
  out += generic;
  return out;
}

// Gives none when the name has no weight word, which includes plain "Bold" and "Regular".
std::optional<int> css_font_weight_from_name(std::string_view name) {
  const std::string lower = unicode_lower(name);
  const struct {
    std::initializer_list<std::string_view> words;
    int weight;
  } rules[] = {
      {{"extralight", "extra light", "ultralight", "ultra light"}, 200},
      {{"thin", "hairline"}, 100},
      {{"semibold", "semi bold", "demibold", "demi bold"}, 600},
      {{"extrabold", "extra bold", "ultrabold", "ultra bold"}, 800},
      {{" black", " heavy"}, 900},
      {{" light", "semilight"}, 300},
      {{" medium"}, 500},
  };
  // The first matching rule wins, so the compound words have to stand before the short ones: "Foo
  // Extra Light" also contains " light" and would get 300 instead of 200 if that rule came first.
  for (const auto& rule : rules)
    if (contains_any(lower, rule.words)) return rule.weight;
  return std::nullopt;
}

// Reads the `typeface` of the "latin" element inside the child named by `slot`. The value is
// copied, so the result does not depend on the XML tree staying alive.
std::optional<std::string> latin_typeface(std::span<const xml::XmlNode> children,
                                          std::string_view slot) {
  const xml::XmlNode* scheme_slot = xml::xml_find_child(children, slot);
  if (!scheme_slot) return std::nullopt;
  const xml::XmlNode* latin = xml::xml_find_child(scheme_slot->children, "latin");
  if (!latin) return std::nullopt;
  for (const xml::XmlAttr& attr : latin->attributes) {
    if (attr.key != "typeface") continue;
    // An empty typeface is treated like a missing one, so callers have a single case to handle.
    if (attr.value.empty()) return std::nullopt;
    return std::string(attr.value);
  }
  return std::nullopt;
}

// "symbol" must be the whole name, while the others match as prefixes and so take in numbered
// variants such as "Wingdings 2". A Marlett font counts as a symbol font although symbol_font_char
// has no table for it.
bool is_symbol_font(std::string_view family) {
  const std::string key = symbol_family_key(family);
  return key == "symbol" || key.starts_with("wingdings") || key.starts_with("webdings") ||
         key.starts_with("marlett");
}

std::optional<char32_t> symbol_font_char(std::string_view family, char32_t c) {
  // Symbol fonts may have their codes shifted into the private use area. 0xF0B7 becomes 0xB7,
  // which in the Symbol table is the bullet 0x2022.
  if (c >= 0xF020 && c <= 0xF0FF) c -= 0xF000;
  // Also keeps the index `c - 0x20` below from going under zero.
  if (c < 0x20 || c > 0xFF) return std::nullopt;
  const std::string key = symbol_family_key(family);
  if (key.empty()) return std::nullopt;
  // The numbered fonts have tables of their own and must be tested before the "wingdings" prefix,
  // which they would match as well.
  if (key == "wingdings 2") return look_up(kWingdings2, c);
  if (key == "wingdings 3") return look_up(kWingdings3, c);
  if (key == "symbol") {
    // The table ends at 0xFE, so 0xFF would read one past its last element.
    if (c == 0xFF) return std::nullopt;
    return kSymbol[c - 0x20];
  }
  if (key.starts_with("wingdings")) return look_up(kWingdings, c);
  if (key.starts_with("webdings")) return look_up(kWebdings, c);
  return std::nullopt;
}

// Gives exactly one character: anything after the first in `text` is ignored, and an empty text
// gives the bullet. Code 167 in Wingdings gives 0x25AA.
std::string symbol_font_text(std::string_view text, const std::optional<std::string>& family) {
  constexpr char32_t kBullet = 0x2022;
  char32_t shown = kBullet;
  if (!text.empty()) {
    std::size_t at = 0;
    const char32_t c = utf8_next(text, at);
    // A known symbol family decides first. Without one, a private use code is read as Symbol, and
    // 0xF000 to 0xF01F, which symbol_font_char does not shift, end up as the bullet. Any other
    // character is shown as it is.
    if (family && is_symbol_font(*family))
      shown = symbol_font_char(*family, c).value_or(kBullet);
    else if (c >= 0xF000 && c <= 0xF0FF)
      shown = symbol_font_char("Symbol", c).value_or(kBullet);
    else
      shown = c;
  }
  std::string out;
  utf8_append(out, shown);
  return out;
}

}  // namespace tw::office
