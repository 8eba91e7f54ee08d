// A paragraph as one block of the page: its formatting through the style cascade, its content,
// its line height, the page-break markers around it and the section it may end.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "core/office/markup/markup.h"
#include "core/office/word/context.h"

namespace tw::office::word {

namespace {

// word_paragraph_html finds and moves these markers by comparing the exact text, so code that
// writes a break into a paragraph's content must produce the same bytes.
constexpr std::string_view kHardBreak = "<hr class=\"pgb\"/>";
constexpr std::string_view kSoftBreak = "<hr class=\"pgb s\"/>";

// Each fragment is searched for inside the lowercased font name and the first hit wins. Fragments
// must therefore be lowercase, and a longer name must precede one it contains: "arial narrow"
// comes before "arial".
struct LineFactor {
  std::string_view fragment;
  double factor;
};
// The East Asian names (等线, 微软雅黑, 微軟正黑體, 新細明體, 細明體, 宋体, 맑은 고딕) are
// written as escapes.
constexpr std::array<LineFactor, 39> kLineFactors = {{
    {"calibri", 1.2207},
    {"cambria", 1.1724},
    {"times new roman", 1.1074},
    {"arial narrow", 1.1323},
    {"arial", 1.1172},
    {"georgia", 1.1362},
    {"verdana", 1.2153},
    {"tahoma", 1.207},
    {"segoe ui", 1.3301},
    {"courier", 1.1328},
    {"garamond", 1.125},
    {"trebuchet", 1.1611},
    {"century gothic", 1.1914},
    {"book antiqua", 1.2427},
    {"palatino", 1.3491},
    {"franklin gothic", 1.1338},
    {"candara", 1.2207},
    {"corbel", 1.2207},
    {"constantia", 1.2207},
    {"consolas", 1.1709},
    {"comic sans", 1.3936},
    {"impact", 1.2197},
    {"bookman", 1.125},
    {"lucida sans", 1.5366},
    {"aptos", 1.2},
    {"dengxian", 1.042},
    {"\u7B49\u7EBF", 1.042},
    {"microsoft yahei", 1.3198},
    {"\u5FAE\u8F6F\u96C5\u9ED1", 1.3198},
    {"microsoft jhenghei", 1.3301},
    {"\u5FAE\u8EDF\u6B63\u9ED1\u9AD4", 1.3301},
    {"mingliu", 1.0},
    {"\u65B0\u7D30\u660E\u9AD4", 1.0},
    {"\u7D30\u660E\u9AD4", 1.0},
    {"simsun", 1.0},
    {"\u5B8B\u4F53", 1.0},
    {"yu gothic", 1.2871},
    {"malgun gothic", 1.3301},
    {"\uB9D1\uC740 \uACE0\uB515", 1.3301},
}};

bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFFEF);
}

bool has_cjk_text(const Node& p) {
  std::vector<const Node*> texts;
  xml::xml_collect_descendants(p, "t", texts);
  for (const Node* t : texts) {
    const std::string_view s = t->text;
    // There is no increment because utf8_next moves the position past the character it decodes.
    for (std::size_t at = 0; at < s.size();)
      if (is_cjk(utf8_next(s, at))) return true;
  }
  return false;
}

// Each style in the chain is read into the same two structs, so the order style_chain returns
// decides which value stands.
void apply_style(const WordRenderContext& ctx, const Node* style, ParaProps& para, RunProps& run) {
  for (const Node* s : style_chain(ctx.styles, style)) {
    if (const Node* ppr = child(*s, "pPr")) read_paragraph_props(ctx, para, *ppr);
    if (const Node* rpr = child(*s, "rPr")) read_run_props(ctx, run, *rpr);
  }
}

void apply_layers(const WordRenderContext& ctx, const std::vector<TableStyleLayer>& layers,
                  ParaProps& para, RunProps& run) {
  for (const TableStyleLayer& l : layers) {
    if (l.ppr) read_paragraph_props(ctx, para, *l.ppr);
    if (l.rpr) read_run_props(ctx, run, *l.rpr);
  }
}

// Matches TOC1 to TOC9 exactly; an id such as TOC10 or TOCHeading fails the length test.
bool is_toc_style(std::string_view id) {
  return id.size() == 4 && id.starts_with("TOC") && id[3] >= '1' && id[3] <= '9';
}

void put_break(WordRenderContext& ctx, std::string_view marker) { ctx.out += marker; }

}  // namespace

// Decides which stops the paragraph's tabs use when laid out as a row, or gives nothing when a row
// does not fit. If all stops are right or center they are returned as they are. In a mixed list
// the last stop must be aligned, and the aligned stops are matched to the tabs from the end.
std::optional<std::vector<std::string>> select_tab_stops(const Node& p, const ParaProps& para) {
  if (!para.tab_stops || para.tab_stops->empty()) return std::nullopt;
  const auto& stops = *para.tab_stops;
  const auto aligned = [](std::string_view spec) {
    const std::string_view a = spec.substr(0, spec.find('.'));
    return a == "right" || a == "center";
  };
  if (std::all_of(stops.begin(), stops.end(), aligned)) return stops;
  if (!aligned(stops.back())) return std::nullopt;
  std::vector<std::string> right;
  for (const std::string& s : stops)
    if (aligned(s)) right.push_back(s);
  std::vector<const Node*> tabs;
  xml::xml_collect_descendants(p, "tab", tabs);
  // Stop definitions in pPr use the same element name as tab characters, so they are subtracted to
  // leave the number of tabs in the text.
  std::ptrdiff_t k = static_cast<std::ptrdiff_t>(tabs.size());
  if (const Node* defs = xml::xml_find_path(p, {"pPr", "tabs"}))
    for (const Node& t : defs->children)
      if (t.name == "tab") --k;
  if (k <= 0) return std::nullopt;
  const auto n = static_cast<std::size_t>(k);
  if (right.size() >= n)
    return std::vector<std::string>(right.end() - static_cast<std::ptrdiff_t>(n), right.end());
  // Surplus tabs at the front get empty slots: three tabs with a single right stop give two empty
  // entries and then "right".
  std::vector<std::string> out(n - right.size());
  out.insert(out.end(), right.begin(), right.end());
  return out;
}

// Turns content split by byte 1 into a flex row. After each separator comes an alignment letter,
// and a capital letter means that one leader character follows: "Intro", the separator and "R.12"
// give the text "Intro", a dotted leader and "12". At least one separator is required, because
// pieces[0] is read unchecked. The pieces are views into content, and the result is a new string,
// so the caller may assign it back to content.
std::string layout_tab_row(std::string_view content) {
  struct Piece {
    char letter = 'r';
    bool leadered = false;
    std::string leader;
    std::string_view text;
  };
  std::vector<std::string_view> raw;
  for (std::size_t at = 0;;) {
    const auto next = content.find('\x01', at);
    raw.push_back(content.substr(at, next == content.npos ? content.npos : next - at));
    if (next == content.npos) break;
    at = next + 1;
  }
  std::vector<Piece> pieces;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    Piece piece;
    std::string_view r = raw[i];
    if (!r.empty()) {
      piece.letter = r.front();
      r.remove_prefix(1);
      piece.leadered = piece.letter >= 'A' && piece.letter <= 'Z';
      if (piece.leadered) {
        // A capital letter with nothing behind it falls back to a dot leader.
        if (r.empty()) {
          piece.leader = ".";
        } else {
          std::size_t next = 0;
          utf8_next(r, next);
          piece.leader = std::string(r.substr(0, next));
          r.remove_prefix(next);
        }
      }
    }
    piece.text = r;
    pieces.push_back(std::move(piece));
  }
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::string out = "<span style=\"display:flex;width:100%;text-indent:0\">";
  const bool single_right = pieces.size() == 1 && pieces[0].letter == 'r';
  // The text before the first tab keeps its natural width when a leader or a lone right piece
  // should take the slack. Otherwise it shares the width equally with the other flexible spans.
  const bool shrink = pieces.size() == 1 ? single_right || pieces[0].leadered : pieces[0].leadered;
  out += shrink ? "<span style=\"flex:0 1 auto;min-width:0\">"
                : "<span style=\"flex:1 1 0;min-width:0\">";
  out += raw[0];
  out += "</span>";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (piece.leadered) {
      std::string filler;
      // The filler is simply made long and the span hides what overflows, so the actual width need
      // not be known. Dots are spaced out; other leaders are joined to form a line.
      if (piece.leader == "." || piece.leader == "\u00B7") {
        for (int k = 0; k < 160; ++k) filler += piece.leader + " ";
      } else {
        for (int k = 0; k < 240; ++k) filler += piece.leader;
      }
      out +=
          "<span style=\"flex:1 1 0;min-width:0;overflow:hidden;white-space:nowrap;"
          "padding:0 2pt\">" +
          html_escape(filler) + "</span>";
    }
    // raw[0] is the text before the first tab, so piece i + 1 comes from raw[i + 2].
    const bool next_leadered =
        i + 1 < pieces.size() && !raw[i + 2].empty() && pieces[i + 1].leadered;
    if (single_right)
      out += "<span style=\"flex:1 0 auto;padding-left:0.5em;text-align:right\">";
    else if (piece.leadered || next_leadered)
      out += std::string("<span style=\"flex:0 0 auto;text-align:") +
             (lower(piece.letter) == 'c' ? "center" : "right") + "\">";
    else if (piece.letter == 'c')
      out += "<span style=\"flex:0 1 auto;text-align:center\">";
    else
      out += "<span style=\"flex:1 1 0;min-width:0;text-align:right\">";
    out += piece.text;
    out += "</span>";
  }
  // An empty span at the end balances the flexible text at the start, which holds a centered piece
  // in the middle of the row.
  if (!pieces.empty() && pieces.back().letter == 'c') out += "<span style=\"flex:1 1 0\"></span>";
  out += "</span>";
  return out;
}

// Images count as visible, as does any text outside tags other than white space and zero-width
// spaces. A character entity counts too, because its ampersand is ordinary text here.
bool html_has_visible_content(std::string_view html) {
  if (html.find("<img") != html.npos) return true;
  bool in_tag = false;
  for (std::size_t at = 0; at < html.size();) {
    const char c = html[at];
    if (in_tag) {
      in_tag = c != '>';
      ++at;
      continue;
    }
    if (c == '<') {
      in_tag = true;
      ++at;
      continue;
    }
    const char32_t cp = utf8_next(html, at);
    if (!is_white_space(cp) && cp != 0x200B) return true;
  }
  return false;
}

// Gives either a length in points or a bare factor of the font size. Spacing of the exact and
// atLeast kinds is in twentieths of a point; otherwise it is in 240ths of a line, so 360 means
// 1.5. The grid applies to body paragraphs outside nested content.
std::string word_line_height(const WordRenderContext& ctx, const RunProps& mark, bool cjk,
                             const ParaProps& para) {
  const auto factor_of = [](std::string_view name) {
    // Letter case folded for ASCII only, whatever the process's locale.
    const std::string lower = ascii_lowered(name);
    for (const LineFactor& f : kLineFactors)
      if (lower.find(f.fragment) != lower.npos) return f.factor;
    return 1.17;
  };
  const double size = mark.size.value_or(10);
  const double latin = mark.latin_font ? factor_of(*mark.latin_font) : 1.1074;
  const double ea = mark.east_asian_font && cjk ? factor_of(*mark.east_asian_font) : 0;
  const double f = std::max(latin, ea);
  const double p = ctx.grid_pitch;
  const bool grid = ctx.nesting == 0 && ctx.in_body && para.snap_to_grid != Tri::Off && p > 0;
  // Rounds the line up to whole grid pitches, forgiving a small excess. At pitch 15.6, size 12 and
  // factor 1.3198 the line needs 15.84pt, or 1.015 pitches; taking off 0.05 keeps it at one pitch
  // instead of two.
  const double g = grid ? p * std::max(1.0, std::ceil(size * f / p - 0.05)) : 0;
  if (!para.line) return grid ? fmt_num(g) + "pt" : fmt_num(f);
  const auto& [line, rule] = *para.line;
  if (rule == "exact") return fmt_num(std::max(line * 0.05, 1.0)) + "pt";
  if (rule == "atLeast") {
    const double m = line * 0.05;
    // The minimum takes effect when it exceeds the natural height: 240 is 12pt, which is less than
    // the 12.207pt of 10pt Calibri, so the font's factor stays.
    if (m > std::max(size * f, grid ? g : 0.0)) return fmt_num(m) + "pt";
    return grid ? fmt_num(g) + "pt" : fmt_num(f);
  }
  const double mult = std::clamp(line / 240, 0.3, 10.0);
  // The multiple is applied to the height already on the grid and rounded up again: 1.5 times one
  // pitch becomes two pitches.
  if (grid) return fmt_num(p * std::max(1.0, std::ceil(g * mult / p - 0.05))) + "pt";
  return fmt_num(f * mult);
}

// Clears what word_paragraph_html remembers of the paragraph above, so the next one starts with
// its own space before and matches no earlier style or list.
void reset_previous_paragraph(WordRenderContext& ctx) {
  ctx.prev_after = 0;
  ctx.prev_after_auto = false;
  ctx.prev_numbered = false;
  ctx.prev_style.reset();
}

void word_paragraph_html(WordRenderContext& ctx, std::string_view part, const Node& p,
                         const std::vector<TableStyleLayer>& layers) {
  // What the content charges while it is built (pictures, text boxes) is part of the element.
  const std::size_t charged_before = ctx.charged;
  ++ctx.blocks;
  ParaProps para = ctx.default_para;
  RunProps run = ctx.default_run;
  const Node* ppr = child(p, "pPr");

  // The cascade: the default paragraph style, the table's layers, the named style.
  const Node* pstyle = ppr ? child(*ppr, "pStyle") : nullptr;
  const auto style_id = pstyle ? attr_val(*pstyle) : std::nullopt;
  const Node* named = style_id ? find_style_by_id(ctx.styles, *style_id) : nullptr;
  const Node* fallback = find_default_style(ctx.styles, "paragraph");
  // A named style other than the default is read after the table layers and so overrides them.
  // When the paragraph has the default style or none, the layers come last and win over it.
  if (named && fallback && named != fallback) {
    apply_style(ctx, fallback, para, run);
    apply_layers(ctx, layers, para, run);
    apply_style(ctx, named, para, run);
  } else {
    apply_style(ctx, named ? named : fallback, para, run);
    apply_layers(ctx, layers, para, run);
  }
  // Numbering: the paragraph's own numPr wins over what the styles gave; numId 0 takes the
  // paragraph out of a list.
  std::optional<std::pair<std::int64_t, int>> numbering = para.numbering;
  if (ppr) {
    // Read into blank properties so that numbering stated on the paragraph itself can be told
    // apart from numbering its styles supplied.
    ParaProps own;
    read_paragraph_props(ctx, own, *ppr);
    if (own.numbering) numbering = own.numbering;
    const Node* num_pr = child(*ppr, "numPr");
    const Node* num_id = num_pr ? child(*num_pr, "numId") : nullptr;
    if (num_id && attr_val(*num_id) == std::optional<std::string_view>("0")) numbering.reset();
  }
  // The numbering level's own paragraph formatting comes before the paragraph's.
  if (numbering) {
    if (const auto level = word_numbering_level(ctx, numbering->first, numbering->second))
      if (const Node* level_ppr = child(*level->lvl, "pPr"))
        read_paragraph_props(ctx, para, *level_ppr);
  }
  if (ppr) read_paragraph_props(ctx, para, *ppr);
  // The two reads above may have changed para.numbering, so the choice made earlier, including
  // removal from a list, is put back.
  para.numbering = numbering;

  const Node* in_use = named ? named : fallback;
  std::optional<std::string> used_id;
  if (in_use)
    if (const auto id = attr(*in_use, "styleId")) used_id = std::string(*id);
  ctx.toc_paragraph = used_id && is_toc_style(*used_id);

  // The paragraph mark's formatting sets the line height, font and label of the block, while the
  // text runs start from run without it.
  RunProps mark = run;
  if (ppr)
    if (const Node* rpr = child(*ppr, "rPr")) read_run_props(ctx, mark, *rpr);

  if (is_on(para.page_break_before)) {
    if (ctx.in_body && ctx.nesting == 0)
      put_break(ctx, kHardBreak);
    else
      ctx.out += "<div class=\"pb\"></div>";
  }

  // The stops hold for this paragraph's content alone, so they are set just before it is built and
  // cleared right after.
  ctx.tab_slot = select_tab_stops(p, para);
  ctx.tab_index = 0;
  std::string content;
  word_inline_html(ctx, part, p, run, content, 0);
  ctx.tab_slot.reset();
  if (content.find('\x01') != content.npos) content = layout_tab_row(content);

  bool trailing_break = false;
  // A hard break that ends the content, with no other before it, is taken out and written after
  // the closing tag, so the break falls between blocks and not inside one.
  if (ctx.in_body && ctx.nesting == 0 && content.ends_with(kHardBreak) &&
      content.find(kHardBreak) == content.size() - kHardBreak.size()) {
    content.resize(content.size() - kHardBreak.size());
    trailing_break = true;
  }
  // Break markers before any visible content move out in front of the paragraph.
  for (std::size_t from = 0;;) {
    const auto hard = content.find(kHardBreak, from), soft = content.find(kSoftBreak, from);
    // A missing marker gives npos, the largest value, so min picks whichever marker comes first
    // and yields npos when neither is left.
    const auto at = std::min(hard, soft);
    if (at == content.npos) break;
    if (html_has_visible_content(std::string_view(content).substr(0, at))) break;
    const std::string_view marker = at == hard ? kHardBreak : kSoftBreak;
    put_break(ctx, marker);
    content.erase(at, marker.size());
    from = at;
  }

  const bool empty = content.find("<span") == content.npos &&
                     content.find("<img") == content.npos && content.find("<div") == content.npos;
  std::string_view stripped = content;
  while (stripped.ends_with("</span>")) stripped.remove_suffix(7);
  // A zero-width space in the mark's formatting gives the block a line to show. Without it an
  // empty paragraph would collapse, and a line break at the very end would not open the new line
  // it stands for.
  if (empty || stripped.ends_with("<br/>")) {
    content += "<span";
    push_style_attr(content, word_run_css(ctx, mark));
    content += ">\u200B</span>";
  }

  std::string label;
  // An empty paragraph gets no label and leaves the counters alone, so the next item does not skip
  // a number.
  if (para.numbering && !empty)
    label = word_list_label(ctx, para.numbering->first, para.numbering->second, para, mark);

  const std::string line_height =
      word_line_height(ctx, mark, mark.east_asian_font ? has_cjk_text(p) : false, para);

  double top;
  const bool contextual = used_id && is_on(para.contextual_spacing) && ctx.prev_style == used_id;
  if (contextual) {
    top = 0;
  } else {
    double before = para.space_before.value_or(0);
    double prev = ctx.prev_after;
    // Between two neighboring list items automatic spacing is dropped, on whichever side asked for
    // it.
    if (para.numbering && ctx.prev_numbered) {
      if (para.before_autospacing) before = 0;
      if (ctx.prev_after_auto) prev = 0;
    }
    // Adjoining spaces do not add up: 12pt after the previous paragraph and 6pt before this one
    // give 12pt.
    top = std::isnan(prev) ? before : std::max(before, prev);
  }

  // The bottom margin is zero because space after is carried in ctx.prev_after and becomes part of
  // the next paragraph's top margin.
  std::string css = "margin:" + fmt_num(top) + "pt 0 0 0;line-height:" + line_height +
                    ";font-size:" + fmt_num(mark.size.value_or(10)) + "pt;font-family:" +
                    word_font_family_css(ctx, mark.latin_font.value_or("Times New Roman"),
                                         mark.east_asian_font.value_or(""));
  const double left = para.indent_left.value_or(0);
  if (left != 0) css += ";padding-left:" + fmt_num(left) + "pt";
  if (para.indent_right && *para.indent_right != 0)
    css += ";padding-right:" + fmt_num(*para.indent_right) + "pt";
  if (para.indent_first && *para.indent_first != 0)
    css += ";text-indent:" + fmt_num(*para.indent_first) + "pt";
  if (para.justification) {
    const std::string& j = *para.justification;
    if (j == "end" || j == "right")
      css += ";text-align:right";
    else if (j == "center")
      css += ";text-align:center";
    else if (j == "both" || j == "distribute" || j == "lowKashida" || j == "highKashida" ||
             j == "mediumKashida" || j == "thaiDistribute")
      css += ";text-align:justify";
  }
  if (para.shaded) css += ";background-color:" + css_color(para.shading);
  constexpr std::array<std::string_view, 4> kSides = {"top", "right", "bottom", "left"};
  for (std::size_t i = 0; i < 4; ++i) {
    const BorderSlot& slot = para.borders[i];
    if (!slot.stated || !slot.spec) continue;
    const BorderSpec& b = *slot.spec;
    // Border padding overrides the indent padding written earlier in the same style, so the side
    // margins make up for it. With an indent of 36, padding 4 and width 0.5, the margin is 31.5
    // and the text still starts at 36. This has to stay after the margin and padding declarations
    // above, since the later one wins.
    const double pad = std::max(1.0, b.space);
    css += ";border-" + std::string(kSides[i]) + ":" + border_css_value(b) + ";padding-" +
           std::string(kSides[i]) + ":" + fmt_num(pad) + "pt";
    if (i == 1)
      css += ";margin-right:" + fmt_num(para.indent_right.value_or(0) - pad - b.width) + "pt";
    if (i == 3)
      css += ";margin-left:" + fmt_num(para.indent_left.value_or(0) - pad - b.width) + "pt";
  }
  if (is_on(para.bidi)) css += ";direction:rtl";

  std::string letters;
  if (is_on(para.keep_lines)) letters += 'l';
  if (is_on(para.keep_next)) letters += 'n';
  // Widow control is noted just when it is explicitly off; an unset value adds no letter.
  if (para.widow_control == Tri::Off) letters += 'w';
  std::string element = "<div class=\"p\"";
  if (!letters.empty() && ctx.in_body && ctx.nesting == 0) element += " data-k=\"" + letters + "\"";
  push_style_attr(element, css);
  element += '>';
  element += label;
  element += content;
  element += "</div>";
  // Takes the larger total so the content is not charged twice. From 1000, content that charged
  // 500 and an element of 800 bytes give 1800, not 2300.
  ctx.charged = std::max(ctx.charged, charged_before + element.size());
  ctx.out += element;
  if (trailing_break) put_break(ctx, kHardBreak);

  // Saved for the next paragraph, and so only after this one's top margin has been worked out from
  // the old values.
  ctx.prev_after = contextual ? 0 : para.space_after.value_or(0);
  ctx.prev_after_auto = para.after_autospacing;
  ctx.prev_numbered = para.numbering.has_value();
  ctx.prev_style = used_id;

  // Section properties inside a paragraph mark the end of a section, so this runs once the
  // paragraph itself is in ctx.out.
  const Node* sect = ppr ? child(*ppr, "sectPr") : nullptr;
  if (!sect) return;
  const Node* type = child(*sect, "type");
  const std::string own_kind(type ? attr_val(*type).value_or("") : "");
  const bool has_own_kind = type && attr_val(*type);
  if (!ctx.in_body || ctx.nesting > 0) {
    if (own_kind != "continuous") ctx.out += "<div class=\"pb\"></div>";
    return;
  }
  const SectionGeometry g = read_section(sect);
  // section_start is an offset into ctx.out, and the column wrapper is inserted there, around
  // everything written since. The size check matters because insert throws when the offset lies
  // past the end.
  if (ctx.section_start && g.columns >= 2 && *ctx.section_start <= ctx.out.size()) {
    const std::string wrapper =
        "<div class=\"cols\" style=\"column-count:" + std::to_string(g.columns) +
        ";column-gap:" + fmt_num(g.column_gap) + "pt\">";
    ctx.out.insert(*ctx.section_start, wrapper);
    ctx.out += "</div>";
  }
  // The index moves on first because the break is chosen by the kind of the section about to
  // begin. This section's own type is the fallback, and with neither known a page break is
  // written.
  ++ctx.section_index;
  std::optional<std::string> kind;
  if (ctx.section_index < ctx.section_kinds.size()) kind = ctx.section_kinds[ctx.section_index];
  if (!kind && has_own_kind) kind = own_kind;
  if (kind != std::optional<std::string>("continuous")) put_break(ctx, kHardBreak);
  section_marker_html(ctx, ctx.section_index);
  // Taken after the break and the section marker are written, so a later column wrapper opens
  // behind them.
  ctx.section_start = ctx.out.size();
}

}  // namespace tw::office::word
