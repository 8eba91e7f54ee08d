// Paragraph and run formatting: theme colours, borders and shading, the two property readers
// and the style lookups the cascade walks.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/office/markup/markup.h"
#include "core/office/word/context.h"

namespace tw::office::word {

namespace {

// Drops everything up to the last colon, so "w:val" and "val" both give "val"; a key with no colon
// comes back whole. The result is a view into the key and must not outlive it.
std::string_view local_of(std::string_view key) {
  const auto colon = key.rfind(':');
  return colon == key.npos ? key : key.substr(colon + 1);
}

std::optional<double> num(const Node& node, std::string_view name) {
  return xml::xml_attr_f64(node.attributes, name);
}

// An element that is present yields On or Off, never a third state, so an explicit Off can cancel
// an On read earlier in the cascade.
Tri on_off(const Node& node) { return xml::xml_attr_on(node.attributes) ? Tri::On : Tri::Off; }

// Hexadecimal with one optional leading "+", fitting 32 bits.
std::optional<std::uint32_t> hex32(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is removed here. A second one, a minus or a "0x"
  // prefix still makes the parse fail.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The whole text must be consumed: "80" gives 128, while "80zz" and a value wider than 32 bits
  // give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Signed decimal with one optional sign, at least one digit, no overflow.
std::optional<std::int64_t> dec64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The sign has been taken off by hand, but std::from_chars would accept a minus of its own.
  // Without this test "+-5" would pass as -5.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The digits were parsed as a non-negative magnitude, so the negation cannot overflow.
  return negative ? -value : value;
}

// Truncates instead of rounding, so 127.9 becomes 127, then limits the result to 0..255 so that
// the cast stays in range.
std::uint8_t clamp_byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::trunc(v), 0.0, 255.0));
}

// Plain RGB without alpha; read_run_props adds the opaque alpha byte. Names are compared exactly,
// including case.
constexpr std::pair<std::string_view, std::uint32_t> kHighlights[] = {
    {"black", 0x000000},     {"blue", 0x0000FF},       {"cyan", 0x00FFFF},
    {"green", 0x00FF00},     {"magenta", 0xFF00FF},    {"red", 0xFF0000},
    {"yellow", 0xFFFF00},    {"white", 0xFFFFFF},      {"darkBlue", 0x000080},
    {"darkCyan", 0x008080},  {"darkGreen", 0x008000},  {"darkMagenta", 0x800080},
    {"darkRed", 0x800000},   {"darkYellow", 0x808000}, {"darkGray", 0x808080},
    {"lightGray", 0xC0C0C0},
};

}  // namespace

// Finds an attribute whatever its namespace prefix. If two keys share a local name, the first in
// the list wins. The view refers to the attribute's value, so it must not be kept longer than that
// value.
std::optional<std::string_view> attr(const Node& node, std::string_view local) {
  for (const auto& a : node.attributes)
    if (local_of(a.key) == local) return std::string_view(a.value);
  return std::nullopt;
}

std::optional<std::string_view> attr_val(const Node& node) { return attr(node, "val"); }

// Compares the full key with its prefix, for cases where "r:id" and "id" must stay distinct;
// attr() would treat them as the same.
std::optional<std::string_view> exact_attr(const Node& node, std::string_view key) {
  for (const auto& a : node.attributes)
    if (a.key == key) return std::string_view(a.value);
  return std::nullopt;
}

std::optional<double> decimal(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // std::from_chars also reads "inf" and "nan", which is why the result must be finite. Trailing
  // text such as "12pt" is refused, not cut off.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

const Node* child(const Node& node, std::string_view name) {
  return xml::xml_find_child(node.children, name);
}

// Turns the names used in document attributes into the keys under which the theme stores its
// colours. Names not listed, such as "accent1", pass through unchanged, so the result may be a
// view of the argument.
std::string_view word_theme_slot(std::string_view name) {
  if (name == "text1" || name == "dark1") return "dk1";
  if (name == "text2" || name == "dark2") return "dk2";
  if (name == "light1" || name == "background1") return "lt1";
  if (name == "light2" || name == "background2") return "lt2";
  if (name == "hyperlink") return "hlink";
  if (name == "followedHyperlink") return "folHlink";
  return name;
}

// Applies shade first and tint second, on each channel in turn. Both are hexadecimal bytes capped
// at 255, and text that does not parse counts as absent. FF leaves the channels as they are in
// either case.
std::uint32_t word_tint_shade(std::uint32_t color, std::optional<std::string_view> tint,
                              std::optional<std::string_view> shade) {
  double r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
  bool changed = false;
  if (const auto s = shade ? hex32(*shade) : std::nullopt) {
    // Shade scales towards black. With shade "80" (128), a channel of 200 becomes 200 * 128 / 255
    // = 100.39, stored as 100.
    const double f = std::min<std::uint32_t>(*s, 255);
    r = clamp_byte(r * f / 255), g = clamp_byte(g * f / 255), b = clamp_byte(b * f / 255);
    changed = true;
  }
  if (const auto t = tint ? hex32(*tint) : std::nullopt) {
    // Tint moves towards white by the part that is missing from 255. With tint "99" (153), f is 1
    // - 0.6 = 0.4, so a black channel becomes 102.
    const double f = 1 - std::min<std::uint32_t>(*t, 255) / 255.0;
    r = clamp_byte(r + (255 - r) * f), g = clamp_byte(g + (255 - g) * f),
    b = clamp_byte(b + (255 - b) * f);
    changed = true;
  }
  // An applied shade or tint makes the colour opaque; otherwise the alpha of the input is passed
  // on untouched.
  const std::uint32_t alpha = changed ? 0xFF000000u : (color & 0xFF000000u);
  return alpha | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}

// The theme colour takes precedence over a literal one. If the theme has no such slot, the literal
// value on the same element serves as the fallback.
std::optional<std::uint32_t> word_resolve_color(const OfficeTheme& theme, const Node& element) {
  if (const auto name = attr(element, "themeColor")) {
    const auto it = theme.colors.find(word_theme_slot(*name));
    if (it != theme.colors.end())
      return word_tint_shade(it->second, attr(element, "themeTint"), attr(element, "themeShade"));
  }
  // "color" is tried before "val" because on a border "val" names the line style, while on a run's
  // colour element "val" holds the colour itself.
  auto value = attr(element, "color");
  if (!value) value = attr(element, "val");
  if (!value) return std::nullopt;
  return hex_color(*value);
}

// Reduces a border element to what CSS can draw. An empty result means the element asks for no
// line; callers store it as a stated slot, so it still overrides an inherited border.
std::optional<BorderSpec> docx_border_css(const Node& element, const WordRenderContext& ctx) {
  const std::string_view kind =
      element.attributes.empty() ? "single" : attr_val(element).value_or("single");
  if (kind == "nil" || kind == "none") return std::nullopt;
  BorderSpec spec;
  // The many line kinds collapse into four CSS styles. A kind not listed here, for instance
  // "thick", is drawn solid instead of being dropped.
  if (kind == "double" || kind == "triple" || kind == "thinThickSmallGap" ||
      kind == "thickThinSmallGap" || kind == "thinThickMediumGap" || kind == "thickThinMediumGap")
    spec.style = "double";
  else if (kind == "dotted" || kind == "dotDash" || kind == "dotDotDash")
    spec.style = "dotted";
  else if (kind == "dashed" || kind == "dashSmallGap" || kind == "dashDotStroked")
    spec.style = "dashed";
  else
    spec.style = "solid";
  // "sz" counts eighths of a point, so 12 gives 1.5pt. Without it the line is 0.5pt, and the
  // result is held between 0.25pt and 12pt.
  const auto sz = num(element, "sz");
  spec.width = std::clamp(sz ? *sz * 0.125 : 0.5, 0.25, 12.0);
  // 2.25pt equals 3 CSS pixels, the least that shows two lines with a gap between them.
  if (spec.style == "double") spec.width = std::max(spec.width, 2.25);
  spec.space = std::clamp(num(element, "space").value_or(0), 0.0, 31.0);
  spec.color = word_resolve_color(ctx.theme, element).value_or(0xFF000000);
  return spec;
}

std::string border_css_value(const std::optional<BorderSpec>& spec) {
  if (!spec) return "none";
  return fmt_num(spec->width) + "pt " + spec->style + " " + css_color(spec->color);
}

// The flag tells whether a colour was found; when it is false the number means nothing. Sources
// are tried in this order: theme fill, percentage pattern, solid pattern, plain fill.
std::pair<bool, std::uint32_t> word_shading_color(const WordRenderContext& ctx, const Node& shd) {
  if (const auto fill = attr(shd, "themeFill")) {
    const auto it = ctx.theme.colors.find(word_theme_slot(*fill));
    if (it != ctx.theme.colors.end())
      return {true,
              word_tint_shade(it->second, attr(shd, "themeFillTint"), attr(shd, "themeFillShade"))};
  }
  const auto fill_text = attr(shd, "fill");
  const auto fill_parsed = fill_text ? hex_color(*fill_text) : std::nullopt;
  const bool has_fill = fill_parsed.has_value();
  // White stands in for a missing fill so that a percentage pattern has something to blend over.
  // has_fill remembers that it was not stated, so white is not returned as a fill of its own.
  const std::uint32_t fill = fill_parsed.value_or(0xFFFFFFFF);
  const std::string_view val = attr_val(shd).value_or("");
  const auto color_text = attr(shd, "color");
  const auto color_parsed = color_text ? hex_color(*color_text) : std::nullopt;
  const bool has_color = color_parsed.has_value();
  const std::uint32_t color = color_parsed.value_or(0);
  // A percentage pattern is flattened to one colour: black at "pct25" over white gives 255 - 255 *
  // 0.25 = 191.25, stored as 191 in each channel. Without a readable pattern colour this step is
  // skipped.
  if (val.size() > 3 && val.starts_with("pct") && has_color) {
    const std::string_view rest = val.substr(3);
    double p = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), p);
    // A percentage that does not parse is no error; control falls through to the plain fill below.
    if (ec == std::errc() && end == rest.data() + rest.size() && std::isfinite(p)) {
      const double g = p / 100;
      const auto mix = [&](int shift, double top) {
        const double b = (fill >> shift) & 0xFF;
        return std::uint32_t(clamp_byte(b + (top - b) * g)) << shift;
      };
      return {true, mix(24, 255) | mix(16, (color >> 16) & 0xFF) | mix(8, (color >> 8) & 0xFF) |
                        mix(0, color & 0xFF)};
    }
  }
  // A solid pattern covers the fill completely, so the pattern colour wins even when a fill is
  // given.
  if (val == "solid" && has_color) return {true, color};
  if (has_fill) return {true, fill};
  return {false, 0};
}

// Looks at the theme attribute first and the plain face name second. A theme entry with an empty
// face counts as missing, which lets the plain name take over.
std::optional<std::string> word_theme_font(const Node& rfonts, const WordRenderContext& ctx,
                                           std::string_view plain, std::string_view theme) {
  if (const auto t = attr(rfonts, theme)) {
    // Names not matched by the tests, "minorHAnsi" among them, end at the minor Latin face.
    const std::string& face = *t == "majorBidi" || *t == "majorHAnsi" || *t == "majorAscii"
                                  ? ctx.theme.major_latin
                              : *t == "majorEastAsia" ? ctx.theme.major_east_asian
                              : *t == "minorEastAsia" ? ctx.theme.minor_east_asian
                                                      : ctx.theme.minor_latin;
    if (!face.empty()) return face;
  }
  if (const auto p = attr(rfonts, plain)) return std::string(*p);
  return std::nullopt;
}

// Changes only the properties whose elements occur in ppr, so applying it to a base style, then to
// derived styles, then to direct formatting lets the later value win. Lengths come in twentieths
// of a point, hence the factor 0.05: 720 becomes 36pt.
void read_paragraph_props(const WordRenderContext& ctx, ParaProps& props, const Node& ppr) {
  for (const Node& c : ppr.children) {
    const std::string_view name = c.name;
    if (name == "jc") {
      const auto v = attr_val(c);
      props.justification = v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    } else if (name == "ind") {
      // "left" beats its newer alias "start", and likewise "right" beats "end". When neither
      // parses, the inherited indent stays.
      if (auto v = num(c, "left"))
        props.indent_left = *v * 0.05;
      else if (auto s = num(c, "start"))
        props.indent_left = *s * 0.05;
      if (auto v = num(c, "right"))
        props.indent_right = *v * 0.05;
      else if (auto e = num(c, "end"))
        props.indent_right = *e * 0.05;
      // A hanging indent is stored as a negative first-line indent and wins when both attributes
      // are present.
      if (auto h = num(c, "hanging"))
        props.indent_first = -*h * 0.05;
      else if (auto f = num(c, "firstLine"))
        props.indent_first = *f * 0.05;
    } else if (name == "shd") {
      const auto [found, color] = word_shading_color(ctx, c);
      // Shading that yields no colour clears the inherited flag, so a paragraph can switch off its
      // style's shading.
      props.shaded = found;
      props.shading = color;
    } else if (name == "pBdr") {
      const std::array<std::pair<std::string_view, std::string_view>, 4> sides = {
          {{"top", ""}, {"right", "end"}, {"bottom", ""}, {"left", "start"}}};
      for (std::size_t i = 0; i < 4; ++i) {
        const Node* side = child(c, sides[i].first);
        if (!side && !sides[i].second.empty()) side = child(c, sides[i].second);
        // A side that is present is marked as stated even if its border is "nil", which removes an
        // inherited line. Sides that are absent keep what they had.
        if (side) props.borders[i] = {true, docx_border_css(*side, ctx)};
      }
    } else if (name == "bidi") {
      props.bidi = on_off(c);
    } else if (name == "tabs") {
      // Builds a fresh list that replaces the inherited stops instead of merging with them. Each
      // entry is the alignment plus an optional leader, such as "right.dot".
      std::vector<std::pair<double, std::string>> stops;
      for (const Node& t : c.children) {
        if (t.name != "tab") continue;
        std::string spec(attr_val(t).value_or("left"));
        if (const auto leader = attr(t, "leader"); leader && *leader != "none")
          spec += "." + std::string(*leader);
        stops.emplace_back(num(t, "pos").value_or(0), std::move(spec));
      }
      // Positions serve only for ordering and are then dropped. The strong order keeps the
      // comparison valid for all doubles, and the stable sort leaves stops at equal positions in
      // document order.
      std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) {
        return std::strong_order(a.first, b.first) < 0;
      });
      std::vector<std::string> list;
      for (auto& s : stops) list.push_back(std::move(s.second));
      props.tab_stops = std::move(list);
    } else if (name == "numPr") {
      const Node* id = child(c, "numId");
      const Node* lvl = child(c, "ilvl");
      const auto id_value = id ? attr_val(*id) : std::nullopt;
      const auto parsed_id = id_value ? dec64(*id_value) : std::nullopt;
      const auto lvl_value = lvl ? attr_val(*lvl) : std::nullopt;
      const auto parsed_lvl = lvl_value ? dec64(*lvl_value) : std::nullopt;
      // Levels run from 0 to 8; a missing or malformed level counts as 0.
      const int level = static_cast<int>(std::clamp<std::int64_t>(parsed_lvl.value_or(0), 0, 8));
      // A non-zero id sets list and level, an id of 0 takes the paragraph out of its list, and
      // with no readable id only the level of an inherited list changes. With no inherited list, a
      // level alone does nothing.
      if (parsed_id && *parsed_id != 0)
        props.numbering = {{*parsed_id, level}};
      else if (parsed_id)
        props.numbering.reset();
      else if (props.numbering)
        props.numbering->second = level;
    } else if (name == "spacing") {
      // A stated distance cancels inherited automatic spacing. The autospacing attributes are read
      // afterwards, so when both stand on one element the automatic 14pt wins.
      if (auto b = num(c, "before"))
        props.space_before = *b * 0.05, props.before_autospacing = false;
      if (auto a = num(c, "after")) props.space_after = *a * 0.05, props.after_autospacing = false;
      if (const auto v = attr(c, "beforeAutospacing")) {
        props.before_autospacing = !(*v == "0" || *v == "false");
        if (props.before_autospacing) props.space_before = 14;
      }
      if (const auto v = attr(c, "afterAutospacing")) {
        props.after_autospacing = !(*v == "0" || *v == "false");
        if (props.after_autospacing) props.space_after = 14;
      }
      // Kept unscaled together with its rule, because the rule decides the unit: under "auto", 240
      // means one line, otherwise the number is in twentieths of a point.
      if (const auto line = num(c, "line"))
        props.line = {{*line, std::string(attr(c, "lineRule").value_or("auto"))}};
    } else if (name == "keepNext") {
      props.keep_next = on_off(c);
    } else if (name == "keepLines") {
      props.keep_lines = on_off(c);
    } else if (name == "snapToGrid") {
      props.snap_to_grid = on_off(c);
    } else if (name == "widowControl") {
      props.widow_control = on_off(c);
    } else if (name == "pageBreakBefore") {
      props.page_break_before = on_off(c);
    } else if (name == "contextualSpacing") {
      props.contextual_spacing = on_off(c);
    }
  }
}

// Works like read_paragraph_props: elements that are absent leave props alone, so repeated calls
// build up the cascade.
void read_run_props(const WordRenderContext& ctx, RunProps& props, const Node& rpr) {
  for (const Node& c : rpr.children) {
    const std::string_view name = c.name;
    if (name == "b")
      props.bold = on_off(c);
    else if (name == "i")
      props.italic = on_off(c);
    else if (name == "caps")
      props.caps = on_off(c);
    else if (name == "strike")
      props.strike = on_off(c);
    else if (name == "vanish")
      props.hidden = on_off(c);
    else if (name == "dstrike")
      props.dstrike = on_off(c);
    else if (name == "smallCaps")
      props.small_caps = on_off(c);
    else if (name == "u")
      props.underline = std::string(attr_val(c).value_or("single"));
    else if (name == "sz") {
      // "sz" counts half points here, so 24 gives 12pt. The size is held between 1pt and 1638pt.
      if (const auto v = num(c, "val")) props.size = std::clamp(*v * 0.5, 1.0, 1638.0);
    } else if (name == "shd") {
      const auto [found, color] = word_shading_color(ctx, c);
      // Unlike paragraph shading, a run's shading without a usable colour leaves the inherited
      // background in place.
      if (found) props.background = color;
    } else if (name == "color") {
      // When no colour resolves, "auto" turns a colour set earlier into black. If none was set,
      // the property stays empty.
      if (const auto color = word_resolve_color(ctx.theme, c))
        props.color = *color;
      else if (attr_val(c) == std::optional<std::string_view>("auto") && props.color)
        props.color = 0xFF000000;
    } else if (name == "rFonts") {
      // One Latin face is kept for both ranges: "ascii" is asked first, by theme and then by name,
      // and "hAnsi" only if that gave nothing.
      auto latin = word_theme_font(c, ctx, "ascii", "asciiTheme");
      if (!latin) latin = word_theme_font(c, ctx, "hAnsi", "hAnsiTheme");
      if (latin) props.latin_font = std::move(latin);
      if (auto ea = word_theme_font(c, ctx, "eastAsia", "eastAsiaTheme"))
        props.east_asian_font = std::move(ea);
    } else if (name == "spacing") {
      const auto v = num(c, "val");
      props.spacing = v ? std::optional<double>(*v * 0.05) : std::nullopt;
    } else if (name == "highlight") {
      // Highlight and shading share one field, so whichever comes later in rpr wins. Clearing
      // first means that "none" or an unknown name removes the background.
      props.background.reset();
      if (const auto v = attr_val(c))
        for (const auto& [n, rgb] : kHighlights)
          if (n == *v) props.background = 0xFF000000u | rgb;
    } else if (name == "vertAlign") {
      const auto v = attr_val(c);
      props.vert_align = v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    }
  }
}

// Searches only the direct children of the styles element and returns a pointer into that tree, so
// the tree must outlive the result. The first of several equal ids wins.
const Node* find_style_by_id(const Node* styles, std::string_view id) {
  if (!styles) return nullptr;
  for (const Node& s : styles->children)
    if (s.name == "style" && attr(s, "styleId") == std::optional<std::string_view>(id)) return &s;
  return nullptr;
}

const Node* find_default_style(const Node* styles, std::string_view type) {
  if (!styles) return nullptr;
  for (const Node& s : styles->children) {
    if (s.name != "style" || attr(s, "type") != std::optional<std::string_view>(type)) continue;
    const auto d = attr(s, "default");
    if (d == std::optional<std::string_view>("true") || d == std::optional<std::string_view>("1"))
      return &s;
  }
  return nullptr;
}

// Follows basedOn links upwards and returns the styles base first, ready to be applied in order. A
// null style gives an empty chain.
std::vector<const Node*> style_chain(const Node* styles, const Node* style) {
  std::vector<const Node*> chain;
  if (!style) return chain;
  chain.push_back(style);
  while (chain.size() < 24) {
    const Node* based = child(*chain.back(), "basedOn");
    const auto id = based ? attr_val(*based) : std::nullopt;
    const Node* next = id ? find_style_by_id(styles, *id) : nullptr;
    // Stops at a missing parent or at a style already in the chain, so a style based on itself,
    // directly or through others, cannot loop. The limit of 24 also bounds long chains.
    if (!next || std::find(chain.begin(), chain.end(), next) != chain.end()) break;
    chain.push_back(next);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

}  // namespace tw::office::word
