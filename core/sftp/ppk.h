#pragma once
// PuTTY key files (versions 2 and 3) read into the OpenSSH private-key format, which the SSH
// library reads like any key file of its own. Version 3 derives its key from the passphrase with
// Argon2, version 2 with SHA-1; both encrypt with AES-256-CBC, and the file's MAC is checked
// before anything of the private part is used. Ed25519, ECDSA (P-256, P-384, P-521) and RSA keys.
//
// Every buffer that held private material is wiped before it is let go; the text answered holds
// the private key in the clear, so the caller keeps it as a secret and wipes it too.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw::sftp {

// True when `text` starts as a PuTTY key file does (any version).
bool is_ppk_text(std::string_view text);

enum class PpkFailure : std::uint8_t {
  Encrypted,    // the key is encrypted and no passphrase was given
  Undecodable,  // anything else: not a key file of a version read here, a key of another kind,
                // a broken file, a MAC that does not match (a wrong passphrase too)
};

// The most an Argon2 derivation of a key file may take; a file asking for more is refused
// rather than let allocate or spin on numbers it names itself.
inline constexpr std::uint32_t kPpkMaxArgonMemoryKiB = 1024 * 1024;  // 1 GiB
inline constexpr std::uint32_t kPpkMaxArgonPasses = 1000;
inline constexpr std::uint32_t kPpkMaxArgonLanes = 64;

// The key of the PuTTY key file `text` as an unencrypted OpenSSH private-key file
// ("-----BEGIN OPENSSH PRIVATE KEY-----"), with the file's comment; `passphrase` is used only
// when the file is encrypted.
std::expected<std::string, PpkFailure> ppk_to_openssh_key(
    std::string_view text, const std::optional<std::string_view>& passphrase);

}  // namespace tw::sftp
