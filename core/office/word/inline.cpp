// What fills a paragraph: run formatting as CSS, and the wrappers, runs, fields, breaks, tabs,
// symbols and marks inside a paragraph.
#include <charconv>

#include "base/utf8.h"
#include "core/office/fonts/fonts.h"
#include "core/office/markup/markup.h"
#include "core/office/word/context.h"

namespace tw::office::word {

namespace {

// The suffix starts with a space because it is appended to the decoration words. Names not listed
// give an empty suffix, which draws a plain solid line.
std::string_view underline_suffix(std::string_view u) {
  if (u == "wave" || u == "wavyHeavy" || u == "wavyDouble") return " wavy";
  if (u == "dash" || u == "dashedHeavy" || u == "dashLong" || u == "dashLongHeavy" ||
      u == "dotDash" || u == "dotDotDash")
    return " dashed";
  if (u == "dotted" || u == "dottedHeavy") return " dotted";
  if (u == "double") return " double";
  return "";
}

// Must be called before anything else is written to out, or the text gathered so far would land
// after it. With nothing pending no empty span is written.
void flush_run_text(std::string_view css, std::string& pending, std::string& out) {
  if (pending.empty()) return;
  out += "<span";
  push_style_attr(out, css);
  out += '>';
  out += html_escape(pending);
  out += "</span>";
  pending.clear();
}

// The text of an element: what the tree keeps before its first child.
std::string_view text_of(const Node& node) { return node.text; }

// Each wrapper adds one to the depth, which word_inline_html checks against its limit.
void walk(WordRenderContext& ctx, std::string_view part, const Node& node, const RunProps& base,
          std::string& out, int depth) {
  word_inline_html(ctx, part, node, base, out, depth + 1);
}

// Looks at every open field, not just the innermost, because the result of a field nested in
// another's instruction is still part of that instruction.
bool any_field_reading_instruction(const WordRenderContext& ctx) {
  for (const OpenField& f : ctx.fields)
    if (!f.result) return true;
  return false;
}

// Gathers text in pending and writes it as one span whenever something other than text comes up.
// Fields, tabs and notes keep their state in ctx, since they can extend over several runs.
void word_run_html(WordRenderContext& ctx, std::string_view part, const Node& run,
                   const RunProps& base, std::string& out) {
  RunProps props = base;
  if (const Node* rpr = child(run, "rPr")) {
    if (const Node* rstyle = child(*rpr, "rStyle")) {
      // Inside a table of contents the Hyperlink character style is skipped, so entries keep the
      // look of their paragraph.
      if (const auto id = attr_val(*rstyle); id && !(*id == "Hyperlink" && ctx.toc_paragraph)) {
        for (const Node* s : style_chain(ctx.styles, find_style_by_id(ctx.styles, *id)))
          if (const Node* srpr = child(*s, "rPr")) read_run_props(ctx, props, *srpr);
      }
    }
    // Read after the character style so that the run's own formatting wins.
    read_run_props(ctx, props, *rpr);
  }
  if (is_on(props.hidden)) return;
  std::string css = word_run_css(ctx, props);
  // Appended last so that the comment highlight overrides the run's own background.
  if (ctx.comment_depth > 0) css += ";background-color:#fbe7a1";
  std::string pending;

  for (const Node& c : run.children) {
    const std::string_view name = c.name;
    // A field opens at begin, collects its instruction, shows its stored result after separate,
    // and is dropped at end. The stack holds nested fields, innermost last.
    if (name == "fldChar") {
      const auto type = attr(c, "fldCharType");
      if (type == std::optional<std::string_view>("begin")) {
        ctx.fields.push_back({});
      } else if (type == std::optional<std::string_view>("separate")) {
        if (ctx.fields.empty()) continue;
        // In a header or footer a page field gets a placeholder here, and its result flag stays
        // false on purpose: the stored page number that follows is then skipped until end.
        const auto placeholder = word_field_html(ctx.fields.back().instruction);
        if (placeholder && ctx.in_header_footer) {
          // The placeholder is written only if all the enclosing fields are already showing
          // results. A PAGE inside another field's instruction would otherwise leak into the page.
          bool outer_results = true;
          for (std::size_t i = 0; i + 1 < ctx.fields.size(); ++i)
            outer_results = outer_results && ctx.fields[i].result;
          if (outer_results) {
            flush_run_text(css, pending, out);
            out += "<span";
            push_style_attr(out, css);
            out += '>' + *placeholder + "</span>";
          } else {
            ctx.fields.back().result = true;
          }
        } else {
          ctx.fields.back().result = true;
        }
      } else if (type == std::optional<std::string_view>("end")) {
        // An end without a begin is ignored.
        if (!ctx.fields.empty()) ctx.fields.pop_back();
      }
      continue;
    }
    if (name == "instrText") {
      // The size is tested before appending, so the instruction stops growing once it has reached
      // 4096 bytes, though the last piece may carry it past that.
      if (!ctx.fields.empty() && ctx.fields.back().instruction.size() < 4096)
        ctx.fields.back().instruction += text_of(c);
      continue;
    }
    if (any_field_reading_instruction(ctx)) continue;

    if (name == "t") {
      // The byte 0x01 marks tabs in the output, so it is dropped from the text, where it would be
      // taken for one.
      for (char ch : text_of(c))
        if (ch != '\x01') pending += ch;
    } else if (name == "delText") {
      // Deleted text shows only inside a deletion or move-from wrapper, which raises the counter.
      if (ctx.deleted_depth > 0) pending += text_of(c);
    } else if (name == "softHyphen") {
      pending += "\u00AD";
    } else if (name == "noBreakHyphen") {
      pending += "\u2011";
    } else if (name == "tab") {
      // Counts each tab, including those without an entry, so that later tabs still match their
      // slots.
      const std::size_t i = ctx.tab_index++;
      const std::string* entry =
          ctx.tab_slot && i < ctx.tab_slot->size() && !(*ctx.tab_slot)[i].empty()
              ? &(*ctx.tab_slot)[i]
              : nullptr;
      if (!entry) {
        pending += '\t';
        continue;
      }
      flush_run_text(css, pending, out);
      // An entry holds an alignment and perhaps a leader after a dot. r.dot is written as the
      // marker byte, a capital R and a full stop; without a leader the letter keeps its case.
      const auto dot = entry->find('.');
      const std::string_view leader_name =
          dot == entry->npos ? std::string_view() : std::string_view(*entry).substr(dot + 1);
      std::string_view leader;
      if (leader_name == "dot")
        leader = ".";
      else if (leader_name == "heavy" || leader_name == "underscore")
        leader = "_";
      else if (leader_name == "hyphen")
        leader = "-";
      else if (leader_name == "middleDot")
        leader = "\u00B7";
      char first = entry->front();
      // The capital signals that a leader character follows, so a reader can tell it from ordinary
      // text after the tab.
      if (!leader.empty() && first >= 'a' && first <= 'z') first = static_cast<char>(first - 32);
      out += '\x01';
      out += first;
      out += leader;
    } else if (name == "ptab") {
      // This kind of tab carries its own alignment, so it does not use up a slot. Right and center
      // give the marker with r or c, and anything else becomes a plain tab.
      const auto align = attr(c, "alignment");
      if (align == std::optional<std::string_view>("right") ||
          align == std::optional<std::string_view>("center")) {
        flush_run_text(css, pending, out);
        out += '\x01';
        out += align->front();
      } else {
        pending += '\t';
      }
    } else if (name == "sym") {
      std::string_view code = attr(c, "char").value_or("");
      // from_chars does not accept a plus sign.
      if (code.starts_with('+')) code.remove_prefix(1);
      std::uint32_t cp = 0;
      const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), cp, 16);
      if (code.empty() || ec != std::errc() || end != code.data() + code.size()) continue;
      // Surrogates and values above 0x10FFFF are not characters and have no valid UTF-8 form.
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
      std::string one;
      utf8_append(one, cp);
      const auto font = attr(c, "font");
      pending += symbol_font_text(
          one, font ? std::optional<std::string>(std::string(*font)) : std::nullopt);
    } else if (name == "br" || name == "cr") {
      flush_run_text(css, pending, out);
      // A page rule is written only at the top level of the body; inside boxes, headers and the
      // like a span marks the break. Other break types become line breaks.
      if (attr(c, "type") == std::optional<std::string_view>("page"))
        out +=
            ctx.in_body && ctx.nesting == 0 ? "<hr class=\"pgb\"/>" : "<span class=\"pbi\"></span>";
      else
        out += "<br/>";
    } else if (name == "lastRenderedPageBreak") {
      // This break is a page boundary stored in the document, not one the writer inserted. It gets
      // its own class and is counted separately from hard breaks.
      if (ctx.in_body && ctx.nesting == 0) {
        flush_run_text(css, pending, out);
        out += "<hr class=\"pgb s\"/>";
        ++ctx.soft_breaks;
      }
    } else if (name == "footnoteRef" || name == "endnoteRef") {
      flush_run_text(css, pending, out);
      // The number is known only while a note's text is being rendered; elsewhere the mark is left
      // out.
      if (ctx.current_note) {
        out += "<sup";
        push_style_attr(out, css);
        out += '>' + std::to_string(*ctx.current_note) + "</sup>";
      }
    } else if (name == "footnoteReference" || name == "endnoteReference") {
      flush_run_text(css, pending, out);
      const auto id = attr(c, "id");
      if (!id) continue;
      // Footnotes and endnotes share one sequence in order of appearance: an endnote after a
      // single footnote is number 2. The number must be taken before the entry is added.
      const auto n = static_cast<std::uint32_t>(ctx.note_refs.size() + 1);
      ctx.note_refs.push_back({std::string(*id), n, name == "endnoteReference"});
      out += "<sup data-fn=\"" + std::to_string(n) + "\"";
      push_style_attr(out, css);
      out += '>' + std::to_string(n) + "</sup>";
    } else if (name == "commentReference") {
      flush_run_text(css, pending, out);
      const auto id = attr(c, "id");
      if (!id) continue;
      const auto n = static_cast<std::uint32_t>(ctx.comment_refs.size() + 1);
      std::string author, text;
      // An id without a stored comment still gets its numbered mark, with an empty title.
      if (const auto it = ctx.comments.find(*id); it != ctx.comments.end())
        author = it->second.first, text = it->second.second;
      ctx.comment_refs.emplace_back(n, std::string(*id));
      const std::string title = author.empty() ? text : author + ": " + text;
      out += "<sup class=\"cm\" data-cm=\"" + std::to_string(n) + "\" title=\"" +
             html_escape(title) + "\">[" + std::to_string(n) + "]</sup>";
    } else if (name == "ruby") {
      flush_run_text(css, pending, out);
      // Only the base text is shown, with this run's formatting as its starting point. Beginning
      // at depth 30 leaves room for two more levels of wrappers.
      if (const Node* rb = child(c, "rubyBase")) word_inline_html(ctx, part, *rb, props, out, 30);
    } else if (name == "drawing") {
      flush_run_text(css, pending, out);
      const Node* graphic = child(c, "inline");
      if (!graphic) graphic = child(c, "anchor");
      if (graphic) word_drawing_html(ctx, part, *graphic, out);
    } else if (name == "pict" || name == "object") {
      flush_run_text(css, pending, out);
      word_vml_html(ctx, part, c, out);
    }
  }
  // Writes the text after the last break, tab or graphic, which would otherwise be lost.
  flush_run_text(css, pending, out);
}

}  // namespace

// The escaping matters because font names from the document end up in the CSS and may contain
// quotes.
void push_style_attr(std::string& out, std::string_view css) {
  out += " style=\"";
  out += html_escape(css);
  out += '"';
}

// Puts the document's alternate font right after the requested one, ahead of the general
// fallbacks: 'A','C',serif with alternate B becomes 'A','B','C',serif. Later repeats of either
// name are dropped.
std::string word_font_family_css(const WordRenderContext& ctx, std::string_view latin,
                                 std::string_view east_asian) {
  std::string css = css_font_family(latin, east_asian);
  const auto alt = ctx.font_alternates.find(latin);
  if (alt == ctx.font_alternates.end()) return css;
  const std::string a = "'" + std::string(latin) + "'";
  const std::string b = "'" + alt->second + "'";
  // The list is returned unchanged when it does not begin with the requested font, since there is
  // then no place for the alternate.
  if (!css.starts_with(a)) return css;
  std::string result = a + "," + b;
  std::size_t at = 0;
  while (at <= css.size()) {
    const auto comma = css.find(',', at);
    const std::string piece = css.substr(at, comma == css.npos ? css.npos : comma - at);
    if (piece != a && piece != b) result += "," + piece;
    if (comma == css.npos) break;
    at = comma + 1;
  }
  return result;
}

// Unset properties are mostly left out of the CSS. Font and size are always written, with Times
// New Roman and 10pt as defaults.
std::string word_run_css(const WordRenderContext& ctx, const RunProps& run) {
  const std::string latin = run.latin_font.value_or("Times New Roman");
  std::string css =
      "font-family:" + word_font_family_css(ctx, latin, run.east_asian_font.value_or(""));
  double size = run.size.value_or(10);
  const bool sub = run.vert_align == std::optional<std::string>("subscript");
  const bool super = run.vert_align == std::optional<std::string>("superscript");
  // CSS moves the text but does not shrink it, so the size is reduced here: 10pt becomes 6.5pt.
  if (sub || super) size *= 0.65;
  css += ";font-size:" + fmt_num(size) + "pt";
  if (run.color) css += ";color:" + css_color(*run.color);
  if (is_on(run.bold)) {
    css += ";font-weight:700";
  } else if (const auto weight = css_font_weight_from_name(latin);
             weight && !ctx.font_alternates.contains(latin)) {
    css += ";font-weight:" + std::to_string(*weight);
  }
  if (is_on(run.italic)) css += ";font-style:italic";
  std::string words;
  if (run.underline && *run.underline != "none") words = "underline";
  if (is_on(run.strike) || is_on(run.dstrike))
    words += words.empty() ? "line-through" : " line-through";
  // Both lines share one declaration, so the underline's style also applies to the strike-through.
  // A double strike is drawn as a single line.
  if (!words.empty())
    css += ";text-decoration:" + words + std::string(underline_suffix(run.underline.value_or("")));
  if (is_on(run.caps)) css += ";text-transform:uppercase";
  if (is_on(run.small_caps)) css += ";font-variant:small-caps";
  if (run.background) css += ";background-color:" + css_color(*run.background);
  if (sub) css += ";vertical-align:sub";
  if (super) css += ";vertical-align:super";
  if (run.spacing && *run.spacing != 0) css += ";letter-spacing:" + fmt_num(*run.spacing) + "pt";
  return css;
}

// Decides by the first word of the instruction, ignoring ASCII case and any switches after it: "
// page \* MERGEFORMAT" gives the page placeholder. None tells the caller to show the field's
// stored result.
std::optional<std::string> word_field_html(std::string_view instruction) {
  std::size_t at = 0;
  std::string word;
  while (at < instruction.size()) {
    std::size_t next = at;
    const char32_t c = utf8_next(instruction, next);
    if (is_white_space(c)) {
      // White space before the first word is skipped, and the first one after it ends the word.
      if (!word.empty()) break;
    } else {
      word += instruction.substr(at, next - at);
    }
    at = next;
  }
  if (word.empty()) return std::nullopt;
  const std::string upper = [&] {
    std::string u = word;
    for (char& ch : u)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    return u;
  }();
  if (upper == "PAGE") return "<span class=\"fpg\"></span>";
  if (upper == "NUMPAGES" || upper == "SECTIONPAGES") return "<span class=\"fpn\"></span>";
  return std::nullopt;
}

void word_inline_html(WordRenderContext& ctx, std::string_view part, const Node& container,
                      const RunProps& base, std::string& out, int depth) {
  // Limits the recursion on deeply nested wrappers; whatever lies deeper is left out.
  if (depth > 32) return;
  for (const Node& c : container.children) {
    const std::string_view name = c.name;
    if (name == "r") {
      word_run_html(ctx, part, c, base, out);
    } else if (name == "hyperlink" || name == "smartTag" || name == "customXml" || name == "dir" ||
               name == "bdo") {
      walk(ctx, part, c, base, out, depth);
    } else if (name == "sdt") {
      // Only the content is walked, so the control's properties do not reach the page.
      if (const Node* content = child(c, "sdtContent")) walk(ctx, part, *content, base, out, depth);
    } else if (name == "ins" || name == "moveTo") {
      out += "<ins class=\"tc\">";
      walk(ctx, part, c, base, out, depth);
      out += "</ins>";
    } else if (name == "del" || name == "moveFrom") {
      out += "<del class=\"tc\">";
      // A counter rather than a flag, so that leaving an inner deletion does not end the outer
      // one.
      ++ctx.deleted_depth;
      walk(ctx, part, c, base, out, depth);
      --ctx.deleted_depth;
      out += "</del>";
    } else if (name == "fldSimple") {
      const auto placeholder = word_field_html(attr(c, "instr").value_or(""));
      // Outside headers and footers even a page field shows the result stored in its children.
      if (placeholder && ctx.in_header_footer) {
        out += "<span";
        push_style_attr(out, word_run_css(ctx, base));
        out += '>' + *placeholder + "</span>";
      } else {
        walk(ctx, part, c, base, out, depth);
      }
    } else if (name == "oMath" || name == "oMathPara") {
      // Only the formula's text is kept, without its layout, so a fraction of 1 over 2 reads as
      // 12.
      std::vector<const Node*> texts;
      xml::xml_collect_descendants(c, "t", texts);
      std::string text;
      for (const Node* t : texts) text += t->text;
      out += "<span style=\"font-family:'Cambria Math','Cambria',serif;font-style:italic\">" +
             html_escape(text) + "</span>";
    } else if (name == "commentRangeStart") {
      // Kept in ctx because a comment may start in one paragraph and end in another. Counting lets
      // ranges overlap.
      ++ctx.comment_depth;
    } else if (name == "commentRangeEnd") {
      // An end without a start must not take the count below zero, or the next comment would lose
      // its highlight.
      if (ctx.comment_depth > 0) --ctx.comment_depth;
    }
  }
}

}  // namespace tw::office::word
