#pragma once
// The primitives the database reader uses: digests, HMAC, the payload ciphers, the inner stream
// ciphers and both key derivations. Keys and plain texts travel in wiped buffers.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/cancel.h"
#include "base/secret_text.h"

namespace tw::kdbx::crypto {

SecretString sha256(std::string_view data);
SecretString sha512(std::string_view data);
SecretString hmac_sha256(std::string_view key, std::string_view data);

enum class Cipher : std::uint8_t { Aes256, ChaCha20, Twofish };

// The payload decrypted; none when the padding or the key is wrong.
std::optional<SecretString> decrypt(Cipher cipher, std::string_view key, std::string_view iv,
                                    std::string_view data);

// An inner stream cipher's key stream, handed out piece by piece.
class KeyStream {
 public:
  enum class Kind : std::uint8_t { Salsa20, ChaCha20 };
  KeyStream(Kind kind, std::string_view key);
  ~KeyStream();
  KeyStream(const KeyStream&) = delete;
  KeyStream& operator=(const KeyStream&) = delete;
  bool ok() const { return handle_ != nullptr; }
  // XORs the next bytes of the stream into `data`.
  void apply(char* data, std::size_t size);

 private:
  void* handle_ = nullptr;
};

// AES-KDF: `key` (32 bytes) encrypted `rounds` times with AES-256 under `seed`, then SHA-256.
// None when cancelled.
std::optional<SecretString> aes_kdf(std::string_view key, std::string_view seed,
                                    std::uint64_t rounds, const CancelToken& cancel);

struct Argon2Params {
  bool id = false;
  std::uint32_t version = 0x13;
  std::uint64_t memory = 0;  // bytes
  std::uint64_t iterations = 0;
  std::uint32_t parallelism = 0;
  std::string_view salt;
  std::string_view secret;
  std::string_view associated;
};

// The 32-byte Argon2 hash of `key`; none when the library refuses the parameters.
std::optional<SecretString> argon2(std::string_view key, const Argon2Params& params);

}  // namespace tw::kdbx::crypto
