// One media part of a presentation copied out for playing, as the viewer's media button asks
// for it (a new folder each run, so the copy is made, not found). Prints the copy's path.
// Driven by bench/office/slide_media.sh beside `unzip -p`.
//   tw-bench-slide-media <deck.pptx> <part> <folder>
#include <cstdio>

#include "core/office/slide/media.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: tw-bench-slide-media <deck.pptx> <part> <folder>\n", stderr);
    return 2;
  }
  auto copy = tw::office::slide_media_file(argv[1], argv[2], argv[3]);
  if (!copy) {
    std::fprintf(stderr, "%s\n", copy.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", copy->c_str());
  return 0;
}
