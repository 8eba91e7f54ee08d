// Writes a zip archive (or a 7z archive, for a name ending in ".7z") of the sources with our
// writers, as a compress job would, and prints the seconds it took. Driven by
// bench/compress/run.sh beside `zip -r -6` and `7zz a -mx=6`.
//   tw-bench-compress <archive> <source>...
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/archive/sevenz_write.h"
#include "core/archive/zip_write.h"

int main(int argc, char** argv) {
  using namespace tw;
  if (argc < 3) {
    std::fputs("usage: tw-bench-compress <archive> <source>...\n", stderr);
    return 2;
  }
  std::vector<std::string> sources(argv + 2, argv + argc);
  const auto start = std::chrono::steady_clock::now();
  const std::string dest = argv[1];
  auto done = dest.ends_with(".7z") ? archive::create_7z_archive(sources, dest, std::nullopt, {})
                                    : archive::create_zip_archive(sources, dest, std::nullopt, {});
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().message.c_str());
    return 1;
  }
  std::printf("%.3f\n", secs);
  return 0;
}
