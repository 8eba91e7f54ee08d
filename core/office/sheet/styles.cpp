/*
 * read_stylesheet turns the styles part into lists that cell formats refer to by position, and
 * number_format_code later looks up a format id in the result. The theme palette is built first
 * because the fonts, fills and borders read after it resolve their colours against it. Those
 * colours all go through color_of, which picks a base colour and then applies the tint; the two
 * color_from_attrs overloads only give it different ways to find an attribute. Numbers are read by
 * parse_unsigned and parse_finite, which reject text they can't read in full, so the caller falls
 * back to a default.
 */
#include "core/office/sheet/styles.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/office/drawing/colors.h"

namespace tw::office::sheet {

namespace {

using Attrs = std::span<const std::pair<std::string_view, std::string_view>>;

// The default indexed palette of SpreadsheetML: eight basic colours twice, then the legacy 48.
constexpr std::array<std::uint32_t, 64> kIndexed = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
};

// The order carries the meaning, as a theme index counts along it: 0 is lt1 and 1 is dk1, light
// before dark. color_of's limit of 12 must match its length.
constexpr std::array<std::string_view, 12> kThemeSlots = {
    "lt1", "dk1", "lt2", "dk2", "accent1", "accent2", "accent3", "accent4", "accent5", "accent6",
    "hlink", "folHlink"};

struct BuiltIn {
  std::uint32_t id;
  std::string_view code;
};
constexpr std::string_view kYmdCjk = "yyyy\"年\"m\"月\"d\"日\"";
constexpr std::string_view kHmCjk = "hh\"時\"mm\"分\"";
constexpr std::string_view kHmsCjk = "hh\"時\"mm\"分\"ss\"秒\"";
constexpr std::array<BuiltIn, 59> kBuiltIn = {{
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "$#,##0_);($#,##0)"},
    {6, "$#,##0_);[Red]($#,##0)"},
    {7, "$#,##0.00_);($#,##0.00)"},
    {8, "$#,##0.00_);[Red]($#,##0.00)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/??"},
    {14, "yyyy/m/d"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "yyyy/m/d h:mm"},
    {27, "yyyy/m/d"},
    {28, kYmdCjk},
    {29, kYmdCjk},
    {30, "m/d/yy"},
    {31, kYmdCjk},
    {32, kHmCjk},
    {33, kHmsCjk},
    {34, "AM/PM hh\"時\"mm\"分\""},
    {35, "AM/PM hh\"時\"mm\"分\"ss\"秒\""},
    {36, "yyyy/m/d"},
    {37, "#,##0_);(#,##0)"},
    {38, "#,##0_);[Red](#,##0)"},
    {39, "#,##0.00_);(#,##0.00)"},
    {40, "#,##0.00_);[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
    {42, "_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"?\?_);_(@_)"},
    {44, "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"?\?_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mm:ss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
    {50, "yyyy/m/d"},
    {51, kYmdCjk},
    {52, kYmdCjk},
    {53, kYmdCjk},
    {54, kYmdCjk},
    {55, kHmCjk},
    {56, kHmsCjk},
    {57, "yyyy/m/d"},
    {58, kYmdCjk},
}};

const xml::XmlNode* child(const xml::XmlNode& node, std::string_view name) {
  return xml::xml_find_child(node.children, name);
}

// The first match wins. Nullopt means the attribute is absent, which callers tell apart from an
// empty value.
std::optional<std::string_view> attr(const xml::XmlNode& node, std::string_view key) {
  for (const auto& a : node.attributes)
    if (a.key == key) return std::string_view(a.value);
  return std::nullopt;
}

// The entries of `name` of the first `section` of the root, at most `limit`.
std::vector<const xml::XmlNode*> entries(const xml::XmlNode& root, std::string_view section,
                                         std::string_view name, std::size_t limit) {
  // The pointers refer to nodes of `root`, which must outlive them. Children with other names do
  // not count towards the limit, and cutting the list at its end leaves the positions of earlier
  // entries unchanged.
  std::vector<const xml::XmlNode*> out;
  const xml::XmlNode* s = child(root, section);
  if (!s) return out;
  for (const auto& c : s->children) {
    if (c.name != name) continue;
    if (out.size() >= limit) break;
    out.push_back(&c);
  }
  return out;
}

// b, i, strike: on unless val is "false" or "0"; u: on unless val is "none".
bool flag(const xml::XmlNode& font, std::string_view name, bool underline) {
  const xml::XmlNode* c = child(font, name);
  // No element means off, while a bare element without val means on.
  if (!c) return false;
  const auto val = attr(*c, "val");
  if (!val) return true;
  return underline ? *val != "none" : (*val != "false" && *val != "0");
}

std::uint8_t channel(std::uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }

// The pattern colour of a non-solid pattern: the foreground at a quarter over the background.
Argb blend_quarter(Argb f, Argb b) {
  Argb out = 0;
  // Alpha is mixed like the other channels. For black over white, the caller's defaults, each
  // colour channel is 255 - 255 * 0.25 = 191.25, cut to 191, and alpha stays 255, giving FFBFBFBF.
  for (int shift : {24, 16, 8, 0}) {
    const double bc = channel(b, shift), fc = channel(f, shift);
    const double v = std::trunc(bc + (fc - bc) * 0.25);
    out |= static_cast<Argb>(std::clamp(v, 0.0, 255.0)) << shift;
  }
  return out;
}

// Converts to hue, saturation and lightness, moves only the lightness, and converts back.
Argb apply_tint(Argb color, double tint) {
  tint = std::clamp(tint, -1.0, 1.0);
  // Returning here keeps an untinted colour exact, with no rounding from the trip through HSL.
  if (tint == 0) return color;
  const double r = channel(color, 16) / 255.0, g = channel(color, 8) / 255.0,
               b = channel(color, 0) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2;
  double hue = 0, sat = 0;
  // For a grey all channels are equal, so hue and saturation stay 0 and the divisions by `d` are
  // avoided.
  if (mx != mn) {
    const double d = mx - mn;
    // Neither divisor can be zero here: with unequal channels, `mx` is above 0 and `mn` is below
    // 1.
    sat = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    double h;
    // `h` counts sixths of the colour circle from the strongest channel. Adding 6 keeps hues just
    // below red positive: r=1, g=0, b=0.5 gives -0.5 + 6 = 5.5, or 330 degrees.
    if (mx == r)
      h = (g - b) / d + (g < b ? 6 : 0);
    else if (mx == g)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    hue = 60 * h;
  }
  // A negative tint scales lightness towards 0 and a positive one moves it towards 1. From 0.5, a
  // tint of -0.25 gives 0.375 and 0.4 gives 0.5 * 0.6 + 0.4 = 0.7.
  const double nl = tint < 0 ? l * (1 + tint) : l * (1 - tint) + tint;
  return hsl_to_rgb(hue, sat, nl) | 0xFF000000;
}

std::optional<Argb> rgb_value(std::string_view v) {
  if (v.size() > 6) {
    // Keeps the last six characters, so "FF4472C4" loses its alpha and reads as 4472C4.
    v = v.substr(v.size() - 6);
    // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut fell inside one and the
    // text is no colour.
    if ((static_cast<unsigned char>(v.front()) & 0xC0) == 0x80) return std::nullopt;
  }
  return hex_digits_color(v);
}

template <typename Lookup>
std::optional<Argb> color_of(std::span<const Argb> theme, Lookup get) {
  // rgb goes before theme, and theme before indexed. The first usable attribute decides, and the
  // tint applies to whichever base it gave.
  std::optional<Argb> color;
  if (const auto rgb = get("rgb")) {
    color = rgb_value(*rgb);
    // A bad rgb ends the search; theme and indexed are not tried in its place.
    if (!color) return std::nullopt;
  } else if (const auto t = get("theme"); t && parse_unsigned(*t, UINT64_MAX)) {
    const auto slot = *parse_unsigned(*t, UINT64_MAX);
    if (slot >= 12) return std::nullopt;
    // A caller may pass a palette shorter than 12, and the slots it lacks are black.
    color = slot < theme.size() ? theme[slot] : 0xFF000000;
  } else if (const auto ix = get("indexed")) {
    const auto n = parse_unsigned(*ix, UINT64_MAX);
    if (!n || *n > 63) return std::nullopt;
    // The table holds no alpha, so it is added here.
    color = kIndexed[*n] | 0xFF000000;
  } else {
    return std::nullopt;
  }
  // A missing or unreadable tint counts as 0 and leaves the base colour as it is.
  double tint = 0;
  if (const auto t = get("tint"))
    if (const auto v = parse_finite(*t)) tint = *v;
  return apply_tint(*color, tint);
}

}  // namespace

// Needs a `max` of at least 9, so that `max - d` can't go below zero; the calls here pass
// UINT32_MAX or UINT64_MAX.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `value` can't overflow. With max 255 and value 25, the digit 5
    // gives 250 / 10 = 25 and passes, while 6 gives 249 / 10 = 24 and is rejected.
    if (value > (max - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::optional<double> parse_finite(std::string_view text) {
  // from_chars takes no "+" and no "inf"/"nan" words in this format.
  std::string_view body = text;
  if (body.starts_with('+')) {
    body.remove_prefix(1);
    // With the plus removed, "+-5" would otherwise read as -5.
    if (body.starts_with('-') || body.starts_with('+')) return std::nullopt;
  }
  if (body.empty()) return std::nullopt;
  // Looks past a minus to the first real character. Requiring a digit or a point there turns away
  // "inf", "-nan" and a lone "-" before from_chars sees them.
  const char c0 = body.front() == '-' && body.size() > 1 ? body[1] : body.front();
  if (!(c0 >= '0' && c0 <= '9') && c0 != '.') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                         std::chars_format::general);
  // Text left over, as in "12pt", rejects the whole value.
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Serves attributes held as key and value pairs; the other overload serves those of a tree node.
// In both, the first attribute with the key wins.
std::optional<Argb> color_from_attrs(std::span<const Argb> theme, Attrs attrs) {
  return color_of(theme, [&](std::string_view key) -> std::optional<std::string_view> {
    for (const auto& [k, v] : attrs)
      if (k == key) return v;
    return std::nullopt;
  });
}

std::optional<Argb> color_from_attrs(std::span<const Argb> theme,
                                     std::span<const xml::XmlAttr> attrs) {
  return color_of(theme, [&](std::string_view key) -> std::optional<std::string_view> {
    for (const auto& a : attrs)
      if (a.key == key) return std::string_view(a.value);
    return std::nullopt;
  });
}

std::optional<BorderSide> border_side(std::span<const Argb> theme, const xml::XmlNode& side) {
  struct Line {
    std::string_view name, style;
    double width;
  };
  // Maps SpreadsheetML line styles to the nearest CSS ones. CSS has no dash-dot line, so those
  // become dashed, and "double" needs 3 pixels to show two lines and a gap.
  static constexpr std::array<Line, 13> kLines = {{
      {"thin", "solid", 1},
      {"medium", "solid", 2},
      {"thick", "solid", 3},
      {"hair", "dotted", 1},
      {"dotted", "dotted", 1},
      {"double", "double", 3},
      {"dashed", "dashed", 1},
      {"dashDot", "dashed", 1},
      {"dashDotDot", "dashed", 1},
      {"mediumDashed", "dashed", 2},
      {"mediumDashDot", "dashed", 2},
      {"mediumDashDotDot", "dashed", 2},
      {"slantDashDot", "dashed", 2},
  }};
  const auto style = attr(side, "style");
  if (!style) return std::nullopt;
  for (const Line& line : kLines) {
    if (line.name != *style) continue;
    // Black stays when the side has no color element or its colour does not resolve.
    BorderSide out{std::string(line.style), line.width, 0xFF000000};
    if (const xml::XmlNode* c = child(side, "color"))
      if (const auto color = color_from_attrs(theme, std::span<const xml::XmlAttr>(c->attributes)))
        out.color = *color;
    return out;
  }
  // Styles outside the table, "none" among them, mean no border on this side.
  return std::nullopt;
}

Stylesheet read_stylesheet(const xml::XmlNode* root, const OfficeTheme& theme) {
  Stylesheet out;
  // Runs before the null check, so the palette has its 12 entries even without a styles part;
  // slots the theme lacks are black.
  for (std::string_view slot : kThemeSlots) {
    const auto it = theme.colors.find(slot);
    out.theme_colors.push_back(it == theme.colors.end() ? 0xFF000000 : it->second);
  }
  if (!root) return out;
  // A view of the vector just filled, so theme_colors must not grow from here on.
  const std::span<const Argb> palette(out.theme_colors);
  const auto attrs = [](const xml::XmlNode& n) { return std::span<const xml::XmlAttr>(n.attributes); };

  for (const xml::XmlNode* f : entries(*root, "numFmts", "numFmt", kMaxStyleEntries)) {
    const auto id = attr(*f, "numFmtId");
    const auto code = attr(*f, "formatCode");
    if (!id || !code) continue;
    const auto n = parse_unsigned(*id, UINT32_MAX);
    if (!n) continue;
    // Keyed by id, so unreadable entries can simply be skipped, unlike in the lists below. The
    // last of several entries with one id wins.
    out.number_formats[static_cast<std::uint32_t>(*n)] = std::string(*code);
  }

  // Each entry adds exactly one font, however little of it reads, since fontId counts positions.
  for (const xml::XmlNode* f : entries(*root, "fonts", "font", kMaxStyleEntries)) {
    StyleFont font;
    font.bold = flag(*f, "b", false);
    font.italic = flag(*f, "i", false);
    font.strike = flag(*f, "strike", false);
    font.underline = flag(*f, "u", true);
    if (const xml::XmlNode* sz = child(*f, "sz"))
      if (const auto v = attr(*sz, "val"))
        if (const auto n = parse_finite(*v)) font.size = *n;
    // A size of 0 becomes 1 and 1000 becomes 409.
    font.size = std::clamp(font.size, 1.0, 409.0);
    if (const xml::XmlNode* c = child(*f, "color")) font.color = color_from_attrs(palette, attrs(*c));
    if (const xml::XmlNode* n = child(*f, "name"))
      if (const auto v = attr(*n, "val")) font.name = std::string(*v);
    out.fonts.push_back(std::move(font));
  }

  for (const xml::XmlNode* f : entries(*root, "fills", "fill", kMaxStyleEntries)) {
    std::optional<Argb> color;
    if (const xml::XmlNode* p = child(*f, "patternFill")) {
      const auto type = attr(*p, "patternType");
      // A missing patternType is treated like "none": the pattern gives no colour.
      if (type && *type != "none") {
        std::optional<Argb> fg, bg;
        if (const xml::XmlNode* c = child(*p, "fgColor")) fg = color_from_attrs(palette, attrs(*c));
        if (const xml::XmlNode* c = child(*p, "bgColor")) bg = color_from_attrs(palette, attrs(*c));
        // A solid fill shows its foreground colour and uses the background only when there is no
        // foreground. Other patterns become one flat mix, FFBFBFBF when neither colour is given.
        if (*type == "solid")
          color = fg ? fg : bg;
        else
          color = blend_quarter(fg.value_or(0xFF000000), bg.value_or(0xFFFFFFFF));
      }
    }
    // A gradient is reduced to the first colour found in it.
    if (!color)
      if (const xml::XmlNode* g = child(*f, "gradientFill"))
        if (const xml::XmlNode* c = xml::xml_find_descendant(*g, "color"))
          color = color_from_attrs(palette, attrs(*c));
    // A fill without a colour is stored as empty to hold its position.
    out.fills.push_back(color);
  }

  for (const xml::XmlNode* b : entries(*root, "borders", "border", kMaxStyleEntries)) {
    StyleBorder border;
    const auto side = [&](std::string_view name, std::string_view alt) -> std::optional<BorderSide> {
      const xml::XmlNode* c = child(*b, name);
      // The alternative name is tried only when the first element is absent. A "left" that is
      // present but has no style gives no border, even beside a "start" with one.
      if (!c && !alt.empty()) c = child(*b, alt);
      return c ? border_side(palette, *c) : std::nullopt;
    };
    border.top = side("top", "");
    border.right = side("right", "end");
    border.bottom = side("bottom", "");
    border.left = side("left", "start");
    out.borders.push_back(std::move(border));
  }

  for (const xml::XmlNode* x : entries(*root, "cellXfs", "xf", kMaxCellFormats)) {
    CellFormat format;
    // A missing, unreadable or too large number becomes 0, which points at the first entry. The
    // ids are not compared with the list sizes here, so code that indexes with them must check the
    // range.
    const auto num = [&](std::string_view key, std::uint64_t max) {
      const auto v = attr(*x, key);
      return v ? parse_unsigned(*v, max).value_or(0) : 0;
    };
    format.num_fmt_id = static_cast<std::uint32_t>(num("numFmtId", UINT32_MAX));
    format.font_id = num("fontId", UINT64_MAX);
    format.fill_id = num("fillId", UINT64_MAX);
    format.border_id = num("borderId", UINT64_MAX);
    if (const xml::XmlNode* a = child(*x, "alignment")) {
      if (const auto v = attr(*a, "horizontal")) format.horizontal = std::string(*v);
      if (const auto v = attr(*a, "vertical")) format.vertical = std::string(*v);
      const auto wrap = attr(*a, "wrapText");
      format.wrap = wrap && (*wrap == "true" || *wrap == "on" || *wrap == "1");
      // An indent of 100 becomes 60, while one that does not parse, or exceeds 32 bits, becomes 0.
      if (const auto v = attr(*a, "indent"))
        format.indent =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(parse_unsigned(*v, UINT32_MAX).value_or(0), 60));
    }
    out.cell_formats.push_back(std::move(format));
  }
  return out;
}

// A workbook may redefine a built-in id, so its own map has to be searched before the table.
std::string number_format_code(const Stylesheet& sheet, std::uint32_t id) {
  if (const auto it = sheet.number_formats.find(id); it != sheet.number_formats.end())
    return it->second;
  for (const BuiltIn& b : kBuiltIn)
    if (b.id == id) return std::string(b.code);
  return "General";
}

}  // namespace tw::office::sheet
