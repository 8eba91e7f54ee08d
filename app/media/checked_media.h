#pragma once
// The local media responder behind the `checked:` route: a picture, PDF, video or audio file is
// served to the viewer pages only when it passes the open check for the kind the page asks for,
// in ranges of at most 1 MiB or, without a range, whole; either is streamed from the checked
// descriptor.
// Every answer is marked not cacheable, not sniffable and sandboxed; cross-origin reads are
// allowed only to the program's own pages.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/journal/record.h"
#include "core/kinds/kinds.h"
#include "platform/fs.h"
#include "shell/core/checked.h"

namespace tw::app {

// A file opened for one request and found to be what its name says.
struct CheckedMediaFile {
  platform::File file;
  std::uint64_t size = 0;
  std::string mime;
};

// The open gate for the responder: `path` (absolute, local) opened as a plain file whose
// extension gives one of `allowed` kinds and whose bytes are of that kind. Every read of the
// answer goes through the returned descriptor, so a file put in its place after the check is
// never served.
Result<CheckedMediaFile> open_checked_media(std::string_view path,
                                            std::span<const kinds::ContentKind> allowed);

// The 64 lower-case hex digits that tag one version of a local file (its length, times and
// identity): a PDF read range by range is refused once it changes.
std::string version_token(const journal::Version& v);

// The tag of a remote view: its size, '-' and its modification time in whole Unix seconds (0 when
// unknown or before 1970), both in lower-case hex; 1 MiB modified at second 1,700,000,000 is
// "100000-6553f100".
std::string format_size_mtime_tag(std::uint64_t size, std::optional<platform::FileTime> modified);

// `own_origins`: the origins of the program's own pages ("tw://localhost",
// "http://127.0.0.1:4711"); an Origin header naming one of them gets the CORS headers.
// Runs on the blocking pool; it opens and closes what it reads.
shell::CheckedResponse serve_checked_media(const shell::CheckedRequest& request,
                                           std::span<const std::string> own_origins);

}  // namespace tw::app
