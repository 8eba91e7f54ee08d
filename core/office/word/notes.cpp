// Comments read before the body, and the footnotes and endnotes the body referenced, rendered
// after it for the pages that carry their marks.
#include "base/utf8.h"
#include "core/office/word/context.h"

namespace tw::office::word {

namespace {

// The cap counts the comment elements examined, including those without an id, so a part full of
// unusable entries still ends the loop.
constexpr std::size_t kMaxComments = 10000;
constexpr std::size_t kCommentText = 2000;

// Steps back from the limit over UTF-8 continuation bytes so that no character is split. With
// limit 2000 and a three-byte character at bytes 1999 to 2001, byte 2000 is a continuation, end
// drops to 1999 and the whole character is left out.
std::string_view cut_at_char(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

void collect_comments(WordRenderContext& ctx) {
  const auto part = ctx.package->rel_target_of_type(ctx.main_part, "comments");
  const auto tree = part ? ctx.package->package_xml(*part) : nullptr;
  if (!tree) return;
  std::size_t examined = 0;
  for (const Node& c : tree->root().children) {
    if (c.name != "comment") continue;
    if (++examined > kMaxComments) break;
    const auto id = attr(c, "id");
    if (!id) continue;
    std::vector<const Node*> paragraphs;
    xml::xml_collect_descendants(c, "p", paragraphs);
    std::string text;
    bool first = true;
    for (const Node* p : paragraphs) {
      std::vector<const Node*> runs;
      xml::xml_collect_descendants(*p, "t", runs);
      std::string line;
      for (const Node* t : runs) line += t->text;
      if (trim_white_space(line).empty()) continue;
      if (!first) text += " / ";
      text += line;
      first = false;
    }
    if (text.size() > kCommentText) text = std::string(cut_at_char(text, kCommentText)) + "\u2026";
    ctx.comments[std::string(*id)] = {std::string(attr(c, "author").value_or("")), std::move(text)};
  }
}

void render_notes(WordRenderContext& ctx) {
  const auto footnotes = ctx.package->rel_target_of_type(ctx.main_part, "footnotes");
  const auto endnotes = ctx.package->rel_target_of_type(ctx.main_part, "endnotes");
  // Notes referenced inside notes are not rendered again: only the body's references count.
  const std::vector<NoteRef> refs = ctx.note_refs;
  for (const NoteRef& ref : refs) {
    const auto& part = ref.endnote ? endnotes : footnotes;
    const auto tree = part ? ctx.package->package_xml(*part) : nullptr;
    if (!tree) continue;
    const std::string_view element = ref.endnote ? "endnote" : "footnote";
    const Node* note = nullptr;
    for (const Node& c : tree->root().children)
      if (c.name == element && attr(c, "id") == std::optional<std::string_view>(ref.id)) {
        note = &c;
        break;
      }
    if (!note) continue;
    // The blocks go to ctx.out, so the body's HTML is set aside while the note renders into an
    // empty buffer, and the second exchange puts it back. Leaving the loop between the two would
    // lose the body.
    std::string saved = std::exchange(ctx.out, std::string());
    ctx.current_note = ref.number;
    // Keeps the spacing of the paragraph rendered before from reaching into this note's first top
    // margin.
    reset_previous_paragraph(ctx);
    render_word_blocks(ctx, *part, *note, {}, 0);
    ctx.current_note.reset();
    std::string html = std::exchange(ctx.out, std::move(saved));
    if (ref.endnote)
      ctx.endnotes += html;
    else
      ctx.footnotes[ref.number] = std::move(html);
    // Checked after the note is stored, so the one that crosses the limit is kept whole and the
    // rest are dropped.
    if (ctx.over_soft_limit()) {
      ctx.truncated = true;
      break;
    }
  }
}

}  // namespace tw::office::word
