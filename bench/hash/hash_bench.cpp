// Hashes one file as the checksum jobs do and prints the digests: "sha256" as a checksum file's
// entry is hashed (1 MiB reads, one digest), "all" as the file hash job does (one pass, five
// digests). Driven by bench/hash/run.sh beside sha256sum, md5sum, sha1sum, b3sum and crc32.
//   tw-bench-hash sha256|all <file>
#include <cstdio>
#include <string_view>
#include <vector>

#include "core/checksum/checksum.h"

int main(int argc, char** argv) {
  using namespace tw::checksum;
  if (argc != 3) {
    std::fputs("usage: tw-bench-hash sha256|all <file>\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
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
