// Sends files to the recycle bin with the delete engine, as a delete job would, or brings them
// back with the undo engine, as an undo of that delete would, and prints the seconds it took.
// Driven by bench/trash/run.sh beside the desktop's trash tool.
//   tw-bench-trash trash <list file>      one path a line
//   tw-bench-trash restore <list file>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/fs/local_backend.h"
#include "core/transfer/delete_engine.h"
#include "core/undo/engine.h"

int main(int argc, char** argv) {
  using namespace tw;
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "trash" && mode != "restore") {
    std::fputs("usage: tw-bench-trash trash|restore <list file>\n", stderr);
    return 2;
  }
  std::vector<std::string> paths;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) paths.push_back(line);

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> errors;
  if (mode == "trash") {
    auto report = transfer::delete_items(fs::make_local_backend(), paths, false, {});
    errors = report.errors;
    if (report.pairs.size() != paths.size())
      errors.push_back(std::to_string(paths.size() - report.pairs.size()) + " item(s) not trashed");
  } else {
    auto done = undo::undo_record({journal::act::Trash{paths}});
    if (!done) errors.push_back(done.error().message);
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
  std::printf("%.3f\n", secs);
  return errors.empty() ? 0 : 1;
}
