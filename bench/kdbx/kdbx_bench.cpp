// The benchmark's side of the KeePass reader: `argon2 SALT MEMORY_KIB PASSES LANES` derives one
// Argon2id key from the password on standard input (in this process, as an unlock that needs no
// confirmation does); `open FILE` opens a database with the password on standard input and
// prints its number of entries, as the viewer's unlock does.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/kdbx/crypto.h"
#include "core/kdbx/open.h"

int main(int argc, char** argv) {
  std::string password;
  std::getline(std::cin, password);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "argon2" && argc == 6) {
    tw::kdbx::crypto::Argon2Params p;
    p.id = true;
    p.salt = argv[2];
    p.memory = std::stoull(argv[3]) * 1024;
    p.iterations = std::stoull(argv[4]);
    p.parallelism = static_cast<std::uint32_t>(std::stoul(argv[5]));
    const auto key = tw::kdbx::crypto::argon2(password, p);
    if (!key) return 1;
    for (unsigned char c : *key) std::printf("%02x", c);
    std::printf("\n");
    return 0;
  }
  if (mode == "open" && argc == 3) {
    tw::kdbx::OpenRequest request;
    request.path = argv[2];
    request.password = tw::SecretText(std::move(password));
    auto db = tw::kdbx::kdbx_open_database(request);
    if (!db) {
      std::fprintf(stderr, "%s\n", db.error().message.c_str());
      return 1;
    }
    std::printf("%zu entries\n", db->entries.size());
    return 0;
  }
  std::fprintf(stderr, "usage: tw-bench-kdbx argon2 SALT MEMORY_KIB PASSES LANES | open FILE\n");
  return 2;
}
