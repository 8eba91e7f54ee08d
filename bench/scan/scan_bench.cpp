// Times one disk scan of a folder and prints the seconds it took (the worker count the storage
// gets goes to the error stream):
//   tw-bench-scan size DIR   the folder's size, as the size and usage jobs measure folders
//   tw-bench-scan tree DIR   the structure report of the tree scan job, without the JSON
//   tw-bench-scan space DIR  the space advisor's scan (one thread, project rules on every folder)
//   tw-bench-scan usage DIR  the usage report of one folder: its items, each sub-folder sized

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/scan/primitives.h"
#include "core/scan/space_scan.h"
#include "core/scan/tree_scan.h"
#include "core/scan/usage_scan.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tw-bench-scan size|tree|space|usage DIR\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  const std::string dir = argv[2];
  const std::size_t workers = tw::scan::scan_thread_count(dir);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t files = 0, bytes = 0;
  if (mode == "size") {
    const auto size = tw::scan::size_one_folder(dir, tw::CancelToken());
    files = size.files;
    bytes = size.bytes;
  } else if (mode == "tree") {
    tw::scan::TreeScanOptions options;
    options.workers = workers;
    auto report = tw::scan::tree_scan_parallel(dir, options, tw::CancelToken());
    if (!report) {
      std::fprintf(stderr, "%s\n", report.error().message.c_str());
      return 1;
    }
    files = report->root.files;
    bytes = report->root.bytes;
  } else if (mode == "space") {
    const auto report = tw::scan::space_scan(dir, {}, tw::CancelToken());
    files = report.total_files;
    bytes = report.total_bytes;
  } else if (mode == "usage") {
    const auto report = tw::scan::usage_scan(dir, tw::CancelToken());
    for (const auto& item : report.items) {
      files += item.files;
      bytes += item.bytes;
    }
  } else {
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "%s: %zu workers, %llu files, %llu bytes\n", argv[1], workers,
               static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes));
  std::printf("%.3f\n", took.count());
  return 0;
}
