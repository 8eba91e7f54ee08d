#pragma once
// A file's whole content replaced in one step: the new bytes are written to an unnamed file on
// the file system of the folder that holds it, flushed to the disk, given the old file's mode and
// owner, and only then put in the old file's place by one rename. A reader sees the old or the
// new content, never a part; a failure at any step leaves the old file as it was and nothing
// behind in the folder.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace tw::platform {

struct ReplaceKeep {
  // The permission bits of the new file (umask ignored); none: 0666 less the umask.
  std::optional<std::uint32_t> mode;
  // The owner and group the new file must have (the old file's); none: the process's own.
  std::optional<std::uint32_t> uid, gid;
};

// Gives the open file `f` the mode and owner of `keep`, as a file that takes an old file's place
// keeps them: a group the user is not in falls back to the user's own, while a file of another
// user must keep its owner (or the save would hand it over to this user) and fails instead.
Result<void> apply_replace_keep(const File& f, const ReplaceKeep& keep);

// Writes `data` as the content of `name` in the open folder `dir` (a link at `name` is replaced
// itself, so callers pass the folder and name of the resolved target). `before_replace` runs
// once the data is on the disk and before the rename; its error ends the call with nothing
// changed.
Result<void> replace_file_at(const File& dir, std::string_view name, std::string_view data,
                             const ReplaceKeep& keep,
                             const std::function<Result<void>()>& before_replace);

}  // namespace tw::platform
