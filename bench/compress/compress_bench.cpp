// Writes a zip archive of the sources with the zip writer, as a compress job would, and prints
// the seconds it took. Driven by bench/compress/run.sh beside `zip -r -6`.
//   tw-bench-compress <archive> <source>...
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/archive/zip_write.h"

int main(int argc, char** argv) {
  using namespace tw;
  if (argc < 3) {
    std::fputs("usage: tw-bench-compress <archive> <source>...\n", stderr);
    return 2;
  }
  std::vector<std::string> sources(argv + 2, argv + argc);
  const auto start = std::chrono::steady_clock::now();
  auto done = archive::create_zip_archive(sources, argv[1], std::nullopt, {});
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().message.c_str());
    return 1;
  }
  std::printf("%.3f\n", secs);
  return 0;
}
