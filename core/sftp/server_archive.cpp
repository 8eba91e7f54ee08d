/*
 * Previews, packs and unpacks TAR archives on the server by sending a JSON request to a Python
 * helper on its standard input and judging its exit status and JSON output. The public operations
 * check their arguments first, then take a connection into a Work, describe the sources through
 * SFTP and run the helper. Preview reads the reply directly, while pack and unpack go through
 * run_with_proof, which places a nonce file beside the destination, runs the helper, removes the
 * file and looks for the result. The version from a preview is what a later unpack hands back to
 * the helper.
 */
#include "core/sftp/server_archive.h"

#include <openssl/rand.h>

#include <algorithm>

#include "base/io_kind.h"
#include "base/json.h"
#include "base/record.h"
#include "core/sftp/attrs.h"
#include "core/sftp/packet.h"
#include "core/sftp/remote_exec.h"
#include "core/sftp/remote_hash.h"
#include "core/sftp/remote_path.h"
#include "core/sftp/requests.h"

namespace tw::sftp {

namespace {

constexpr std::size_t kMaxPathBytes = 4096;
// Nothing cancels this token. Requests that must still be sent after the user has cancelled, such
// as removing the proof file, run with it.
const CancelToken kNoCancel;

Error other(std::string_view text) {
  return Error(std::string(text), std::string(io_kind::kOther));
}
Error exists() { return Error(std::string(kTarExistsText), std::string(io_kind::kAlreadyExists)); }

// Only A to Z are folded, so the answer does not depend on the locale. The size test must come
// first, because the iterator arithmetic would otherwise step before the start of the text.
bool ends_with_nocase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(
      tail.begin(), tail.end(), text.end() - std::ptrdiff_t(tail.size()), [](char a, char b) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return low(a) == low(b);
      });
}

// An empty string passes, so a caller that needs digits must check the length as well, as
// version_ok does.
bool is_hex(std::string_view s, bool upper_too) {
  return std::all_of(s.begin(), s.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upper_too && c >= 'A' && c <= 'F');
  });
}

// Every non-empty component between slashes is a name Windows can hold.
bool safe_components(std::string_view path) {
  // For "/a//b" the parts are "", "a", "" and "b"; the empty ones are skipped. After the last part
  // pos becomes size + 1, which ends the loop.
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && !is_safe_windows_name(part)) return false;
    pos = slash + 1;
  }
  return true;
}

// The session a run uses, with the runs of requests on it.
struct Work {
  // The link is held for the whole run, and session is the copy taken at the start. Every request
  // passes that session's connection number, so the steps of one run all name the same connection.
  SlotSessionPtr link;
  SftpSession session;
  CancelToken cancel;

  template <class T>
  Result<T> request(asio::awaitable<ClientResult<T>> op, bool cancellable) {
    auto r = sftp_slot_run<T>(*link, session.connection_number, std::move(op),
                              cancellable ? cancel : kNoCancel);
    // Errors leave here already converted for the callers, which can pass them on unchanged. The
    // timeout is handed over for that conversion.
    if (!r) return fail(sftp_error_to_io(r.error(), link->request_timeout()));
    return std::move(*r);
  }
};

// The attributes of `path` when SFTP resolves it to itself: absolute, in normal form, with no
// link on the way.
Result<FileAttrs> check_path(Work& w, const std::string& path) {
  // The local checks come first, so an overlong or unusable path costs no request.
  if (path.size() > kMaxPathBytes || !safe_components(path)) return fail(other(kTarNotSameText));
  auto resolved = w.request(sftp_req_resolve(w.session.sftp, path), true);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // A missing resolved path counts as a mismatch too. A path such as "/data/../srv" is refused
  // because its resolved form is spelled differently.
  if (!resolved->first || *resolved->first != path) return fail(other(kTarNotSameText));
  return std::move(resolved->second);
}

// One source as the server helper checks it before it reads anything: the path, the stamp it
// must still have, and the sampled pieces of a file's content.
struct HelperSource {
  std::string path;
  RemoteStamp stamp;
  // Empty for a folder; for a file it holds the digest of the first piece and, when there is one,
  // of the last.
  std::vector<std::string> samples;
};
inline auto record_fields(const HelperSource*) {
  return record<HelperSource>(
      "HelperSource", field("path", &HelperSource::path),
      computed<HelperSource>("stamp",
                             [](const HelperSource& h) {
                               return json::array({h.stamp.size, h.stamp.mtime, h.stamp.mode,
                                                   h.stamp.uid, h.stamp.gid});
                             }),
      field("samples", &HelperSource::samples));
}

// One request to the server helper.
struct HelperRequest {
  std::string operation;  // "preview", "pack" or "unpack"
  std::optional<std::string> directory;
  bool gzip = false;
  std::vector<HelperSource> sources;
  std::optional<std::string> version;
  // Set by `run_with_proof`: where the result goes and the proof file's nonce.
  std::optional<std::string> destination;
  std::optional<std::string> nonce;
};
inline auto record_fields(const HelperRequest*) {
  using R = HelperRequest;
  return record<R>("HelperRequest", field("operation", &R::operation),
                   field("directory", &R::directory, Absent::omit), field("gzip", &R::gzip),
                   field("sources", &R::sources), field("version", &R::version, Absent::omit),
                   field("destination", &R::destination, Absent::omit),
                   field("nonce", &R::nonce, Absent::omit));
}

Result<HelperSource> source_spec(Work& w, const std::string& path, bool allow_folder) {
  auto attrs = check_path(w, path);
  if (!attrs) return std::unexpected(std::move(attrs.error()));
  const FileAttrs& a = *attrs;
  // A stamp needs all five values. A server that leaves one out cannot have its files compared, so
  // the source is refused rather than described in part.
  if (!a.size || !a.uid || !a.gid || !a.permissions || !a.mtime)
    return fail(other(kTarNotSameText));
  auto [stamp, regular] = remote_stamp_of(a);
  std::vector<std::string> samples;
  const std::uint32_t type = *a.permissions & kFileTypeMask;
  // The empty branch is deliberate: an allowed folder is described by path and stamp alone. Where
  // folders are not allowed, as for an archive to read, it falls through to the format error.
  if (type == kFileTypeFolder && allow_folder) {
  } else if (regular) {
    auto sampled = sftp_sample_file(*w.link, w.session, path, stamp, w.cancel);
    if (!sampled) return fail(sftp_error_to_io(sampled.error(), w.link->request_timeout()));
    // Sampling gets the stamp just taken; success without a sample is reported as a source that
    // changed meanwhile.
    if (!*sampled) return fail(other(kTarChangedText));
    samples.push_back((*sampled)->first);
    // A last digest of "-" means there is no separate last piece, so only one sample is sent.
    if ((*sampled)->last != "-") samples.push_back((*sampled)->last);
  } else {
    return fail(other(kTarFormatText));
  }
  return HelperSource{path, stamp, std::move(samples)};
}

// Returns 32 lower-case digits, high half of each byte first (0xa7 gives "a7"), or an empty string
// when the random generator fails. The caller must check the length before using it.
std::string nonce_hex() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Exclusive creation fails if the name already exists, so an existing file is not overwritten, and
// mode 0600 is requested to keep the nonce to its owner. The arguments are taken by value because
// a coroutine can outlive the references given to it.
asio::awaitable<ClientResult<Handle>> create_proof(Channel ch, std::string path) {
  FileAttrs attrs;
  attrs.permissions = 0600;
  const std::uint32_t id = ch->next_id();
  auto reply = co_await ch->call(id, PacketWriter(kFxpOpen, id)
                                         .string(path)
                                         .u32(kOpenWrite | kOpenCreate | kOpenExclusive)
                                         .attrs(attrs)
                                         .take());
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_handle(*reply);
}

asio::awaitable<ClientResult<Done>> write_proof(Channel ch, Handle handle, std::string nonce) {
  auto wrote = co_await sftp_req_write(ch, handle, 0, std::move(nonce));
  // The handle is closed even when the write failed, since returning early would leave it open on
  // the server. The write's error takes precedence over the close's.
  auto closed = co_await sftp_req_close(ch, handle);
  if (!wrote) co_return wrote;
  co_return closed;
}

// Runs the helper with `request`; its standard output on exit 0.
Result<std::string> run_helper(Work& w, const HelperRequest& request, bool preview) {
  const std::string input = to_json_text(record_json<json>(request));
  if (input.size() > kTarMaxRequestBytes) return fail(other(kTarFormatText));
  // A preview changes nothing, so a lost run can be reported plainly as cancelled or unsupported.
  // A pack or unpack may have done part or all of its work by then, so the user is told that the
  // result is unconfirmed.
  auto lost = [&](bool cancelled) {
    if (preview) return cancelled ? cancelled_error() : other(kTarUnsupportedText);
    return other(kTarUnconfirmedText);
  };
  if (w.cancel.cancelled()) return fail(lost(true));
  ExecRequest exec{python_command(server_tar_helper()), input, w.link->request_timeout(), w.session,
                   kTarMaxOutputBytes};
  auto outcome = sftp_block_on<ExecResult>(ssh_exec_run(std::move(exec)),
                                           TimeLimit::of_seconds(kTarHelperSeconds), w.cancel);
  if (auto* none = std::get_if<NoReplyOutcome>(&outcome)) return fail(lost(none->cancelled));
  auto* run = std::get_if<ExecResult>(&outcome);
  if (!run) return fail(lost(false));
  // An error of kind unsupported gets its own text for every operation; other failures of the
  // channel count as a lost run.
  if (!*run) {
    if (run->error().is(io_kind::kUnsupported)) return fail(other(kTarUnsupportedText));
    return fail(lost(false));
  }
  if (auto e = server_tar_exit_error((*run)->exit_status, preview)) return fail(std::move(*e));
  return std::move((*run)->output);
}

Result<void> run_with_proof(Work& w, const std::string& destination, HelperRequest request) {
  const auto [parent_view, name] = split_remote_path(destination);
  const std::string parent(parent_view);
  if (destination.size() > kMaxPathBytes || !is_safe_windows_name(name))
    return fail(other(kTarNotSameText));
  // The destination must not exist yet and so cannot be resolved itself; its parent is checked
  // instead, and must be a folder.
  auto folder = check_path(w, parent);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (!folder->permissions || (*folder->permissions & kFileTypeMask) != kFileTypeFolder)
    return fail(other(kTarNotSameText));
  // Success is the bad case here: something already has the name, and lstat also sees a link whose
  // target is gone. Only a not-found error lets the run go on, since any other error leaves the
  // question open.
  auto taken = w.request(sftp_req_lstat(w.session.sftp, destination), true);
  if (taken) return fail(exists());
  if (!is_not_found_error(taken.error())) return std::unexpected(std::move(taken.error()));

  const std::string nonce = nonce_hex();
  if (nonce.size() != 32) return fail(other(kTarUnsupportedText));
  // The test for a trailing slash keeps a parent of "/" from giving "//.tw-archive-...".
  const std::string proof =
      parent + (parent.ends_with('/') ? "" : "/") + ".tw-archive-" + nonce + ".proof";
  auto handle = w.request(create_proof(w.session.sftp, proof), true);
  if (!handle) return std::unexpected(std::move(handle.error()));

  // From here on failures are stored in result instead of returned, so that control reaches the
  // removal of the proof file on every path.
  Result<void> result;
  if (auto wrote = w.request(write_proof(w.session.sftp, *handle, nonce), true); !wrote) {
    result = std::unexpected(std::move(wrote.error()));
  } else {
    request.destination = destination;
    request.nonce = nonce;
    auto output = run_helper(w, request, false);
    if (!output) {
      result = std::unexpected(std::move(output.error()));
    } else {
      auto reply = parse_json(*output);
      // Only a JSON true under "done" counts; 1 or "true" does not. The type checks must precede
      // the read, which is valid only for a boolean.
      const bool done = reply && reply->is_object() && reply->contains("done") &&
                        (*reply)["done"].is_boolean() && (*reply)["done"].get<bool>();
      if (!done) result = fail(other(kTarUnconfirmedText));
    }
  }
  (void)w.request(sftp_req_remove(w.session.sftp, proof), false);
  // Neither the removal nor this check can be cancelled, so a late cancel does not change the
  // answer for finished work. A destination that cannot be seen turns the helper's success into an
  // unconfirmed result.
  if (result && !w.request(sftp_req_lstat(w.session.sftp, destination), false))
    return fail(other(kTarUnconfirmedText));
  return result;
}

Result<Work> start(const SftpSlotPtr& slot, const CancelToken& cancel) {
  if (cancel.cancelled()) return fail(cancelled_error());
  // Connecting uses a token of its own, so a cancel counts before it or at the later steps, not
  // during it.
  CancelToken never;
  auto held = sftp_get_or_connect(slot, never);
  if (!held) return std::unexpected(std::move(held.error()));
  // The session must be copied out before held is moved into the Work on the next line.
  const SftpSession session = (*held)->session();
  return Work{std::move(*held), session, cancel};
}

bool version_ok(std::string_view v) { return v.size() == 64 && is_hex(v, true); }

}  // namespace

bool server_tar_name_ok(std::string_view path, bool gzip) {
  if (!gzip) return ends_with_nocase(path, ".tar");
  return ends_with_nocase(path, ".tar.gz") || ends_with_nocase(path, ".tgz");
}

std::optional<TarPreview> server_tar_parse_preview(std::string_view output) {
  auto parsed = parse_json_strict(output);
  if (!parsed) return std::nullopt;
  const json& v = *parsed;
  const json *count = nullptr, *bytes = nullptr, *entries = nullptr, *version = nullptr;
  if (v.is_object()) {
    // The pointers refer into parsed, which must outlive them; a missing key gives null and is
    // refused below.
    auto at = [&](const char* key) { return v.contains(key) ? &v.at(key) : nullptr; };
    count = at("count");
    bytes = at("bytes");
    entries = at("entries");
    version = at("version");
  } else if (v.is_array() && v.size() == 4) {
    count = &v[0];
    bytes = &v[1];
    entries = &v[2];
    version = &v[3];
  }
  // The null tests must stay in front, as the type tests dereference the pointers. Requiring
  // unsigned numbers refuses negative and fractional counts before they are converted.
  if (!count || !bytes || !entries || !version || !count->is_number_unsigned() ||
      !bytes->is_number_unsigned() || !entries->is_array() || !version->is_string())
    return std::nullopt;
  TarPreview out;
  out.count = count->get<std::uint64_t>();
  out.bytes = bytes->get<std::uint64_t>();
  out.version = version->get<std::string>();
  for (const json& e : *entries) {
    if (!e.is_string()) return std::nullopt;
    out.entries.push_back(e.get<std::string>());
  }
  // The names may be only part of the archive: a count of 250 with 100 names passes, but a count
  // of 3 with 4 names contradicts itself.
  if (out.entries.size() > kTarMaxEntries || out.count < out.entries.size() ||
      !version_ok(out.version))
    return std::nullopt;
  return out;
}

// The numbers are the helper script's exit codes and must change together with it. Code 49 depends
// on the operation: unsupported for a preview, unconfirmed once something may have been written.
// Unlisted codes, such as a shell's 127 for a command it cannot find, read as unsupported.
std::optional<Error> server_tar_exit_error(std::uint32_t exit_status, bool preview) {
  switch (exit_status) {
    case 0:
      return std::nullopt;
    case 44:
      return other(kTarNotSameText);
    case 45:
      return other(kTarChangedText);
    case 46:
      return other(kTarFormatText);
    case 48:
      return exists();
    case 49:
      return other(preview ? kTarUnsupportedText : kTarUnconfirmedText);
    case 50:
      return other(kTarIoText);
    default:
      return other(kTarUnsupportedText);
  }
}

Result<TarPreview> sftp_server_tar_preview(const SftpSlotPtr& slot, const std::string& archive,
                                           bool gzip, const CancelToken& cancel) {
  if (!server_tar_name_ok(archive, gzip)) return fail(other(kTarFormatText));
  auto w = start(slot, cancel);
  if (!w) return std::unexpected(std::move(w.error()));
  // A preview takes a regular file only, hence false for folders.
  auto spec = source_spec(*w, archive, false);
  if (!spec) return std::unexpected(std::move(spec.error()));
  const HelperRequest request{.operation = "preview", .gzip = gzip, .sources = {std::move(*spec)}};
  auto output = run_helper(*w, request, true);
  if (!output) return std::unexpected(std::move(output.error()));
  auto preview = server_tar_parse_preview(*output);
  if (!preview) return fail(other(kTarUnsupportedText));
  return std::move(*preview);
}

Result<void> sftp_server_tar_pack(const SftpSlotPtr& slot, const std::string& folder,
                                  const std::vector<std::string>& sources,
                                  const std::string& destination, bool gzip,
                                  const CancelToken& cancel) {
  if (!server_tar_name_ok(destination, gzip) || sources.empty() || sources.size() > kTarMaxSources)
    return fail(other(kTarFormatText));
  auto w = start(slot, cancel);
  if (!w) return std::unexpected(std::move(w.error()));
  std::vector<HelperSource> specs;
  for (const std::string& source : sources) {
    // A source must lie directly in folder, and the archive must not be a source or lie inside
    // one, or it would be packed into itself. The added slash matters: "/d/a" rules out
    // "/d/a/x.tar" but not "/d/ab.tar".
    if (split_remote_path(source).first != folder || source == destination ||
        destination.starts_with(source + "/"))
      return fail(other(kTarFormatText));
    auto spec = source_spec(*w, source, true);
    if (!spec) return std::unexpected(std::move(spec.error()));
    specs.push_back(std::move(*spec));
  }
  HelperRequest request{
      .operation = "pack", .directory = folder, .gzip = gzip, .sources = std::move(specs)};
  return run_with_proof(*w, destination, std::move(request));
}

Result<void> sftp_server_tar_unpack(const SftpSlotPtr& slot, const std::string& archive,
                                    const std::string& destination, bool gzip,
                                    const std::string& version, const CancelToken& cancel) {
  // The version is checked for its form only; comparing it with the archive is left to the helper,
  // which receives it in the request.
  if (!server_tar_name_ok(archive, gzip) || !version_ok(version))
    return fail(other(kTarFormatText));
  auto w = start(slot, cancel);
  if (!w) return std::unexpected(std::move(w.error()));
  auto spec = source_spec(*w, archive, false);
  if (!spec) return std::unexpected(std::move(spec.error()));
  HelperRequest request{
      .operation = "unpack", .gzip = gzip, .sources = {std::move(*spec)}, .version = version};
  return run_with_proof(*w, destination, std::move(request));
}

}  // namespace tw::sftp
