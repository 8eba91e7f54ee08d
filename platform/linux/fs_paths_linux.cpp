// The file-system layer on Linux (platform/fs.h): paths as the kernel resolves them, folders
// opened and changed through a descriptor, and random names.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "platform/fs.h"
#include "platform/linux/fs_linux_shared.h"

namespace tw::platform {

// --- paths as the kernel resolves them ------------------------------------------------------

Result<std::string> resolve_path(std::string_view path, bool follow_last) {
  // The front() test on the next line reads a first character, so this check has to come first;
  // its converted result is not used.
  TW_TRY(c_path(path));
  if (path.front() != '/') return fail_errno(EINVAL);
  std::vector<std::string_view> names;
  // Empty pieces are dropped, so "//a//b/" splits into "a" and "b", and "/" gives no names and
  // comes back as "/".
  for (std::size_t i = 0; i < path.size();) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) names.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  if (!names.empty() && (names.back() == "." || names.back() == "..")) follow_last = true;

  std::string real = "/";  // what the names so far lead to: an existing item, no link in it
  bool real_is_dir = true;
  std::vector<std::string_view> missing;  // the names past the last existing item
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    if (name == ".") continue;
    // Past the first missing name the rest is handled as text, and ".." takes back the last
    // missing name. With /a present and x absent, "/a/x/../b" empties the list again at "..", so b
    // is looked up on disk under /a.
    if (!missing.empty()) {
      if (name == "..")
        missing.pop_back();
      else
        missing.push_back(name);
      continue;
    }
    // Tested before ".." as well: "/f/.." with a plain file f fails with ENOTDIR instead of giving
    // "/".
    if (!real_is_dir) return fail_errno(ENOTDIR);
    if (name == "..") {
      // Cutting the text is right only because real holds no link: if /l leads to /x/y, then
      // "/l/.." gives /x, as the kernel would, not "/".
      real = std::string(parent_of(real));
      continue;
    }
    std::string candidate = (real == "/" ? "" : real) + "/" + std::string(name);
    struct stat st;
    // lstat, so that a link is seen as itself and a dangling one still counts as found here.
    // Errors other than ENOENT, such as a folder that may not be searched, end the walk.
    if (::lstat(candidate.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail_last();
      missing.push_back(name);
      continue;
    }
    const bool last = i + 1 == names.size();
    // A last link that is not to be followed keeps its own path in the result; links before it are
    // always followed.
    if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
      std::unique_ptr<char, decltype(&std::free)> target(::realpath(candidate.c_str(), nullptr),
                                                         &std::free);
      if (!target) {
        // A link that leads nowhere: what lies past it does not exist.
        if (errno != ENOENT) return fail_last();
        missing.push_back(name);
        continue;
      }
      // realpath has resolved the whole chain of links, so real stays free of links. st still
      // describes the link and is read again for the target, or real_is_dir would be false for a
      // link to a folder.
      candidate = target.get();
      if (::stat(candidate.c_str(), &st) != 0) return fail_last();
    }
    real = std::move(candidate);
    real_is_dir = S_ISDIR(st.st_mode);
  }
  // The missing names are joined on unchecked; a root real already ends in '/', so none is added
  // there.
  for (std::string_view name : missing) {
    if (real != "/") real += '/';
    real += name;
  }
  return real;
}

Result<File> open_folder_without_links(std::string_view dir) {
  auto p = TW_TRY(c_path(dir));
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // These flags cover every component of the path, whereas O_NOFOLLOW would refuse a link only in
  // the last one.
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, p.c_str(), &how, sizeof how));
  if (fd >= 0) return File(fd);
  if (errno != ENOSYS) return fail_last();
  // A kernel without openat2: open the folder, then require that the path it is reachable at
  // now is the path asked for, which it is not when a link was followed on the way.
  File f(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!f.is_open()) return fail_last();
  auto now = TW_TRY(path_of_open_file(f));
  // Compared as text, so dir has to be spelled the way the kernel reports it, as resolve_path's
  // results are.
  if (now != dir) return fail_errno(ELOOP);
  return f;
}

Result<File> open_child_folder(const File& dir, std::string_view name) {
  auto n = TW_TRY(child_name(name));
  // Looked up from the descriptor, so renaming the parent meanwhile does not matter. A link in the
  // child's place fails to open instead of leading elsewhere.
  File f(::openat(dir.fd(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!f.is_open()) return fail_last();
  return f;
}

Result<void> make_dir_at(const File& dir, std::string_view name, std::uint32_t mode) {
  auto n = TW_TRY(child_name(name));
  // The process umask still takes bits away from mode.
  if (::mkdirat(dir.fd(), n.c_str(), mode) != 0) return fail_last(ExistsAs::Folder);
  return {};
}

Result<void> remove_dir_at(const File& dir, std::string_view name) {
  auto n = TW_TRY(child_name(name));
  // AT_REMOVEDIR makes this an rmdir: a folder that is not empty stays, and a plain file is
  // refused.
  if (::unlinkat(dir.fd(), n.c_str(), AT_REMOVEDIR) != 0) return fail_last();
  return {};
}

Result<File> create_file_at(const File& dir, std::string_view name, std::uint32_t perms) {
  auto n = TW_TRY(child_name(name));
  // O_EXCL fails on a name already taken, even by a dangling link, so the file returned is always
  // a new one.
  File f(::openat(dir.fd(), n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms));
  if (!f.is_open()) return fail_last();
  return f;
}

Result<void> remove_file_at(const File& dir, std::string_view name) {
  auto n = TW_TRY(child_name(name));
  // Without AT_REMOVEDIR a folder is refused; a link is removed itself and its target stays.
  if (::unlinkat(dir.fd(), n.c_str(), 0) != 0) return fail_last();
  return {};
}

Result<File> open_read_at(const File& dir, std::string_view name) {
  auto n = TW_TRY(child_name(name));
  File f(::openat(dir.fd(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!f.is_open()) return fail_last();
  return f;
}

Result<void> link_at(const File& from_dir, std::string_view from, const File& to_dir,
                     std::string_view to) {
  auto f = TW_TRY(child_name(from));
  auto t = TW_TRY(child_name(to));
  // Never replaces: an existing target name gives EEXIST. With no flags, a source that is a link
  // gets the second name itself, not its target.
  if (::linkat(from_dir.fd(), f.c_str(), to_dir.fd(), t.c_str(), 0) != 0) return fail_last();
  return {};
}

Result<void> set_permissions_at(const File& dir, std::string_view name, std::uint32_t perms) {
  auto n = TW_TRY(child_name(name));
  // fchmodat cannot refuse a link by itself: the file is opened without following one.
  File f(::openat(dir.fd(), n.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!f.is_open()) return fail_last();
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) return fail_last();
  // O_PATH together with O_NOFOLLOW opens a link itself instead of failing, so links have to be
  // turned away here.
  if (S_ISLNK(st.st_mode)) return fail_errno(ELOOP);
  // fchmod does not accept an O_PATH descriptor. The /proc entry leads to the very file that was
  // checked, even if the name has been given to another since.
  const std::string proc = "/proc/self/fd/" + std::to_string(f.fd());
  if (::chmod(proc.c_str(), static_cast<mode_t>(perms & 07777)) != 0) return fail_last();
  return {};
}

bool may_write_at(const File& dir, std::string_view name) {
  auto n = child_name(name);
  // AT_EACCESS asks for the effective user, the one that later opens are judged by. A rejected
  // name or a failed call counts as no.
  return n && ::faccessat(dir.fd(), n->c_str(), W_OK, AT_EACCESS) == 0;
}

// Copies from the current offset of from to that of to and returns the bytes copied. After an
// error, to may hold part of the data; removing it is up to the caller.
Result<std::uint64_t> copy_file_data(const File& from, const File& to) {
  constexpr std::size_t kChunk = 64u << 20;
  std::uint64_t copied = 0;
  bool kernel = true;
  while (kernel) {
    // Null offsets make the kernel advance both files' own positions, so each round goes on where
    // the last one ended.
    const ssize_t n = ::copy_file_range(from.fd(), nullptr, to.fd(), nullptr, kChunk, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return copied;
    const int err = errno;
    if (err == EINTR) continue;
    // Plain reads and writes serve where the kernel cannot copy between these files.
    if (copied == 0 &&
        (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF))
      kernel = false;
    else
      return fail_errno(err);
  }
  // Reached only when nothing was copied yet, so both offsets are still where the caller left them
  // and no byte is skipped or written twice.
  std::vector<char> buf(1u << 20);
  for (;;) {
    const ssize_t n = ::read(from.fd(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_last();
    if (n == 0) return copied;
    std::size_t done = 0;
    // A write may take less than asked: if 600 KiB of a 1 MiB read go out, the next round sends
    // the other 424 KiB.
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(to.fd(), buf.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail_last();
      done += static_cast<std::size_t>(w);
    }
    copied += static_cast<std::uint64_t>(n);
  }
}

std::string random_name(std::size_t length) {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string bytes(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    // May return fewer bytes than asked for, hence the running count.
    ssize_t n = ::getrandom(bytes.data() + got, length - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got < length) {
    // No kernel randomness: a per-process generator still keeps names apart; the exclusive
    // create or rename that every caller uses keeps them safe.
    thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    for (std::size_t i = got; i < length; ++i) bytes[i] = static_cast<char>(rng());
  }
  std::string out(length, ' ');
  // Each byte picks one of 62 characters: 200 % 62 is 14, which is 'O'.
  for (std::size_t i = 0; i < length; ++i)
    out[i] = kChars[static_cast<unsigned char>(bytes[i]) % kChars.size()];
  return out;
}

// Fills all of out or ends the process. With no result to report a failure through, returning
// would leave the caller using bytes that were never filled; unlike random_name there is no weaker
// generator to fall back on.
void secure_random_bytes(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
}

}  // namespace tw::platform
