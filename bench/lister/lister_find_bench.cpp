// Walks a file from its start to its end in find steps of 16 MiB, as the viewer page does for a
// find that finds nothing in what it has loaded, counting the lines that hold the text (case
// exact). Prints the seconds on stdout and the count on stderr. Driven by bench/lister/run.sh.
//   tw-bench-lister-find <file> <text>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/lister/find.h"

int main(int argc, char** argv) {
  using namespace tw;
  if (argc < 3) {
    std::fputs("usage: tw-bench-lister-find <file> <text>\n", stderr);
    return 2;
  }
  lister::FindArgs f;
  f.needle = argv[2];
  f.match_case = true;
  f.budget = 16777216;
  f.limit = UINT64_MAX;
  const platform::CodePages pages{1252, 437};
  std::uint64_t hits = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t origin = 0;;) {
    f.origin = origin;
    auto step = lister::view_find_step(argv[1], f, pages);
    if (!step) {
      std::fprintf(stderr, "find failed: %s\n", step.error().message.c_str());
      return 1;
    }
    if (step->hit) ++hits;
    if (step->done || step->next <= origin) break;
    origin = step->next;
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\n", secs);
  std::fprintf(stderr, "%llu\n", static_cast<unsigned long long>(hits));
  return 0;
}
