/*
 * Turns an OpenRequest into an opened Database or a single error text. kdbx_open_database runs its
 * checks from cheap to costly: the format gate, the file size, the header, and the derivation
 * settings through check_kdf_limits. Then it gathers the password and key file and hands the bytes
 * to read_database. The verdict on the settings is used twice, first to ask for confirmation and
 * later to choose where Argon2 runs.
 */
#include "core/kdbx/open.h"

#include <cstring>

#include "core/kinds/gate.h"

namespace tw::kdbx {

namespace {

// Reads the whole descriptor into `out` (its size known), stopping after `limit` bytes.
template <class Buffer>
Result<void> read_all(const platform::File& file, std::uint64_t size, std::uint64_t limit,
                      Buffer& out) {
  // Sized once from the smaller of the two numbers, so a file that grows while it is read is cut
  // here, and one that shrinks ends the loop at a zero read.
  out.resize(static_cast<std::size_t>(std::min(size, limit)));
  std::size_t have = 0;
  while (have < out.size()) {
    const std::size_t n =
        TW_TRY(file.read_at(have, std::span<char>(out.data() + have, out.size() - have)));
    if (n == 0) break;
    have += n;
  }
  out.resize(have);
  return {};
}

// The file's bytes, overwritten over the whole buffer before it goes, on every path.
struct WipedBuffer {
  std::string bytes;
  ~WipedBuffer() {
    bytes.resize(bytes.capacity());
    std::memset(bytes.data(), 0, bytes.size());
  }
};

}  // namespace

KdfVerdict check_kdf_limits(const kinds::KdfParams& params) {
  if (const auto* a = std::get_if<kinds::Argon2Kdf>(&params)) {
    if (a->memory < 8192 || a->memory > (std::uint64_t(4) << 30) || a->iterations < 1 ||
        a->iterations > 100000 || a->parallelism < 1 || a->parallelism > 256)
      return KdfBeyond{};
    // Exactly 1 GiB with 100 passes is still within; one byte or one pass more is heavy. The text
    // divides down to whole MiB, so 1 GiB + 1 byte shows as 1024 MiB.
    if (a->memory > (std::uint64_t(1) << 30) || a->iterations > 100)
      return KdfHeavy{"Argon2 " + std::to_string(a->memory / 1048576) + " MiB × " +
                      std::to_string(a->iterations)};
    return KdfWithin{};
  }
  const auto& aes = std::get<kinds::AesKdf>(params);
  if (aes.rounds < 1 || aes.rounds > 20000000000ull) return KdfBeyond{};
  if (aes.rounds > 300000000ull)
    return KdfHeavy{"AES-KDF " + std::to_string(aes.rounds) + " rounds"};
  return KdfWithin{};
}

Result<Database> kdbx_open_database(const OpenRequest& request, const CancelToken& cancel) {
  kinds::CheckedFile checked =
      TW_TRY(kinds::check_open_format(request.path, {kinds::ContentKind::Kdbx}));
  if (checked.size > kDatabaseBytes) return fail(std::string(kKdbxLimitText));
  WipedBuffer buffer;
  TW_TRY(read_all(checked.file, checked.size, kDatabaseBytes + 1, buffer.bytes));
  // The bytes are in memory now, so the file is not held open through a derivation that can take
  // minutes.
  checked.file = platform::File();
  const kinds::KdbxHeaderInfo header = TW_TRY(kinds::kdbx_header_check(buffer.bytes));
  const KdfVerdict verdict = check_kdf_limits(header.kdf);
  if (std::holds_alternative<KdfBeyond>(verdict)) return fail(std::string(kKdbxLimitText));
  // Refused before the key file is read or a derivation starts; the caller asks again with
  // allow_heavy set.
  if (const auto* heavy = std::get_if<KdfHeavy>(&verdict); heavy && !request.allow_heavy)
    return fail(std::string(kKdbxHeavyPrefix) + heavy->description);

  Key key;
  if (request.password) key.password = *request.password;
  if (request.key_file) {
    auto opened = kinds::open_regular_file(*request.key_file);
    if (!opened) return fail(std::string(kKeyFileUnreadableText));
    if (opened->stat.size > kKeyFileBytes) return fail(std::string(kKeyFileTooLargeText));
    SecretString contents;
    if (!read_all(opened->file, opened->stat.size, kKeyFileBytes, contents))
      return fail(std::string(kKeyFileUnreadableText));
    key.key_file = std::move(contents);
  }
  // No key at all gives the same code as a wrong one, without running the derivation. An empty
  // password that is present still counts as a key.
  if (!key.password && !key.key_file) return fail(std::string(kKdbxKeyText));

  // A heavy Argon2 setting runs in a worker process, so that closing the window (which raises
  // `cancel`) ends it and gives its memory back; AES-KDF checks the token between batches.
  KdfRun run;
  run.argon2_in_worker = std::holds_alternative<KdfHeavy>(verdict) &&
                         std::holds_alternative<kinds::Argon2Kdf>(header.kdf);
  run.worker_argv = request.kdf_worker_argv;
  auto db = read_database(buffer.bytes, key, cancel, run);
  if (!db) {
    // Of the reader's own messages, just those of kind Other reach the page; the other kinds
    // become fixed codes.
    switch (db.error().kind) {
      case ReadFailure::Version:
        return fail(std::string(kinds::kKdbxVersionText));
      case ReadFailure::Key:
        return fail(std::string(kKdbxKeyText));
      case ReadFailure::Limit:
        return fail(std::string(kKdbxLimitText));
      case ReadFailure::Cancelled:
        return fail(cancelled_error());
      case ReadFailure::Other:
        break;
    }
    return fail(std::string(kUnreadableDatabaseText) + db.error().message);
  }
  return std::move(*db);
}

}  // namespace tw::kdbx
