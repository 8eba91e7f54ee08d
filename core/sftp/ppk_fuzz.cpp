// Fuzz target: any text as a PuTTY key file, read with a passphrase. A file whose Argon2 memory
// is more than a little is read without one, so a run is not spent deriving keys.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sftp/ppk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<std::string_view> passphrase = "passphrase";
  static constexpr std::string_view kMemory = "Argon2-Memory: ";
  if (const auto at = input.find(kMemory); at != std::string_view::npos) {
    const std::string_view value = input.substr(at + kMemory.size(), 4);
    if (value.size() > 3 && value.find_first_not_of("0123456789") == std::string_view::npos)
      passphrase.reset();
  }
  const auto key = tw::sftp::ppk_to_openssh_key(input, passphrase);
  // What comes out is an OpenSSH key file, whole.
  if (key && (!key->starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n") ||
              !key->ends_with("-----END OPENSSH PRIVATE KEY-----\n")))
    __builtin_trap();
  return 0;
}
