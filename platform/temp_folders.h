#pragma once
// The places for the program's private temporary folders. Small scratch files go to the user's
// runtime folder ($XDG_RUNTIME_DIR: the user's alone, in memory, cleared at logout); without one
// they go to the shared temporary folder, where another user may have made any name in advance,
// so every folder of ours there is made under a fresh random name. A folder is trusted only
// when lstat shows a real folder (not a link) of this user that no one else may enter.

#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::platform {

enum class FolderCheck {
  Private,  // a folder of this user with mode 0700
  Missing,  // nothing of that name
  Link,     // a symbolic link, wherever it leads
  Foreign,  // a file, another user's folder, or a folder others may read or enter
};

// What lstat says of `path` (a final link is not followed); an item that cannot be examined for
// another reason than "missing" is Foreign.
FolderCheck check_private_folder(std::string_view path);

// $XDG_RUNTIME_DIR when it is an absolute path to a folder (not a link) of this user that no one
// else may enter; empty otherwise.
std::string runtime_folder();

// The user's cache folder, where large scratch files go: $XDG_CACHE_HOME when it is an absolute
// path, else ".cache" in the home folder; empty when neither is known. It may not exist yet.
std::string cache_folder();

// Makes a new folder with mode 0700 in `parent`, named `prefix` followed by eight random letters
// and digits, which did not exist before (another name is tried when one is taken). Answers its
// path.
Result<std::string> make_fresh_private_folder(std::string_view parent, std::string_view prefix);

// Makes a new folder with mode 0700 in `parent` through mkdtemp: `prefix` followed by six random
// letters and digits, drawn again by the system while a name is taken. Answers its path.
Result<std::string> make_temp_folder_in(std::string_view parent, std::string_view prefix);

}  // namespace tw::platform
