// The local backend's walk, on the walk below the core (platform/folder_walk.h): folders are
// opened relative to their parent's descriptor, never through a link and never on another
// mounted file system, listed many entries at a time, and entries are examined relative to the
// folder that holds them, so nothing the walk reaches depends on a path that is resolved again.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs/local_backend.h"
#include "core/fs/local_backend_folders.h"
#include "core/fs/walk.h"
#include "core/vpath/vpath.h"
#include "platform/folder_walk.h"
#include "platform/fs.h"

namespace tw::fs {

namespace {

using LocalFolderRef = std::shared_ptr<const LocalOpenFolder>;

class LocalFolderReader final : public WalkFolderReader {
 public:
  LocalFolderReader(LocalFolderRef folder, std::uint64_t root_dev, const WalkOptions& options)
      : folder_(std::move(folder)), root_dev_(root_dev), options_(options) {
    lister_.start(folder_->walk_folder());
  }

  OpenFolderRef folder() const override { return folder_; }

  std::optional<Result<void>> next(WalkItem& item, WalkErrorStage& stage) override {
    for (;;) {
      platform::ListedEntry listed;
      switch (lister_.next(listed)) {
        case platform::FolderLister::Step::Entry:
          break;
        case platform::FolderLister::Step::End:
          return std::nullopt;
        case platform::FolderLister::Step::Failed:
          stage = WalkErrorStage::Read;
          return Result<void>(std::unexpected(lister_.error()));
      }
      const char* name = listed.name;
      if (name[0] == '.' && !options_.include_hidden) continue;
      item.path.append(name);
      using platform::EntryKind;
      const bool maybe_folder =
          listed.kind == EntryKind::Folder || listed.kind == EntryKind::Unknown;
      if (!options_.details && options_.file_sizes && listed.kind != EntryKind::Link) {
        if (auto sized = size_entry(listed, name, item); sized != Sized::Gone) {
          if (sized == Sized::Failed) {
            stage = WalkErrorStage::Item;
            return Result<void>(std::unexpected(std::move(failure_)));
          }
          return Result<void>();
        }
        item.path.resize(item.name_at);
        continue;
      }
      if (!options_.details && !maybe_folder) {
        item.kind = listed.kind == EntryKind::Link   ? WalkKind::Link
                    : listed.kind == EntryKind::File ? WalkKind::File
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
  enum class Sized : std::uint8_t { Done, Gone, Failed };

  // The kind and size of an entry for `WalkOptions::file_sizes`: a folder as the listing says,
  // anything else examined for its kind and size alone.
  Sized size_entry(const platform::ListedEntry& listed, const char* name, WalkItem& item) {
    using platform::EntryKind;
    EntryKind kind = listed.kind;
    if (kind != EntryKind::Folder) {
      auto facts = platform::examine_entry(folder_->walk_folder(), name);
      if (!facts) {
        // Removed by someone else since the listing: nothing to visit.
        if (facts.error().os_code == platform::kErrFileNotFound) return Sized::Gone;
        failure_ = std::move(facts.error());
        return Sized::Failed;
      }
      kind = facts->kind;
      item.meta.size = facts->size;
      item.meta.size_known = true;
    }
    item.kind = kind == EntryKind::Folder ? WalkKind::Folder
                : kind == EntryKind::Link ? WalkKind::Link
                : kind == EntryKind::File ? WalkKind::File
                                          : WalkKind::Other;
    item.meta.is_dir = item.kind == WalkKind::Folder;
    item.meta.is_symlink = item.kind == WalkKind::Link;
    return Sized::Done;
  }

  Error failure_;
  LocalFolderRef folder_;
  platform::FolderLister lister_;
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

  // Through the walk below the core: a link (or a file) that took the folder's place is not
  // followed, and a folder on which another file system is mounted is not entered.
  Result<WalkFolderReaderPtr> open_folder(const WalkItem& item) override {
    const auto* parent = dynamic_cast<const LocalOpenFolder*>(item.parent.get());
    if (!parent) return std::unexpected(platform::os_error(EINVAL));
    const std::string name(item.name());
    auto opened = parent->walk_folder().open_child(name.c_str());
    static const int kOutOfDescriptors = platform::os_error(EMFILE).os_code;
    if (!opened && opened.error().os_code == kOutOfDescriptors &&
        options_.on_descriptors_exhausted) {
      options_.on_descriptors_exhausted();
      opened = parent->walk_folder().open_child(name.c_str());
    }
    if (!opened) {
      if (opened.error().os_code == platform::kErrNotSameDevice)
        return std::unexpected(
            Error("a mounted file system is not entered", std::string(kMountPointKind)));
      return std::unexpected(std::move(opened.error()));
    }
    return reader(std::make_shared<const LocalOpenFolder>(std::move(*opened)));
  }

 private:
  Result<WalkFolderReaderPtr> reader(LocalFolderRef folder) {
    return std::make_unique<LocalFolderReader>(std::move(folder), root_dev_, options_);
  }

  const WalkOptions& options_;
  std::uint64_t root_dev_ = 0;
};

}  // namespace

std::unique_ptr<WalkSource> local_walk_source(const WalkOptions& options) {
  return std::make_unique<LocalWalkSource>(options);
}

}  // namespace tw::fs
