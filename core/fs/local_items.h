#pragma once
// The item operations of the local backend: renaming one item and making folders on paths as
// the kernel resolves them. The panel's settings-folder guard looks at a path resolved here, and
// the operation then acts on exactly that path: folders on the way are opened without following
// links, so a link put there after the guard looked fails the operation instead of leading it
// elsewhere.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::fs {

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
// second step moves it back. When even that fails, the item stays under the temporary name and
// the error (kind kStrandedKind, no system code, so the page shows the text as it is) names that
// path. Nothing is ever replaced: an existing other item at the new name is refused with
// kExistsText (kind kRefusedKind).
Result<void> rename_local(const LocalItem& item, std::string_view new_name);

// For tests, on the calling thread only: runs while a case-only rename holds the item under its
// temporary name (its temporary path), so that a test can make the next steps
// fail for real. An empty function removes it.
void set_case_rename_test_hook(std::function<void(const std::string& temp_path)> hook);

// Creates the local folder at the resolved path `path` with every missing parent and answers the
// highest folder that was missing. Each folder is made by one mkdir inside its parent opened
// without following links; the requested folder itself must be new: an item there, also one made
// by a concurrent creation, is refused (kind kRefusedKind) with kExistsText, as is a last name
// the name rules refuse. A failure removes the parents made for it.
Result<std::string> make_dir_local(std::string_view path);

}  // namespace tw::fs
