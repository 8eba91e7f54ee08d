#pragma once
// The location seam: every command, listing and job turns a path text into the backend that
// serves it here, and nowhere else. One classification (`classify_path`) decides what a text
// is; the panel gate uses the same one, so a path the gate lets through is one the seam can
// resolve, in every spelling.

#include <optional>
#include <string>
#include <string_view>

#include "core/fs/backend.h"

namespace tw::fs {

// A path text as the seam reads it.
struct Location {
  LocationKind kind = LocationKind::Invalid;
  // Local: the normalised POSIX path, outer white space kept. Archive: the archive file's
  // normalised path. Remote: the canonical text. Foreign and Invalid: the trimmed text.
  std::string text;
  // Archive: the inner path, '/'-separated and rooted ("/" for the archive's root).
  std::string inner;
  // Remote: the scheme's kind.
  std::optional<vpath::RemoteKind> remote;
};

// What the text is: surrounding white space is ignored for remote texts and to tell an empty
// text, never in a local or archive path (a name may begin or end in a space, so " /a" is no
// absolute path and "/a " names "a "); a known scheme wins over '>', and a
// '>' outside a remote text makes an archive-inner path (a local name holding '>' reads as one;
// a known limit). Only absolute POSIX paths are local: relative texts, drive letters and UNC
// texts (in either spelling, `\\srv\share` or `//srv/share`) are foreign.
Location classify_path(std::string_view text);

// The backend and the backend's own path for a path text: the local backend for local paths,
// an archive backend for archive-inner paths, the scheme's resolver (given `ctx`, so opening may
// ask and be cancelled) for remote ones. Foreign texts fail with the local backend's invalid-path
// error (161); a scheme without a resolver with "尚未支援此通訊協定:<scheme>".
Result<ResolvedPath> resolve(const BackendRegistry& registry, std::string_view path,
                             OpContext& ctx);
// `resolve` on the registry `ctx` carries (the program's): how every other module resolves a
// path. A context without one resolves as a registry with no server would.
Result<ResolvedPath> resolve(std::string_view path, OpContext& ctx);

// The text every operation of an archive backend answers while the archive readers are not
// part of this build.
inline constexpr std::string_view kArchiveNotBuiltText =
    "Archive contents are not available in this build yet";

// The backend of the inside of the archive file `archive` (a normalised local path). Its
// capabilities offer no operation; every operation answers kArchiveNotBuiltText.
FileBackendPtr make_archive_backend(std::string_view archive);

}  // namespace tw::fs
