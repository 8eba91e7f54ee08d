#pragma once
// The SHA-256 of a file on an SFTP server, computed by the server's own shell over an SSH exec
// channel so that the content never crosses the network. The shell and the SFTP server need not
// see the same file under one name, and a file may change while it is hashed; so the digest is
// accepted only when the client has shown, before and after, that the file the shell hashed is
// the one SFTP shows (its attributes, the digests of its first and last 4,096 bytes, its
// canonical path) and that it did not change meanwhile.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/sftp/error.h"
#include "core/sftp/packet.h"
#include "core/sftp/runtime.h"
#include "core/sftp/session.h"
#include "core/sftp/slot_ops.h"

namespace tw::sftp {

inline constexpr std::uint64_t kSampleBytes = 4096;

inline constexpr std::string_view kSha256NotSameFileText =
    "SSH 與 SFTP 無法確認為同一個檔案，已停止校驗";
inline constexpr std::string_view kSha256NeedsRegularText = "SFTP SHA-256 需要有完整屬性的普通檔案";
inline constexpr std::string_view kSha256ChangedText = "遠端檔案在計算期間已變更，請重新計算";
inline constexpr std::string_view kSha256TimeoutText = "計算遠端 SHA-256 逾時(逾時 600 秒)";
inline constexpr std::uint64_t kSha256ExecSeconds = 600;

// What identifies the content state of a remote file, from its SFTP attributes.
struct RemoteStamp {
  std::uint64_t size = 0;
  std::uint32_t mtime = 0;
  std::uint32_t mode = 0;  // file-type bits included
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  bool operator==(const RemoteStamp&) const = default;
};

// The stamp of `attrs` and whether they are complete (size, ids, permissions, mtime) and
// describe a regular file.
std::pair<RemoteStamp, bool> remote_stamp_of(const FileAttrs& attrs);

// "size mtime mode uid gid", the mode in lower-case hex: what `stat -c '%s %Y %f %u %g'` prints.
std::string remote_stamp_text(const RemoteStamp& stamp);

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

struct FileSamples {
  RemoteStamp stamp;
  std::string first;  // of the first min(size, 4,096) bytes
  std::string last;   // of the last 4,096 bytes when size > 4,096, else "-"
};

// The samples of the regular file at `canonical_path` (REALPATH's answer), read over SFTP under
// the slot's request time-out; none when the file no longer matches `stamp` (or reads short).
SftpResult<std::optional<FileSamples>> sftp_sample_file(SlotLink& slot, const SftpSession& session,
                                                        const std::string& canonical_path,
                                                        const RemoteStamp& stamp,
                                                        const CancelToken& cancel);

// A canonical path fit for one line of the script's input: 1 to 4,096 bytes, absolute, valid
// UTF-8 without control characters.
bool usable_canonical_path(std::string_view path);

struct StatAndResolve {
  RemoteStamp stamp;
  bool complete_regular = false;
  std::optional<std::string> canonical;
};
// LSTAT and REALPATH of `path`, as one request under the slot's request time-out.
SftpResult<StatAndResolve> sftp_stat_and_resolve(SlotLink& slot, const SftpSession& session,
                                                 const std::string& path,
                                                 const CancelToken& cancel);

// The script the server's shell runs; see remote_hash.cpp.
std::string_view remote_sha256_script();

// Runs the script with `script_input` (its four lines) within 600 s and maps its outcome.
Result<std::string> remote_sha256_exec(const SftpSession& session, std::string script_input,
                                       TimeLimit step_limit, const CancelToken& cancel);

// The cancel error when `cancelled`, else kSha256TimeoutText of kind timed-out.
Error remote_sha256_timeout_error(bool cancelled);

// The SHA-256 of the file at `remote_path` (the server's form), or the error naming why it could
// not be trusted. Blocking; not on a runtime thread.
Result<std::string> sftp_remote_sha256(const SftpSlotPtr& slot, const std::string& remote_path,
                                       const CancelToken& cancel);

}  // namespace tw::sftp
