// The chart's text, mark and layout primitives, its attribute readers and its number texts.
#include <fmt/format.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "core/office/chart/internal.h"
#include "core/office/markup/markup.h"

namespace tw::office {
namespace chart {

// An estimate that needs no font: code points below U+2E80 count 0.55 of the size, those from
// there on, where the CJK blocks begin, a full size. "Sales" at size 10 gives 27.5.
double chart_text_width(std::string_view text, double size) {
  double ems = 0;
  for (std::size_t pos = 0; pos < text.size();) ems += utf8_next(text, pos) < 0x2E80 ? 0.55 : 1.0;
  return ems * size;
}

// An empty list gives 0.
double max_label_width(std::span<const std::string> texts, double size) {
  double widest = 0;
  for (const auto& text : texts) widest = std::max(widest, chart_text_width(text, size));
  return widest;
}

// Breaks at newlines first, then fills each line with as many words as fit by chart_text_width. At
// size 10 and width 60, "North America" would take 71.5, so it becomes two lines. A word wider
// than the limit is kept whole on its own line.
std::vector<std::string> chart_wrap_text(std::string_view text, double size, double max_width) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    std::string line;
    std::size_t pos = 0;
    while (pos < piece.size()) {
      // One word: skip white space, then take everything up to the next white space.
      std::size_t word_start = pos, next = pos;
      while (next < piece.size()) {
        std::size_t after = next;
        if (!is_white_space(utf8_next(piece, after))) break;
        next = after;
      }
      // Both scans step over whole UTF-8 characters, so a word can't begin or end inside one.
      word_start = next;
      std::size_t word_end = word_start;
      while (word_end < piece.size()) {
        std::size_t after = word_end;
        if (is_white_space(utf8_next(piece, after))) break;
        word_end = after;
      }
      pos = word_end;
      // Nothing but white space was left in this piece.
      if (word_end == word_start) break;
      const std::string_view word = piece.substr(word_start, word_end - word_start);
      std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
      // The check for an empty line stops an overlong first word from pushing a blank line ahead
      // of itself.
      if (!line.empty() && chart_text_width(candidate, size) > max_width) {
        lines.push_back(std::move(line));
        line = std::string(word);
      } else {
        line = std::move(candidate);
      }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    if (end == text.size()) break;
    start = end + 1;
  }
  // Blank pieces add no line, so a text without words ends up here. Callers can count on at least
  // one entry.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// Joins the runs of each paragraph and puts a newline between paragraphs. Series name and value
// fields take the caller's current texts in place of the text stored in the field.
std::string chart_rich_text(std::span<const XmlNode> children, std::string_view series_name,
                            std::string_view value_text) {
  std::string out;
  bool first = true;
  for (const auto& p : children) {
    if (p.name != "p") continue;
    if (!first) out += '\n';
    first = false;
    for (const auto& part : p.children) {
      if (part.name == "r") {
        if (const auto* t = xml::xml_find_child(part.children, "t")) out += t->text;
      } else if (part.name == "fld") {
        const auto type = attr(&part, "type");
        if (type == "SERIESNAME") {
          out += series_name;
        } else if (type == "VALUE") {
          // Other field types keep their stored text.
          out += value_text;
        } else if (const auto* t = xml::xml_find_child(part.children, "t")) {
          out += t->text;
        }
      }
    }
  }
  return std::string(trim_white_space(out));
}

// Goes through ICU so that letters beyond ASCII are raised too. The result can be longer than the
// input: "ß" becomes "SS".
std::string chart_upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())))
      .toUpper()
      .toUTF8String(out);
  return out;
}

// The top byte, alpha, is dropped: 0x80FF0000 gives "#ff0000". Use svg_color_attrs where opacity
// matters.
std::string hex_rgb(std::uint32_t argb) { return fmt::format("#{:06x}", argb & 0xFFFFFFu); }

// The name serves for both attributes, such as fill and fill-opacity. Opaque colours leave the
// second one out; an alpha of 128 writes 128/255.
std::string svg_color_attrs(std::uint32_t argb, std::string_view name) {
  std::string out = fmt::format("{}=\"{}\"", name, hex_rgb(argb));
  const auto alpha = argb >> 24;
  if (alpha < 255) out += fmt::format(" {}-opacity=\"{}\"", name, fmt_num(alpha / 255.0));
  return out;
}

// x is the left edge but y is the vertical middle, so a mark lines up with text drawn at the same
// y.
void svg_rect(std::string& out, double side, double x, double y, std::uint32_t color) {
  out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" {}/>", fmt_num(x),
                     fmt_num(y - side / 2), fmt_num(side), fmt_num(side),
                     svg_color_attrs(color, "fill"));
}

// Uses the same grey and width as the radar rings, so spokes and rings look alike.
void svg_line(std::string& out, double x1, double y1, double x2, double y2) {
  out += fmt::format(
      "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#d9d9d9\" stroke-width=\"0.75\"/>",
      fmt_num(x1), fmt_num(y1), fmt_num(x2), fmt_num(y2));
}

// The central baseline makes y the middle of the line, which the label placement in draw_pie and
// draw_radar counts on.
std::string chart_svg_text(double x, double y, double size, std::uint32_t color,
                           std::string_view anchor, bool bold, std::string_view family,
                           std::string_view text) {
  return fmt::format(
      "<text x=\"{}\" y=\"{}\" font-size=\"{}\" font-family=\"{}\" text-anchor=\"{}\" "
      "dominant-baseline=\"central\"{} {}>{}</text>",
      fmt_num(x), fmt_num(y), fmt_num(size), html_escape(family), anchor,
      bold ? " font-weight=\"700\"" : "", svg_color_attrs(color, "fill"), html_escape(text));
}

// Swaps the opening "<text " of the upright version for one with a transform, so chart_svg_text
// must keep starting with exactly those characters. Turning about (x, y) itself leaves the anchor
// point in place.
std::string chart_svg_text_rotated(double x, double y, double size, std::uint32_t color,
                                   std::string_view anchor, bool bold, std::string_view family,
                                   std::string_view text) {
  std::string out = chart_svg_text(x, y, size, color, anchor, bold, family, text);
  return fmt::format("<text transform=\"rotate(-90 {} {})\" ", fmt_num(x), fmt_num(y)) +
         out.substr(std::string_view("<text ").size());
}

std::optional<ChartBox> manual_layout_rect(std::span<const XmlNode> children, ChartBox frame) {
  const auto* layout = xml::xml_find_child(children, "layout");
  const auto* manual = layout ? xml::xml_find_child(layout->children, "manualLayout") : nullptr;
  if (!manual || attr(child(manual, "xMode"), "val") != "edge") return std::nullopt;
  const auto x = val_f64(child(manual, "x")), y = val_f64(child(manual, "y"));
  const auto w = val_f64(child(manual, "w")), h = val_f64(child(manual, "h"));
  // All four values are required, and an empty or negative size is turned down.
  if (!x || !y || !w || !h || !(*w > 0) || !(*h > 0)) return std::nullopt;
  const double width = frame.x1 - frame.x0, height = frame.y1 - frame.y0;
  return ChartBox{frame.x0 + *x * width, frame.y0 + *y * height, frame.x0 + (*x + *w) * width,
                  frame.y0 + (*y + *h) * height};
}

// Accepts null and passes it on, as do path, descendant and attr. Lookups can therefore be nested
// without a check at each level.
const XmlNode* child(const XmlNode* node, std::string_view name) {
  return node ? xml::xml_find_child(node->children, name) : nullptr;
}

const XmlNode* path(const XmlNode* node, std::initializer_list<std::string_view> names) {
  return node ? xml::xml_find_path(*node, names) : nullptr;
}

const XmlNode* descendant(const XmlNode* node, std::string_view name) {
  return node ? xml::xml_find_descendant(*node, name) : nullptr;
}

// The view points into the node's own attribute, so it must not outlive the tree. nullopt means
// the attribute is missing, which differs from one that is present but empty.
std::optional<std::string_view> attr(const XmlNode* node, std::string_view key) {
  if (!node) return std::nullopt;
  for (const auto& a : node->attributes)
    if (a.key == key) return std::string_view(a.value);
  return std::nullopt;
}

// A missing node or a missing val counts as false, because an empty optional equals none of these
// texts.
bool val_true(const XmlNode* node) {
  const auto v = attr(node, "val");
  return v == "1" || v == "on" || v == "true";
}

// The whole text must be a number: "12pt" fails because parsing stops early. from_chars takes
// neither leading white space nor a plus sign, so both are removed first. It does accept "inf" and
// "nan", which the finite check turns down.
std::optional<double> parse_f64(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<double> val_f64(const XmlNode* node) {
  const auto v = attr(node, "val");
  return v ? parse_f64(*v) : std::nullopt;
}

// substr cuts at the end of the text, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// sz counts hundredths, so "1200" gives 12. Extreme sizes are held between 4 and 72.
std::optional<double> font_size_of(const XmlNode* run_props) {
  const auto sz = attr(run_props, "sz");
  const auto value = sz ? parse_f64(*sz) : std::nullopt;
  if (!value) return std::nullopt;
  return std::clamp(*value / 100, 4.0, 72.0);
}

}  // namespace chart

// Plain decimals serve for magnitudes from 1e-9 up to 1e11, exponent form for the rest.
std::string chart_general_text(double value) {
  if (!std::isfinite(value)) return "#NUM!";
  if (value == 0) return "0";
  const double magnitude = std::fabs(value);
  auto strip = [](std::string text) {
    // Zeros may go only after a point; without this check "100" would shrink to "1".
    if (text.find('.') != std::string::npos) {
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
    }
    return text;
  };
  if (magnitude >= 1e-9 && magnitude < 1e11) {
    // From 1 upwards this aims at ten significant digits. 1234.5 has a logarithm of about 3.09, so
    // it gets 6 decimals, prints as "1234.500000" and is stripped to "1234.5".
    const int decimals =
        magnitude < 1 ? 9 : std::clamp(9 - int(std::floor(std::log10(magnitude))), 0, 9);
    return strip(fmt::format("{:.{}f}", value, decimals));
  }
  // The mantissa is stripped apart from the exponent, whose own zeros must stay: 1.5e12 prints as
  // "1.50000E+12" and becomes "1.5E+12".
  const std::string text = fmt::format("{:.5E}", value);
  const auto e = text.find('E');
  return strip(text.substr(0, e)) + text.substr(e);
}

namespace {

// One section of a plain number code: literals around one run of digit placeholders.
struct PlainSection {
  std::string prefix, suffix;
  int min_integer = 0;   // "0" placeholders before the point
  int decimals = 0;      // placeholders after the point
  int min_decimals = 0;  // "0" placeholders after the point
  // Number of percent signs; each multiplies the value by 100.
  int percent = 0;
  // Set by a comma that stands between two placeholders.
  bool grouping = false;
  int scaling = 0;  // commas right after the last placeholder
  // When false, the section writes its literals and no number.
  bool has_digits = false;
};

// None when the section holds anything this reader does not do (dates, fractions, exponents,
// conditions, colours, fill and skip characters).
std::optional<PlainSection> plain_section(std::string_view code) {
  PlainSection s;
  bool in_number = false, after_point = false, number_done = false;
  // What a comma means is open until the next placeholder. In "#,##0" one follows, so the comma
  // means grouping; in "0,," none does, so both remain and divide the value by a million.
  int trailing_commas = 0;
  // Text before the first placeholder goes to the prefix. Text after it goes to the suffix and
  // closes the number.
  auto literal = [&](std::string_view text) {
    if (s.has_digits) {
      number_done = true;
      s.suffix += text;
    } else {
      s.prefix += text;
    }
  };
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      if (close == code.npos) return std::nullopt;
      literal(code.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '\\') {
      if (i + 1 >= code.size()) return std::nullopt;
      // Takes the full UTF-8 character after the backslash. i then stops on its last byte, since
      // the loop adds one more.
      std::size_t next = i + 1;
      utf8_next(code, next);
      literal(code.substr(i + 1, next - i - 1));
      i = next - 1;
    } else if (c == '0' || c == '#' || c == '?') {
      // A second run of digits, as in "000-000", is beyond one number with text around it.
      if (number_done) return std::nullopt;
      if (trailing_commas > 0) s.grouping = true;
      trailing_commas = 0;
      s.has_digits = in_number = true;
      if (after_point) {
        ++s.decimals;
        // Records the position of the last "0", so "0.0#" allows two decimals but insists on one.
        if (c == '0') s.min_decimals = s.decimals;
      } else if (c == '0') {
        ++s.min_integer;
      }
    } else if (c == '.' && in_number && !after_point) {
      after_point = true;
    } else if (c == '.' && !s.has_digits) {
      // A point before any digit starts the decimals ("#.00" without integer digits, ".5").
      s.has_digits = in_number = after_point = true;
    } else if (c == ',' && in_number && !number_done) {
      ++trailing_commas;
    } else if (c == '%') {
      ++s.percent;
      if (s.has_digits) number_done = true;
      literal("%");
    } else if (c == '_' || c == '*') {
      // Space of a character's width, or a fill: the character itself is not written.
      ++i;
      if (s.has_digits) number_done = true;
    } else if (c == '[' || c == 'E' || c == 'e' || c == '/' || c == '@' ||
               std::string_view("yYmMdDhHsSgGbB").find(c) != std::string_view::npos) {
      // Conditions, colours, exponents, fractions, text and date letters make the caller fall back
      // to the general form.
      return std::nullopt;
    } else {
      std::size_t next = i;
      utf8_next(code, next);
      literal(code.substr(i, next - i));
      i = next - 1;
    }
  }
  s.scaling = trailing_commas;
  return s;
}

// Fifteen significant digits, then rounded half away from zero at `decimals`.
std::string round_fixed(double value, int decimals) {
  // Clears binary noise before the rounding: 28.499999999999996 becomes 28.5, which then rounds to
  // 29 at no decimals. std::round takes halves away from zero, so 2.5 gives 3.
  value = std::stod(fmt::format("{:.14e}", value));
  const double scale = std::pow(10.0, std::min(decimals, 15));
  return fmt::format("{:.{}f}", std::round(value * scale) / scale, decimals);
}

// Scaling comes before rounding, so the decimals apply to the number as shown. With "#,##0.0",
// 1234.56 rounds to "1234.6" and comes out as "1,234.6". The magnitude must not be negative; the
// sign arrives in minus.
std::string format_plain(const PlainSection& s, double magnitude, bool minus) {
  if (!s.has_digits) return (minus ? "-" : "") + s.prefix + s.suffix;
  for (int i = 0; i < s.percent; ++i) magnitude *= 100;
  for (int i = 0; i < s.scaling; ++i) magnitude /= 1000;
  std::string digits = round_fixed(magnitude, s.decimals);
  std::string integer = digits.substr(0, digits.find('.'));
  std::string fraction = s.decimals ? digits.substr(digits.find('.') + 1) : "";
  while (int(fraction.size()) > s.min_decimals && fraction.back() == '0') fraction.pop_back();
  // Without a "0" before the point a lone zero is dropped, so 0.5 under "#.00" reads ".50".
  if (integer == "0" && s.min_integer == 0) integer.clear();
  while (int(integer.size()) < s.min_integer) integer.insert(0, "0");
  // Works from the right, so an inserted comma doesn't shift the places still to come: "1234567",
  // "1234,567", "1,234,567".
  if (s.grouping)
    for (int at = int(integer.size()) - 3; at > 0; at -= 3) integer.insert(std::size_t(at), ",");
  // The sign goes ahead of the prefix, so -5 with a "$" prefix reads "-$5".
  std::string out = minus ? "-" : "";
  out += s.prefix + integer;
  // The point stays even when all optional decimals are gone: 3 under "0.#" reads "3.".
  if (s.decimals) out += (fraction.empty() ? "." : "." + fraction);
  return out + s.suffix;
}

}  // namespace

// Splits the code into sections at semicolons, picks one by the value's sign and formats the
// magnitude with it. Codes that plain_section declines fall back to the general text.
std::string chart_number_text(double value, std::string_view code) {
  if (!std::isfinite(value)) return "#NUM!";
  if (code.empty() || ascii_iequal(code, "general")) return chart_general_text(value);
  std::vector<std::string_view> sections;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // A semicolon inside quotes or after a backslash is literal text and must not split the code.
    if (code[i] == '"') quoted = !quoted;
    if (code[i] == '\\' && !quoted)
      ++i;
    else if (code[i] == ';' && !quoted) {
      sections.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(code.substr(start));
  std::size_t chosen = 0;
  bool minus = value < 0;
  // A section of its own for negatives brings its own sign, so no minus is added: -2.5 under
  // "0.0;(0.0)" reads "(2.5)". With a single section the minus is kept.
  if (value < 0 && sections.size() >= 2) {
    chosen = 1;
    minus = false;
  } else if (value == 0 && sections.size() >= 3) {
    chosen = 2;
  }
  if (ascii_iequal(sections[chosen], "general")) return chart_general_text(value);
  const auto section = plain_section(sections[chosen]);
  if (!section) return chart_general_text(value);
  return format_plain(*section, std::fabs(value), minus);
}

}  // namespace tw::office
