#pragma once
// The recycle bin of the local file system: the desktop's shared trash folders, so that what the
// program deletes shows up in (and can be restored from) the desktop's own trash, and the other
// way round.
//
// An item goes to the trash folder of its own file system and is only ever renamed there, never
// copied: the home trash ($XDG_DATA_HOME/Trash) for items on the file system that holds it, else
// the trash folder at the top of the item's mount ($top/.Trash/<uid> when the administrator made
// a sticky $top/.Trash, else $top/.Trash-<uid>). A file system where neither can be used has no
// recycle bin: the item is refused (kind "unsupported") and stays where it is.
//
// Every trashed item has an info file (info/<name>.trashinfo) naming where it came from and when
// it was deleted. The info file is created exclusively before the item is moved in, so two
// programs trashing at once never take the same name; a failed move removes it again.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::platform {

// Where the home trash is. The default is $XDG_DATA_HOME/Trash (an absolute $XDG_DATA_HOME),
// else ~/.local/share/Trash; tests point it elsewhere.
struct TrashPlaces {
  std::string home_trash;
};
TrashPlaces default_trash_places();

// One item inside a trash folder.
struct TrashedItem {
  std::string trash_dir;      // the trash folder (the one holding files/ and info/)
  std::string name;           // the item's name in files/; its info file is info/<name>.trashinfo
  std::string original_path;  // the absolute path it was deleted from
};

// Whether the item at `path` could go to a trash folder on its own file system now; nothing is
// created to find out. `path` is absolute and its parent folder holds no links (as
// resolve_path gives it). A mount point is never taken.
bool trash_can_take(std::string_view path, const TrashPlaces& places = default_trash_places());

// Moves the item at `path` (absolute, parent without links) into the trash folder of its file
// system. The last name is taken as it is: a link goes to the trash as the link. A name already
// used in the trash gets a number (".2", ".3", ... before its extension). A file system without
// a usable trash folder, or a mount point, is refused with kind "unsupported" and nothing moves.
Result<TrashedItem> trash_item(std::string_view path,
                               const TrashPlaces& places = default_trash_places());

// Moves the item at `path` into the trash as trash_item does, but its info file names
// `original_path` as the place it was deleted from: a file swapped out of `original_path` into a
// scratch folder beside it is restored to where the user had it. `original_path` is absolute and
// lies on the same file system top as `path`.
Result<TrashedItem> trash_item_as(std::string_view path, std::string_view original_path,
                                  const TrashPlaces& places = default_trash_places());

// Moves the items at `paths` into their trash folders as trash_item does, all or none: when one
// cannot go, those already moved are put back and its error is answered. Folders shared by the
// items are opened and flushed to the disk once, not per item.
Result<std::vector<TrashedItem>> trash_items(std::span<const std::string> paths,
                                             const TrashPlaces& places = default_trash_places());

// Puts trashed items back where they came from, all or none: when any original path is taken
// (nothing is ever replaced), its folder is gone, or a move fails, the items already put back
// return to the trash and the error is answered. On success their info files are removed.
Result<void> restore_trashed(std::span<const TrashedItem> items);

// One entry of a trash folder as its info file tells it.
struct TrashEntry {
  TrashedItem item;
  std::string deletion_date;  // local time, "YYYY-MM-DDThh:mm:ss" as written
};

// The items of one trash folder whose info file can be read and whose item is present. Info files
// that cannot be read, name no usable path, or point outside the trash folder's file system top
// are left out.
std::vector<TrashEntry> list_trash(std::string_view trash_dir);

// --- the file formats of the trash folder -----------------------------------------------------

// Percent-encodes every byte except letters, digits, "-._~" and "/".
std::string percent_encode_path(std::string_view path);
// Decodes %XX escapes; nothing for a broken escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

// The text of an info file: `path_field` as it is written after "Path=" (already encoded).
std::string trash_info_text(std::string_view path_field, std::string_view deletion_date);

struct TrashInfo {
  std::string path;           // decoded; absolute in the home trash, relative in a volume trash
  std::string deletion_date;  // empty when the file has none
};
// Reads an info file: the keys of its "[Trash Info]" group (the first of each key counts). Nothing
// when the group or a usable Path is missing.
std::optional<TrashInfo> parse_trash_info(std::string_view text);

// One line of a trash folder's "directorysizes" file: the disk usage of a trashed folder in
// bytes, the modification time of its info file (seconds since 1970) and its name in files/.
struct DirectorySize {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::string name;
  bool operator==(const DirectorySize&) const = default;
};
// The valid lines of a directorysizes text; malformed lines are skipped.
std::vector<DirectorySize> parse_directory_sizes(std::string_view text);
std::string directory_sizes_text(std::span<const DirectorySize> entries);

}  // namespace tw::platform
