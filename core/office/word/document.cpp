// The document frame: the package and its parts, the defaults, theme, fonts and sections, the
// body walk, the split into page boxes and the HTML document around them.
#include <algorithm>
#include <charconv>

#include "base/utf8.h"
#include "core/kinds/gate.h"
#include "core/office/fonts/fonts.h"
#include "core/office/markup/markup.h"
#include "core/office/word/context.h"
#include "core/office/word/word.h"

namespace tw::office {

namespace {

using namespace word;
using Unexpected = std::unexpected<PackageError>;

// Turns an opened Word package into one HTML document made of page boxes. The main part is parsed
// first; the theme, style defaults, numbering, sections and font alternates then go into a single
// WordRenderContext that the renderers share, so they have to be in place before headers, body and
// notes are rendered, in that order. The body comes out as one string with break markers in it, is
// cut at those markers into well-formed pages, and a last loop puts the header, footer, footnotes
// and comments around each page. The entry for a path checks its extension and content before any
// of this.
constexpr std::string_view kWordType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
// The two markers are compared byte for byte while paginating, so the code that writes breaks has
// to emit exactly these strings. Neither is a prefix of the other, so their order of testing does
// not matter.
constexpr std::string_view kHardBreak = "<hr class=\"pgb\"/>";
constexpr std::string_view kSoftBreak = "<hr class=\"pgb s\"/>";
// After 5000 cuts further markers are dropped and the remaining content stays together, so a body
// gives at most 5001 pages.
constexpr std::size_t kMaxSplits = 5000;

// Tags that have no closing partner and so must not go on the stack of open elements; otherwise a
// cut would write an end tag such as "</br>" for them.
bool is_void(std::string_view name, std::string_view tag) {
  return name == "br" || name == "hr" || name == "img" || name == "col" || name == "wbr" ||
         tag.ends_with("/>");
}

// Works for opening and closing tags: "</td>" and "<td class=...>" both give "td". The name is
// empty when no letter or digit follows, and the paginator then copies the tag without tracking
// it.
std::string_view tag_name(std::string_view tag) {
  std::size_t at = tag.starts_with("</") ? 2 : 1;
  std::size_t end = at;
  const auto ascii_alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  while (end < tag.size() && ascii_alnum(tag[end])) ++end;
  return tag.substr(at, end - at);
}

// An unsigned decimal of an attribute value, one optional "+"; none for anything else.
std::optional<std::uint64_t> number_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // A second sign after the optional "+" is refused here, so "+7" reads as 7 while "++7" and "+-7"
  // give none.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing characters and values beyond 64 bits both end here: "12a" gives none rather than 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The values of every `key="…"` attribute in the text, in order.
std::vector<std::uint64_t> attribute_numbers(std::string_view html, std::string_view key) {
  std::vector<std::uint64_t> out;
  const std::string needle = std::string(key) + "=\"";
  for (std::size_t at = html.find(needle); at != html.npos; at = html.find(needle, at + 1)) {
    const std::size_t start = at + needle.size();
    const std::size_t end = html.find('"', start);
    // An attribute whose closing quote is missing ends the search; the numbers found before it are
    // kept.
    if (end == html.npos) break;
    // Values that are not numbers are skipped, and repeated ones are kept, so the result can hold
    // the same number twice.
    if (const auto n = number_of(html.substr(start, end - start))) out.push_back(*n);
  }
  return out;
}

std::string text_of_first(const Node& root, std::string_view name) {
  const Node* n = child(root, name);
  return n ? std::string(n->text) : std::string();
}

}  // namespace

namespace word {

std::string reopen_continued_tag(std::string_view name, std::string_view tag) {
  // For a paragraph whose tag ends in a style attribute, the closing quote and bracket are cut off
  // and two declarations added: style="margin-top:6pt" becomes
  // style="margin-top:6pt;margin-top:0;text-indent:0". The later declaration wins in CSS, so the
  // continued part gets neither the space before nor the first-line indent a second time.
  if (name == "div" && tag.size() >= 14 && tag.starts_with("<div class=\"p\"") &&
      tag.ends_with("\">"))
    return std::string(tag.substr(0, tag.size() - 2)) + ";margin-top:0;text-indent:0\">";
  return std::string(tag);
}

std::vector<std::string> paginate_word_html(std::string_view html) {
  struct Open {
    std::string name, tag;
  };
  // The elements open at the current point, outermost first, with their full tags so that a cut
  // can write them again with their attributes.
  std::vector<Open> stack;
  std::vector<std::string> pages;
  std::string page;
  // Whether the outermost table being read has exactly one column; such a table may be cut in the
  // middle of a row.
  bool single_column = false;
  // Follows the rows of the outermost table; rows of nested tables do not change it. Moved means
  // the current row has already been carried to a new page, which keeps a second break in the same
  // row from moving it again.
  enum class RowState { Between, InRow, Moved } row_state = RowState::Between;
  // row_start is the offset in `page` of the current outer row's tag, and row_depth the number of
  // elements open around that row, without the row itself.
  std::size_t row_start = 0, row_depth = 0, splits = 0;
  const auto tables_open = [&] {
    return std::count_if(stack.begin(), stack.end(),
                         [](const Open& o) { return o.name == "table"; });
  };
  const auto reopened = [&](std::size_t from, std::size_t to) {
    std::string prefix;
    for (std::size_t i = from; i < to; ++i)
      prefix += reopen_continued_tag(stack[i].name, stack[i].tag);
    return prefix;
  };
  // End tags run from the innermost element outwards, the reverse of the order in which reopened()
  // writes the start tags.
  const auto closed = [&](std::size_t from, std::size_t to) {
    std::string suffix;
    for (std::size_t i = to; i > from; --i) suffix += "</" + stack[i - 1].name + ">";
    return suffix;
  };
  const auto split_whole = [&] {
    page += closed(0, stack.size());
    pages.push_back(std::move(page));
    page = reopened(0, stack.size());
    // The old offset pointed into the page just pushed, so it is set to the end of the reopened
    // tags.
    row_start = page.size();
    ++splits;
  };
  const auto apply_break = [&] {
    // The caller skips the marker whether or not a cut is made, so a refused break leaves no trace
    // in the output.
    if (splits >= kMaxSplits) return;
    const auto tables = tables_open();
    // One column has no neighbouring cells, so the cell can be closed and continued on the next
    // page like ordinary text.
    if (single_column && tables == 1 && html_has_visible_content(page)) {
      split_whole();
    } else if (tables == 0) {
      // A break with nothing visible before it makes no cut, so a break at the very top of a page
      // does not produce an empty one.
      if (html_has_visible_content(page)) split_whole();
    } else if (row_state == RowState::InRow && row_start != 0 &&
               html_has_visible_content(std::string_view(page).substr(0, row_start))) {
      // The body is this renderer's own markup, but the row's depth is never trusted past the
      // elements still open.
      row_depth = std::min(row_depth, stack.size());
      row_start = std::min(row_start, page.size());
      // Cells side by side cannot be cut at one point, so the whole row moves. With
      // "<table><tbody>", a finished row and then "<tr><td>x" in the page, row_depth is 2: the old
      // page ends after the finished row with "</tbody></table>", and the new one starts with
      // "<table><tbody>" followed by "<tr><td>x". The stack stays as it is, because the moved text
      // still opens the row and its cell.
      std::string rest = page.substr(row_start);
      std::string done = page.substr(0, row_start) + closed(0, row_depth);
      pages.push_back(std::move(done));
      page = reopened(0, row_depth);
      // Taken before the moved text is appended, so that it points at the row's tag in the new
      // page.
      row_start = page.size();
      page += rest;
      row_state = RowState::Moved;
      ++splits;
    }
  };

  std::size_t at = 0;
  while (at < html.size()) {
    // The markers start with "<" and have to be tested before the general tag branch, which would
    // copy them into the page.
    if (html.substr(at).starts_with(kHardBreak)) {
      apply_break();
      at += kHardBreak.size();
      continue;
    }
    if (html.substr(at).starts_with(kSoftBreak)) {
      // Outside a table a soft break is dropped without a cut, leaving that text to flow on;
      // inside one it acts like a hard break.
      if (tables_open() > 0) apply_break();
      at += kSoftBreak.size();
      continue;
    }
    if (html[at] != '<') {
      const std::size_t next = html.find('<', at);
      const std::size_t end = next == html.npos ? html.size() : next;
      page += html.substr(at, end - at);
      at = end;
      continue;
    }
    constexpr char kTagClose = '>';  // markup we wrote, not a path
    const std::size_t close = html.find(kTagClose, at);
    // The tag ends at the first ">", with no regard to quotes, so attribute values in this markup
    // need that character escaped. A tag that is not closed takes the rest of the text, which also
    // ends the loop.
    const std::size_t end = close == html.npos ? html.size() : close + 1;
    const std::string_view tag = html.substr(at, end - at);
    page += tag;
    const std::string_view name = tag_name(tag);
    if (tag.starts_with("</")) {
      // An end tag closes the nearest open element of its name and drops whatever was opened
      // inside it. Without a match the stack stays unchanged, though the tag has already been
      // copied.
      for (std::size_t i = stack.size(); i > 0; --i) {
        if (stack[i - 1].name != name) continue;
        stack.resize(i - 1);
        // Counted after the row is off the stack: one open table means that the row belonged to
        // the outermost one.
        if (name == "tr" && tables_open() == 1) row_state = RowState::Between;
        break;
      }
    } else if (!name.empty() && !is_void(name, tag)) {
      const auto tables = tables_open();
      if (name == "tr" && tables == 1) {
        // The tag is already in the page, so its start is the page's length less its own; the
        // stack does not hold the row yet, which makes its size the depth around the row.
        row_start = page.size() - tag.size();
        row_depth = stack.size();
        row_state = RowState::InRow;
      }
      // Columns are counted ahead, in the text up to the next "</colgroup>", because a break
      // inside the table must already know which way to cut. Without a column group the table
      // counts as having several columns.
      if (name == "table" && tables == 0) {
        const std::string_view after = html.substr(end);
        const auto group_end = after.find("</colgroup>");
        std::size_t cols = 0;
        if (group_end != after.npos)
          for (std::size_t c = after.find("<col "); c < group_end; c = after.find("<col ", c + 1))
            ++cols;
        single_column = group_end != after.npos && cols == 1;
      }
      stack.push_back({std::string(name), std::string(tag)});
    }
    at = end;
  }
  // What remains is the last page, so the result holds at least one page even for an empty body.
  pages.push_back(std::move(page));
  return pages;
}

}  // namespace word

std::expected<WordHtml, PackageError> word_package_to_html(std::shared_ptr<OoxmlPackage> package) {
  WordRenderContext ctx;
  ctx.package = package;
  ctx.main_part = TW_TRY(package->find_main_part(kWordType));
  // The main part is read here rather than through the cache, so that one over its limit (or
  // over the tree's element budget) is told apart from one that is not a document.
  const std::string bytes = TW_TRY(package->zip_read_budgeted(ctx.main_part, kPartEntryBytes));
  auto parsed = xml::xml_parse_tree(bytes);
  // A tree over the element budget is reported as Limit, which the path entry turns into a
  // different message from that of a malformed part.
  if (!parsed)
    return Unexpected(parsed.error().is(xml::kTreeLimitKind) ? PackageError::Limit
                                                             : PackageError::Refused);
  // Keeps the tree alive until the function returns; `body`, `last` and `sections` are bare
  // pointers into it.
  const std::shared_ptr<const xml::XmlTree> document = std::move(*parsed);
  if (document->root().name != "document") return Unexpected(PackageError::Refused);
  const Node* body = child(document->root(), "body");
  if (!body) return Unexpected(PackageError::Refused);

  std::shared_ptr<const xml::XmlTree> theme_tree;
  if (const auto theme = package->rel_target_of_type(ctx.main_part, "theme"))
    theme_tree = package->package_xml(*theme);
  // Set before the style defaults are read, since their readers are handed ctx with the theme in
  // it. The tree is null when the package names no theme.
  ctx.theme = read_theme_colors(theme_tree);

  if (const auto styles = package->rel_target_of_type(ctx.main_part, "styles")) {
    ctx.styles_tree = package->package_xml(*styles);
    if (ctx.styles_tree) {
      // Points into styles_tree, which ctx holds as well so that the pointer stays valid through
      // rendering.
      ctx.styles = &ctx.styles_tree->root();
      if (const Node* defaults = child(*ctx.styles, "docDefaults")) {
        if (const Node* rpr = xml::xml_find_path(*defaults, {"rPrDefault", "rPr"}))
          read_run_props(ctx, ctx.default_run, *rpr);
        if (const Node* ppr = xml::xml_find_path(*defaults, {"pPrDefault", "pPr"}))
          read_paragraph_props(ctx, ctx.default_para, *ppr);
      }
    }
  }
  if (const auto numbering = package->rel_target_of_type(ctx.main_part, "numbering"))
    ctx.numbering_tree = package->package_xml(*numbering);

  // The section properties directly under the body are those of the last section. Their geometry
  // is used for every page box, and null gives the defaults.
  const Node* last = child(*body, "sectPr");
  const SectionGeometry g = read_section(last);
  ctx.page_w = g.width, ctx.page_h = g.height;
  ctx.margin_top = g.top, ctx.margin_right = g.right, ctx.margin_bottom = g.bottom,
  ctx.margin_left = g.left, ctx.header_distance = g.header, ctx.footer_distance = g.footer;
  // Keeps a usable width when the margins eat up the page: 612 less 72 and 72 gives 468, while a
  // 100pt page with 50pt margins gives 36 instead of 0.
  ctx.content_w = std::max(36.0, g.width - g.left - g.right);
  ctx.grid_pitch = g.grid_pitch;

  std::vector<const Node*> sections;
  collect_sections(*body, sections);
  for (const Node* s : sections) {
    // ctx owns copies of the sections. The kinds are pushed in the same pass, an empty one where a
    // section states none, so both vectors share their indexes.
    ctx.sections.push_back(xml::xml_node_clone(*s));
    const Node* type = child(*s, "type");
    const auto kind = type ? attr_val(*type) : std::nullopt;
    ctx.section_kinds.push_back(kind ? std::optional<std::string>(std::string(*kind))
                                     : std::nullopt);
  }

  collect_comments(ctx);

  if (const auto fonts = package->rel_target_of_type(ctx.main_part, "fontTable")) {
    if (const auto tree = package->package_xml(*fonts)) {
      std::size_t seen = 0;
      for (const Node& f : tree->root().children) {
        if (f.name != "font") continue;
        // The limit counts font entries, including those without an alternate name.
        if (++seen > 512) break;
        const auto name = attr(f, "name");
        const Node* alt = child(f, "altName");
        const auto alt_val = alt ? attr_val(*alt) : std::nullopt;
        if (!name || !alt_val) continue;
        // The alternate name may be a comma-separated list, of which the first entry is taken:
        // "Arial, Helvetica" gives "Arial". Without a comma, find returns npos and the whole value
        // stays.
        std::string_view value = alt_val->substr(0, alt_val->find(','));
        value = trim_white_space(value);
        if (value == *name) continue;
        // A name that the cleaner rejects is left out, and a later entry for the same font
        // replaces an earlier one.
        if (auto cleaned = clean_font_name(value))
          ctx.font_alternates[std::string(*name)] = std::move(*cleaned);
      }
    }
  }

  // The title page setting is taken from the first section alone; the element may be present and
  // still be switched off by its attributes.
  const bool title_page = !ctx.sections.empty() && child(ctx.sections[0], "titlePg") &&
                          xml::xml_attr_on(child(ctx.sections[0], "titlePg")->attributes);
  bool even_and_odd = false;
  if (const auto settings = package->rel_target_of_type(ctx.main_part, "settings"))
    if (const auto tree = package->package_xml(*settings))
      if (const Node* e = child(tree->root(), "evenAndOddHeaders"))
        even_and_odd = xml::xml_attr_on(e->attributes);
  // Headers and footers are rendered once, while in_body is still false; the page loop then
  // repeats the finished texts.
  const HeaderSet headers =
      word_headers_footers(ctx, title_page, even_and_odd, "headerReference", "hdr");
  const HeaderSet footers =
      word_headers_footers(ctx, title_page, even_and_odd, "footerReference", "ftr");
  // An empty header or footer still gets its div, because the div's min-height holds part of the
  // page margin.
  const auto or_empty = [](const std::string& text, std::string_view class_name) {
    return text.empty() ? "<div class=\"" + std::string(class_name) + "\"></div>" : text;
  };

  // Body.
  std::string column_style;
  if (g.columns >= 2)
    column_style =
        "column-count:" + std::to_string(g.columns) + ";column-gap:" + fmt_num(g.column_gap) + "pt";
  ctx.out = "<div class=\"body\"";
  if (!column_style.empty()) push_style_attr(ctx.out, column_style);
  ctx.out += '>';
  ctx.in_body = true;
  section_marker_html(ctx, 0);
  // Recorded after the opening tag and the marker of section 0, so the offset points at the first
  // byte that the body's blocks write.
  ctx.section_start = ctx.out.size();
  render_word_blocks(ctx, ctx.main_part, *body, {}, 0);
  ctx.in_body = false;
  ctx.out += "</div>";
  // Runs with in_body off again and before the page loop, which hands out ctx.footnotes and
  // ctx.endnotes.
  render_notes(ctx);
  // Checks both the buffer and the meter, since the meter also counts what was written to other
  // buffers. A body over the limit fails here, before the cost of cutting it.
  if (ctx.out.size() > kHardOutputBytes || ctx.charged > kHardOutputBytes)
    return Unexpected(PackageError::Limit);

  WordHtml result;
  // A document of more than 60 blocks without one soft break gives too little to judge its pages
  // by; the hint also suppresses the page count comparison below.
  if (ctx.soft_breaks == 0 && ctx.blocks > 60) result.hints.push_back("noPageBreaks");
  if (last) {
    const auto signature = page_size_signature(*last);
    for (const Node& s : ctx.sections) {
      const auto other = page_size_signature(s);
      // The stored texts are compared, not lengths in points. A section without a page size is
      // passed over, but one with a size differs from a last section that has none.
      if (other && other != signature) {
        result.hints.push_back("sections");
        break;
      }
    }
  }

  const std::vector<std::string> pages = paginate_word_html(ctx.out);
  result.pages = pages.size();
  // The empty source name asks for a relationship of the package itself, not of the main part.
  if (const auto props = package->rel_target_of_type("", "extended-properties")) {
    if (const auto tree = package->package_xml(*props)) {
      const std::string text = text_of_first(tree->root(), "Pages");
      const auto n = number_of(trim_white_space(text));
      // Zero and values too large for saved_pages are treated as if no count had been stored.
      if (n && *n != 0 && *n <= UINT32_MAX) {
        result.saved_pages = static_cast<std::uint32_t>(*n);
        if (*n != result.pages &&
            std::ranges::find(result.hints, "noPageBreaks") == result.hints.end())
          result.hints.push_back("pageCount");
      }
    }
  }

  // The style block, the pages, the header and footer templates and the start number.
  const double pad_top = std::min(g.top, g.header), pad_bottom = std::min(g.bottom, g.footer);
  std::string& html = result.html;
  html.reserve(ctx.out.size() + pages.size() * 128 + 4096);
  // Each vertical margin is split between padding and the min-height of the header or footer. A
  // 72pt top margin with a 36pt header distance gives 36pt of padding and a header of at least
  // 36pt, so the body starts at 72pt and a taller header pushes it down. Taking the smaller value
  // as padding keeps the rest from going negative: 20pt and 36pt give 20 and 0.
  html +=
      "<style>.paper{position:relative;z-index:0;box-sizing:border-box;width:" + fmt_num(g.width) +
      "pt;min-height:" + fmt_num(g.height) +
      "pt;display:flex;flex-direction:column;margin:12pt auto 18pt;background:#fff;color:#000;"
      "box-shadow:0 1px 6px rgba(0,0,0,.28)}"
      ".page{flex:1;min-width:0;display:flex;flex-direction:column;box-sizing:border-box;"
      "padding:" +
      fmt_num(pad_top) + "pt " + fmt_num(g.right) + "pt " + fmt_num(pad_bottom) + "pt " +
      fmt_num(g.left) +
      "pt;overflow-wrap:break-word;tab-size:36pt;white-space:pre-wrap}"
      ".hdr{min-height:" +
      fmt_num(g.top - pad_top) +
      "pt}"
      ".ftr{min-height:" +
      fmt_num(g.bottom - pad_bottom) +
      "pt;margin-top:auto;display:flex;flex-direction:column;justify-content:flex-end}"
      "ins.tc{color:#1a5fb4;text-decoration:underline}"
      "del.tc{color:#c01c28;text-decoration:line-through}"
      ".cm{color:#9a6700;font-size:7.5pt;cursor:help}"
      ".cms{margin-top:12pt;padding:4pt 6pt;border-left:2pt solid #e5b400;background:#fff8dc;"
      "font:8pt sans-serif;white-space:normal}"
      ".cms p{margin:2pt 0}"
      ".page p,.page .p{margin:0}"
      ".page table{border-collapse:collapse}"
      ".page td{overflow-wrap:anywhere}"
      ".pb{border-top:1px dashed #b8b8b8;margin:14pt -4pt}"
      ".pbi{display:block;border-top:1px dashed #b8b8b8;margin:10pt 0}"
      ".notes{border-top:0.75pt solid #000;width:33%;margin-top:auto;padding-top:4pt}"
      ".notes~.ftr{margin-top:0}"
      ".body~.notes{padding-top:4pt}"
      ".notes .p{width:300%}"
      ".ph{background:repeating-linear-gradient(45deg,#f2f2f2 0 6px,#e6e6e6 6px 12px);"
      "outline:1px solid #ddd}"
      "</style>";
  // Written once ahead of the pages, which refer to these filters by id.
  if (!ctx.svg_defs.empty())
    html += "<svg width=\"0\" height=\"0\" style=\"position:absolute\" aria-hidden=\"true\">" +
            ctx.svg_defs + "</svg>";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The number shown counts from the section's start page: with a start of 5, the third page is
    // 7 and has the id "pg7".
    const std::uint64_t n = g.start_page + i;
    const std::string number = std::to_string(n);
    // The choice goes by position, not by the number shown: index 0 takes the first-page text,
    // index 1 the even one, index 2 the default one. There is no fallback here, so an empty text
    // becomes an empty div.
    const std::string& header = i == 0       ? headers.first
                                : i % 2 == 1 ? headers.even
                                             : headers.fallback;
    const std::string& footer = i == 0       ? footers.first
                                : i % 2 == 1 ? footers.even
                                             : footers.fallback;
    // Every page repeats its header and footer (a logo in each): they count on the meter.
    if (!charge_output(ctx, header.size() + footer.size())) return Unexpected(PackageError::Limit);
    html += "<div class=\"paper\" id=\"pg" + number + "\"><div class=\"page\">";
    html += fill_page_fields(or_empty(header, "hdr"), number, pages.size());
    html += pages[i];
    std::string notes;
    // Footnotes are looked up from the reference marks found in the finished page, so a note
    // follows its mark when a row is moved to the next page. Marks without a stored note are
    // skipped.
    for (const std::uint64_t number : attribute_numbers(pages[i], "data-fn"))
      if (const auto it = ctx.footnotes.find(number); it != ctx.footnotes.end())
        notes += it->second;
    // Endnotes go after the footnotes of the last page, in the same block.
    if (i + 1 == pages.size()) notes += ctx.endnotes;
    if (!notes.empty()) html += "<div class=\"notes\">" + notes + "</div>";
    std::string comments;
    for (const std::uint64_t number : attribute_numbers(pages[i], "data-cm")) {
      // A mark's number leads through comment_refs to the comment's id, and the id to its author
      // and text. A number without a reference is skipped, while a reference without a stored
      // comment still prints its number.
      const auto ref = std::find_if(ctx.comment_refs.begin(), ctx.comment_refs.end(),
                                    [&](const auto& r) { return r.first == number; });
      if (ref == ctx.comment_refs.end()) continue;
      std::string author, text;
      if (const auto it = ctx.comments.find(ref->second); it != ctx.comments.end())
        author = it->second.first, text = it->second.second;
      comments += "<p><b>[" + std::to_string(number) + "]</b> ";
      // Author and text are held as plain text and escaped at this point, so they must not be
      // escaped earlier.
      if (!author.empty()) comments += "<i>" + html_escape(author) + "</i> ";
      comments += html_escape(text) + "</p>";
    }
    if (!comments.empty()) html += "<div class=\"cms\">" + comments + "</div>";
    html += fill_page_fields(or_empty(footer, "ftr"), number, pages.size());
    html += "</div></div>";
  }
  // The suffixes follow the parity used in the page loop: 0 is the default text, 1 the even one.
  // These copies do not go through fill_page_fields, so their page fields stay open.
  html += "<template id=\"tpl-h0\">" + or_empty(headers.fallback, "hdr") +
          "</template><template id=\"tpl-h1\">" + or_empty(headers.even, "hdr") +
          "</template><template id=\"tpl-f0\">" + or_empty(footers.fallback, "ftr") +
          "</template><template id=\"tpl-f1\">" + or_empty(footers.even, "ftr") + "</template>";
  html += "<div hidden id=\"pgfirst\" data-n=\"" + std::to_string(g.start_page) + "\"></div>";
  result.truncated = ctx.truncated;
  result.width_pt = g.width;
  return result;
}

std::expected<WordHtml, PackageError> word_to_html(platform::File file, std::uint64_t size) {
  auto package = TW_TRY(OoxmlPackage::open(std::move(file), size));
  return word_package_to_html(std::move(package));
}

Result<WordHtml> word_html_entry(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == path.npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // The dot is searched in the last path component, so one in a folder name does not count. A bare
  // ".docx" is refused, and "REPORT.DOCX" passes because case is ignored.
  if (dot == name.npos || dot == 0 || !ascii_iequal(name.substr(dot + 1), "docx"))
    return fail("OPEN_FORMAT_REFUSED");
  auto checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Office}));
  // The file opened by the check is passed on instead of the path, so what gets converted is what
  // was checked.
  auto html = word_to_html(std::move(checked.file), checked.size);
  // Only the limit error keeps a message of its own; the other package errors become a refusal of
  // the format.
  if (!html)
    return fail(html.error() == PackageError::Limit ? "OFFICE_PREVIEW_LIMIT"
                                                    : "OPEN_FORMAT_REFUSED");
  return std::move(*html);
}

}  // namespace tw::office
