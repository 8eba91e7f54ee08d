// Times one folder summary with every total asked (bytes and files, newest date, extensions) and
// prints the seconds it took; the totals go to the error stream.
//   tw-bench-ai-summary DIR

#include <chrono>
#include <cstdio>
#include <string>

#include "core/ai/listing/folder_summary.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tw-bench-ai-summary DIR\n");
    return 2;
  }
  const tw::ai::ScopeOpts scope{0, true, true, true};
  std::uint64_t no_names = 0;
  const auto start = std::chrono::steady_clock::now();
  const tw::ai::FolderSummary s =
      tw::ai::scan_folder_tree(argv[1], scope, no_names, start + std::chrono::minutes(10));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "%llu files, %llu bytes%s\n",
               static_cast<unsigned long long>(s.dir_files.value_or(0)),
               static_cast<unsigned long long>(s.dir_bytes.value_or(0)),
               s.partial ? " (partial)" : "");
  std::printf("%.3f\n", took.count());
  return 0;
}
