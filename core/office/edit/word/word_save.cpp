/*
 * Applies a set of paragraph edits to a Word document's main part and saves the result as a new
 * package. Text and formatting are changed in place while the body is walked; deletions and
 * insertions are only marked then and carried out afterwards, so that numbering and node addresses
 * hold during the walk. The saving function checks the file kinds and supplies three callbacks to
 * the common save sequence: check the source, edit the package, check the written file. State
 * passes between these through local variables captured by reference.
 */
#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "core/office/edit/word/word_edit.h"
#include "core/office/word/word.h"

namespace tw::office::edit::word {

namespace {

// Compares the local name, so the document's choice of namespace prefix does not matter.
bool named(const EditNode& n, std::string_view name) {
  return n.is_element() && edit_local_name(n) == name;
}

// Line breaks of any kind become spaces: a paragraph's text is one line.
std::string one_line(std::string_view text) {
  // Replaced one for one, so "\r\n" becomes two spaces. Tabs are kept, as they later turn into
  // `tab` elements.
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\v') c = ' ';
  return out;
}

// A template because the two edit types share these field names but no base type.
template <class E>
ParaFormat format_fields(const E& e) {
  ParaFormat f;
  f.bold = e.bold;
  f.italic = e.italic;
  f.underline = e.underline;
  f.size = e.size;
  f.color = e.color;
  f.align = e.align;
  return f;
}

// The paragraphs a save restructures, by node identity: the walk finds them before anything
// moves, so a source's own attributes can never be taken for a mark.
using Marks = std::unordered_map<const EditNode*, const ParaEdit*>;

// Builds a paragraph that looks like `marked`. It runs after the walk, so formatting that the same
// edit gave to `marked` is inherited too.
EditNode new_paragraph(const NewPara& add, const EditNode& marked) {
  const std::string prefix = edit_name_prefix(marked);
  EditNode p = new_edit_element(prefix + "p", false);
  const EditNode* template_rpr = nullptr;
  for (const EditNode& c : marked.children) {
    if (named(c, "pPr") && p.children.empty()) {
      EditNode ppr = edit_clone(c);
      // A copied `sectPr` would add a second section break, and a copied `pPrChange` would claim a
      // formatting change the new paragraph never had.
      std::erase_if(ppr.children,
                    [](const EditNode& x) { return named(x, "pPrChange") || named(x, "sectPr"); });
      for (EditNode& x : ppr.children)
        if (named(x, "rPr")) x = mark_rpr_copy(x);
      if (ppr.children.empty()) ppr.self_closing = true;
      p.children.push_back(std::move(ppr));
    }
  }
  // The first direct run with a `t` is the template, even if it has no `rPr`; later runs are not
  // searched, and the new run then has no copied properties.
  for (const EditNode& c : marked.children) {
    if (!named(c, "r")) continue;
    if (std::none_of(c.children.begin(), c.children.end(),
                     [](const EditNode& x) { return named(x, "t"); }))
      continue;
    for (const EditNode& x : c.children)
      if (named(x, "rPr")) {
        template_rpr = &x;
        break;
      }
    break;
  }
  const std::string text = one_line(add.text);
  // Empty text writes no run, leaving a blank paragraph that still has its copied properties.
  if (!text.empty()) {
    EditNode run = new_edit_element(prefix + "r", false);
    if (template_rpr) run.children.push_back(rpr_copy_for_new_run(*template_rpr));
    set_run_text(run, text);
    p.children.push_back(std::move(run));
  }
  // Applied last, so that it overrides the inherited properties and finds the run already in
  // place.
  const ParaFormat format = format_of(add);
  if (format.any()) apply_paragraph_format(p, format);
  p.self_closing = p.children.empty();
  return p;
}

void restructure(EditNode& container, const Marks& marks) {
  // Nested containers first, while every node of this one is still where the walk saw it.
  for (EditNode& child : container.children)
    if (child.is_element() && !named(child, "p")) restructure(child, marks);
  bool any = false;
  for (const EditNode& child : container.children)
    if (marks.contains(&child)) any = true;
  // A container without marked children keeps its vector as it is.
  if (!any) return;
  std::vector<EditNode> next;
  next.reserve(container.children.size());
  for (EditNode& child : container.children) {
    const auto mark = marks.find(&child);
    if (mark == marks.end() || !named(child, "p")) {
      next.push_back(std::move(child));
      continue;
    }
    const ParaEdit& edit = *mark->second;
    std::vector<EditNode> added;
    // Built before `child` is moved from, since its properties serve as the template. With B
    // deleted and X, Y added after it, A B C becomes A X Y C.
    for (const NewPara& add : edit.after) added.push_back(new_paragraph(add, child));
    if (!edit.remove) next.push_back(std::move(child));
    for (EditNode& a : added) next.push_back(std::move(a));
  }
  container.children = std::move(next);
}

// Looks at the finished tree, so paragraphs added to a cell count as well. It covers the cells of
// tables that stand directly in the body.
Result<void> every_cell_has_paragraph(const EditNode& body) {
  for (const EditNode& tbl : body.children) {
    if (!named(tbl, "tbl")) continue;
    for (const EditNode& tr : tbl.children) {
      if (!named(tr, "tr")) continue;
      for (const EditNode& tc : tr.children)
        if (named(tc, "tc") && std::none_of(tc.children.begin(), tc.children.end(),
                                            [](const EditNode& x) { return named(x, "p"); }))
          return fail(std::string(kCellNeedsParagraphText));
    }
  }
  return {};
}

}  // namespace

ParaFormat format_of(const ParaEdit& edit) { return format_fields(edit); }
ParaFormat format_of(const NewPara& edit) { return format_fields(edit); }

Result<std::string> apply_word_edits(const EditPackage& package, const std::string& main_part,
                                     const WordEdits& edits) {
  const auto part = package.parts.find(main_part);
  if (part == package.parts.end()) return fail(heading_error(kNoDocumentPartDetail));
  // The tree's views point into the package's bytes, so the package must stay alive until the tree
  // is written out.
  auto tree = parse_edit_tree(part->second);
  if (!tree) return fail(heading_error(tree.error().message));
  EditNode* body = find_body(*tree);
  if (!body) return fail(heading_error(kNoBodyDetail));

  // Holds pointers into `edits.paras`. A second edit with the same number is refused, as the order
  // of the two would decide the outcome.
  std::unordered_map<std::uint64_t, const ParaEdit*> by_id;
  for (const ParaEdit& edit : edits.paras)
    if (!by_id.emplace(edit.id, &edit).second)
      return fail(heading_error(kSameParagraphTwiceDetail));

  std::size_t matched = 0;
  Marks marks;
  TW_TRY(walk_body_paragraphs(
      body->children, [&](std::uint64_t n, bool keep, EditNode& p) -> Result<void> {
        const auto found = by_id.find(n);
        if (found == by_id.end()) return {};
        ++matched;
        const ParaEdit& edit = *found->second;
        // Read before anything changes, because the text diff needs the old text. A locked
        // paragraph has none: a text edit is refused, while formatting and insertions after it are
        // still accepted.
        const auto old_text = editable_paragraph_text(p.children);
        if (edit.text) {
          if (!old_text) return fail(std::string(kLockedParagraphText));
          apply_text_to_runs(p, *old_text, one_line(*edit.text), word_run_ops(edit_name_prefix(p)));
        }
        const ParaFormat format = format_of(edit);
        if (format.any()) apply_paragraph_format(p, format);
        // A paragraph that must be kept is refused with the reason that fits: the cell rule if its
        // text is editable, the lock otherwise.
        if (edit.remove && keep)
          return fail(std::string(old_text ? kCellNeedsParagraphText : kLockedParagraphText));
        if (edit.remove || !edit.after.empty()) marks.emplace(&p, &edit);
        return {};
      }));
  // An edit whose number the walk never reached refuses the whole save: edits for paragraphs 0 and
  // 99 of a five-paragraph body match once, not twice.
  if (matched != by_id.size()) return fail(heading_error(kParagraphNotFoundDetail));
  restructure(*body, marks);
  TW_TRY(every_cell_has_paragraph(*body));
  return write_edit_tree(*tree);
}

// A document without blocks passes only when no edit other than a deletion was sent. The preview
// is demanded only if the source had one, so a source that never previewed can still be saved.
Result<void> word_check_saved(std::string_view written, std::size_t kept, bool previewable) {
  const WordEditDoc doc = TW_TRY(word_blocks_read(written));
  if (doc.blocks.empty() && kept != 0) return fail(std::string(kEmptyDocumentDetail));
  if (previewable) TW_TRY(word_html_entry(written));
  return {};
}

Result<SavedOfficeFile> word_save_edits(std::string_view path, const WordEdits& edits,
                                        std::string_view out, const output::ReplaceArg& replace) {
  const auto kind = extension_lower_opt(path);
  if (kind != PackageKind::Word) return fail(format_refused());
  if (extension_lower_opt(out) != kind) return fail(std::string(kOtherKindText));

  // Counts edits that are not deletions, not the paragraphs left in the document.
  std::size_t kept = 0;
  for (const ParaEdit& edit : edits.paras)
    if (!edit.remove) ++kept;
  // Set while the source is checked and read once the output is written, so the source check has
  // to run first. It stays false when the file handle cannot be duplicated, and the preview check
  // is then skipped.
  bool previewable = false;

  SaveSteps steps;
  steps.check_source = [&](const platform::File& file, std::uint64_t size) -> Result<void> {
    // Edits refer to paragraphs by number, so with other bytes they could hit the wrong ones.
    const std::string version = TW_TRY(descriptor_content_version(file));
    if (version != edits.version) return fail(std::string(kFileChangedText));
    // Whether the source previews, from the same open file.
    if (auto copy = platform::duplicate_file(file))
      previewable = office::word_to_html(std::move(*copy), size).has_value();
    return {};
  };
  steps.edit = [&](const EditPackage& package) -> Result<PackageChanges> {
    const auto main = main_document_part(package);
    if (!main) return fail(heading_error(kNoDocumentDetail));
    // The main part is replaced even by identical bytes: a save without edits is a copy.
    std::string bytes = TW_TRY(apply_word_edits(package, *main, edits));
    // Only the main part is listed as replaced.
    PackageChanges changes;
    changes.replaced.emplace(*main, std::move(bytes));
    return changes;
  };
  steps.check_written_file = [&](std::string_view written) {
    return word_check_saved(written, kept, previewable);
  };
  // The callbacks refer to locals of this function, so they must not be kept beyond this call.
  return save_office_package(path, out, replace, steps);
}

}  // namespace tw::office::edit::word
