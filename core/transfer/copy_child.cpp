// Runs one copy in a process of its own, so that a test can kill it half way:
//   tw-transfer-copy-child fast|slow <source> <destination folder>
// "slow" reads the source through another location that hands out 64 KiB every 20 ms. The
// program writes "copying" once bytes flow.
#include <cstdio>
#include <string>

#include "core/fs/local_backend.h"
#include "core/transfer/copy_engine.h"
#include "core/transfer/test_location.h"

int main(int argc, char** argv) {
  using namespace tw;
  if (argc != 4) return 2;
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
