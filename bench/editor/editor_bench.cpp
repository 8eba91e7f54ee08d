// Runs one of the editor's file routines as its command would and prints the seconds it took;
// what it found goes to standard error, for run.sh to check against the standard tool.
//   tw-bench-editor find <file> <pattern>     every match of the pattern, front to back
//   tw-bench-editor binary <left> <right>     the byte compare: differing bytes and runs
//   tw-bench-editor text <left> <right>       the line compare: added, removed, changed
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/compare/binary.h"
#include "core/compare/text_diff.h"
#include "core/lister/find.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usage() {
  std::fputs("usage: tw-bench-editor find <file> <pattern> | binary <l> <r> | text <l> <r>\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tw;
  if (argc != 4) return usage();
  const std::string_view mode = argv[1];
  const auto start = std::chrono::steady_clock::now();
  if (mode == "find") {
    std::uint64_t count = 0, from = 0;
    for (;;) {
      auto at = lister::find_bytes(argv[2], argv[3], from, false);
      if (!at) {
        std::fprintf(stderr, "%s\n", at.error().message.c_str());
        return 1;
      }
      if (!*at) break;
      ++count;
      from = **at + 1;
    }
    std::fprintf(stderr, "matches %llu\n", static_cast<unsigned long long>(count));
  } else if (mode == "binary") {
    const auto r = compare::compare_files_binary(argv[2], argv[3], {});
    if (r.incomplete) {
      std::fprintf(stderr, "%s\n", r.incomplete->c_str());
      return 1;
    }
    std::fprintf(stderr, "differing %llu\n", static_cast<unsigned long long>(r.differing_bytes));
  } else if (mode == "text") {
    const auto r = compare::load_text_for_diff(argv[2], argv[3], {});
    if (!r || !std::holds_alternative<compare::TextDiff>(*r)) {
      std::fputs(r ? "not text\n" : (r.error().message + "\n").c_str(), stderr);
      return 1;
    }
    const auto& d = std::get<compare::TextDiff>(*r);
    std::fprintf(stderr, "added %llu removed %llu changed %llu%s\n",
                 static_cast<unsigned long long>(d.added),
                 static_cast<unsigned long long>(d.removed),
                 static_cast<unsigned long long>(d.changed), d.approximate ? " approximate" : "");
  } else {
    return usage();
  }
  std::printf("%.3f\n", seconds_since(start));
  return 0;
}
