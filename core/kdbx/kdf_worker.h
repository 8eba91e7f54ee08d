#pragma once
// Argon2 in a worker process of its own: a heavy key derivation (gigabytes of memory, minutes of
// work) cannot be stopped inside the library, so the viewer runs it in a child that a raised
// token (the window that asked is gone) kills with its whole process group. The worker is this
// program started with `--tw-kdf`: it reads one request from its standard input, writes the
// 32-byte result to its standard output and leaves no core dump.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/secret_text.h"
#include "core/kdbx/crypto.h"

namespace tw::kdbx {

// The largest request a worker reads; salts, secrets and keys are far smaller.
inline constexpr std::size_t kKdfRequestLimit = 64 * 1024;

// The request's bytes: the parameters and `key`, each length written before its bytes.
SecretString kdf_request_bytes(std::string_view key, const crypto::Argon2Params& params);

// Runs `--tw-kdf`: answers the request on standard input; 0 after writing the result, 1 when
// the request is malformed, outside the key-derivation limits, or the library refuses it.
int kdf_worker_main();

// Argon2 of `key` in a worker started from `argv` (empty: this program's own executable with
// `--tw-kdf`). None when the worker could not start, failed, or `cancel` was raised, in which
// case it is killed before this returns.
std::optional<SecretString> argon2_in_worker(std::string_view key,
                                             const crypto::Argon2Params& params,
                                             const CancelToken& cancel,
                                             const std::vector<std::string>& argv = {});

}  // namespace tw::kdbx
