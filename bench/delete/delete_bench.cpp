// Deletes sources for good with the delete engine, as a delete job would, and prints the seconds
// it took. Driven by bench/delete/run.sh beside `rm -rf`.
//   tw-bench-delete <source>...
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/fs/local_backend.h"
#include "core/transfer/delete_engine.h"

int main(int argc, char** argv) {
  using namespace tw;
  if (argc < 2) {
    std::fputs("usage: tw-bench-delete <source>...\n", stderr);
    return 2;
  }
  std::vector<std::string> sources(argv + 1, argv + argc);
  const auto start = std::chrono::steady_clock::now();
  auto report = transfer::delete_items(fs::make_local_backend(), sources, true, {});
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& e : report.errors) std::fprintf(stderr, "%s\n", e.c_str());
  std::printf("%.3f\n", secs);
  return report.errors.empty() ? 0 : 1;
}
