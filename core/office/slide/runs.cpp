// Character formatting of text runs: the run's own properties, the inherited list-level
// defaults, the caller's override and the theme; and a run written as an HTML span.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "core/office/fonts/fonts.h"
#include "core/office/slide/text.h"

namespace tw::office::slide {

namespace {

// The defRPr elements found along a list style chain, in chain order. The caller's override slots
// in between the two lists: it yields to `local` and outranks `master`. The pointers reach into
// parsed trees that must outlive this struct.
struct DefRPrs {
  std::vector<const Node*> local, master;
};

// `local` counts chain positions, not defRPr elements found, so skipped entries do not shift the
// split: with a null at position 0 and `local` 2, the entry at position 1 is still local.
DefRPrs def_rprs(std::span<const Node* const> chain, std::size_t local) {
  DefRPrs out;
  for (std::size_t i = 0; i < chain.size(); ++i)
    if (const Node* d = chain[i] ? child(*chain[i], "defRPr") : nullptr)
      (i < local ? out.local : out.master).push_back(d);
  return out;
}

// The nearest element that carries the attribute decides, even when its value later proves
// unreadable; an inherited value is not tried after that. The caller's override has no place in
// this order, which is why bold, color and typefaces are resolved separately.
std::optional<std::string_view> run_attr(const Node* rpr, const DefRPrs& d, std::string_view key) {
  if (rpr)
    if (auto v = attr(*rpr, key)) return v;
  for (const Node* n : d.local)
    if (auto v = attr(*n, key)) return v;
  for (const Node* n : d.master)
    if (auto v = attr(*n, key)) return v;
  return std::nullopt;
}

// Children that are not colors are passed over, so the first one that parses gives the result.
std::optional<std::uint32_t> first_resolved(SlideRenderCtx& ctx, const Node& parent) {
  for (const Node& c : parent.children)
    if (auto color = parse_color(ctx.colors(), c, std::nullopt)) return color;
  return std::nullopt;
}

// The first fill kind present decides, even if its color does not parse. A gradient is reduced to
// its first stop. An explicit noFill returns 0, fully transparent, which counts as a color and
// ends the caller's search, while nullopt lets inheritance go on.
std::optional<std::uint32_t> run_solid_colour(SlideRenderCtx& ctx, const Node& props) {
  if (const Node* solid = child(props, "solidFill")) return first_resolved(ctx, *solid);
  if (const Node* grad = child(props, "gradFill")) {
    const Node* gs = xml::xml_find_descendant(*grad, "gs");
    return gs ? first_resolved(ctx, *gs) : std::nullopt;
  }
  if (child(props, "noFill")) return 0u;
  return std::nullopt;
}

std::optional<std::string> typeface_in(const Node* props, std::string_view font) {
  const Node* f = props ? child(*props, font) : nullptr;
  const auto face = f ? attr(*f, "typeface") : std::nullopt;
  return face ? std::optional<std::string>(*face) : std::nullopt;
}

// A given `fallback` stands between the local and the master defaults, so with one the master
// typefaces are never reached. Without it the master is searched and `fallback_default` closes the
// list. The result may still be a theme reference such as "+mn-lt".
std::string run_typeface(const Node* rpr, const DefRPrs& d, std::string_view font,
                         std::optional<std::string_view> fallback, std::string_view fallback_default) {
  if (auto f = typeface_in(rpr, font)) return *f;
  for (const Node* n : d.local)
    if (auto f = typeface_in(n, font)) return *f;
  if (fallback) return std::string(*fallback);
  for (const Node* n : d.master)
    if (auto f = typeface_in(n, font)) return *f;
  return std::string(fallback_default);
}

// std::from_chars takes a minus but no plus, hence the strip. The whole text must be a number:
// "+30" gives 30, while "30%", an empty text and an overflowing one give 0.
std::int64_t signed_integer(std::optional<std::string_view> text) {
  if (!text) return 0;
  std::string_view t = *text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && ptr == t.data() + t.size() && !t.empty() ? v : 0;
}

// Letters are ASCII letters, compared after folding case with 0x20, and everything from U+00AA up
// except the replacement character U+FFFD. Digits and ASCII punctuation are not letters.
bool is_letter_at(std::string_view text, std::size_t pos, bool before) {
  // The character ending just before `pos`, or starting at it.
  if (before) {
    if (pos == 0) return false;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so that a whole
    // character is decoded.
    std::size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    const char32_t c = utf8_next(text, at);
    return (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || (c >= 0xAA && c != 0xFFFD);
  }
  if (pos >= text.size()) return false;
  std::size_t at = pos;
  const char32_t c = utf8_next(text, at);
  return (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || (c >= 0xAA && c != 0xFFFD);
}

}  // namespace

std::string theme_font_name(const OfficeTheme& theme, std::string_view typeface) {
  if (typeface == "+mj-lt") return theme.major_latin;
  if (typeface == "+mn-lt") return theme.minor_latin;
  if (typeface == "+mj-ea") return theme.major_east_asian;
  if (typeface == "+mn-ea") return theme.minor_east_asian;
  // Any other theme reference, "+mn-cs" for example, gets the minor latin font, so no "+" name
  // reaches the CSS as a family.
  if (typeface.starts_with("+")) return theme.minor_latin;
  return std::string(typeface);
}

// Builds the style property by property, nearest source first: the run, the local list defaults,
// the override where it has a say (color, bold, font class), the master defaults, then a fixed
// default. Highlight comes from the run alone; outline and effects stop at the local defaults.
RunStyle resolve_run_style(SlideRenderCtx& ctx, const Node* rpr,
                           std::span<const Node* const> chain, std::size_t local,
                           const ListStyleChain& lists) {
  const DefRPrs d = def_rprs(chain, local);
  const TextStyleOverride& over = lists.override_style;
  RunStyle s;

  bool hyperlink = false;
  if (const Node* link = rpr ? child(*rpr, "hlinkClick") : nullptr) {
    const Node* clr = xml::xml_find_descendant(*link, "hlinkClr");
    // A link whose hlinkClr has val "tx" keeps the text's own color and gets no forced underline;
    // it is then styled as an ordinary run.
    if (!(clr && !clr->attributes.empty() && attr(*clr, "val") == "tx")) hyperlink = true;
  }
  std::optional<std::uint32_t> color;
  if (hyperlink) {
    color = resolve_scheme_color(ctx.colors(), "hlink", std::nullopt);
  } else {
    if (rpr) color = run_solid_colour(ctx, *rpr);
    for (const Node* n : d.local)
      if (!color) color = run_solid_colour(ctx, *n);
    if (!color) color = over.color;
    for (const Node* n : d.master)
      if (!color) color = run_solid_colour(ctx, *n);
    if (!color) color = resolve_scheme_color(ctx.colors(), "tx1", std::nullopt);
  }
  s.color = *color;

  // Looked up by hand instead of through run_attr because the override has to be asked after the
  // local defaults and before the master's.
  std::optional<std::string_view> b = rpr ? attr(*rpr, "b") : std::nullopt;
  for (const Node* n : d.local)
    if (!b) b = attr(*n, "b");
  if (b) {
    s.bold = flag_true(*b);
  } else if (over.bold) {
    s.bold = *over.bold;
  } else {
    for (const Node* n : d.master)
      if (!b) b = attr(*n, "b");
    s.bold = b && flag_true(*b);
  }
  const auto italic = run_attr(rpr, d, "i");
  s.italic = italic == "true" || italic == "1";
  const auto u = run_attr(rpr, d, "u");
  // An explicit "none" on the run hides an inherited underline, but it cannot remove the one a
  // hyperlink brings.
  s.underline = hyperlink || (u && *u != "none");
  const auto strike = run_attr(rpr, d, "strike");
  s.strike = strike && *strike != "noStrike";
  const auto cap = run_attr(rpr, d, "cap");
  s.all_caps = cap == "all";
  s.small_caps = cap == "small";

  // Sizes are in hundredths of a point, so the default is 18 points. An unreadable value keeps
  // that default, and the clamp below holds the result between 1 and 4000 points.
  double size = 1800;
  if (const auto sz = run_attr(rpr, d, "sz")) {
    double v = 0;
    const auto [ptr, ec] = std::from_chars(sz->data(), sz->data() + sz->size(), v);
    if (ec == std::errc() && ptr == sz->data() + sz->size() && std::isfinite(v)) size = v;
  }
  s.size = std::clamp(size, 100.0, 400000.0) / 100.0;
  s.baseline = signed_integer(run_attr(rpr, d, "baseline"));
  s.spacing = signed_integer(run_attr(rpr, d, "spc"));

  std::optional<std::string_view> latin_fb, ea_fb;
  // With a font class set, the matching theme font replaces whatever typeface the master names.
  // Every class other than "major" is taken as minor.
  if (over.font_class) {
    const bool major = *over.font_class == "major";
    latin_fb = major ? "+mj-lt" : "+mn-lt";
    ea_fb = major ? "+mj-ea" : "+mn-ea";
  }
  s.latin = theme_font_name(*ctx.theme, run_typeface(rpr, d, "latin", latin_fb, "+mn-lt"));
  s.east_asian = theme_font_name(*ctx.theme, run_typeface(rpr, d, "ea", ea_fb, "+mn-ea"));

  if (const Node* hl = rpr ? child(*rpr, "highlight") : nullptr) s.highlight = first_resolved(ctx, *hl);

  const Node* ln = rpr ? child(*rpr, "ln") : nullptr;
  for (const Node* n : d.local)
    if (!ln) ln = child(*n, "ln");
  if (ln && !child(*ln, "noFill")) {
    const auto c = run_solid_colour(ctx, *ln);
    // The top byte is alpha, so a fully transparent line, including the 0 that stands for noFill,
    // draws no outline.
    if (c && (*c >> 24) > 0) {
      s.outline = true;
      s.outline_color = *c;
      s.outline_width = static_cast<double>(xml::xml_attr_i64(ln->attributes, "w", 12700)) / kEmuPerPoint;
    }
  }

  const Node* effects = rpr ? child(*rpr, "effectLst") : nullptr;
  for (const Node* n : d.local)
    if (!effects) effects = child(*n, "effectLst");
  // An effectLst on the run or in the local defaults, even an empty one, keeps out the shadow that
  // shape_svg lends to the text of a shape without fill and outline.
  if (effects)
    s.shadow = read_outer_shadow(ctx, effects, std::nullopt);
  else if (ctx.text_shadow)
    s.shadow = *ctx.text_shadow;
  return s;
}

// `scale` turns points into CSS pixels and is applied to every length here, so the text keeps its
// proportions: 18 points at scale 2 become 36px. Superscripts and subscripts shrink to 0.66 of
// that.
void run_span_html(std::string& out, std::string_view text, const RunStyle& s, double scale) {
  if (text.empty()) return;
  std::string style = "font-family:" + css_font_family(s.latin, s.east_asian) +
                      ";font-size:" + fmt_num(s.size * scale * (s.baseline != 0 ? 0.66 : 1)) +
                      "px;color:" + css_color(s.color);
  const auto weight = css_font_weight_from_name(s.latin);
  const bool bold = s.bold && !ascii_lowered(s.latin).starts_with("lucida sans unicode");
  // Bold adds 300 to a weight named by the typeface and keeps it within 700 to 900: 300 gives 700,
  // 500 gives 800 and 700 gives 900.
  if (bold)
    style += ";font-weight:" + std::to_string(weight ? std::clamp(*weight + 300, 700, 900) : 700);
  else if (weight)
    style += ";font-weight:" + std::to_string(*weight);
  if (s.italic) style += ";font-style:italic";
  // Both lines go into one declaration, since a second text-decoration would replace the first.
  if (s.underline && s.strike)
    style += ";text-decoration:underline line-through";
  else if (s.underline)
    style += ";text-decoration:underline";
  else if (s.strike)
    style += ";text-decoration:line-through";
  if (s.outline)
    style += ";-webkit-text-stroke:" + fmt_num(std::max(s.outline_width * scale, 0.75)) + "px " +
             css_color(s.outline_color);
  if (s.shadow.present)
    style += ";text-shadow:" + fmt_num(s.shadow.dx * scale) + "px " + fmt_num(s.shadow.dy * scale) +
             "px " + fmt_num(s.shadow.blur * scale) + "px " + css_color(s.shadow.color);
  if (s.highlight) style += ";background-color:" + css_color(*s.highlight);
  if (s.spacing != 0)
    style += ";letter-spacing:" + fmt_num(static_cast<double>(s.spacing) / 100.0 * scale) + "px";
  if (s.baseline > 0) style += ";vertical-align:super";
  if (s.baseline < 0) style += ";vertical-align:sub";
  if (s.all_caps) style += ";text-transform:uppercase";
  if (s.small_caps) style += ";font-variant:small-caps";

  // No line break inside "and/or".
  std::string joined;
  // Going byte by byte is sound because '/' never occurs inside a multibyte UTF-8 sequence. A word
  // joiner (U+2060) follows a slash only between two letters, so "1/2" is left alone.
  for (std::size_t i = 0; i < text.size(); ++i) {
    joined += text[i];
    if (text[i] == '/' && is_letter_at(text, i, true) && is_letter_at(text, i + 1, false))
      joined += "\u2060";
  }
  out += "<span style=\"" + html_escape(style) + "\">" + html_escape(joined) + "</span>";
}

}  // namespace tw::office::slide
