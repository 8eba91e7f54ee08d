#pragma once
// The location seam: every command, listing and job turns a path text into the backend that
// serves it here, and nowhere else. One classification (`classify_path`) decides what a text
// is; the panel gate uses the same one, so a path the gate lets through is one the seam can
// resolve, in every spelling.

#include <optional>
#include <string>
#include <string_view>

#include "core/fs/archive.h"
#include "core/fs/backend.h"

namespace tw::fs {

// A path text as the seam reads it.
struct Location {
  LocationKind kind = LocationKind::Invalid;
  // Local: the normalised POSIX path, outer white space kept. Archive: the location text of the
  // archive file (a local path, a remote canonical text, or an archive-inner text for an archive
  // inside another). Remote: the canonical text. Foreign and Invalid: the trimmed text.
  std::string text;
  // Archive: the inner path, '/'-separated and rooted ("/" for the archive's root).
  std::string inner;
  // The scheme's kind of a text that names a place on a server: a remote text, an archive whose
  // outermost file is on a server, or a server text that does not parse (Invalid). Commands that
  // cannot serve a server ask this, never the text.
  std::optional<vpath::RemoteKind> remote;
  // A text with a known scheme read whole as that server's address (scheme, user, host, port and
  // the path's names; for an archive held there, its inner path too), once, with the rest: the
  // address, or why the text is none. Both absent for any other text.
  std::optional<vpath::RemoteUrl> server;
  std::optional<Error> server_error;
  // How many archives deep the text reaches (each '>' enters one), whatever its kind: a foreign
  // or too deep text still says it meant an archive.
  std::size_t archive_depth = 0;
};

// The deepest chain of archives a path may name ("/a.zip>/b.zip>/c" is two deep).
inline constexpr std::size_t kMaxArchiveDepth = 8;

// What the text is: surrounding white space is ignored for remote texts and to tell an empty
// text, never in a local or archive path (a name may begin or end in a space, so " /a" is no
// absolute path and "/a " names "a "). A '>' makes an archive-inner path, also in a remote text
// (whose canonical form writes a '>' of a name as "%3E"; a local name holding '>' reads as one,
// a known limit); each further '>' enters an archive inside the one before, at most
// kMaxArchiveDepth deep. Only absolute POSIX paths are local: relative texts, drive letters and
// UNC texts (in either spelling, `\\srv\share` or `//srv/share`) are foreign, also as the file
// of an archive.
Location classify_path(std::string_view text);

// The file that holds an archive-inner place: for an archive inside another, the outermost
// archive's file, which is the file a guard compares or a whole-archive action works on; for any
// other kind, the location's own text.
std::string outermost_archive_file(const Location& where);

// The backend and the backend's own path for a path text: the local backend for local paths,
// for archive-inner paths the registry's archive resolver over the archive file (resolved
// first, through this same seam), the scheme's resolver (given `ctx`, so opening may
// ask and be cancelled) for remote ones. Foreign texts fail with the local backend's invalid-path
// error (161); a scheme without a resolver with "尚未支援此通訊協定:<scheme>".
Result<ResolvedPath> resolve(const BackendRegistry& registry, std::string_view path,
                             OpContext& ctx);
// `resolve` on the registry `ctx` carries (the program's): how every other module resolves a
// path. A context without one resolves as a registry with no server would.
Result<ResolvedPath> resolve(std::string_view path, OpContext& ctx);

}  // namespace tw::fs
