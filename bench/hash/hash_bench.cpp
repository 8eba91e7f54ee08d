// Hashes one file as the checksum jobs do and prints the digests: "sha256" as a checksum file's
// entry is hashed (1 MiB reads, one digest), "all" as the file hash job does (one pass, five
// digests). "verify" checks a checksum file as the verify job does, each entry written as the
// JSON row the page gets, and prints the counts and the process's peak resident size in KiB.
// Driven by bench/hash/run.sh beside sha256sum, md5sum, sha1sum, b3sum, crc32 and md5sum -c.
//   tw-bench-hash sha256|all|verify <file>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/checksum/checksum.h"

namespace {

// VmHWM of /proc/self/status, in KiB.
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

int verify(const char* path) {
  using namespace tw::checksum;
  std::size_t rows = 0, row_bytes = 0;
  auto report = verify_checksum_file(path, {}, {}, [&](const VerifyItem& item) {
    ++rows;
    row_bytes += tw::to_json_text(tw::record_json<tw::json>(item)).size();
  });
  if (!report) return std::fprintf(stderr, "%s\n", report.error().message.c_str()), 1;
  std::printf("%llu %llu %llu %llu %zu %ld\n", static_cast<unsigned long long>(report->ok),
              static_cast<unsigned long long>(report->mismatch),
              static_cast<unsigned long long>(report->missing),
              static_cast<unsigned long long>(report->error), rows, peak_resident_kib());
  std::fprintf(stderr, "%zu rows, %zu bytes of JSON rows\n", rows, row_bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tw::checksum;
  if (argc != 3) {
    std::fputs("usage: tw-bench-hash sha256|all|verify <file>\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
  if (mode == "verify") return verify(argv[2]);
  if (mode == "all") {
    auto all = hash_file_all(argv[2], {}, {});
    if (!all) return std::fprintf(stderr, "%s\n", all.error().message.c_str()), 1;
    std::printf("%s %s %s %s %s\n", all->crc32.c_str(), all->md5.c_str(), all->sha1.c_str(),
                all->sha256.c_str(), all->blake3.c_str());
    return 0;
  }
  HashProgress progress;
  auto last = Clock::now();
  std::vector<char> buffer(kReadPiece);
  auto digest = hash_file_with(argv[2], Algo::Sha256, progress, {}, {}, last, buffer);
  if (!digest) return std::fprintf(stderr, "%s\n", digest.error().message.c_str()), 1;
  std::printf("%s\n", digest->c_str());
  return 0;
}
