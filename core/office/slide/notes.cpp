// The speaker notes of a slide as plain text: the paragraphs of the notes page's body
// placeholders, one line each, without formatting.
#include "base/utf8.h"
#include "core/office/slide/render.h"

namespace tw::office::slide {

namespace {

// A soft limit, checked only after a whole paragraph, so the text can run past it by the rest of
// that paragraph.
constexpr std::size_t kNotesBytes = 200'000;

// The view borrows the node's text and is valid only while the parsed notes page lives.
std::string_view first_t(const Node& node) {
  const Node* t = child(node, "t");
  return t ? std::string_view(t->text) : std::string_view();
}

}  // namespace

std::string slide_notes_text(OoxmlPackage& package, std::string_view slide_part) {
  const auto notes_part = package.rel_target_of_type(slide_part, "notesSlide");
  const auto notes = notes_part ? package.package_xml(*notes_part) : nullptr;
  if (!notes) return {};
  std::vector<const Node*> shapes;
  xml::xml_collect_descendants(notes->root(), "sp", shapes);
  std::string text;
  for (const Node* sp : shapes) {
    const Node* ph = xml::xml_find_descendant(*sp, "ph");
    // A shape needs a placeholder that says "body" outright; one without a type is skipped like
    // any other kind.
    if (!ph || ph->attributes.empty()) continue;
    const auto type = attr(*ph, "type");
    if (!type || *type != "body") continue;
    const Node* body = child(*sp, "txBody");
    if (!body) continue;
    for (const Node& p : body->children) {
      if (p.name != "p") continue;
      for (const Node& part : p.children) {
        if (part.name == "r" || part.name == "fld")
          text += first_t(part);
        else if (part.name == "br")
          text += '\n';
      }
      // Measured before the line break is added: at 199,999 bytes the loop goes on, at 200,000 it
      // stops after this paragraph.
      const bool full = text.size() >= kNotesBytes;
      text += '\n';
      if (full) return std::string(trim_white_space(text));
    }
  }
  return std::string(trim_white_space(text));
}

}  // namespace tw::office::slide
