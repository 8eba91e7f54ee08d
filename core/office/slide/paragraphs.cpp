// The paragraphs of a text body as HTML: their level's properties through the list styles,
// automatic numbering and bullets, symbol-font text, runs, spacing, indents and alignment.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "core/office/fonts/fonts.h"
#include "core/office/slide/text.h"

namespace tw::office::slide {

namespace {

// Levels run from 0 to 8, the range to which "lvl" is clamped before it indexes the arrays below.
constexpr int kLevels = 9;

// The running lists of one text body, kept from paragraph to paragraph. A number of 0 means that
// no list is running at that level.
struct Numbering {
  std::array<std::optional<std::string>, kLevels> scheme;
  std::array<std::int64_t, kLevels> number{};
};

// The whole text must be a finite number: "+457200" gives 457200, while "12pt" and an empty text
// give none. The plus sign is removed by hand because from_chars does not accept it.
std::optional<double> number_attr(const Node& node, std::string_view key) {
  const auto text = attr(node, key);
  if (!text) return std::nullopt;
  std::string_view t = *text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

// The first entry of the chain with that attribute, read as a number.
std::optional<double> chain_number(const ParagraphPropsChain& chain, std::string_view key) {
  // An entry whose value cannot be read is passed over like a missing one, so the next entry still
  // gets its say.
  for (const Node* e : chain.entries)
    if (auto v = number_attr(*e, key)) return v;
  return std::nullopt;
}
// Unlike chain_number, the first entry that has the attribute wins, whatever its value.
std::optional<std::string_view> chain_attr(const ParagraphPropsChain& chain, std::string_view key) {
  for (const Node* e : chain.entries)
    if (auto v = attr(*e, key)) return v;
  return std::nullopt;
}
// The nearest entry's child is taken whole; nothing is merged in from entries further down the
// chain.
const Node* chain_child(const ParagraphPropsChain& chain, std::string_view name) {
  for (const Node* e : chain.entries)
    if (const Node* c = child(*e, name)) return c;
  return nullptr;
}

// The root locale keeps the result independent of the machine's language, such as the Turkish
// dotted I. The text can grow, as "ß" becomes "SS".
std::string upper_case(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool has_private_symbols(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = utf8_next(text, at);
    if (c >= 0xF020 && c <= 0xF0FF) return true;
  }
  return false;
}

// Characters outside the private range pass unchanged, and a private one that the font's table
// lacks becomes a bullet.
std::string map_symbols(std::string_view text, std::string_view font) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = utf8_next(text, at);
    if (c >= 0xF020 && c <= 0xF0FF)
      utf8_append(out, symbol_font_char(font, c).value_or(U'\u2022'));
    else
      utf8_append(out, c);
  }
  return out;
}

// Fixed spacing is in hundredths of a point and wins over a percentage. When scaled, it shrinks by
// the larger of the font scale and 1 - reduction: 600 is 6 points, and a scale of 0.625 with a
// reduction of 0.2 gives 6 * 0.8 = 4.8.
double paragraph_spacing(const Node* spacing, bool scaled, double font_scale, double reduction,
                         double first_size) {
  if (!spacing) return 0;
  if (const Node* pts = child(*spacing, "spcPts")) {
    double v = static_cast<double>(xml::xml_attr_i64(pts->attributes, "val", 0)) / 100.0;
    if (scaled) {
      const double other = 1 - reduction;
      v *= std::isnan(other) ? font_scale : std::max(font_scale, other);
    }
    return v;
  }
  // A percentage is taken of the first run's line: 20000 at size 18 gives 0.2 * 18 * 1.2 = 4.32.
  // That size is already scaled, so no scale is applied again.
  if (const Node* pct = child(*spacing, "spcPct"))
    return static_cast<double>(xml::xml_attr_i64(pct->attributes, "val", 100000)) / 100000.0 *
           first_size * 1.2;
  return 0;
}

}  // namespace

// Entries run from nearest to farthest, because the chain helpers stop at the first hit: the
// paragraph's own properties, each list style's entry for the level, then the defaults of all
// styles. A level entry in the last style therefore still beats a default in the first.
ParagraphPropsChain paragraph_props_chain(std::span<const Node> p, const ListStyleChain& lists) {
  ParagraphPropsChain chain;
  const Node* ppr = xml::xml_find_child(p, "pPr");
  const int level = static_cast<int>(
      std::clamp<std::int64_t>(ppr ? xml::xml_attr_i64(ppr->attributes, "lvl", 0) : 0, 0, 8));
  if (ppr) chain.entries.push_back(ppr);
  const std::string lvl = "lvl" + std::to_string(level + 1) + "pPr";
  chain.local = chain.entries.size();
  for (std::size_t i = 0; i < lists.styles.size(); ++i) {
    const Node* style = lists.styles[i];
    const Node* entry = style ? child(*style, lvl) : nullptr;
    if (entry) chain.entries.push_back(entry);
    // The local part is counted in entries and not in styles, since a style without this level
    // adds none. With own properties and one local style it is 2 if that style has the level,
    // otherwise 1.
    if (i < lists.local) chain.local = chain.entries.size();
  }
  for (const Node* style : lists.styles)
    if (const Node* def = style ? child(*style, "defPPr") : nullptr) chain.entries.push_back(def);
  return chain;
}

// Runs are laid out first, because the bullet's size and colour and the percentage spacing depend
// on the first run that has text. The bullet and the paragraph's style are then settled and
// wrapped around them.
std::string paragraphs_html(SlideRenderCtx& ctx, std::span<const Node> body,
                            const ListStyleChain& lists, double font_scale, double ln_reduction,
                            bool wrap, std::int64_t shape_id, int level) {
  std::string html;
  Numbering numbering;
  // Counts only the paragraph elements, from 0. It decides which paragraph gets no space before it
  // and which ones the animation hides.
  std::int64_t index = -1;
  for (const Node& p : body) {
    if (p.name != "p") continue;
    ++index;
    const Node* ppr = child(p, "pPr");
    // Must match the clamp in paragraph_props_chain, or the numbering would be kept at another
    // level than the one whose properties apply.
    const int lvl = static_cast<int>(
        std::clamp<std::int64_t>(ppr ? xml::xml_attr_i64(ppr->attributes, "lvl", 0) : 0, 0, 8));
    const ParagraphPropsChain chain = paragraph_props_chain(p.children, lists);

    std::string content;
    std::optional<RunStyle> first;
    for (const Node& c : p.children) {
      if (c.name == "br") {
        content += "<br/>";
        continue;
      }
      if (c.name != "r" && c.name != "fld") continue;
      const Node* rpr = child(c, "rPr");
      RunStyle style = resolve_run_style(ctx, rpr, chain.entries, chain.local, lists);
      std::string text;
      // The number is that of the slide being drawn; the text saved in the field is ignored.
      if (c.name == "fld" && attr(c, "type") == "slidenum") {
        text = std::to_string(ctx.slide_number);
      } else if (const Node* t = child(c, "t")) {
        text = t->text;
      }
      if (has_private_symbols(text)) {
        std::string font = style.latin;
        // The run's symbol typeface goes before its Latin one, and "Symbol" stands in when neither
        // names a symbol font.
        if (const Node* sym = rpr ? child(*rpr, "sym") : nullptr)
          if (auto face = attr(*sym, "typeface")) font = *face;
        if (!is_symbol_font(font)) font = "Symbol";
        text = map_symbols(text, font);
        // The mapped text holds ordinary characters, which a symbol font would draw as other
        // signs, so the run must change its face as well.
        if (is_symbol_font(style.latin)) style.latin = "Segoe UI Symbol";
      }
      if (style.all_caps) text = upper_case(text);
      // Runs without text are passed over, so an empty leading run cannot set the bullet's size or
      // colour.
      if (!text.empty() && !first) first = style;
      run_span_html(content, text, style, font_scale);
    }
    const bool empty = !first;
    if (empty) {
      // A paragraph without text takes its style from its end mark, and the zero-width space gives
      // it a line to stand on; with no content at all it would collapse.
      first = resolve_run_style(ctx, child(p, "endParaRPr"), chain.entries, chain.local, lists);
      run_span_html(content, "\u200B", *first, font_scale);
    }
    const double first_size = first->size * font_scale;

    // Numbering and bullets.
    const Node* bullet = nullptr;
    // The nearest entry that says anything about bullets decides alone, so a "buNone" on the
    // paragraph hides a bullet inherited from a list style.
    for (const Node* e : chain.entries)
      if (child(*e, "buNone") || child(*e, "buChar") || child(*e, "buAutoNum") ||
          child(*e, "buBlip")) {
        bullet = e;
        break;
      }
    const Node* auto_num = bullet ? child(*bullet, "buAutoNum") : nullptr;
    std::string label;
    bool numbered = false;
    if (auto_num && !empty) {
      numbered = true;
      const std::string scheme(attr(*auto_num, "type").value_or("arabicPeriod"));
      const std::int64_t start = xml::xml_attr_i64(auto_num->attributes, "startAt", 1);
      std::int64_t n = start;
      // A list goes on only under the same scheme: a start of 3 gives 3, 4, 5, and another scheme
      // begins again at its own start.
      if (numbering.scheme[lvl] == scheme && numbering.number[lvl] != 0)
        n = numbering.number[lvl] + 1;
      numbering.scheme[lvl] = scheme;
      numbering.number[lvl] = n;
      label = auto_num_label(scheme, n);
    } else {
      // A paragraph without a number, an empty one included, ends the list at its level.
      numbering.scheme[lvl].reset();
      numbering.number[lvl] = 0;
    }
    // Each paragraph ends the lists below its level, so after 1, a, b, 2 the next sub-item is "a"
    // again.
    for (int deeper = lvl + 1; deeper < kLevels; ++deeper) {
      numbering.scheme[deeper].reset();
      numbering.number[deeper] = 0;
    }
    const bool has_char = bullet && child(*bullet, "buChar");
    const bool has_blip = bullet && child(*bullet, "buBlip");
    const bool no_bullet = bullet && child(*bullet, "buNone");
    const bool bulleted = numbered || (!empty && (has_char || has_blip) && !no_bullet);

    const double mar_l = chain_number(chain, "marL").value_or(0) / kEmuPerPoint;
    const double indent = chain_number(chain, "indent").value_or(0) / kEmuPerPoint;
    // The first line may not start left of the text box: a margin of 10 with an indent of -20
    // gives -10.
    const double text_indent = mar_l + indent < 0 ? -mar_l : indent;

    std::string bullet_html;
    if (bulleted) {
      const Node* bu_font = chain_child(chain, "buFont");
      const auto bu_face = bu_font ? attr(*bu_font, "typeface") : std::nullopt;
      if (!numbered) {
        if (has_char) {
          const auto ch = attr(*child(*bullet, "buChar"), "char");
          label = symbol_font_text(ch.value_or("\u2022"),
                                   bu_face ? std::optional<std::string>(*bu_face) : std::nullopt);
        } else {
          label = "\u2022";
        }
      }
      std::uint32_t color = first->color;
      if (const Node* clr = chain_child(chain, "buClr"))
        for (const Node& c : clr->children)
          if (auto resolved = parse_color(ctx.colors(), c, std::nullopt)) {
            color = *resolved;
            break;
          }
      // Both sizes follow the font scale: points are multiplied by it here, while the percentage
      // applies to a size that already includes it, so 50000 of 18 is 9.
      double size = first_size;
      if (const Node* pts = chain_child(chain, "buSzPts"))
        size = static_cast<double>(xml::xml_attr_i64(pts->attributes, "val", 0)) / 100.0 * font_scale;
      else if (const Node* pct = chain_child(chain, "buSzPct"))
        size = static_cast<double>(xml::xml_attr_i64(pct->attributes, "val", 100000)) * first_size /
               100000.0;
      std::string font = first->latin;
      // A theme reference such as "+mj-lt" is not a face name, so the run's own font is used for
      // it, as it is for numbers and symbol fonts.
      if (!numbered && bu_face && !bu_face->starts_with("+") && !is_symbol_font(*bu_face))
        font = std::string(*bu_face);
      // With a hanging indent the label fills at least the hang, so the text begins at the margin:
      // an indent of -27 gives a box 27px wide. Otherwise half an em separates the two.
      const std::string width =
          text_indent < 0 ? "min-width:" + fmt_num(-text_indent) + "px;" : "padding-right:0.5em;";
      const std::string weight = numbered && first->bold ? "font-weight:700;" : "";
      // The paragraph's text-indent is inherited and would shift the label inside its own box,
      // hence the reset to 0.
      const std::string style = "display:inline-block;text-indent:0;" + width + weight +
                                "color:" + css_color(color) + ";font-size:" + fmt_num(size) +
                                "px;font-family:" + css_font_family(font, first->east_asian);
      bullet_html = "<span style=\"" + html_escape(style) + "\">" + html_escape(label) + "</span>";
    }

    const double mar_r =
        std::clamp(chain_number(chain, "marR").value_or(0), 0.0, 51206400.0) / kEmuPerPoint;
    const bool rtl = chain_attr(chain, "rtl") == "1";
    const std::string start_side = rtl ? "right" : "left";
    std::string end_part = rtl ? ";direction:rtl" : "";
    if (mar_r > 0) end_part += ";padding-" + std::string(rtl ? "left" : "right") + ":" + fmt_num(mar_r) + "px";
    // "dist" is drawn as justified and an unknown value as left. "l" stays left in right-to-left
    // text too.
    const auto algn = chain_attr(chain, "algn").value_or("l");
    const std::string align = algn == "r"                      ? "right"
                              : algn == "ctr"                  ? "center"
                              : algn == "just" || algn == "dist" ? "justify"
                                                               : "left";
    // A factor without a unit, so it applies to each run's own size: a reduction of 0.1 gives 0.9
    // * 1.2 = 1.08.
    std::string line_height = fmt_num((1 - ln_reduction) * 1.2);
    if (const Node* ln_spc = chain_child(chain, "lnSpc")) {
      // A percentage stays a factor, but points need the "px": 1800 means 18px, and a bare 18
      // would mean eighteen times the font size.
      if (const Node* pct = child(*ln_spc, "spcPct"))
        line_height = fmt_num((1 - ln_reduction) *
                              (static_cast<double>(xml::xml_attr_i64(pct->attributes, "val", 100000)) /
                               100000.0 * 1.2));
      else if (const Node* pts = child(*ln_spc, "spcPts"))
        line_height = fmt_num((1 - ln_reduction) *
                              (static_cast<double>(xml::xml_attr_i64(pts->attributes, "val", 0)) /
                               100.0 * font_scale)) +
                      "px";
    }
    // The first paragraph starts at the top of the body without space before it. Space before
    // shrinks with the text, while fixed space after keeps its size.
    const double before =
        index == 0 ? 0
                   : paragraph_spacing(chain_child(chain, "spcBef"), true, font_scale, ln_reduction,
                                       first_size);
    const double after =
        paragraph_spacing(chain_child(chain, "spcAft"), false, font_scale, ln_reduction, first_size);
    double tab = 914400;
    if (auto v = chain_number(chain, "defTabSz")) tab = *v;
    tab = std::clamp(tab, 12700.0, 12700000.0) / kEmuPerPoint;
    std::string hidden;
    // Hiding by visibility keeps the paragraph's room, so the others do not move when it appears.
    if (level == 2 && !ctx.animation.hidden_paragraphs.empty() &&
        ctx.animation.hidden_paragraphs.contains({shape_id, index}))
      hidden = ";visibility:hidden";

    // CSS allows no negative padding, so a negative margin counts as 0 here. The font size of 0
    // leaves the height of the lines to the runs, which carry their own sizes.
    const std::string style = "margin:" + fmt_num(before) + "px 0 " + fmt_num(after) +
                              "px 0;padding-" + start_side + ":" + fmt_num(std::max(mar_l, 0.0)) +
                              "px;text-indent:" + fmt_num(text_indent) + "px;text-align:" + align +
                              ";line-height:" + line_height + ";font-size:0;tab-size:" +
                              fmt_num(tab) + "px;white-space:" + (wrap ? "pre-wrap" : "pre") +
                              ";overflow-wrap:break-word" + end_part + hidden;
    // The span takes its base direction from its own first strong character, so a left-to-right
    // sentence in such a paragraph still reads correctly.
    if (rtl) content = "<span style=\"unicode-bidi:plaintext\">" + content + "</span>";
    html += "<p style=\"" + html_escape(style) + "\">" + bullet_html + content + "</p>";
  }
  return html;
}

}  // namespace tw::office::slide
