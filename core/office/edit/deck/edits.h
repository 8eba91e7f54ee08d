#pragma once
// The user's changes to a presentation as the editor page sends them: the changed text boxes
// (named by their slide's position in the deck as read and the box's key in that slide's
// outline) and the new slide order, in which a position left out is a slide to delete. The record
// is read afresh for every preview and save; the deck's version ties it to the file it was made
// on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace tw::office::edit {

struct TextEdit {
  std::uint64_t slide = 0;
  std::string key;
  std::optional<std::vector<std::string>> paragraphs;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<double> size;
  std::optional<std::string> color;
};

inline auto record_fields(const TextEdit*) {
  return record<TextEdit>(
      "TextEdit", field("slide", &TextEdit::slide), field("key", &TextEdit::key),
      defaulted("paragraphs", &TextEdit::paragraphs), defaulted("bold", &TextEdit::bold),
      defaulted("italic", &TextEdit::italic), defaulted("size", &TextEdit::size),
      defaulted("color", &TextEdit::color));
}

struct DeckEdits {
  std::string version;
  std::vector<TextEdit> texts;
  std::optional<std::vector<std::uint64_t>> order;
};

inline auto record_fields(const DeckEdits*) {
  return record<DeckEdits>("DeckEdits", field("version", &DeckEdits::version),
                           defaulted("texts", &DeckEdits::texts),
                           defaulted("order", &DeckEdits::order));
}

}  // namespace tw::office::edit
