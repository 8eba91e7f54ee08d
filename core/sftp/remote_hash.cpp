/*
 * Obtains a digest from the server's own shell and ties it to the file that SFTP shows.
 * sftp_remote_sha256 drives the steps in a fixed order: stat and resolve the path, sample the
 * file's ends, run the script with those facts as input, then stat and resolve again. The first
 * stamp is the reference for everything after it: the sampler, the script and the last comparison
 * all measure against it. The coroutines send the SFTP requests, and the blocking wrappers run
 * them on the slot. A mismatch travels as an empty optional or an exit status, apart from a failed
 * request, so that each gets its own message.
 */
#include "core/sftp/remote_hash.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/sftp/attrs.h"
#include "core/sftp/remote_exec.h"
#include "core/sftp/requests.h"
#include "core/sftp/script_output.h"

namespace tw::sftp {

// An attribute the server left out becomes 0 in the stamp, which looks the same as a real 0. The
// stamp therefore means something only when the returned flag is true.
std::pair<RemoteStamp, bool> remote_stamp_of(const FileAttrs& a) {
  RemoteStamp s;
  s.size = a.size.value_or(0);
  s.mtime = a.mtime.value_or(0);
  s.mode = a.permissions.value_or(0);
  s.uid = a.uid.value_or(0);
  s.gid = a.gid.value_or(0);
  const bool complete = a.size && a.uid && a.gid && a.permissions && a.mtime;
  // The permissions are dereferenced only after `complete` has shown that they are present.
  return {s, complete && (*a.permissions & kFileTypeMask) == kFileTypeRegular};
}

// The script compares this text with stat's output as a plain string, so field order, single
// spaces and unpadded numbers must stay as they are. A 5,000-byte file with mode 0100644 and ids
// 1000 gives "5000 1700000000 81a4 1000 1000" for mtime 1700000000.
std::string remote_stamp_text(const RemoteStamp& s) {
  return fmt::format("{} {} {:x} {} {}", s.size, s.mtime, s.mode, s.uid, s.gid);
}

// The digits must be lower case, because the script compares them as text with what sha256sum
// prints.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: the byte 0xa7 becomes "a7".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// --- samples ---------------------------------------------------------------------------------

namespace {

// Samples an open handle and leaves closing it to sample_requests. An error means a request
// failed; nullopt means the requests worked but the file is not the one in `stamp`.
asio::awaitable<ClientResult<std::optional<FileSamples>>> sample_steps(Channel ch, Handle handle,
                                                                       RemoteStamp stamp) {
  using Out = ClientResult<std::optional<FileSamples>>;
  // The attributes come from the handle, not the path, so they describe the same open file that
  // the reads below use.
  auto attrs = co_await sftp_req_fstat(ch, handle);
  if (!attrs) co_return Out(std::unexpected(std::move(attrs.error())));
  auto [now, complete_regular] = remote_stamp_of(*attrs);
  if (!complete_regular || now != stamp) co_return Out(std::nullopt);
  // At most 4,096, so the narrowing to 32 bits below loses nothing.
  const std::uint64_t n = std::min(stamp.size, kSampleBytes);
  auto head = co_await sftp_req_read(ch, handle, 0, std::uint32_t(n));
  if (!head) co_return Out(std::unexpected(std::move(head.error())));
  if (head->size() != n) co_return Out(std::nullopt);
  FileSamples out{stamp, sha256_hex(*head), "-"};
  // A 5,000-byte file has its tail read from offset 904, overlapping the head. At exactly 4,096
  // bytes the head already covers the file, so `last` stays "-" and the script skips that check.
  // The condition also keeps the subtraction from wrapping below zero.
  if (stamp.size > kSampleBytes) {
    auto tail =
        co_await sftp_req_read(ch, handle, stamp.size - kSampleBytes, std::uint32_t(kSampleBytes));
    if (!tail) co_return Out(std::unexpected(std::move(tail.error())));
    if (tail->size() != kSampleBytes) co_return Out(std::nullopt);
    out.last = sha256_hex(*tail);
  }
  co_return Out(std::move(out));
}

// Split from sample_steps so that each early co_return there still comes back here and the handle
// gets closed.
asio::awaitable<ClientResult<std::optional<FileSamples>>> sample_requests(Channel ch,
                                                                          std::string path,
                                                                          RemoteStamp stamp) {
  auto handle = co_await sftp_req_open(ch, path, kOpenRead);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  auto out = co_await sample_steps(ch, *handle, stamp);
  (void)co_await sftp_req_close(ch, *handle);  // its own outcome does not matter
  co_return out;
}

// LSTAT does not follow a symbolic link, so a link is reported as itself and not as a regular
// file.
asio::awaitable<ClientResult<StatAndResolve>> stat_resolve_requests(Channel ch, std::string path) {
  auto attrs = co_await sftp_req_lstat(ch, path);
  if (!attrs) co_return std::unexpected(std::move(attrs.error()));
  StatAndResolve out;
  std::tie(out.stamp, out.complete_regular) = remote_stamp_of(*attrs);
  // SFTP replies carry the id of their request, so the packet and the call must use the same one.
  const std::uint32_t id = ch->next_id();
  auto reply = co_await ch->call(id, PacketWriter(kFxpRealpath, id).string(path).take());
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto names = expect_names(*reply);
  if (!names) co_return std::unexpected(std::move(names.error()));
  // An empty name list leaves `canonical` unset, which sftp_remote_sha256 treats as a file it
  // cannot identify.
  if (!names->empty()) out.canonical = std::move(names->front().filename);
  co_return out;
}

}  // namespace

SftpResult<std::optional<FileSamples>> sftp_sample_file(SlotLink& slot, const SftpSession& session,
                                                        const std::string& canonical_path,
                                                        const RemoteStamp& stamp,
                                                        const CancelToken& cancel) {
  // The coroutine takes its path and stamp by value, so it keeps its own copies while it is
  // suspended.
  return sftp_slot_run<std::optional<FileSamples>>(
      slot, session.connection_number, sample_requests(session.sftp, canonical_path, stamp),
      cancel);
}

// The script reads its input line by line, so a newline in the path would push the rest of the
// path into the stamp's place. The UTF-8 check comes before the loop, which decodes the text.
bool usable_canonical_path(std::string_view path) {
  if (path.empty() || path.size() > 4096 || path.front() != '/' || !utf8_valid(path)) return false;
  std::size_t pos = 0;
  while (pos < path.size()) {
    const char32_t cp = utf8_next(path, pos);
    // Testing code points and not bytes catches U+0085, whose bytes C2 85 are both above 0x20.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

SftpResult<StatAndResolve> sftp_stat_and_resolve(SlotLink& slot, const SftpSession& session,
                                                 const std::string& path,
                                                 const CancelToken& cancel) {
  return sftp_slot_run<StatAndResolve>(slot, session.connection_number,
                                       stat_resolve_requests(session.sftp, path), cancel);
}

// --- the script ------------------------------------------------------------------------------

// Input: the canonical path, the stamp text, the first and the last sample digest ("-" when
// there is none), one line each. Exit 0 with the hash tool's line; 44 when the file under the
// path is not the one described; 45 when it changed while it was hashed; 47 when a tool is
// missing, the input is short, or a tool failed. The open file is read through the shell's own
// descriptor link, so that a name switched to another file meanwhile is caught by the identity
// checks instead of being hashed.
std::string_view remote_sha256_script() {
  // `$$` stays the main shell's process id inside `$(...)`, so the descriptor link also works for
  // the tools started there, and each opening of it reads from the start. The identity (device,
  // inode, change time) is taken before the samples and compared again after the hash, so a change
  // in between ends in 45. `${d%% *}` cuts sha256sum's line at the first blank, leaving the
  // digest. `IFS=` with `read -r` keeps blanks and backslashes in the path as they are.
  static constexpr std::string_view kScript = R"sh(LC_ALL=C
export LC_ALL
for t in stat realpath head tail sha256sum; do
  command -v "$t" >/dev/null 2>&1 || exit 47
done
IFS= read -r target || exit 47
IFS= read -r expected || exit 47
IFS= read -r first || exit 47
IFS= read -r last || exit 47
canon=$(realpath -e -- "$target" 2>/dev/null) || exit 44
[ "$canon" = "$target" ] || exit 44
[ -f "$target" ] || exit 44
exec 3< "$target"
fd=/proc/$$/fd/3
stamp() { stat -L -c '%s %Y %f %u %g' -- "$1" 2>/dev/null; }
ident() { stat -L -c '%d %i %z' -- "$1" 2>/dev/null; }
[ "$(stamp "$fd")" = "$expected" ] || exit 44
before=$(ident "$fd") || exit 47
[ "$(ident "$target")" = "$before" ] || exit 44
if [ "$first" != "-" ]; then
  d=$(head -c 4096 -- "$fd" | sha256sum) || exit 47
  [ "${d%% *}" = "$first" ] || exit 44
fi
if [ "$last" != "-" ]; then
  d=$(tail -c 4096 -- "$fd" | sha256sum) || exit 47
  [ "${d%% *}" = "$last" ] || exit 44
fi
out=$(sha256sum < "$fd") || exit 47
[ "$(stamp "$fd")" = "$expected" ] || exit 45
[ "$(ident "$fd")" = "$before" ] || exit 45
[ "$(ident "$target")" = "$before" ] || exit 45
printf '%s\n' "$out"
)sh";
  return kScript;
}

Error remote_sha256_timeout_error(bool cancelled) {
  // A cancel and an expired limit both arrive as a missing reply; this flag alone tells them
  // apart.
  if (cancelled) return cancelled_error();
  // The text names 600 seconds, so it must change together with kSha256ExecSeconds.
  return Error(std::string(kSha256TimeoutText), std::string(kTimedOutKind));
}

// Three layers can fail: the timed task, the exec run inside it, and the script's exit status.
// They are unpacked in that order.
Result<std::string> remote_sha256_exec(const SftpSession& session, std::string script_input,
                                       TimeLimit step_limit, const CancelToken& cancel) {
  auto failed = [](std::string_view text) {
    return fail(std::string(text), std::string(io_kind::kOther));
  };
  // The expected output is 64 hex digits, two separator characters, "-" and a newline, 68 bytes in
  // all, so 256 leaves room while a chatty server ends the run early.
  ExecRequest request{sh_command(remote_sha256_script()), std::move(script_input), step_limit,
                      session, 256};
  // This limit covers the whole run, hashing included, while `step_limit` bounds only the channel
  // open and the exec reply.
  auto outcome = sftp_block_on<ExecResult>(ssh_exec_run(std::move(request)),
                                           TimeLimit::of_seconds(kSha256ExecSeconds), cancel);
  if (auto* none = std::get_if<NoReplyOutcome>(&outcome))
    return std::unexpected(remote_sha256_timeout_error(none->cancelled));
  auto* run = std::get_if<ExecResult>(&outcome);
  if (!run || !*run) return failed(kSha256QueryFailedText);
  switch ((*run)->exit_status) {
    case 0:
      return parse_sha256_line((*run)->output);
    case 44:
      return failed(kSha256NotSameFileText);
    case 45:
      return failed(kSha256ChangedText);
    // Covers the script's own 47 as well as statuses from the shell itself, such as 127 for a
    // command not found.
    default:
      return failed(kSha256QueryFailedText);
  }
}

Result<std::string> sftp_remote_sha256(const SftpSlotPtr& slot, const std::string& remote_path,
                                       const CancelToken& cancel) {
  auto other = [](std::string_view text) {
    return fail(std::string(text), std::string(io_kind::kOther));
  };
  const TimeLimit timeout = slot->request_timeout;
  // Checked before connecting, because the connect below gets a token that is not cancelled; a
  // later cancel takes effect from the first stat on.
  if (cancel.cancelled()) return fail(cancelled_error());
  CancelToken never;
  auto held = sftp_get_or_connect(slot, never);
  if (!held) return std::unexpected(std::move(held.error()));
  // `link` and `session` are references reached through `held`, which therefore stays in scope
  // until the last request.
  SlotSession& link = **held;
  const SftpSession& session = link.session();

  auto before = sftp_stat_and_resolve(link, session, remote_path, cancel);
  if (!before) return fail(sftp_error_to_io(before.error(), timeout));
  if (!before->canonical || !usable_canonical_path(*before->canonical))
    return other(kSha256NotSameFileText);
  if (!before->complete_regular) return other(kSha256NeedsRegularText);

  auto samples = sftp_sample_file(link, session, *before->canonical, before->stamp, cancel);
  if (!samples) return fail(sftp_error_to_io(samples.error(), timeout));
  // The file matched when it was stated, so missing samples mean it changed since then.
  if (!*samples) return other(kSha256ChangedText);

  // Four lines in the order the script reads them. The last one needs its newline too: `read`
  // reports failure at an unterminated line and the script would exit 47.
  const std::string input = *before->canonical + "\n" + remote_stamp_text(before->stamp) + "\n" +
                            (*samples)->first + "\n" + (*samples)->last + "\n";
  auto digest = remote_sha256_exec(session, input, timeout, cancel);
  if (!digest) return digest;

  // Resolves the caller's path again, not the canonical one, so that a path that now leads
  // elsewhere is noticed.
  auto after = sftp_stat_and_resolve(link, session, remote_path, cancel);
  if (!after) return fail(sftp_error_to_io(after.error(), timeout));
  if (!after->complete_regular || after->stamp != before->stamp || !after->canonical ||
      *after->canonical != *before->canonical)
    return other(kSha256ChangedText);
  return digest;
}

}  // namespace tw::sftp
