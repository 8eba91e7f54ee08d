#include "core/fs/location.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "base/io_kind.h"
#include "base/threads.h"
#include "core/fs/local_backend.h"
#include "core/fs/place.h"

namespace tw::fs {

namespace {

// The inner path of an archive-inner text: '\' read as '/', rooted, without a trailing '/'.
std::string archive_inner(std::string_view text) {
  std::string inner(text);
  for (char& c : inner)
    if (c == '\\') c = '/';
  const auto first = inner.find_first_not_of('/');
  if (first == std::string::npos) return "/";
  inner.erase(inner.find_last_not_of('/') + 1);
  return "/" + inner.substr(first);
}

// The local or remote text of the file at the bottom of a chain of archives ("/d/a.zip" of
// "/d/a.zip>/b.zip>/c"), classified.
Location classify_base(std::string_view input) {
  // Surrounding white space is looked past only to tell what a text is; a local path keeps it.
  const std::string_view text = vpath::trim_spaces(input);
  Location out;
  out.text = std::string(text);
  // A search-results text names no location.
  if (text.empty() || text.starts_with("search:")) return out;
  if (auto scheme = vpath::split_remote_scheme(text)) {
    out.remote = scheme->kind;
    // Parsed as given: a text that carries a password is refused, not quietly cleaned.
    auto url = vpath::parse_remote_url(text);
    if (!url) {
      out.server_error = std::move(url.error());
      return out;
    }
    out.kind = LocationKind::Remote;
    out.text = vpath::remote_url_text(*url);
    out.server = std::move(*url);
    return out;
  }
  // An unknown scheme ("http://", "smb://") is no path of ours, wherever it stands.
  if (text.find("://") != std::string_view::npos) return out;
  // Local texts are taken exactly: on this system a name may begin or end in white space, and a
  // path the page took from a listing must reach that very item, never a sibling whose name
  // lacks the space. A typed text was trimmed where it was typed.
  if (!vpath::is_posix_form(input)) {
    out.kind = LocationKind::Foreign;
    return out;
  }
  out.kind = LocationKind::Local;
  out.text = vpath::normalize_path_text(input);
  return out;
}

}  // namespace

Location classify_path(std::string_view input) {
  const auto gt = input.find('>');
  if (gt == std::string_view::npos) return classify_base(input);
  // Every '>' opens one archive: the text before the first names the outermost archive file
  // (local or remote; a remote text writes a '>' of a name as "%3E", so a bare one is always a
  // separator), each further part a file inside the archive before it, and the last part the
  // path inside the innermost archive.
  Location base = classify_base(input.substr(0, gt));
  Location out;
  out.text = std::string(vpath::trim_spaces(input));
  out.remote = base.remote;
  if (base.remote) {
    // The whole text as the server's address, as for a folder there.
    auto whole = vpath::parse_remote_url(out.text);
    if (whole)
      out.server = std::move(*whole);
    else
      out.server_error = std::move(whole.error());
  }
  out.archive_depth = static_cast<std::size_t>(std::ranges::count(input, '>'));
  if (base.kind != LocationKind::Local && base.kind != LocationKind::Remote) {
    out.kind = base.kind;
    return out;
  }
  std::string_view rest = input.substr(gt + 1);
  std::size_t depth = 1;
  out.text = std::move(base.text);
  for (auto next = rest.find('>'); next != std::string_view::npos; next = rest.find('>')) {
    // A chain deeper than any real archive nests is refused before anything is opened.
    if (++depth > kMaxArchiveDepth) {
      out.kind = LocationKind::Invalid;
      out.text = std::string(vpath::trim_spaces(input));
      return out;
    }
    out.text += '>';
    out.text += archive_inner(rest.substr(0, next));
    rest.remove_prefix(next + 1);
  }
  out.kind = LocationKind::Archive;
  out.inner = archive_inner(rest);
  return out;
}

std::string outermost_archive_file(const Location& where) {
  Location at = where;
  while (at.kind == LocationKind::Archive) {
    Location outer = classify_path(at.text);
    if (outer.kind != LocationKind::Archive) break;
    at = std::move(outer);
  }
  return at.text;
}

namespace {

// The archive's own file is resolved first, through the registry, so the archive resolver reads
// it through whichever backend holds it: the local disk, a server or an outer archive.
Result<ResolvedPath> resolve_archive(const BackendRegistry& registry, Location where,
                                     OpContext& ctx) {
  const ResolvedPath file = TW_TRY(resolve(registry, where.text, ctx));
  const ArchiveSource source{file.backend, file.path, std::move(where.text)};
  FileBackendPtr backend = TW_TRY(registry.archive_resolver()->open(source, ctx));
  // The token decides, whatever the resolver answered.
  if (ctx.cancel.cancelled()) return fail(cancelled_error());
  return ResolvedPath{std::move(backend), std::move(where.inner), LocationKind::Archive};
}

}  // namespace

namespace {

Result<ResolvedPath> resolve_location(const BackendRegistry& registry, Location where,
                                      OpContext& ctx) {
  if (ctx.cancel.cancelled()) return fail(cancelled_error());
  switch (where.kind) {
    case LocationKind::Local:
      return ResolvedPath{registry.local(), std::move(where.text), LocationKind::Local};
    case LocationKind::Archive:
      return resolve_archive(registry, std::move(where), ctx);
    case LocationKind::Foreign:
      return std::unexpected(bad_local_path_error());
    case LocationKind::Invalid:
      // A known scheme that does not parse says why.
      if (where.server_error)
        return fail(where.server_error->message, std::string(io_kind::kInvalidInput));
      return std::unexpected(bad_local_path_error());
    case LocationKind::Remote:
      break;
  }
  BackendResolverPtr resolver = registry.resolver(*where.remote);
  if (!resolver)
    return fail(fmt::format("尚未支援此通訊協定:{}", vpath::scheme_text(*where.remote)),
                std::string(io_kind::kUnsupported));
  // A remote location carries its parsed address; one made by hand without it is read here.
  const vpath::RemoteUrl url =
      where.server ? std::move(*where.server) : TW_TRY(vpath::parse_remote_url(where.text));
  const vpath::RemoteKey key{url.user, url.host, url.port, url.kind};
  // Opening a remote backend connects, signs in and may ask the user: never on the main thread.
  assert_not_main_thread();
  FileBackendPtr backend = TW_TRY(resolver->open(key, ctx));
  // The token decides, whatever the resolver answered.
  if (ctx.cancel.cancelled()) return fail(cancelled_error());
  std::string inner;
  for (const auto& seg : url.segments) inner += "/" + seg;
  if (inner.empty()) inner = "/";
  return ResolvedPath{std::move(backend), std::move(inner), LocationKind::Remote};
}

}  // namespace

Result<ResolvedPath> resolve(const BackendRegistry& registry, std::string_view path,
                             OpContext& ctx) {
  return resolve_location(registry, classify_path(path), ctx);
}

Result<ResolvedPath> resolve(const BackendRegistry& registry, const Place& place, OpContext& ctx) {
  return resolve_location(registry, place.where, ctx);
}

Result<ResolvedPath> resolve(std::string_view path, OpContext& ctx) {
  if (ctx.registry) return resolve(*ctx.registry, path, ctx);
  // Work outside a program (a test, a tool) sees this machine's files and no server.
  return resolve(BackendRegistry(), path, ctx);
}

Result<ResolvedPath> resolve(const Place& place, OpContext& ctx) {
  if (ctx.registry) return resolve(*ctx.registry, place, ctx);
  return resolve(BackendRegistry(), place, ctx);
}

}  // namespace tw::fs
