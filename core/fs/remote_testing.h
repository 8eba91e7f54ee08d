#pragma once
// Test support: a `FileBackend` that behaves like a server while keeping its files in a scratch
// folder of this machine. Its paths are the server's ("/", "/d/a.txt", as the seam hands a remote
// text's inner path to its backend), it is not the local file system, it has a location of its
// own, no recycle bin and whole-second modification times; it is walked through its listings,
// as a server is. `ScratchRemoteResolver` serves it for one scheme, so a test build of a program
// can reach it through a remote path text ("sftp://fake/d/a.txt").
//
// Every operation of the backend stands in this one file, in `ScratchRemoteBackend`.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/io_kind.h"
#include "core/fs/backend.h"

namespace tw::fs::testing {

class ScratchRemoteBackend final : public FileBackend {
 public:
  // The server's time granularity: modification times are kept in whole seconds.
  static constexpr std::int64_t kTicksPerSecond = 10'000'000;

  // `root`: an existing local folder that holds the server's files ("/" of the server).
  ScratchRemoteBackend(FileBackendPtr local, std::string root)
      : local_(std::move(local)), root_(std::move(root)), id_(next_id()) {
    while (root_.size() > 1 && root_.ends_with('/')) root_.pop_back();
  }

  const std::string& scratch_root() const { return root_; }

  std::uint64_t location_id() const override { return id_; }

  BackendCaps capabilities() const override {
    BackendCaps caps;
    caps.time_granularity = std::chrono::seconds(1);
    caps.is_local_fs = false;
    return caps;
  }

  Result<DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    auto inner = TW_TRY(local_->read_dir(TW_TRY(local_path(path)), cancel));
    return DirIteratorPtr(std::make_unique<RemoteItems>(std::move(inner)));
  }

  Result<ItemMeta> stat(std::string_view path, bool follow_links,
                        const CancelToken& cancel) override {
    return as_remote(TW_TRY(local_->stat(TW_TRY(local_path(path)), follow_links, cancel)));
  }

  Result<ItemStamp> version_stamp(std::string_view path, const CancelToken& cancel) override {
    ItemStamp stamp = TW_TRY(local_->version_stamp(TW_TRY(local_path(path)), cancel));
    stamp.meta = as_remote(std::move(stamp.meta));
    stamp.identity.reset();  // a server names no inode
    return stamp;
  }

  Result<OpenedFile> open_read(std::string_view path, std::uint64_t offset,
                               const CancelToken& cancel) override {
    OpenedFile opened = TW_TRY(local_->open_read(TW_TRY(local_path(path)), offset, cancel));
    opened.meta = as_remote(std::move(opened.meta));
    return opened;
  }

  Result<BackendWriterPtr> create_write(std::string_view path, bool resume,
                                        const CancelToken& cancel) override {
    auto inner = TW_TRY(local_->create_write(TW_TRY(local_path(path)), resume, cancel));
    return BackendWriterPtr(std::make_unique<RemoteWriter>(std::move(inner)));
  }

  Result<void> create_dir(std::string_view path, const CancelToken& cancel) override {
    return local_->create_dir(TW_TRY(local_path(path)), cancel);
  }
  Result<void> remove_file(std::string_view path, const CancelToken& cancel) override {
    return local_->remove_file(TW_TRY(local_path(path)), cancel);
  }
  Result<void> remove_tree(std::string_view path, const CancelToken& cancel) override {
    return local_->remove_tree(TW_TRY(local_path(path)), cancel);
  }
  Result<void> rename(std::string_view from, std::string_view to,
                      const CancelToken& cancel) override {
    return local_->rename(TW_TRY(local_path(from)), TW_TRY(local_path(to)), cancel);
  }
  Result<void> set_modified(std::string_view path, FileTime ft,
                            const CancelToken& cancel) override {
    return local_->set_modified(TW_TRY(local_path(path)), whole_seconds(ft), cancel);
  }
  Result<std::string> canonicalize(std::string_view path, const CancelToken&) override {
    TW_TRY(local_path(path));
    return std::string(path);
  }
  bool is_network_path(std::string_view) override { return true; }

  Result<void> walk(std::string_view path, const WalkVisitor& visit,
                    const CancelToken& cancel) override {
    return local_->walk(TW_TRY(local_path(path)), visit, cancel);
  }

  // Reads at a position through the scratch file, as a server that reads at an offset natively.
  PositionedReads* positioned_reads() override {
    return local_->positioned_reads() ? &positioned_ : nullptr;
  }

 private:
  static std::uint64_t next_id() {
    static std::atomic<std::uint64_t> ids{0x5eed0000};
    return ++ids;
  }

  static FileTime whole_seconds(FileTime ft) { return ft - ft % kTicksPerSecond; }

  // What a server reports of an item: permission bits instead of the local attributes, and
  // times in whole seconds.
  static ItemMeta as_remote(ItemMeta meta) {
    meta.attributes.reset();
    meta.system = false;
    if (!meta.unix_mode) meta.unix_mode = meta.readonly ? 0444u : 0644u;
    if (meta.modified) meta.modified = whole_seconds(*meta.modified);
    if (meta.created) meta.created = whole_seconds(*meta.created);
    return meta;
  }

  // The scratch path of a server path: rooted, '/'-separated, without "." or ".." steps (a
  // server path never leaves the server's root).
  Result<std::string> local_path(std::string_view path) const {
    if (!path.starts_with('/'))
      return fail("not a server path: " + std::string(path), std::string(io_kind::kInvalidInput));
    std::string out = root_;
    std::size_t at = 1;
    while (at <= path.size()) {
      std::size_t end = path.find('/', at);
      if (end == std::string_view::npos) end = path.size();
      std::string_view seg = path.substr(at, end - at);
      if (seg == "." || seg == "..")
        return fail("not a server path: " + std::string(path), std::string(io_kind::kInvalidInput));
      if (!seg.empty()) out += "/" + std::string(seg);
      at = end + 1;
    }
    return out;
  }

  class RemoteItems : public DirIterator {
   public:
    explicit RemoteItems(DirIteratorPtr inner) : inner_(std::move(inner)) {}
    std::optional<Result<DirItem>> next() override {
      auto step = inner_->next();
      if (step && *step) (*step)->meta = as_remote(std::move((*step)->meta));
      return step;
    }

   private:
    DirIteratorPtr inner_;
  };

  class RemoteWriter : public BackendWriter {
   public:
    explicit RemoteWriter(BackendWriterPtr inner) : inner_(std::move(inner)) {}
    Result<void> write(std::string_view data) override { return inner_->write(data); }
    Result<void> flush() override { return inner_->flush(); }
    Result<void> set_modified(FileTime ft) override {
      return inner_->set_modified(whole_seconds(ft));
    }
    Result<void> finish(const CommitOptions& options) override { return inner_->finish(options); }

   private:
    BackendWriterPtr inner_;
  };

  class RemotePositioned : public PositionedReads {
   public:
    explicit RemotePositioned(ScratchRemoteBackend& owner) : owner_(owner) {}
    Result<OpenedPositioned> open_positioned(std::string_view path,
                                             const CancelToken& cancel) override {
      OpenedPositioned opened = TW_TRY(owner_.local_->positioned_reads()->open_positioned(
          TW_TRY(owner_.local_path(path)), cancel));
      opened.meta = as_remote(std::move(opened.meta));
      return opened;
    }

   private:
    ScratchRemoteBackend& owner_;
  };

  FileBackendPtr local_;
  std::string root_;
  std::uint64_t id_;
  RemotePositioned positioned_{*this};
};

// Serves one `ScratchRemoteBackend` for every connection target of the scheme it is registered
// for.
class ScratchRemoteResolver : public BackendResolver {
 public:
  explicit ScratchRemoteResolver(std::shared_ptr<ScratchRemoteBackend> backend)
      : backend_(std::move(backend)) {}
  Result<FileBackendPtr> open(const vpath::RemoteKey&, OpContext& ctx) override {
    if (ctx.cancel.cancelled()) return fail(cancelled_error());
    return FileBackendPtr(backend_);
  }

 private:
  std::shared_ptr<ScratchRemoteBackend> backend_;
};

}  // namespace tw::fs::testing
