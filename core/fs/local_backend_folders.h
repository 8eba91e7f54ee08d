#pragma once
// The local backend's operations relative to open folders (`FolderOps`), shared by the files
// that implement them: local_backend_copy.cpp (copies and new files) and
// local_backend_folders.cpp (folders, removals, renames).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/fs/backend.h"
#include "platform/folder_walk.h"

namespace tw::fs {

// What one transfer run keeps: the record of the folders it made temporary names in (one small
// file per run in the data folder's "transfers" folder, made at the first such name, locked while
// the run lives and removed when it ends; a killed run leaves it behind for the next start's
// sweep), and the process's creation mask, read once.
class LocalFolderRun final : public FolderRun {
 public:
  LocalFolderRun() = default;
  ~LocalFolderRun() override;
  // Notes the folder (once) before a temporary name is made in it; nothing when the process
  // has no data folder.
  void note(const HeldFolder& folder);
  // Notes a private working folder of this process (an absolute path without links), which the
  // sweep after a kill removes whole.
  void note_work_folder(std::string_view path);
  // The creation mask of this process, read without changing it; none when it cannot be read.
  std::optional<std::uint32_t> umask();

 private:
  // Makes and locks the record at the first note; false when there is none (under `mutex_`).
  bool open_record();

  std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> noted_;
  bool umask_read_ = false;
  std::optional<std::uint32_t> umask_;
};

// A folder descriptor of the local backend, closed with its last holder.
class LocalOpenFolder final : public OpenFolder {
 public:
  explicit LocalOpenFolder(int fd) : folder_(platform::WalkFolder::adopt(fd)) {}
  explicit LocalOpenFolder(platform::WalkFolder folder) : folder_(std::move(folder)) {}
  LocalOpenFolder(const LocalOpenFolder&) = delete;
  LocalOpenFolder& operator=(const LocalOpenFolder&) = delete;
  int descriptor() const override { return folder_.fd(); }
  // The folder as the walk below the core reads it.
  const platform::WalkFolder& walk_folder() const { return folder_; }

 private:
  platform::WalkFolder folder_;
};

class LocalFolderOps final : public FolderOps {
 public:
  std::unique_ptr<FolderRun> begin_run() override { return std::make_unique<LocalFolderRun>(); }
  Result<HeldFolderRef> open_folder(std::string_view path) override;
  Result<HeldFolderRef> enter_folder(const HeldFolder& parent, std::string_view name,
                                     FolderMake make) override;
  Result<platform::FileStat> stat_in(const HeldFolder& parent, std::string_view name) override;
  Result<platform::FileStat> stat_item(std::string_view path) override;
  Result<CopiedFile> copy_in(std::string_view source, const HeldFolder& parent,
                             std::string_view name, const CommitOptions& commit,
                             const FolderCopy& options, const ByteProgress& progress) override;
  Result<BackendWriterPtr> create_write_in(const HeldFolderRef& parent, std::string_view name,
                                           std::uint32_t permissions,
                                           const FolderCopy& options) override;
  Result<void> set_folder_meta(const FolderMeta& meta) override;
  Result<void> remove_at(const OpenFolder* parent, std::string_view name, bool folder) override;
  Result<void> remove_empty_folder(std::string_view path) override;
  Result<std::vector<std::string>> remove_unchanged(
      std::string_view path, bool is_folder,
      const std::unordered_map<std::string, platform::FileStamp>& stamps) override;
  Result<void> rename_no_replace(std::string_view from, std::string_view to) override;
  Result<void> sync_parent(std::string_view path) override;
  bool volume_refuses_recycle(std::string_view path) override;
  void allow_many_open_folders() override;
};

// The one instance the local backend hands out.
LocalFolderOps& local_folder_ops();

}  // namespace tw::fs
