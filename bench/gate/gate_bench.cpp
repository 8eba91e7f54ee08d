// Passes every file named in a list (one path a line) through the open gate, as an opener that
// takes every kind would, and prints how many passed and how many were refused.
// Driven by bench/gate/run.sh beside `file --mime-type`.
//   tw-bench-gate <list>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/kinds/gate.h"

int main(int argc, char** argv) {
  using tw::kinds::ContentKind;
  if (argc != 2) {
    std::fputs("usage: tw-bench-gate <list>\n", stderr);
    return 2;
  }
  static constexpr ContentKind kEvery[] = {
      ContentKind::Image,   ContentKind::Hdr,    ContentKind::Audio,    ContentKind::Video,
      ContentKind::Pdf,     ContentKind::Html,   ContentKind::Svg,      ContentKind::Markdown,
      ContentKind::Archive, ContentKind::Office, ContentKind::Epub,     ContentKind::Kdbx,
      ContentKind::External};
  std::ifstream list(argv[1]);
  std::size_t passed = 0, refused = 0;
  for (std::string path; std::getline(list, path);) {
    if (tw::kinds::check_open_format(path, kEvery))
      ++passed;
    else
      ++refused;
  }
  std::printf("%zu %zu\n", passed, refused);
  return 0;
}
