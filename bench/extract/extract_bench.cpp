// Extracts a whole archive into a destination folder as the extract job does (through a staging
// folder beside it) and prints the seconds it took. Driven by bench/extract/run.sh beside
// `unzip -q` and `tar xzf`.
//   tw-bench-extract <archive> <destination folder>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/extract/archive_source.h"
#include "core/extract/staging.h"

int main(int argc, char** argv) {
  using namespace tw;
  if (argc != 3) {
    std::fputs("usage: tw-bench-extract <archive> <destination folder>\n", stderr);
    return 2;
  }
  extract::StagingHooks hooks;
  hooks.recycle = [](std::string_view) -> Result<void> { return fail("no recycle bin"); };
  extract::ExtractOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  auto done = extract::extract_via_staging(extract::archive_reader_opener({}), argv[1],
                                           std::vector<std::string>{""}, argv[2], true, {}, hooks,
                                           {}, outcome);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().message.c_str());
    return 1;
  }
  std::printf("%.3f\n", secs);
  return 0;
}
