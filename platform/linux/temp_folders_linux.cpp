/*
 * Finds the user's runtime and cache folders, tells whether a folder is private to the user, and
 * makes new folders with unpredictable or random name endings. Inspections use lstat, so a link is
 * judged as itself and not by its target. The lookups return an empty string when nothing suitable
 * exists, while the makers return an error.
 */
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/temp_folders.h"

namespace tw::platform {

FolderCheck check_private_folder(std::string_view path) {
  const std::string p(path);
  // A null inside the path would cut it short in the C call, and another item would be checked.
  if (p.empty() || p.find('\0') != std::string::npos) return FolderCheck::Foreign;
  struct stat st;
  // Only ENOENT counts as Missing; other failures, such as a file in the middle of the path, give
  // Foreign.
  if (::lstat(p.c_str(), &st) != 0)
    return errno == ENOENT ? FolderCheck::Missing : FolderCheck::Foreign;
  if (S_ISLNK(st.st_mode)) return FolderCheck::Link;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0777) != kPrivateDirMode)
    return FolderCheck::Foreign;
  return FolderCheck::Private;
}

std::string runtime_folder() {
  const char* dir = ::getenv("XDG_RUNTIME_DIR");
  if (!dir || dir[0] != '/') return {};
  struct stat st;
  // The folder the session manager made: the user's own, 0700. Anything else is not trusted.
  if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return dir;
}

std::string cache_folder() {
  if (const char* dir = ::getenv("XDG_CACHE_HOME"); dir && dir[0] == '/') return dir;
  const auto home = home_folder();
  if (!home || home->empty() || home->front() != '/') return {};
  return *home + (home->back() == '/' ? "" : "/") + ".cache";
}

Result<std::string> make_temp_folder_in(std::string_view parent, std::string_view prefix) {
  std::string path(parent);
  if (path.empty() || path.find('\0') != std::string::npos ||
      prefix.find('/') != std::string::npos || prefix.find('\0') != std::string::npos)
    return fail(os_error(EINVAL));
  if (path.back() != '/') path.push_back('/');
  // mkdtemp overwrites the six X's in place and creates the folder with mode 0700: "/tmp" and
  // "tw-" become "/tmp/tw-" plus six characters.
  path.append(prefix).append("XXXXXX");
  if (!::mkdtemp(path.data())) return fail(last_os_error());
  return path;
}

Result<std::string> make_fresh_private_folder(std::string_view parent, std::string_view prefix) {
  std::string base(parent);
  if (base.empty() || base.find('\0') != std::string::npos || prefix.find('/') != std::string::npos)
    return fail(os_error(EINVAL));
  if (base.back() != '/') base.push_back('/');
  base.append(prefix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base + random_name(8);
    // mkdir never follows a link in the last place and fails on anything already there.
    if (::mkdir(path.c_str(), kPrivateDirMode) == 0) {
      // The umask may have taken bits away; a private folder is exactly 0700.
      if (::chmod(path.c_str(), kPrivateDirMode) != 0) {
        // Saved because rmdir may change errno.
        const int err = errno;
        ::rmdir(path.c_str());
        return fail(os_error(err));
      }
      return path;
    }
    // Only a name already taken is worth another try, up to 100 in all; a missing parent fails at
    // once.
    if (errno != EEXIST) return fail(last_os_error(ExistsAs::Folder));
  }
  return fail(os_error(EEXIST, ExistsAs::Folder));
}

}  // namespace tw::platform
