#pragma once
// The open gate: every opener that hands a local file to a viewer, an editor, a converter, an
// archive reader or another program passes it through here first. The gate takes the content
// kind the file's name claims, checks that the opener takes that kind, opens the file as a plain
// local file (never a link, folder, pipe or device) and checks that its bytes are of that kind.
// On success the opener gets the descriptor the check read, at offset 0, and reads only through
// it: a file swapped in under the name after the check is never the one read.
//
// Every call may block on file I/O (run it on the blocking pool); the gate keeps no state.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/kinds/kinds.h"
#include "platform/open_file.h"

namespace tw::kinds {

// Another program has the file open for writing.
inline constexpr std::string_view kFileInUseText =
    "檔案正被其他程式使用(例如已在 Word 開啟),請先關閉那個程式再試一次";

// A file that passed the gate. The caller owns the descriptor (closed with the value).
struct CheckedFile {
  platform::File file;     // opened for reading, at offset 0
  std::uint64_t size = 0;  // from the opened descriptor
  std::string_view mime;   // from the extension table
  ContentKind kind = ContentKind::External;
  // What the opened file was when checked (identity, size and times): the version later
  // readers compare with.
  platform::FileStat stat;
};

using AllowedKinds = std::span<const ContentKind>;

// The strict gate: the file checked and opened, or kOpenFormatRefusedText (an extension the table
// does not hold, a kind not in `allowed`, a file that cannot be opened as a plain local file, one
// another program has open for writing, or bytes that are not of the claimed kind).
Result<CheckedFile> check_open_format(std::string_view path, AllowedKinds allowed);
Result<CheckedFile> check_open_format(std::string_view path,
                                      std::initializer_list<ContentKind> allowed);

// The strict open the gate makes: an absolute path of a regular file, opened for reading without
// following a final link and without waiting on a pipe or device. None otherwise.
std::optional<platform::OpenedFile> open_regular_file(std::string_view path);

// The content check of a freshly opened file: its head read from offset 0, the probe run, the
// position put back to 0. None (the file closed) when a read fails or the bytes do not match.
std::optional<CheckedFile> sniff_opened_file(platform::OpenedFile opened, const KindEntry& claimed);

// The content check of a file another routine opened itself (with a walk that refuses links),
// by the kind of `path`'s extension; none when the name has no kind or the check fails.
std::optional<CheckedFile> sniff_handle_for_path(std::string_view path,
                                                 platform::OpenedFile opened);

// The viewer's entry: the file's kind when it passes, none when its extension has no kind (the
// file is then neither opened nor checked), else the text of `open_refusal_message`.
Result<std::optional<ContentKind>> open_for_view(std::string_view path);

// The check before the editor program starts on a local file: a file with no kind must open as a
// plain file; one with a kind must pass `open_for_view`.
Result<void> check_openable(std::string_view path);

// The MIME type of a file that passes the gate for one of `allowed`, for the media responder.
std::optional<std::string_view> checked_media_mime(std::string_view path, AllowedKinds allowed);

// Why a file cannot be opened: kFileInUseText when it is a regular file that some program holds
// open for writing, else kOpenFormatRefusedText.
std::string open_refusal_message(std::string_view path);

// The kind's name as the pages know it: "image", "hdr", ..., "external".
std::string_view content_kind_name(ContentKind kind);

}  // namespace tw::kinds
