// Searches a folder tree for a literal text with the local search, as a search job would (hidden
// items included, binary files passed over, no ignore files), and prints the seconds it took and
// the number of matching lines on stderr. Driven by bench/search/run.sh beside grep and rg.
//   tw-bench-search <root> <text> [case]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/search/local_search.h"

int main(int argc, char** argv) {
  using namespace tw;
  if (argc < 3) {
    std::fputs("usage: tw-bench-search <root> <text> [case]\n", stderr);
    return 2;
  }
  search::SearchQuery q;
  q.root = argv[1];
  q.content = argv[2];
  q.case_sensitive = argc > 3 && std::string(argv[3]) == "case";
  q.limit = UINT64_MAX;
  std::uint64_t hits = 0;
  const auto start = std::chrono::steady_clock::now();
  const std::size_t threads = std::getenv("TW_THREADS") ? std::strtoul(std::getenv("TW_THREADS"), nullptr, 10) : 0;
  auto stats = search::local_search(
      q, [&](search::SearchHit&&) { ++hits; }, {}, threads);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!stats) {
    std::fprintf(stderr, "%s\n", stats.error().message.c_str());
    return 1;
  }
  std::fprintf(stderr, "%llu\n", static_cast<unsigned long long>(hits));
  std::printf("%.3f\n", secs);
  return 0;
}
