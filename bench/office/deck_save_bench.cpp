// Saves a presentation with its first slide's title retyped, as the editor's save does: the
// deck read, the edit applied, the copy written beside and verified, then put in place.
// Prints the written file's size and the seconds the save took; the outline read before it
// (the editor's opening of the deck, which gives the save its version) is not in them.
// Driven by bench/office/deck_save.sh beside `cp`.
//   tw-bench-deck-save <deck.pptx> <out.pptx>
#include <chrono>
#include <cstdio>

#include "core/office/edit/deck/deck_save.h"
#include "core/office/edit/deck/outline.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tw-bench-deck-save <deck.pptx> <out.pptx>\n", stderr);
    return 2;
  }
  namespace edit = tw::office::edit;
  auto outline = edit::read_deck(argv[1]);
  if (!outline) {
    std::fprintf(stderr, "%s\n", outline.error().message.c_str());
    return 1;
  }
  edit::DeckEdits edits;
  edits.version = outline->version;
  edit::TextEdit title;
  title.slide = 0;
  title.key = "b0";
  title.paragraphs = std::vector<std::string>{"Retitled"};
  edits.texts.push_back(title);
  const auto start = std::chrono::steady_clock::now();
  auto saved =
      edit::save_deck_edits(argv[1], edits, argv[2], tw::output::ReplaceArg::with_flag(true));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.error().message.c_str());
    return 1;
  }
  std::printf("%llu %.3f\n", static_cast<unsigned long long>(saved->size), took.count());
  return 0;
}
