#pragma once
// Work on single items of a panel: the listing record of one path, the names that would meet a
// namesake in a destination, renaming one item and creating folders, locally and on remote
// servers. The command layer adds the settings-folder guard, the undo records and the log lines.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/fs/backend.h"
#include "core/listing/entry.h"

namespace tw::items {

using listing::Entry;

inline constexpr std::string_view kExistsText = "已有同名項目";
inline constexpr std::string_view kCannotConfirmText = "無法確認目的地是否已有同名項目,已取消:";
inline constexpr std::string_view kNoParentText = "無法決定上層資料夾";
inline constexpr std::string_view kNotInArchiveText = "不是壓縮檔內的位置";
inline constexpr std::string_view kRemoteUnsupportedText =
    "這個功能尚不支援遠端位置(請先把遠端檔案複製到本機;F3 檢視與 F4 編輯遠端檔案可直接使用)";
inline constexpr std::string_view kTooManyPathsText = "結果太多(上限 100,000 筆)";
inline constexpr std::size_t kMaxStatPaths = 100'000;
// The kind of a refusal made before anything on disk was tried (a namesake, a refused name),
// so that callers can tell it from a failed attempt.
inline constexpr std::string_view kRefusedKind = "refused";

// The last name of a path; none for a root ("/", "C:\") or an empty text. A POSIX path separates
// with '/' only ('\' is an ordinary character of a name there); other forms with '/' and '\'.
std::optional<std::string_view> last_component(std::string_view path);
// The path with its last name replaced by `name`; none when it has no last name.
std::optional<std::string> with_last_component(std::string_view path, std::string_view name);

// The entry of the item at `path`: described without following a link, then through the link
// when it is one (its own data stays when the target cannot be read). Its name is the last name
// of the path, or the whole path text for a root. Fails with the backend's error of the first
// description.
Result<Entry> stat_path_entry(fs::FileBackend& backend, std::string_view path);

// The entries of the local items among `paths`, in their order. Remote texts, texts holding '>'
// (inside an archive) and paths that cannot be read are left out without a word.
std::vector<Entry> stat_entries_body(std::span<const std::string> paths);

// The names of the sources (by their last names) that already have a namesake in `dest`, asked
// of `backend` without following links, in source order. An item that cannot be described for
// a reason other than "not found" or an unusable name counts as a namesake. Never fails.
std::vector<std::string> existing_target_names(fs::FileBackend& backend,
                                               std::span<const std::string> sources,
                                               std::string_view dest);

// The conflict check before a copy or move: a destination inside an archive asks the archive; a
// destination and sources that are all local ask the local file system; anything else resolves
// the destination and the sources and asks the destination's backend.
Result<std::vector<std::string>> conflict_names(std::span<const std::string> sources,
                                                std::string_view dest);

// The sources whose names already exist in the archive folder `dest`. Refuses remote and
// non-archive destinations; the archive readers themselves are not part of this build.
Result<std::vector<std::string>> archive_conflict_names(std::span<const std::string> sources,
                                                        std::string_view dest);

// Succeeds when nothing is at `inner`: fails with kExistsText when something is, and with
// kCannotConfirmText and the reason when that cannot be established.
Result<void> ensure_target_absent(fs::FileBackend& backend, std::string_view inner);

// Creates one folder on a remote server.
Result<void> remote_make_dir(std::string_view path);
// Renames one remote item within its folder; answers its new path text.
Result<std::string> remote_rename_item(std::string_view path, std::string_view new_name);

// A local item as the kernel reaches it: the folder that holds it, resolved (absolute, without
// links, "." or ".."), and its name there.
struct LocalItem {
  std::string folder;
  std::string name;
  std::string path() const;
};

// The local path as the kernel reaches it (platform::resolve_path): what a guard compares and
// what the operation then acts on. Refuses texts that are no absolute POSIX paths.
Result<std::string> resolve_local_path(std::string_view path, bool follow_last);
// The item a local path names, a final link being the link itself. A path without a last name or
// ending in "." or ".." is refused (kind kRefusedKind) with kNoParentText.
Result<LocalItem> resolve_local_item(std::string_view path);

// Renames the resolved local item to `new_name` in its folder, which is opened without following
// links (a link put on its path meanwhile fails the rename). When the two names differ only in
// letter case the item passes through a temporary name of this rename alone (".tw-tmp-<pid>-"
// and random letters), so that file systems that fold case accept the change; a failure of the
// second step moves it back. Nothing is ever replaced: an existing other item at the new name is
// refused with kExistsText (kind kRefusedKind).
Result<void> rename_local(const LocalItem& item, std::string_view new_name);

// Creates the local folder at the resolved path `path` with every missing parent and answers the
// highest folder that was missing. Each folder is made by one mkdir inside its parent opened
// without following links; the requested folder itself must be new: an item there, also one made
// by a concurrent creation, is refused (kind kRefusedKind) with kExistsText, as is a last name
// the name rules refuse. A failure removes the parents made for it.
Result<std::string> make_dir_local(std::string_view path);

struct MakeDirsOutcome {
  std::uint64_t created = 0;
  std::vector<std::string> existed;
  std::vector<std::string> failed;
  // The folders created, in creation order.
  std::vector<std::string> created_paths;
};
// Creates the named folders in the local folder `base` (resolved, as resolve_local_path gives it)
// the way make_dir_local does, one by one: names refused by the name rules and failures are
// reported per name in `failed`, existing items (also ones made meanwhile) in `existed`.
MakeDirsOutcome make_dirs_local(std::string_view base, std::span<const std::string> names);

// True when the local item `path` and the folder `folder` are the same or one lies inside the
// other, comparing whole names after both were resolved as the kernel resolves them (links on the
// way count where they lead, ".." after a link goes up from its target; a final link of `path` is
// the link itself, the folder is followed to its end).
bool paths_overlap(std::string_view path, std::string_view folder);
// True when the folder `path` is `folder` or lies inside it, both resolved to their end.
bool path_within(std::string_view path, std::string_view folder);

}  // namespace tw::items
