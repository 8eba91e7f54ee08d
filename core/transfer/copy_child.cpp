// Runs one copy in a process of its own, so that a test can kill it half way:
//   tw-transfer-copy-child fast|slow <source> <destination folder> [data folder]
// "slow" reads the source through another location that hands out 64 KiB every 20 ms. The
// program writes "copying" once bytes flow. With a data folder the copy uses temporary names,
// as on a file system without unnamed files, and records them there.
#include <cstdio>
#include <string>

#include "core/fs/local_backend.h"
#include "core/transfer/copy_engine.h"
#include "core/transfer/file_copy.h"
#include "core/transfer/test_location.h"

int main(int argc, char** argv) {
  using namespace tw;
  if (argc != 4 && argc != 5) return 2;
  if (argc == 5) {
    transfer::use_unnamed_files_for_tests(false);
    (void)transfer::sweep_killed_transfer_temps(argv[4]);
  }
  const std::string mode = argv[1];
  std::vector<std::string> sources{argv[2]};
  fs::FileBackendPtr src = fs::make_local_backend();
  if (mode == "slow") {
    auto other = std::make_shared<transfer::testing::OtherLocation>();
    other->read_pause = std::chrono::milliseconds(20);
    other->announce_reads = true;
    src = other;
  }
  transfer::RunOptions options;
  options.policy = transfer::Policy::Skip;
  bool said = false;
  options.progress.report = [&](const transfer::TransferProgress& p) {
    if (!said && p.bytes_done > 0) {
      std::puts("copying");
      std::fflush(stdout);
      said = true;
    }
  };
  auto report = transfer::copy_items(src, sources, fs::make_local_backend(), argv[3], options);
  std::puts(report.to_json().dump().c_str());
  return report.errors.empty() ? 0 : 1;
}
