#pragma once
// Path handles: a descriptor that pins an item (folder, file or link) without opening its
// contents. Nothing is read or changed through it, yet its owner, permissions and real path can
// be examined, and exactly the same item can be reopened for reading afterwards, whatever its
// name points to by then. Checks of a file's trustworthiness walk down with these, one name at a
// time, so a link put on the way cannot redirect them.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace tw::platform {

// A handle of the root folder "/".
Result<File> open_root_handle();
// A handle of the item `name` in the folder handle `dir`; a final link is pinned itself, not
// followed. `name` is one name (".." included) and is not otherwise checked.
Result<File> open_handle_at(const File& dir, std::string_view name);

// Who owns a pinned item and who may change it.
struct Ownership {
  std::uint32_t mode = 0;  // type and permission bits
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;

  bool is_dir() const;
  bool is_symlink() const;
  bool is_regular() const;
  bool group_may_write() const;
  bool others_may_write() const;
  // The sticky bit: in a folder, only an entry's owner may rename or remove it.
  bool sticky() const;
};
Result<Ownership> ownership_of(const File& handle);

// The absolute path the system gives for the pinned item now.
Result<std::string> real_path_of(const File& handle);

// Opens the very item behind a handle for reading.
Result<File> reopen_for_reading(const File& handle);

}  // namespace tw::platform
