// Lists a 7z archive, extracts all of it into a folder through the extraction engine (the
// reader, the staging folder and the placing), or renames one member inside it as the archive
// change jobs do (rewrite, read-back test, backup, swap), and prints the seconds it took; the
// rename also prints the process's peak resident size. Driven by bench/sevenzip/run.sh beside
// `7zz`.
//   tw-bench-sevenzip list <archive>
//   tw-bench-sevenzip extract <archive> <destination folder>
//   tw-bench-sevenzip rename <archive> <member> <new name> <backup folder>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/modify.h"
#include "core/archive/reader.h"
#include "core/extract/archive_source.h"
#include "core/extract/staging.h"
#include "core/fs/local_backend.h"

int main(int argc, char** argv) {
  using namespace tw;
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (!((what == "list" && argc == 3) || (what == "extract" && argc == 4) ||
        (what == "rename" && argc == 6))) {
    std::fputs(
        "usage: tw-bench-sevenzip list <archive> | extract <archive> <destination> | rename "
        "<archive> <member> <new name> <backup folder>\n",
        stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  if (what == "list") {
    fs::ArchiveSource source{fs::make_local_backend(), argv[2], argv[2]};
    auto reader = archive::open_archive(source, {}, {});
    auto entries = reader ? (*reader)->entries({}) : Result<std::vector<archive::ArchiveEntry>>(
                                                         std::unexpected(reader.error()));
    if (!entries) {
      std::fprintf(stderr, "%s\n", entries.error().message.c_str());
      return 1;
    }
  } else if (what == "rename") {
    auto done = archive::archive_modify(argv[2], archive::RenameRequest{argv[3], argv[4]}, argv[5],
                                        {}, nullptr);
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().message.c_str());
      return 1;
    }
  } else {
    extract::StagingHooks hooks;
    hooks.recycle = [](std::string_view) -> Result<void> { return fail("no recycle bin"); };
    extract::ExtractOutcome outcome;
    auto done = extract::extract_via_staging(extract::archive_reader_opener({}), argv[2],
                                             std::vector<std::string>{""}, argv[3], true, {},
                                             hooks, {}, outcome);
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().message.c_str());
      return 1;
    }
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\n", secs);
  if (what == "rename") {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak %.1f MiB\n", usage.ru_maxrss / 1024.0);
  }
  return 0;
}
