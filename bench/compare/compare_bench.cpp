// Compares two folder trees with the folder compare, as the compare job would, and prints the
// seconds it took. Driven by bench/compare/run.sh beside `diff -rq`.
//   tw-bench-compare [--content] <left> <right>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/compare/folder.h"

int main(int argc, char** argv) {
  using namespace tw;
  int at = 1;
  compare::CompareOptions options;
  // As the compare job sets it on a solid-state disk.
  options.content_workers = 4;
  if (argc > 1 && std::string_view(argv[1]) == "--content") {
    options.by_content = true;
    ++at;
  }
  if (argc - at != 2) {
    std::fputs("usage: tw-bench-compare [--content] <left> <right>\n", stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto result =
      compare::compare_folders(argv[at], argv[at + 1], options, tw::CancelToken(), nullptr);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t not_same = 0;
  for (const auto& row : result.rows)
    if (row.verdict != compare::CompareVerdict::Same) ++not_same;
  std::fprintf(stderr, "%zu rows, %zu not the same, %zu issues\n", result.rows.size(), not_same,
               result.issues.size());
  std::printf("%.3f\n", secs);
  return result.complete ? 0 : 1;
}
