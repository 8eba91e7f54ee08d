#pragma once
// The icon a program file carries itself, for the panels: read from the file's own bytes (the
// icon resources of an executable image, an icon file, or the file a shortcut names), never from
// the desktop's theme, and handed over as a small PNG. Every file read here is opened by a walk
// from the root that refuses links anywhere on the way, on a local fixed file system, and is
// screened by the open gate before its bytes are read.
//
// Every call may block on file I/O: run it on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "platform/fs.h"
#include "platform/mounts.h"

namespace tw::file_icons {

enum class IconSourceKind : std::uint8_t { Exe, Dll, Scr, Cpl, Ico, Lnk };

// The kind of icon source by the name's lower-cased extension; none for any other extension, a
// name without one (a leading dot starts none), "." and "..", and a name that is not UTF-8.
std::optional<IconSourceKind> icon_source_kind(std::string_view path);

// A file opened by the walk, with the folders on its way held open while it is read so that none
// of them can be swapped for a link meanwhile.
struct FixedDriveFile {
  platform::File file;
  std::uint64_t size = 0;
  std::vector<platform::File> folders;
};

// Opens the file at the absolute path `path` when it lies on a local fixed file system (not a
// network, removable, optical or memory one), every name on the way is a plain name (no ".", "..",
// empty name or 0 character; at most 128 folder levels), every folder is a folder and not a link,
// the file is a regular file and not a link, and its bytes pass the open gate for its
// extension's kind. None otherwise, or once `cancel` is raised.
std::optional<FixedDriveFile> open_fixed_drive_file(std::string_view path,
                                                    const CancelToken& cancel);
// The same, the folders let go at once (for the file a shortcut names).
std::optional<FixedDriveFile> open_fixed_drive_file_only(std::string_view path,
                                                         const CancelToken& cancel);

// Whether the absolute path `path` lies on a fixed local volume of `volumes`: the one with the
// longest mount point that holds it decides.
bool on_fixed_volume(std::string_view path, const std::vector<platform::Volume>& volumes);

// The absolute path that a shortcut's path text names, taken relative to the shortcut's folder
// `folder` (an absolute path) unless it is absolute itself. Text holding < > " | ? * % or the
// character 0 is refused, and so are empty text and, in a relative text, a name holding ":" (a
// drive prefix). Names are separated by "/" or "\"; "." and ".." are resolved.
std::optional<std::string> resolve_lnk_path(std::string_view folder, std::string_view text);

// The PNG of the icon the file at `path` carries, fitted within size x size pixels (size clamped
// to 16..64); none for every refusal, damaged or oversize structure, and once `cancel` is
// raised.
std::optional<std::string> extract_program_icon(std::string_view path, std::uint32_t size,
                                                const CancelToken& cancel);

}  // namespace tw::file_icons
