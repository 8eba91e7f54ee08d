// Runs one Office reader over a document as the viewer's commands do, and prints what it made:
// `word` the pages of a Word document (their count and the HTML's size), `read` its plain
// content (the number of blocks, or of sheets), `sheet` the first worksheet of a workbook as a
// grid (the HTML's size), `slides` every slide of a presentation drawn one request
// after another (the slides drawn and the SVG's size). Driven by bench/office/run.sh and
// bench/office/slides.sh beside pandoc, docx2txt and LibreOffice.
//   tw-bench-office word|read|sheet|slides <path>
#include <cstdio>
#include <string_view>
#include <variant>

#include "core/office/plain/plain.h"
#include "core/office/sheet/sheet.h"
#include "core/office/slide/slide.h"
#include "core/office/word/word.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tw-bench-office word|read|sheet|slides <path>\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
  if (mode == "slides") {
    std::size_t drawn = 0, bytes = 0;
    for (std::uint64_t index = 0; index <= tw::office::kMaxSlideIndex; ++index) {
      auto slide = tw::office::slide_to_svg(argv[2], index);
      if (!slide) break;
      ++drawn;
      bytes += slide->svg.size();
    }
    std::printf("%zu %zu\n", drawn, bytes);
    return drawn > 0 ? 0 : 1;
  }
  if (mode == "sheet") {
    auto html = tw::office::sheet::sheet_to_html(argv[2], 0);
    if (!html) {
      std::fprintf(stderr, "%s\n", html.error().message.c_str());
      return 1;
    }
    std::printf("%zu\n", html->html.size());
    return 0;
  }
  if (mode == "word") {
    auto html = tw::office::word_html_entry(argv[2]);
    if (!html) {
      std::fprintf(stderr, "%s\n", html.error().message.c_str());
      return 1;
    }
    std::printf("%llu %zu\n", static_cast<unsigned long long>(html->pages), html->html.size());
    return 0;
  }
  auto text = tw::office::office_read_entry(argv[2]);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().message.c_str());
    return 1;
  }
  const auto* word = std::get_if<tw::office::WordText>(&text->shape);
  const auto* excel = std::get_if<tw::office::ExcelText>(&text->shape);
  std::printf("%zu\n", word ? word->blocks.size() : excel ? excel->sheets.size() : 0);
  return 0;
}
