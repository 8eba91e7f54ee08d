// Copies sources into a destination folder with the copy engine, as a copy job would, and
// prints the seconds it took. Driven by bench/copy/run.sh beside `cp -a`.
//   tw-bench-copy <destination folder> <source>...
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/fs/local_backend.h"
#include "core/transfer/copy_engine.h"

int main(int argc, char** argv) {
  using namespace tw;
  if (argc < 3) {
    std::fputs("usage: tw-bench-copy <destination folder> <source>...\n", stderr);
    return 2;
  }
  std::vector<std::string> sources(argv + 2, argv + argc);
  auto local = fs::make_local_backend();
  transfer::RunOptions options;
  options.policy = transfer::Policy::Skip;
  const auto start = std::chrono::steady_clock::now();
  auto report = transfer::copy_items(local, sources, local, argv[1], options);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& e : report.errors) std::fprintf(stderr, "%s\n", e.c_str());
  std::printf("%.3f\n", secs);
  return report.errors.empty() ? 0 : 1;
}
