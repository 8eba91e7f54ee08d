#pragma once
// The text of a paragraph edited through its runs: only the runs the changed stretch touches are
// rewritten, so every other run keeps its markup (and its formatting) byte for byte. Word
// paragraphs and presentation paragraphs share it; each kind says what a run's text is.

#include <functional>
#include <string>
#include <string_view>

#include "core/office/edit/xml/tree.h"

namespace tw::office::edit {

// How a kind reads and writes the text of one of its runs (a child element named "r").
struct RunOps {
  std::function<std::string(const EditNode& run)> text;
  std::function<void(EditNode& run, std::string_view text)> set_text;
  // Adds a formatted run holding `text` to a paragraph that has none.
  std::function<void(EditNode& paragraph, std::string_view text)> append;
};

// Rewrites only the runs the changed stretch between `old_text` (the concatenated run texts) and
// `new_text` touches: the common head and tail stay, the inserted text joins the run where the
// change starts, and a run left empty goes.
void apply_text_to_runs(EditNode& paragraph, std::string_view old_text, std::string_view new_text,
                        const RunOps& ops);

}  // namespace tw::office::edit
