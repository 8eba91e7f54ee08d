#pragma once
// Test support: a `FileBackend` that hands each of the operations every backend has to another
// backend, for test backends that change one or two of them (count the reads, refuse some
// removals, break an upload off) and leave the rest as the real one does them. The optional
// operations and features stay at the defaults, so a wrapped local file system is walked, copied
// and deleted as a server without fast paths is.

#include <memory>
#include <utility>

#include "core/fs/backend.h"

namespace tw::fs::testing {

class ForwardingBackend : public FileBackend {
 public:
  explicit ForwardingBackend(FileBackendPtr inner) : inner_(std::move(inner)) {}

  std::uint64_t location_id() const override { return inner_->location_id(); }
  BackendCaps capabilities() const override { return inner_->capabilities(); }
  Result<DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    return inner_->read_dir(path, cancel);
  }
  Result<ItemMeta> stat(std::string_view path, bool follow_links,
                        const CancelToken& cancel) override {
    return inner_->stat(path, follow_links, cancel);
  }
  Result<ItemStamp> version_stamp(std::string_view path, const CancelToken& cancel) override {
    return inner_->version_stamp(path, cancel);
  }
  Result<OpenedFile> open_read(std::string_view path, std::uint64_t offset,
                               const CancelToken& cancel) override {
    return inner_->open_read(path, offset, cancel);
  }
  Result<BackendWriterPtr> create_write(std::string_view path, bool resume,
                                        const CancelToken& cancel) override {
    return inner_->create_write(path, resume, cancel);
  }
  Result<void> create_dir(std::string_view path, const CancelToken& cancel) override {
    return inner_->create_dir(path, cancel);
  }
  Result<void> remove_file(std::string_view path, const CancelToken& cancel) override {
    return inner_->remove_file(path, cancel);
  }
  Result<void> remove_tree(std::string_view path, const CancelToken& cancel) override {
    return inner_->remove_tree(path, cancel);
  }
  Result<void> rename(std::string_view from, std::string_view to, RenameMode mode,
                      const CancelToken& cancel) override {
    return inner_->rename(from, to, mode, cancel);
  }
  Result<void> set_modified(std::string_view path, FileTime ft,
                            const CancelToken& cancel) override {
    return inner_->set_modified(path, ft, cancel);
  }

 protected:
  FileBackendPtr inner_;
};

}  // namespace tw::fs::testing
