// The lean folder walk on Linux: getdents64 into a 64 KiB buffer, folders opened with openat2
// so that the kernel itself refuses links and mount points (no status query per folder, and no
// automount triggered), and entries examined with statx asking for the type and size alone.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "platform/folder_walk.h"
#include "platform/fs.h"
#include "platform/linux/fs_linux_shared.h"

namespace tw::platform {

namespace {

constexpr std::size_t kListingBuffer = 64 * 1024;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kExamineFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;

// Cleared once the kernel turns out not to know openat2 (before 5.6). Per thread: a sandbox's
// filter may hold for some threads only, and each thread learns it with one refused call.
thread_local bool have_openat2 = true;

EntryKind kind_of_mode(std::uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return EntryKind::Folder;
    case S_IFLNK:
      return EntryKind::Link;
    case S_IFREG:
      return EntryKind::File;
    default:
      return EntryKind::Other;
  }
}

EntryKind kind_of_listing(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return EntryKind::Folder;
    case DT_LNK:
      return EntryKind::Link;
    case DT_REG:
      return EntryKind::File;
    case DT_UNKNOWN:
      return EntryKind::Unknown;
    default:
      return EntryKind::Other;
  }
}

// openat without openat2: the entry is examined first (without mounting anything), then opened
// without following a link, and the opened folder is checked once more, so a mount put there
// in between is not entered either.
Result<int> open_child_checked(int parent, const char* name) {
  struct statx parent_sx, before, after;
  const unsigned mask = STATX_TYPE | STATX_INO;
  if (::statx(parent, "", AT_EMPTY_PATH, mask, &parent_sx) != 0) return fail_last();
  if (::statx(parent, name, kExamineFlags, mask, &before) != 0) return fail_last();
  const auto mounted = [&](const struct statx& sx) {
    return sx.stx_dev_major != parent_sx.stx_dev_major ||
           sx.stx_dev_minor != parent_sx.stx_dev_minor ||
           ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
            (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT));
  };
  if (S_ISLNK(before.stx_mode)) return fail_errno(ELOOP);
  if (!S_ISDIR(before.stx_mode)) return fail_errno(ENOTDIR);
  if (mounted(before)) return fail_errno(EXDEV);
  const int fd = ::openat(parent, name, kFolderFlags);
  if (fd < 0) return fail_last();
  int err = 0;
  if (::statx(fd, "", AT_EMPTY_PATH, mask, &after) != 0)
    err = errno;
  else if (mounted(after))
    err = EXDEV;
  if (err != 0) {
    ::close(fd);
    return fail_errno(err);
  }
  return fd;
}

}  // namespace

WalkFolder& WalkFolder::operator=(WalkFolder&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

WalkFolder::~WalkFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<WalkFolder> WalkFolder::open_root(std::string_view path) {
  auto p = TW_TRY(c_path(path));
  const int fd = ::open(p.c_str(), kFolderFlags);
  if (fd < 0) return fail_last();
  return WalkFolder(fd);
}

Result<WalkFolder> WalkFolder::open_child(const char* name) const {
  if (have_openat2) {
    struct open_how how {};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, fd_, name, &how, sizeof how);
    if (fd >= 0) return WalkFolder(static_cast<int>(fd));
    // A sandbox that filters the call out answers EPERM; then the older way is tried.
    if (errno != ENOSYS && errno != EPERM) return fail_last();
    if (errno == ENOSYS) have_openat2 = false;
  }
  return WalkFolder(TW_TRY(open_child_checked(fd_, name)));
}

FolderLister::FolderLister() : buffer_(new char[kListingBuffer]) {}
FolderLister::~FolderLister() = default;

void FolderLister::start(const WalkFolder& folder) {
  fd_ = folder.fd();
  filled_ = at_ = 0;
  ended_ = false;
}

FolderLister::Step FolderLister::next(ListedEntry& entry) {
  // The kernel's record: inode (8 bytes), offset (8), record length (2), type (1), name.
  constexpr std::size_t kLengthAt = 16, kTypeAt = 18, kNameAt = 19;
  for (;;) {
    if (at_ >= filled_) {
      if (ended_) return Step::End;
      const ssize_t n = ::getdents64(fd_, buffer_.get(), kListingBuffer);
      if (n < 0) {
        error_ = os_error(errno);
        ended_ = true;
        filled_ = at_ = 0;
        return Step::Failed;
      }
      if (n == 0) {
        ended_ = true;
        return Step::End;
      }
      filled_ = static_cast<std::size_t>(n);
      at_ = 0;
    }
    const char* record = buffer_.get() + at_;
    std::uint16_t length = 0;
    std::memcpy(&length, record + kLengthAt, sizeof length);
    if (length <= kNameAt || length > filled_ - at_) {
      // Not a record the kernel writes: the rest of the folder cannot be trusted.
      error_ = os_error(EIO);
      ended_ = true;
      filled_ = at_ = 0;
      return Step::Failed;
    }
    at_ += length;
    const char* name = record + kNameAt;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entry.name = name;
    entry.kind = kind_of_listing(static_cast<unsigned char>(record[kTypeAt]));
    return Step::Entry;
  }
}

Result<EntryFacts> examine_entry(const WalkFolder& folder, const char* name) {
  struct statx sx;
  if (::statx(folder.fd(), name, kExamineFlags, STATX_TYPE | STATX_SIZE, &sx) != 0)
    return fail_last();
  return EntryFacts{kind_of_mode(sx.stx_mode), sx.stx_size};
}

Result<void> walk_tree(const WalkFolder& root, const TreeVisit& visit) {
  struct Level {
    WalkFolder owned;  // empty for the root
    const WalkFolder* folder = nullptr;
    TreeEntry self;  // the folder's own entry
  };
  // A deque: the entries handed out point at the folders of the levels above them.
  std::deque<Level> levels;
  // One lister per level, kept for the next folder at that depth.
  std::vector<std::unique_ptr<FolderLister>> listers;
  const auto lister_at = [&](std::size_t depth) -> FolderLister& {
    if (listers.size() <= depth) listers.push_back(std::make_unique<FolderLister>());
    return *listers[depth];
  };
  // True when the walk goes on after `e`.
  std::optional<Error> failure;
  const auto go_on = [&](const TreeEntry& at, const Error& e) {
    if (!visit.failed || visit.failed(at, e) == TreeStep::Continue) return true;
    failure = e;
    return false;
  };

  // The root may have been read before: its listing starts over.
  if (::lseek(root.fd(), 0, SEEK_SET) < 0) return fail_last();
  levels.push_back(Level{WalkFolder(), &root, TreeEntry{}});
  lister_at(0).start(root);
  while (!levels.empty()) {
    Level& level = levels.back();
    const std::size_t depth = levels.size();
    FolderLister& lister = *listers[depth - 1];
    ListedEntry listed;
    FolderLister::Step step = lister.next(listed);
    if (step == FolderLister::Step::Failed) {
      if (!go_on(level.self, lister.error())) return std::unexpected(std::move(*failure));
      step = FolderLister::Step::End;
    }
    if (step == FolderLister::Step::End) {
      const TreeEntry self = level.self;
      levels.pop_back();
      if (!levels.empty() && visit.left && visit.left(self) == TreeStep::Stop) return {};
      continue;
    }
    TreeEntry entry{level.folder, listed.name, listed.kind, static_cast<std::uint32_t>(depth)};
    if (entry.kind == EntryKind::Unknown) {
      auto facts = examine_entry(*level.folder, listed.name);
      if (!facts) {
        if (facts.error().os_code == kErrFileNotFound) continue;  // removed meanwhile
        if (!go_on(entry, facts.error())) return std::unexpected(std::move(*failure));
        continue;
      }
      entry.kind = facts->kind;
    }
    const TreeStep action = visit.entry ? visit.entry(entry) : TreeStep::Continue;
    if (action == TreeStep::Stop) return {};
    if (entry.kind != EntryKind::Folder || action == TreeStep::Skip) continue;
    auto child = level.folder->open_child(listed.name);
    if (!child) {
      if (child.error().os_code == kErrFileNotFound) continue;
      if (!go_on(entry, child.error())) return std::unexpected(std::move(*failure));
      continue;
    }
    Level& inner = levels.emplace_back(Level{std::move(*child), nullptr, entry});
    inner.folder = &inner.owned;
    lister_at(depth).start(inner.owned);
    const TreeStep inside = visit.entered ? visit.entered(inner.owned, entry) : TreeStep::Continue;
    if (inside == TreeStep::Stop) return {};
    if (inside == TreeStep::Skip) levels.pop_back();
  }
  return {};
}

}  // namespace tw::platform
