// Any bytes as the main part of a Word document: the blocks read from its body, then a set of
// edits (text, formatting, deletion, insertion) applied to every paragraph the walk numbers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/office/edit/word/word_edit.h"

using namespace tw::office::edit;
using namespace tw::office::edit::word;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto tree = parse_edit_tree(bytes);
  if (!tree) return 0;
  EditNode* body = find_body(*tree);
  if (!body) return 0;
  const WordEditDoc doc = blocks_of_body(body->children, {});

  EditPackage package;
  package.names = {"word/document.xml"};
  package.parts.emplace("word/document.xml", bytes);
  WordEdits edits;
  std::uint64_t n = 0;
  for (const auto& block : doc.blocks)
    if (std::holds_alternative<ParaBlock>(block.shape)) {
      ParaEdit edit;
      edit.id = std::get<ParaBlock>(block.shape).id;
      if (n % 3 == 0) edit.text = "x\ty<&";
      if (n % 3 == 1) edit.bold = true, edit.align = "center", edit.color = "#a0b0c0";
      if (n % 3 == 2) edit.after.push_back(NewPara{.text = "new", .size = 11});
      edit.remove = n % 5 == 4;
      edits.paras.push_back(std::move(edit));
      ++n;
    }
  (void)apply_word_edits(package, "word/document.xml", edits);
  return 0;
}
