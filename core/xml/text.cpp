/*
 * Turns document bytes into UTF-8 and makes the references, attributes and text of parsed events
 * usable. References take two routes over one name table: decode_entity knows every name in it and
 * gives back what it cannot read as written, while expand and push_entity_text take just the five
 * XML names and character references and report failure for the rest. The tag lookups either
 * return a raw value or unescape it through attribute_value, which the root test relies on for its
 * namespace. No state is kept between calls.
 */
#include "core/xml/text.h"

#include <array>

#include "base/utf16.h"
#include "base/utf8.h"

namespace tw::xml {

namespace {

struct Named {
  std::string_view name;
  std::uint32_t cp;
};
// The five XML names first, then the HTML names seen in books that never declare them.
constexpr Named kEntities[] = {
    {"lt", '<'},       {"gt", '>'},        {"amp", '&'},       {"quot", '"'},
    {"apos", '\''},    {"shy", 0xAD},      {"reg", 0xAE},      {"deg", 0xB0},
    {"yen", 0xA5},     {"nbsp", 0xA0},     {"ensp", 0x2002},   {"emsp", 0x2003},
    {"bull", 0x2022},  {"copy", 0xA9},     {"sect", 0xA7},     {"para", 0xB6},
    {"larr", 0x2190},  {"rarr", 0x2192},   {"uarr", 0x2191},   {"darr", 0x2193},
    {"euro", 0x20AC},  {"cent", 0xA2},     {"auml", 0xE4},     {"ouml", 0xF6},
    {"uuml", 0xFC},    {"mdash", 0x2014},  {"ndash", 0x2013},  {"lsquo", 0x2018},
    {"rsquo", 0x2019}, {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"laquo", 0xAB},
    {"raquo", 0xBB},   {"trade", 0x2122},  {"times", 0xD7},    {"prime", 0x2032},
    {"Prime", 0x2033}, {"pound", 0xA3},    {"ecirc", 0xEA},    {"acirc", 0xE2},
    {"szlig", 0xDF},   {"thinsp", 0x2009}, {"hellip", 0x2026}, {"middot", 0xB7},
    {"divide", 0xF7},  {"plusmn", 0xB1},   {"frac12", 0xBD},   {"frac14", 0xBC},
    {"frac34", 0xBE},  {"dagger", 0x2020}, {"Dagger", 0x2021}, {"eacute", 0xE9},
    {"egrave", 0xE8},  {"agrave", 0xE0},   {"aacute", 0xE1},   {"ccedil", 0xE7},
    {"ntilde", 0xF1},  {"iacute", 0xED},   {"oacute", 0xF3},   {"uacute", 0xFA},
};
// predefined() reads just this many entries from the front of kEntities, so lt, gt, amp, quot and
// apos must stay first; another name moved in among them would be accepted as predefined.
constexpr std::size_t kXmlNames = 5;

std::optional<char32_t> predefined(std::string_view name) {
  for (std::size_t i = 0; i < kXmlNames; ++i)
    if (kEntities[i].name == name) return char32_t(kEntities[i].cp);
  return std::nullopt;
}

bool is_xmlns(std::string_view name) {
  return name == "xmlns" || (name.starts_with("xmlns:") && name_prefix(name) == "xmlns");
}

// Text with its line ends as XML reads them: CR LF and a lone CR each become LF.
void append_lf(std::string& out, std::string_view text) {
  // "a\r\nb\rc" comes out as "a\nb\nc": a CR writes the LF itself, then steps over an LF right
  // behind it so that the pair counts once.
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c != '\r') {
      out += c;
      continue;
    }
    out += '\n';
    if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
  }
}

}  // namespace

std::string decode_xml_bytes(std::string_view b) {
  if (b.size() >= 2 && (b.starts_with("\xFE\xFF") || b.starts_with("\xFF\xFE"))) {
    std::string_view units = b.substr(2);
    // UTF-16 units take two bytes, so the cut leaves an even length: after a mark, 41 00 42
    // shrinks to 41 00. A first mark byte of FE tells the decoder that the high byte comes first.
    units = units.substr(0, units.size() - units.size() % 2);
    return decode_utf16(units, b[0] == '\xFE');
  }
  if (b.size() > 2 && b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
  return utf8_lossy(b);
}

// Only a lower-case 'x' selects hexadecimal; in "X41" the 'X' is no decimal digit and the whole
// reference fails. "x41" gives 4, then 4 * 16 + 1 = 65.
std::optional<char32_t> char_ref_value(std::string_view digits) {
  const bool hex = digits.starts_with('x');
  if (hex) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t cp = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    // cp is at most 0x10FFFF before this step, so the result is at most 0x10FFFFF and fits in 32
    // bits however many digits follow.
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    // Past the last character already: more digits cannot bring it back (and cannot overflow).
    if (cp > 0x10FFFF) return std::nullopt;
  }
  // Zero can be judged only after the last digit, since leading zeros as in "x0041" pass through
  // it.
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return char32_t(cp);
}

// A character reference that fails, such as "#0", skips the name table and reaches the last line,
// which puts '&' and ';' back. Names compare by case: "prime" and "Prime" are different
// characters.
std::string decode_entity(std::string_view ref) {
  std::string out;
  if (ref.starts_with('#')) {
    if (auto cp = char_ref_value(ref.substr(1))) {
      utf8_append(out, *cp);
      return out;
    }
  } else {
    for (const auto& e : kEntities) {
      if (e.name == ref) {
        utf8_append(out, static_cast<char32_t>(e.cp));
        return out;
      }
    }
  }
  return "&" + std::string(ref) + ";";
}

// An apostrophe passes unescaped in both modes, so an attribute value written with this has to
// stand between double quotes.
void write_xml_escaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default:
        out += c;
    }
  }
}

namespace {

// References replaced; with `spaces`, the white-space characters written in the text made
// spaces as an attribute value's are.
std::optional<std::string> expand(std::string_view raw, bool spaces) {
  std::string out;
  // Enough for the whole result: a reference is longer than the UTF-8 bytes of its character, and
  // everything else keeps its length or shrinks.
  out.reserve(raw.size());
  for (std::size_t at = 0; at < raw.size();) {
    const char c = raw[at];
    if (c == '&') {
      const std::size_t semi = raw.find(';', at);
      if (semi == std::string_view::npos) return std::nullopt;
      const std::string_view name = raw.substr(at + 1, semi - at - 1);
      const auto cp = name.starts_with('#') ? char_ref_value(name.substr(1)) : predefined(name);
      if (!cp) return std::nullopt;
      utf8_append(out, *cp);
      // Scanning resumes behind the ';', so a replaced character is not read again: "&amp;lt;"
      // gives "&lt;", not "<".
      at = semi + 1;
    } else if (spaces && (c == '\t' || c == '\n' || c == '\r')) {
      out += ' ';
      at += (c == '\r' && at + 1 < raw.size() && raw[at + 1] == '\n') ? 2 : 1;
    } else {
      out += c;
      ++at;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> expand_predefined(std::string_view raw) { return expand(raw, false); }

std::optional<std::string> attribute_value(std::string_view raw) { return expand(raw, true); }

// Declarations have to be left out because the local name of "xmlns:w" is "w", which would
// otherwise answer a search for "w".
std::optional<std::string_view> attribute(const Event& tag, std::string_view local) {
  for (const auto& a : tag.attributes)
    if (local_name(a.name) == local && !is_xmlns(a.name)) return a.value;
  return std::nullopt;
}

std::optional<std::string_view> declared_namespace(const Event& tag) {
  const std::string_view prefix = name_prefix(tag.name);
  for (const auto& a : tag.attributes) {
    if (prefix.empty() ? a.name == "xmlns"
                       : (name_prefix(a.name) == "xmlns" && local_name(a.name) == prefix))
      return a.value;
  }
  return std::nullopt;
}

// The first match decides: if its value cannot be unescaped the result is none, even when a later
// attribute has the same local name.
std::optional<std::string> xml_attr_local(const Event& tag, std::string_view name) {
  for (const auto& a : tag.attributes)
    if (local_name(a.name) == name) return attribute_value(a.value);
  return std::nullopt;
}

std::optional<std::string> xml_attr_string(const Event& tag, std::string_view name) {
  for (const auto& a : tag.attributes)
    if (a.name == name) return attribute_value(a.value);
  return std::nullopt;
}

bool xml_tag_in_ns(const RootSpec& root, const Event& tag) {
  const std::size_t colon = tag.name.find(':');
  const std::string_view local =
      colon == std::string_view::npos ? tag.name : tag.name.substr(colon + 1);
  if (local != root.local) return false;
  // The tag "w:document" is looked up under "xmlns:w" and a bare "document" under "xmlns", so a
  // default namespace does not count for a prefixed root.
  const std::string declaring = colon == std::string_view::npos
                                    ? std::string("xmlns")
                                    : "xmlns:" + std::string(tag.name.substr(0, colon));
  const auto ns = xml_attr_string(tag, declaring);
  if (!ns) return false;
  if (root.family.empty()) return *ns == root.ns;
  const std::string family(root.family);
  return *ns == "http://schemas.openxmlformats.org/" + family + "/2006/main" ||
         *ns == "http://purl.oclc.org/ooxml/" + family + "/main";
}

// Only literal text passes through append_lf; a CR written as "&#13;" is appended as the CR it
// names.
bool push_entity_text(std::string& text, const Event& event) {
  switch (event.kind) {
    case EventKind::Text:
    case EventKind::CData:
      append_lf(text, event.text);
      return true;
    case EventKind::CharRef: {
      const auto cp = char_ref_value(event.text);
      if (!cp) return false;
      utf8_append(text, *cp);
      return true;
    }
    case EventKind::EntityRef: {
      const auto cp = predefined(event.name);
      if (!cp) return false;
      utf8_append(text, *cp);
      return true;
    }
    default:
      return true;
  }
}

}  // namespace tw::xml
