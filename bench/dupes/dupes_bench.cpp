// Finds the duplicates under one folder as the duplicate job does and prints the number of
// groups, of files in them and the wasted bytes. Driven by bench/dupes/run.sh beside jdupes.
//   tw-bench-dupes <folder>
#include <cstdio>

#include "core/dupes/dupes.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tw-bench-dupes <folder>\n", stderr);
    return 2;
  }
  const auto groups = tw::dupes::find_duplicates({argv[1]}, 1, {});
  std::size_t files = 0;
  std::uint64_t wasted = 0;
  for (const auto& g : groups) {
    files += g.files.size();
    wasted += (g.files.size() - 1) * g.size;
  }
  std::printf("%zu %zu %llu\n", groups.size(), files, static_cast<unsigned long long>(wasted));
  return 0;
}
