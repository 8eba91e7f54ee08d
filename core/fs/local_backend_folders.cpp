// The local backend's folders held open: made and entered relative to their parent's descriptor
// without following a link, removals by name from the folder that holds the item, renames that
// never replace, and the removal of what a move copied, walked again through descriptors.

#include "core/fs/local_backend_folders.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/io_kind.h"
#include "base/path_names.h"
#include "core/fs/local_backend.h"
#include "platform/mounts.h"

namespace tw::fs {

namespace {

std::unexpected<Error> errno_error(int err) { return std::unexpected(platform::os_error(err)); }

Error changed_error() {
  return Error(std::string(kTargetChangedText), std::string(io_kind::kOther));
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

bool is_not_found(const Error& e) {
  switch (e.os_code) {
    case platform::kErrFileNotFound:
    case platform::kErrPathNotFound:
    case 123:
    case platform::kErrBadPathname:
    case platform::kErrFilenameTooLong:
    case 267:
      return true;
    default:
      return e.is(io_kind::kNotFound);
  }
}

// One descriptor, closed when dropped.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<HeldFolderRef> held(int fd, bool made) {
  auto folder = std::make_shared<const LocalOpenFolder>(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno_error(errno);
  return std::make_shared<const HeldFolder>(std::move(folder), st.st_dev, st.st_ino, made);
}

// The removal of what a move copied from the local file system. The source is walked again from
// the folder that holds it, each folder opened without following a link (a mounted file system
// is not entered), and a file is unlinked from its folder's descriptor only while its device,
// inode, size and times are those its copy saw. A folder swapped for a link meanwhile, or for
// another folder, so never costs a file outside the selection.
class LocalSourceRemover {
 public:
  explicit LocalSourceRemover(const std::unordered_map<std::string, platform::FileStamp>& stamps)
      : stamps_(stamps) {}

  Result<std::vector<std::string>> run(std::string_view path, bool is_folder) {
    const std::string name(last_name(path));
    int parent_fd =
        ::open(std::string(platform::parent_of(path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return std::unexpected(platform::last_os_error());
    Fd parent(parent_fd);
    if (!is_folder) {
      if (!unchanged(parent.fd, path, name)) return std::vector{std::string(path)};
      if (::unlinkat(parent.fd, name.c_str(), 0) != 0)
        return std::unexpected(platform::last_os_error());
      return std::move(kept_);
    }
    auto st = TW_TRY(platform::stat_at(parent.fd, name));
    if (TW_TRY(folder(parent.fd, name, st, std::string(path)))) {
      if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) != 0)
        return std::unexpected(platform::last_os_error());
    }
    return std::move(kept_);
  }

 private:
  bool unchanged(int dirfd, std::string_view path, const std::string& name) {
    auto it = stamps_.find(std::string(path));
    if (it == stamps_.end()) return false;
    auto st = platform::stat_at(dirfd, name);
    // The link itself for a link (links are copied as links); identity and change time too.
    return st && !st->is_dir() && platform::stamp_of(*st) == it->second;
  }

  // Empties the folder `name` in `dirfd` of what is unchanged; true when nothing is left in it.
  // The tree is walked through the platform's walker, each folder opened from the one that
  // holds it and checked to be the folder examined a moment before; what is kept comes out name
  // by name in byte order.
  Result<bool> folder(int dirfd, const std::string& name, const platform::FileStat& seen,
                      const std::string& path) {
    if (!seen.is_dir()) return std::unexpected(platform::os_error(ENOTDIR));
    int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(platform::last_os_error());
    const platform::WalkFolder root = platform::WalkFolder::adopt(fd);
    struct stat opened;
    if (::fstat(root.fd(), &opened) != 0) return std::unexpected(platform::last_os_error());
    if (std::uint64_t(opened.st_dev) != seen.dev || std::uint64_t(opened.st_ino) != seen.ino)
      return std::unexpected(platform::os_error(ENOENT));  // replaced between look and open

    struct Level {
      std::string path;
      bool empty = true;
    };
    std::vector<Level> levels{{path, true}};
    std::optional<platform::FileStat> entering;  // the folder about to be entered, as examined
    std::optional<Error> failure;
    const std::size_t kept_from = kept_.size();
    const auto fail_with = [&](Error e) {
      failure = std::move(e);
      return platform::TreeStep::Stop;
    };
    const auto keep = [&](std::string child) {
      kept_.push_back(std::move(child));
      levels.back().empty = false;
    };
    platform::TreeVisit visit;
    visit.entry = [&](const platform::TreeEntry& e) {
      const std::string child = join(levels.back().path, e.name);
      auto st = platform::stat_at(e.folder->fd(), e.name);
      if (!st) {
        if (is_not_found(st.error())) return platform::TreeStep::Skip;
        return fail_with(std::move(st.error()));
      }
      if (st->is_dir()) {
        // A mounted file system, or a folder the listing did not show as one: kept whole.
        if (st->mount_root || st->dev != seen.dev || e.kind != platform::EntryKind::Folder) {
          keep(child);
          return platform::TreeStep::Skip;
        }
        entering = *st;
        return platform::TreeStep::Continue;
      }
      if (!unchanged(e.folder->fd(), child, e.name)) {
        keep(child);
        return platform::TreeStep::Skip;
      }
      if (::unlinkat(e.folder->fd(), e.name, 0) != 0) return fail_with(platform::last_os_error());
      return platform::TreeStep::Skip;
    };
    visit.entered = [&](const platform::WalkFolder& inner, const platform::TreeEntry& e) {
      struct stat now;
      if (::fstat(inner.fd(), &now) != 0) return fail_with(platform::last_os_error());
      if (!entering || std::uint64_t(now.st_dev) != entering->dev ||
          std::uint64_t(now.st_ino) != entering->ino)
        return fail_with(platform::os_error(ENOENT));  // replaced between look and open
      levels.push_back({join(levels.back().path, e.name), true});
      return platform::TreeStep::Continue;
    };
    visit.left = [&](const platform::TreeEntry& e) {
      const bool empty = levels.back().empty;
      levels.pop_back();
      if (!empty) {
        levels.back().empty = false;
        return platform::TreeStep::Continue;
      }
      // An item created in it meanwhile keeps it: that failure is the answer.
      if (::unlinkat(e.folder->fd(), e.name, AT_REMOVEDIR) != 0)
        return fail_with(platform::last_os_error());
      return platform::TreeStep::Continue;
    };
    visit.failed = [&](const platform::TreeEntry&, const Error& e) { return fail_with(e); };
    TW_TRY(platform::walk_tree(root, visit));
    if (failure) return std::unexpected(std::move(*failure));
    // Name by name: '/' sorts before every other byte for that.
    std::sort(kept_.begin() + static_cast<std::ptrdiff_t>(kept_from), kept_.end(),
              [](const std::string& x, const std::string& y) {
                return std::lexicographical_compare(
                    x.begin(), x.end(), y.begin(), y.end(), [](char a, char b) {
                      const auto key = [](char c) {
                        return c == '/' ? 0 : static_cast<unsigned char>(c) + 1;
                      };
                      return key(a) < key(b);
                    });
              });
    return levels.front().empty;
  }

  const std::unordered_map<std::string, platform::FileStamp>& stamps_;
  std::vector<std::string> kept_;
};

// Whether `path` is `ancestor` or lies below it, name by name.
bool within(std::string_view ancestor, std::string_view path) {
  if (ancestor == "/") return path.starts_with('/');
  while (ancestor.size() > 1 && ancestor.back() == '/') ancestor.remove_suffix(1);
  return path == ancestor || (path.starts_with(ancestor) && path.size() > ancestor.size() &&
                              path[ancestor.size()] == '/');
}

}  // namespace

Result<HeldFolderRef> LocalFolderOps::open_folder(std::string_view path) {
  int fd = ::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  return held(fd, false);
}

Result<HeldFolderRef> LocalFolderOps::enter_folder(const HeldFolder& parent, std::string_view name,
                                                   FolderMake make) {
  const std::string n(name);
  bool made = false;
  if (make != FolderMake::OpenOnly) {
    if (::mkdirat(parent.fd(), n.c_str(), 0777) == 0) {
      made = true;
    } else if (errno != EEXIST || make == FolderMake::MustBeNew) {
      return std::unexpected(platform::os_error(errno, platform::ExistsAs::Folder));
    }
  }
  // Never through a link put in the folder's place.
  int fd = ::openat(parent.fd(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(platform::os_error(err == ELOOP ? ENOTDIR : err));
  }
  return held(fd, made);
}

Result<platform::FileStat> LocalFolderOps::stat_in(const HeldFolder& parent,
                                                   std::string_view name) {
  return platform::stat_at(parent.fd(), name);
}

Result<platform::FileStat> LocalFolderOps::stat_item(std::string_view path) {
  return platform::stat_path(path, false);
}

Result<void> LocalFolderOps::set_folder_meta(const FolderMeta& meta) {
  // The folder is opened again by its path, and changed only while it is the one the copy made:
  // a link or another folder put in its place is left alone.
  int fd = ::open(meta.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  Fd dir(fd);
  struct stat st;
  if (::fstat(dir.fd, &st) != 0) return errno_error(errno);
  if (std::uint64_t(st.st_dev) != meta.dev || std::uint64_t(st.st_ino) != meta.ino)
    return std::unexpected(changed_error());
  if (meta.modified) {
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {time_t(meta.modified->sec), long(meta.modified->nsec)}};
    if (::futimens(dir.fd, times) != 0) return errno_error(errno);
  }
  if (meta.mode && ::fchmod(dir.fd, *meta.mode & 0777) != 0) return errno_error(errno);
  return {};
}

Result<void> LocalFolderOps::remove_at(const OpenFolder* parent, std::string_view name,
                                       bool folder) {
  const std::string n(name);
  int rc;
  if (parent)
    // Without AT_REMOVEDIR a folder put in the file's place meanwhile is refused, not entered.
    rc = ::unlinkat(parent->descriptor(), n.c_str(), folder ? AT_REMOVEDIR : 0);
  else
    rc = folder ? ::rmdir(n.c_str()) : ::unlink(n.c_str());
  if (rc != 0) return errno_error(errno);
  return {};
}

Result<void> LocalFolderOps::remove_empty_folder(std::string_view path) {
  const std::string parent(platform::parent_of(path));
  auto dir = platform::open_folder_without_links(parent);
  if (!dir) {
    // A parent path that itself runs through a link (a link the user chose, above the tree):
    // rmdir never follows the final name and removes nothing but an empty folder.
    if (dir.error().os_code != platform::kForeignErrnoBase + ELOOP)
      return std::unexpected(dir.error());
    if (::rmdir(std::string(path).c_str()) != 0) return std::unexpected(platform::last_os_error());
    return {};
  }
  return platform::remove_dir_at(*dir, last_name(path));
}

Result<std::vector<std::string>> LocalFolderOps::remove_unchanged(
    std::string_view path, bool is_folder,
    const std::unordered_map<std::string, platform::FileStamp>& stamps) {
  return LocalSourceRemover(stamps).run(path, is_folder);
}

Result<void> LocalFolderOps::rename_no_replace(std::string_view from, std::string_view to) {
  return platform::rename_no_replace(from, to);
}

Result<void> LocalFolderOps::sync_parent(std::string_view path) {
  return platform::sync_parent_dir(path);
}

bool LocalFolderOps::volume_refuses_recycle(std::string_view path) {
  if (platform::is_network_path(path)) return true;
  // The volume that holds the item: the deepest mount point above it.
  auto real = platform::resolve_path(path, false);
  const std::string where = real ? *real : std::string(path);
  const platform::Volume* holder = nullptr;
  const auto volumes = platform::list_volumes_recent();
  for (const auto& v : *volumes)
    if (within(v.path, where) && (!holder || v.path.size() > holder->path.size())) holder = &v;
  return holder && volume_kind_refuses_recycle(holder->kind);
}

void LocalFolderOps::allow_many_open_folders() {
  // The usual soft limit of 1024 open descriptors is raised to what the system allows for this
  // process (once).
  static std::once_flag once;
  std::call_once(once, [] {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, rlim_t(1) << 20);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  });
}

bool volume_kind_refuses_recycle(platform::VolumeKind kind) {
  switch (kind) {
    case platform::VolumeKind::removable:
    case platform::VolumeKind::optical:
    case platform::VolumeKind::network:
      return true;
    case platform::VolumeKind::fixed:
    case platform::VolumeKind::ram:
    case platform::VolumeKind::unknown:
      return false;
  }
  return false;
}

LocalFolderOps& local_folder_ops() {
  static LocalFolderOps ops;
  return ops;
}

}  // namespace tw::fs
