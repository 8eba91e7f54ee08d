/*
 * Decrypts payloads, runs inner key streams, hashes and derives keys on top of OpenSSL, libgcrypt
 * and libargon2. AES and ChaCha20 payloads go through OpenSSL, while Twofish and the inner streams
 * go through libgcrypt, which has to be initialised first. Functions that can refuse give back an
 * empty optional; the key stream reports a failed setup through its null handle instead.
 */
#include "core/kdbx/crypto.h"

#include <argon2.h>
#include <gcrypt.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <memory>
#include <mutex>

namespace tw::kdbx::crypto {

namespace {

// libgcrypt wants its version check before other calls, then the mark that initialisation is
// finished. The once flag makes this happen a single time even when threads arrive together.
void gcrypt_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

SecretString digest(const EVP_MD* md, std::string_view data) {
  SecretString out(static_cast<std::size_t>(EVP_MD_get_size(md)), '\0');
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &size, md,
             nullptr);
  return out;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The key and IV are passed as bare pointers, so the caller must bring the lengths the cipher
// expects. With padding on, the final call checks and strips it, and a mismatch gives none; a
// stream cipher has no padding to check, so a wrong key yields wrong bytes there.
std::optional<SecretString> openssl_decrypt(const EVP_CIPHER* cipher, std::string_view key,
                                            std::string_view iv, std::string_view data,
                                            bool padded) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, bytes(key), bytes(iv)) != 1)
    return std::nullopt;
  EVP_CIPHER_CTX_set_padding(ctx.get(), padded ? 1 : 0);
  // Decryption may need up to one block more room than the input, so the buffer has space to spare
  // and is cut to the real length afterwards.
  SecretString out(data.size() + 32, '\0');
  int n = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecryptUpdate(ctx.get(), o, &n, bytes(data), static_cast<int>(data.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + n, &tail) != 1)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

std::optional<SecretString> twofish_cbc(std::string_view key, std::string_view iv,
                                        std::string_view data) {
  gcrypt_ready();
  // CBC works on whole 16-byte blocks. Refusing empty input also guarantees that out.back() below
  // exists.
  if (data.empty() || data.size() % 16 != 0) return std::nullopt;
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC, GCRY_CIPHER_SECURE) != 0)
    return std::nullopt;
  SecretString out(data);
  const bool ok = gcry_cipher_setkey(h, key.data(), key.size()) == 0 &&
                  gcry_cipher_setiv(h, iv.data(), iv.size()) == 0 &&
                  gcry_cipher_decrypt(h, out.data(), out.size(), nullptr, 0) == 0;
  gcry_cipher_close(h);
  if (!ok) return std::nullopt;
  // PKCS#7 padding.
  const auto pad = static_cast<unsigned char>(out.back());
  if (pad == 0 || pad > 16) return std::nullopt;
  for (std::size_t i = out.size() - pad; i < out.size(); ++i)
    if (static_cast<unsigned char>(out[i]) != pad) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

}  // namespace

SecretString sha256(std::string_view data) { return digest(EVP_sha256(), data); }
SecretString sha512(std::string_view data) { return digest(EVP_sha512(), data); }

SecretString hmac_sha256(std::string_view key, std::string_view data) {
  SecretString out(32, '\0');
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(),
       reinterpret_cast<unsigned char*>(out.data()), &size);
  return out;
}

std::optional<SecretString> decrypt(Cipher cipher, std::string_view key, std::string_view iv,
                                    std::string_view data) {
  switch (cipher) {
    case Cipher::Aes256:
      if (iv.size() != 16) return std::nullopt;
      return openssl_decrypt(EVP_aes_256_cbc(), key, iv, data, true);
    case Cipher::ChaCha20: {
      if (iv.size() != 12) return std::nullopt;
      // OpenSSL takes the block counter (0) ahead of the 96-bit nonce.
      std::string full(4, '\0');
      // Four counter bytes and twelve nonce bytes make the 16 that OpenSSL expects as the IV.
      full.append(iv);
      return openssl_decrypt(EVP_chacha20(), key, full, data, false);
    }
    case Cipher::Twofish:
      if (iv.size() != 16) return std::nullopt;
      return twofish_cbc(key, iv, data);
  }
  return std::nullopt;
}

KeyStream::KeyStream(Kind kind, std::string_view key) {
  gcrypt_ready();
  gcry_cipher_hd_t h = nullptr;
  SecretString k, iv;
  int algo = 0;
  if (kind == Kind::Salsa20) {
    algo = GCRY_CIPHER_SALSA20;
    k = sha256(key);
    iv = SecretString("\xE8\x30\x09\x4B\x97\x20\x5D\x2A", 8);
  } else {
    algo = GCRY_CIPHER_CHACHA20;
    const SecretString h512 = sha512(key);
    // The 64-byte hash is split: bytes 0 to 31 are the key, 32 to 43 the nonce, and the last 20
    // are not used.
    k = h512.substr(0, 32);
    iv = h512.substr(32, 12);
  }
  if (gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_STREAM, GCRY_CIPHER_SECURE) != 0) return;
  if (gcry_cipher_setkey(h, k.data(), k.size()) != 0 ||
      gcry_cipher_setiv(h, iv.data(), iv.size()) != 0) {
    gcry_cipher_close(h);
    return;
  }
  // Stored only once key and nonce are set, so ok() is false after any failed step.
  handle_ = h;
}

KeyStream::~KeyStream() {
  if (handle_) gcry_cipher_close(static_cast<gcry_cipher_hd_t>(handle_));
}

// Each call continues where the last one stopped, so pieces must be passed in stream order and
// with their exact sizes. Without a handle the data is left as it was.
void KeyStream::apply(char* data, std::size_t size) {
  if (handle_ && size > 0)
    gcry_cipher_decrypt(static_cast<gcry_cipher_hd_t>(handle_), data, size, nullptr, 0);
}

std::optional<SecretString> aes_kdf(std::string_view key, std::string_view seed,
                                    std::uint64_t rounds, const CancelToken& cancel) {
  if (key.size() != 32 || seed.size() != 32) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, bytes(seed), nullptr) != 1)
    return std::nullopt;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  SecretString block(key);
  auto* b = reinterpret_cast<unsigned char*>(block.data());
  // The stop flag is looked at between batches, so a long derivation ends soon after it is
  // raised without slowing the rounds down.
  constexpr std::uint64_t kBatch = 1u << 16;
  for (std::uint64_t done = 0; done < rounds;) {
    if (cancel.cancelled()) return std::nullopt;
    // With 100000 rounds the batches are 65536 and 34464.
    const std::uint64_t batch = std::min(kBatch, rounds - done);
    for (std::uint64_t i = 0; i < batch; ++i) {
      int n = 0;
      // Encrypts the 32 bytes in place as two independent ECB blocks, so each round's output is
      // the next round's input.
      if (EVP_EncryptUpdate(ctx.get(), b, &n, b, 32) != 1) return std::nullopt;
    }
    done += batch;
  }
  return sha256(block);
}

std::optional<SecretString> argon2(std::string_view key, const Argon2Params& p) {
  // Memory is given in bytes but the library counts KiB, so 67108864 becomes 65536. Both values
  // are checked here because the casts below would silently cut them to 32 bits.
  if (p.memory / 1024 > UINT32_MAX || p.iterations > UINT32_MAX) return std::nullopt;
  SecretString out(32, '\0');
  SecretString pwd(key);
  argon2_context ctx{};
  ctx.out = reinterpret_cast<uint8_t*>(out.data());
  ctx.outlen = 32;
  ctx.pwd = reinterpret_cast<uint8_t*>(pwd.data());
  ctx.pwdlen = static_cast<uint32_t>(pwd.size());
  ctx.salt = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(p.salt.data()));
  ctx.saltlen = static_cast<uint32_t>(p.salt.size());
  ctx.secret = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(p.secret.data()));
  ctx.secretlen = static_cast<uint32_t>(p.secret.size());
  ctx.ad = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(p.associated.data()));
  ctx.adlen = static_cast<uint32_t>(p.associated.size());
  ctx.t_cost = static_cast<uint32_t>(p.iterations);
  ctx.m_cost = static_cast<uint32_t>(p.memory / 1024);
  ctx.lanes = p.parallelism;
  ctx.threads = p.parallelism;
  ctx.version = p.version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (argon2_ctx(&ctx, p.id ? Argon2_id : Argon2_d) != ARGON2_OK) return std::nullopt;
  return out;
}

}  // namespace tw::kdbx::crypto
