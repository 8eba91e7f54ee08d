// The local backend's walk: folders are opened relative to their parent's descriptor, never
// through a link (O_NOFOLLOW) and never on another mounted file system, and entries are examined
// relative to the folder that holds them, so nothing the walk reaches depends on a path that is
// resolved again.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs/local_backend.h"
#include "core/fs/local_backend_folders.h"
#include "core/fs/walk.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::fs {

namespace {

class LocalFolderReader final : public WalkFolderReader {
 public:
  LocalFolderReader(OpenFolderRef folder, DIR* stream, std::uint64_t root_dev,
                    const WalkOptions& options)
      : folder_(std::move(folder)), stream_(stream), root_dev_(root_dev), options_(options) {}
  ~LocalFolderReader() override { ::closedir(stream_); }

  OpenFolderRef folder() const override { return folder_; }

  std::optional<Result<void>> next(WalkItem& item, WalkErrorStage& stage) override {
    for (;;) {
      errno = 0;
      const struct dirent* de = ::readdir(stream_);
      if (!de) {
        if (errno == 0) return std::nullopt;
        stage = WalkErrorStage::Read;
        return Result<void>(std::unexpected(platform::os_error(errno)));
      }
      const char* name = de->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (name[0] == '.' && !options_.include_hidden) continue;
      item.path.append(name);
      const bool maybe_folder = de->d_type == DT_DIR || de->d_type == DT_UNKNOWN;
      if (!options_.details && !maybe_folder) {
        item.kind = de->d_type == DT_LNK   ? WalkKind::Link
                    : de->d_type == DT_REG ? WalkKind::File
                                           : WalkKind::Other;
        item.meta.is_symlink = item.kind == WalkKind::Link;
        return Result<void>();
      }
      auto st = platform::examine_at(folder_->descriptor(), name);
      if (!st) {
        if (st.error().os_code == platform::kErrFileNotFound) {
          // Removed by someone else since the listing: nothing to visit.
          item.path.resize(item.name_at);
          continue;
        }
        stage = WalkErrorStage::Item;
        return Result<void>(std::unexpected(std::move(st.error())));
      }
      item.meta = local_item_meta(*st, name);
      item.identity = ItemIdentity{st->dev, st->ino};
      if (st->is_symlink()) {
        item.kind = WalkKind::Link;
      } else if (st->is_dir()) {
        item.kind =
            st->dev != root_dev_ || st->mount_root ? WalkKind::MountPoint : WalkKind::Folder;
      } else {
        item.kind = st->is_regular() ? WalkKind::File : WalkKind::Other;
      }
      return Result<void>();
    }
  }

 private:
  OpenFolderRef folder_;
  DIR* stream_;
  std::uint64_t root_dev_;
  const WalkOptions& options_;
};

class LocalWalkSource final : public WalkSource {
 public:
  explicit LocalWalkSource(const WalkOptions& options) : options_(options) {}

  Result<WalkFolderReaderPtr> open_root(std::string_view path) override {
    if (!vpath::is_posix_form(path)) return std::unexpected(bad_local_path_error());
    const std::string p(path);
    const int flags =
        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options_.follow_root_link ? 0 : O_NOFOLLOW);
    const int fd = ::open(p.c_str(), flags);
    if (fd < 0) return std::unexpected(platform::last_os_error());
    auto folder = std::make_shared<const LocalOpenFolder>(fd);
    auto st = TW_TRY(platform::examine_at(fd, ""));
    if (options_.expected_root && *options_.expected_root != ItemIdentity{st.dev, st.ino})
      return std::unexpected(platform::os_error(ESTALE));
    root_dev_ = st.dev;
    return reader(std::move(folder));
  }

  Result<WalkFolderReaderPtr> open_folder(const WalkItem& item) override {
    if (!item.parent) return std::unexpected(platform::os_error(EINVAL));
    const std::string name(item.name());
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(item.parent->descriptor(), name.c_str(), flags);
    if (fd < 0 && errno == EMFILE && options_.on_descriptors_exhausted) {
      options_.on_descriptors_exhausted();
      fd = ::openat(item.parent->descriptor(), name.c_str(), flags);
    }
    // ELOOP or ENOTDIR: a link (or a file) took the folder's place; it is not followed.
    if (fd < 0) return std::unexpected(platform::last_os_error());
    auto folder = std::make_shared<const LocalOpenFolder>(fd);
    auto st = TW_TRY(platform::examine_at(fd, ""));
    if (st.dev != root_dev_ || st.mount_root)
      return std::unexpected(
          Error("a mounted file system is not entered", std::string(kMountPointKind)));
    return reader(std::move(folder));
  }

 private:
  Result<WalkFolderReaderPtr> reader(OpenFolderRef folder) {
    // The listing reads through a duplicate, so the folder's own descriptor stays usable by the
    // items that hold it.
    const int listing_fd = ::dup(folder->descriptor());
    if (listing_fd < 0) return std::unexpected(platform::last_os_error());
    DIR* stream = ::fdopendir(listing_fd);
    if (!stream) {
      auto e = platform::last_os_error();
      ::close(listing_fd);
      return std::unexpected(std::move(e));
    }
    return std::make_unique<LocalFolderReader>(std::move(folder), stream, root_dev_, options_);
  }

  const WalkOptions& options_;
  std::uint64_t root_dev_ = 0;
};

}  // namespace

std::unique_ptr<WalkSource> local_walk_source(const WalkOptions& options) {
  return std::make_unique<LocalWalkSource>(options);
}

}  // namespace tw::fs
