/*
 * Pins file system items with O_PATH handles, so that later questions concern the item itself and
 * not whatever its name leads to by then. A walk starts at the root handle and takes one name at a
 * time; the resulting handle then gives the owner and mode, the real path, or a readable file.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/path_handle.h"

namespace tw::platform {

namespace {

// The kernel's link for a descriptor leads to the pinned item, even after a rename.
std::string fd_path(const File& handle) { return "/proc/self/fd/" + std::to_string(handle.fd()); }

}  // namespace

Result<File> open_root_handle() {
  File dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.is_open()) return fail(last_os_error());
  return dir;
}

Result<File> open_handle_at(const File& dir, std::string_view name) {
  // c_str() would otherwise cut the name at the NUL and open a different item.
  if (name.find('\0') != std::string_view::npos) return fail(os_error(EINVAL));
  File item(::openat(dir.fd(), std::string(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!item.is_open()) return fail(last_os_error());
  return item;
}

bool Ownership::is_dir() const { return S_ISDIR(mode); }
bool Ownership::is_symlink() const { return S_ISLNK(mode); }
bool Ownership::is_regular() const { return S_ISREG(mode); }
bool Ownership::group_may_write() const { return (mode & S_IWGRP) != 0; }
bool Ownership::others_may_write() const { return (mode & S_IWOTH) != 0; }
bool Ownership::sticky() const { return (mode & S_ISVTX) != 0; }

Result<Ownership> ownership_of(const File& handle) {
  struct stat st {};
  if (::fstat(handle.fd(), &st) != 0) return fail(last_os_error());
  return Ownership{std::uint32_t(st.st_mode), std::uint32_t(st.st_uid), std::uint32_t(st.st_gid)};
}

Result<std::string> real_path_of(const File& handle) {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink(fd_path(handle).c_str(), buf.data(), buf.size());
  if (n < 0) return fail(last_os_error());
  // readlink cuts long targets silently, so a full buffer may hold only part of the path.
  if (std::size_t(n) >= buf.size()) return fail(os_error(ENAMETOOLONG));
  return std::string(buf.data(), std::size_t(n));
}

Result<File> reopen_for_reading(const File& handle) {
  // An O_PATH handle cannot be read from, hence this second open.
  File file(::open(fd_path(handle).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.is_open()) return fail(last_os_error());
  return file;
}

}  // namespace tw::platform
