// Graphics of the older VML form in Word runs (`pict`, `object`): horizontal rules, text boxes
// and pictures, optionally placed absolutely from a zero-size anchor.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "core/office/markup/markup.h"
#include "core/office/word/context.h"

namespace tw::office::word {

namespace {

// Writes the inline HTML for one VML element of a Word run. A rect flagged as a rule is drawn
// first and ends the work. Otherwise the first shape, or failing that a rect or roundrect, gives
// the style text, which is split once into a map that size, position and stacking are read from. A
// text box's content is then written as a nested story, or failing that a picture. An absolutely
// placed element sits inside a zero-size span that is opened before the content and closed after
// it.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_false(std::optional<std::string_view> value) { return value == "false" || value == "f"; }

std::optional<std::string_view> lookup(const VmlStyle& style, std::string_view key) {
  const auto it = style.find(key);
  if (it == style.end()) return std::nullopt;
  return std::string_view(it->second);
}

// The first `height` declaration ends the scan, while vml_style_map lets a later duplicate win. A
// missing or unreadable height leaves 1.5 pt, and the clamp then keeps the line between 0.25 and
// 20 pt, so `height: 0.1pt` draws 0.25 pt.
void horizontal_rule(const Node& rect, std::string& out) {
  double thickness = 1.5;
  std::string_view style = exact_attr(rect, "style").value_or("");
  while (!style.empty()) {
    const auto semicolon = style.find(';');
    const std::string_view declaration = style.substr(0, semicolon);
    // Adding 1 to npos wraps to 0, which would hand back the same text and loop forever, so the
    // last declaration empties the view instead.
    style = semicolon == style.npos ? std::string_view() : style.substr(semicolon + 1);
    const auto colon = declaration.find(':');
    if (colon == declaration.npos || trim_white_space(declaration.substr(0, colon)) != "height")
      continue;
    std::string_view value = trim_white_space(declaration.substr(colon + 1));
    while (value.ends_with("pt")) value.remove_suffix(2);
    thickness = decimal(value).value_or(1.5);
    break;
  }
  thickness = std::clamp(thickness, 0.25, 20.0);

  std::string color = "#A0A0A0";
  if (const auto fill = exact_attr(rect, "fillcolor")) {
    // Only the first word counts, so `#123abc [3212]` gives #123abc. A value that is not # and six
    // hex digits keeps the grey, since the text goes into the style attribute unescaped.
    const std::string_view first = fill->substr(0, fill->find(' '));
    if (first.size() == 7 && first[0] == '#' &&
        std::all_of(first.begin() + 1, first.end(), is_hex_digit))
      color = std::string(first);
  }
  // `o:hrpct` counts tenths of a percent: 500 gives 50%. Zero, negative or unreadable values keep
  // the full width, and larger ones stop at 100%.
  double width = 100;
  if (const auto pct = exact_attr(rect, "o:hrpct"))
    if (const auto p = decimal(*pct); p && *p > 0) width = std::min(*p / 10, 100.0);
  const auto align = exact_attr(rect, "o:hralign");
  const std::string_view alignment = align == "right"  ? "margin-left:auto;"
                                     : align == "left" ? "margin-right:auto;"
                                                       : "margin-left:auto;margin-right:auto;";
  out += "<span class=\"hrl\" style=\"display:block;height:1em;width:" + fmt_num(width) + "%;" +
         std::string(alignment) + "border-bottom:" + fmt_num(thickness) + "pt solid " + color +
         ";text-indent:0\"></span>";
}

}  // namespace

VmlStyle vml_style_map(std::string_view style) {
  VmlStyle map;
  while (!style.empty()) {
    const auto semicolon = style.find(';');
    const std::string_view declaration = style.substr(0, semicolon);
    style = semicolon == style.npos ? std::string_view() : style.substr(semicolon + 1);
    const auto colon = declaration.find(':');
    if (colon == declaration.npos) continue;
    map.insert_or_assign(std::string(trim_white_space(declaration.substr(0, colon))),
                         std::string(trim_white_space(declaration.substr(colon + 1))));
  }
  return map;
}

// Reads the number before the first ASCII letter. The unit is dropped, not converted: `2.5in`
// gives 2.5, which callers write as points. A value starting with a letter leaves an empty text
// and so no length.
std::optional<double> vml_length(const VmlStyle& style, std::string_view key) {
  const auto value = lookup(style, key);
  if (!value) return std::nullopt;
  const auto letter = std::find_if(value->begin(), value->end(), is_ascii_letter);
  return decimal(
      trim_white_space(value->substr(0, static_cast<std::size_t>(letter - value->begin()))));
}

std::optional<std::string> vml_css_color(std::string_view text) {
  text = trim_white_space(text);
  text = text.substr(0, text.find(' '));
  if (text.empty()) return std::nullopt;
  if (text[0] == '#') {
    const std::string_view digits = text.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), is_hex_digit)) return std::nullopt;
    if (digits.size() == 6) return std::string(text);
    if (digits.size() == 3)
      return std::string{'#', digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    return std::nullopt;
  }
  // A name is checked only for its form, 3 to 20 ASCII letters, so `fill` passes while `ab` and
  // `red2` do not. The result therefore holds no character that could end a CSS declaration or an
  // attribute.
  if (text.size() < 3 || text.size() > 20 ||
      !std::all_of(text.begin(), text.end(), is_ascii_letter))
    return std::nullopt;
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower;
}

void word_vml_html(WordRenderContext& ctx, std::string_view part, const Node& element,
                   std::string& out) {
  const Node* rect = xml::xml_find_descendant(element, "rect");
  if (rect) {
    if (exact_attr(*rect, "o:hr") == std::optional<std::string_view>("t") ||
        exact_attr(*rect, "hr") == std::optional<std::string_view>("t")) {
      horizontal_rule(*rect, out);
      return;
    }
  }
  const Node* shape = xml::xml_find_descendant(element, "shape");
  if (!shape) shape = rect;
  if (!shape) shape = xml::xml_find_descendant(element, "roundrect");
  const VmlStyle style =
      vml_style_map(shape ? exact_attr(*shape, "style").value_or("") : std::string_view());
  const auto width = vml_length(style, "width");
  const auto height = vml_length(style, "height");

  // A key the style does not state passes, so only a stated, unlisted reference frame rules out
  // absolute placement.
  const auto one_of = [&](std::string_view key, std::initializer_list<std::string_view> values) {
    const auto value = lookup(style, key);
    return !value || std::find(values.begin(), values.end(), *value) != values.end();
  };
  const Node* wrap = xml::xml_find_descendant(element, "wrap");
  const auto wrap_type = wrap ? exact_attr(*wrap, "type") : std::nullopt;
  const bool absolute = lookup(style, "position") == std::optional<std::string_view>("absolute") &&
                        one_of("mso-position-vertical-relative", {"paragraph", "text", "line"}) &&
                        one_of("mso-position-horizontal-relative", {"margin", "text", "char"}) &&
                        (!wrap_type || *wrap_type == "none") && ctx.nesting == 0;
  std::string extra;
  if (absolute) {
    const double x =
        std::clamp(vml_length(style, "margin-left").value_or(vml_length(style, "left").value_or(0)),
                   -ctx.margin_left, ctx.content_w + 72);
    const double y =
        std::clamp(vml_length(style, "margin-top").value_or(vml_length(style, "top").value_or(0)),
                   -720.0, 1440.0);
    // Only a whole number below zero puts the element behind the text: -5 does, while an empty,
    // partly numeric or overflowing value leaves it in front.
    bool behind = false;
    if (const auto z = lookup(style, "z-index")) {
      std::int64_t n = 0;
      const auto [end, ec] = std::from_chars(z->data(), z->data() + z->size(), n);
      behind = !z->empty() && ec == std::errc() && end == z->data() + z->size() && n < 0;
    }
    out +=
        "<span style=\"position:relative;display:inline-block;width:0;height:0;"
        "vertical-align:top\">";
    // This is appended after the size CSS, so `max-width:none` overrides the earlier
    // `max-width:100%`, which would be measured against the anchor's zero width.
    extra = ";position:absolute;left:" + fmt_num(x) + "pt;top:" + fmt_num(y) +
            "pt;margin:0;max-width:none;" + (behind ? "z-index:-1" : "z-index:1");
  }

  if (const Node* content = xml::xml_find_descendant(element, "txbxContent")) {
    std::string css =
        "display:inline-block;vertical-align:top;box-sizing:border-box;padding:3.6pt 7.2pt;"
        "text-indent:0";
    if (width) css += ";width:" + fmt_num(std::clamp(*width, 10.0, 2000.0)) + "pt;max-width:100%";
    if (height) css += ";min-height:" + fmt_num(std::clamp(*height, 0.0, 4000.0)) + "pt";
    // The outline is on unless `stroked` is false, even with no shape found, and an unusable
    // colour becomes #000. The fill below needs a shape with a usable `fillcolor`.
    if (!shape || !is_false(exact_attr(*shape, "stroked"))) {
      const auto stroke = shape ? exact_attr(*shape, "strokecolor") : std::nullopt;
      const auto color = stroke ? vml_css_color(*stroke) : std::nullopt;
      css += ";border:0.75pt solid " + color.value_or("#000");
    }
    if (shape && !is_false(exact_attr(*shape, "filled")))
      if (const auto fill = exact_attr(*shape, "fillcolor"))
        if (const auto color = vml_css_color(*fill)) css += ";background-color:" + *color;
    css += extra;
    const std::string inner = render_nested_story(ctx, part, *content);
    out += "<span";
    push_style_attr(out, css);
    out += '>' + inner + "</span>";
  } else if (const Node* image = xml::xml_find_descendant(element, "imagedata")) {
    word_picture_html(ctx, part, xml::xml_attr_prefixed(image->attributes, "id"),
                      width.value_or(72), height.value_or(72), extra, nullptr, out);
  }
  if (absolute) out += "</span>";
}

}  // namespace tw::office::word
