#pragma once
// Test support: a `FileBackend` that behaves like a server while keeping its files in a scratch
// folder of this machine. Its paths are the server's ("/", "/d/a.txt", as the seam hands a remote
// text's inner path to its backend), it is not the local file system, it has a location of its
// own, no recycle bin and whole-second modification times; it is walked through its listings,
// as a server is. `ScratchRemoteResolver` serves it for one scheme, so a test build of a program
// can reach it through a remote path text ("sftp://fake/d/a.txt").
//
// Every operation of the backend stands in this one file, in `ScratchRemoteBackend`.
//
// It offers the optional features a server may have: a server copy (counted, so that a test sees
// it was used, and switched off with `offer_server_copy(false)`), a server's SHA-256, permission
// bits with the owner and group, the free space of its folder, and links read and made. Items
// report their owner, group and link target as a server's listing does.

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/io_kind.h"
#include "core/checksum/digest.h"
#include "core/fs/backend.h"
#include "core/fs/connection.h"
#include "platform/mounts.h"

namespace tw::fs::testing {

class ScratchRemoteBackend final : public FileBackend {
 public:
  // The server's time granularity: modification times are kept in whole seconds.
  static constexpr std::int64_t kTicksPerSecond = 10'000'000;

  // `root`: an existing local folder that holds the server's files ("/" of the server).
  ScratchRemoteBackend(FileBackendPtr local, std::string root)
      : local_(std::move(local)), root_(std::move(root)), id_(next_id()), features_(*this) {
    while (root_.size() > 1 && root_.ends_with('/')) root_.pop_back();
  }

  const std::string& scratch_root() const { return root_; }

  // Whether the server offers its copy (it does unless told otherwise).
  void offer_server_copy(bool offered) { copy_offered_ = offered; }
  // The files the server copied within itself so far.
  std::uint64_t server_copies() const { return server_copies_.load(); }

  ServerCopy* server_copy() override { return copy_offered_ ? &features_ : nullptr; }
  ServerHash* server_hash() override { return &features_; }
  PermissionOps* permissions() override { return &features_; }
  FreeSpace* free_space() override { return &features_; }
  LinkOps* links() override { return &features_; }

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
  Result<void> rename(std::string_view from, std::string_view to, RenameMode mode,
                      const CancelToken& cancel) override {
    return local_->rename(TW_TRY(local_path(from)), TW_TRY(local_path(to)), mode, cancel);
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

  // Reads at a position through the scratch file, as a server that reads at an offset natively.
  PositionedReads* positioned_reads() override {
    return local_->positioned_reads() ? &positioned_ : nullptr;
  }

 private:
  // The optional features, over the scratch folder as the rest of the backend.
  class Features final : public ServerCopy,
                         public ServerHash,
                         public PermissionOps,
                         public FreeSpace,
                         public LinkOps {
   public:
    explicit Features(ScratchRemoteBackend& server) : server_(server) {}

    bool can_copy(std::string_view source, const CancelToken& cancel) override {
      auto meta = server_.stat(source, false, cancel);
      return meta && !meta->is_dir && !meta->is_symlink;
    }

    Result<void> copy_file(std::string_view source, std::string_view target,
                           const CommitOptions& commit, const ByteProgress& progress,
                           const CancelToken& cancel) override {
      if (cancel.cancelled()) return fail(cancelled_error());
      if (!can_copy(source, cancel))
        return fail("the server copies regular files only", std::string(io_kind::kUnsupported));
      FileBackend& local = *server_.local_;
      auto opened = TW_TRY(local.open_read(TW_TRY(server_.local_path(source)), 0, cancel));
      auto out = TW_TRY(local.create_write(TW_TRY(server_.local_path(target)), false, cancel));
      std::string buf(64 * 1024, '\0');
      for (;;) {
        const std::size_t n = TW_TRY(opened.reader->read(buf, cancel));
        if (n == 0) break;
        TW_TRY(out->write(std::string_view(buf.data(), n)));
        if (progress && !progress(n)) return fail(cancelled_error());
      }
      if (opened.meta.modified) TW_TRY(out->set_modified(whole_seconds(*opened.meta.modified)));
      CommitOptions options = commit;
      if (!options.permissions) options.permissions = TW_TRY(mode_of(source)).mode;
      TW_TRY(out->finish(options));
      server_.server_copies_ += 1;
      return {};
    }

    Result<std::string> sha256(std::string_view path, const CancelToken& cancel) override {
      auto opened = TW_TRY(server_.open_read(path, 0, cancel));
      checksum::Hasher hasher(checksum::Algo::Sha256);
      std::string buf(64 * 1024, '\0');
      while (const std::size_t n = TW_TRY(opened.reader->read(buf, cancel)))
        hasher.update(std::string_view(buf.data(), n));
      return hasher.hex();
    }

    Result<ItemPermissions> get(std::string_view path, const CancelToken&) override {
      return mode_of(path);
    }

    // The scratch folder's owner is the only one there is: permission bits change, owners not.
    PermissionOutcome set(std::string_view path, const ItemPermissions& expected,
                          const PermissionChange& change, const CancelToken&) override {
      PermissionOutcome out;
      auto now = mode_of(path);
      if (!now || *now != expected) {
        out.error = now ? Error("the item changed meanwhile") : now.error();
        return out;
      }
      auto refuse = [&](Error e) {
        out.error = std::move(e);
        return out;
      };
      if ((change.owner_id && change.owner_id != now->owner_id) ||
          (change.group_id && change.group_id != now->group_id))
        return refuse(
            Error("this server does not change owners", std::string(io_kind::kUnsupported)));
      if (change.mode && *change.mode > 07777)
        return refuse(Error("permission bits out of range", std::string(io_kind::kInvalidInput)));
      out.kind = PermissionOutcome::Kind::Done;
      if (change.mode && change.mode != now->mode) {
        auto local = server_.local_path(path);
        auto folder = local ? platform::open_folder_without_links(platform::parent_of(*local))
                            : Result<platform::File>(std::unexpected(local.error()));
        auto set = folder ? platform::set_permissions_at(*folder, last_of(*local), *change.mode)
                          : Result<void>(std::unexpected(folder.error()));
        if (!set) out.error = set.error();
      }
      auto after = mode_of(path);
      if (!after) {
        out.kind = PermissionOutcome::Kind::Unconfirmed;
        out.error = after.error();
        return out;
      }
      out.record = *after;
      out.updated = after->mode != now->mode;
      return out;
    }

    AccountNames account_names(std::span<const std::uint32_t>, std::span<const std::uint32_t>,
                               const CancelToken&) override {
      return {};
    }

    Result<SpaceInfo> space(std::string_view path, bool, const CancelToken&) override {
      auto got = platform::disk_space(TW_TRY(server_.local_path(path)));
      if (!got) return fail("the server did not report its space");
      return SpaceInfo{got->total, got->total - std::min(got->total, got->free), got->free, false};
    }

    Result<std::string> read_link(std::string_view path, const CancelToken&) override {
      return platform::read_link(TW_TRY(server_.local_path(path)));
    }

    Result<void> make_link(std::string_view path, std::string_view target,
                           const CancelToken&) override {
      return platform::make_symlink(target, TW_TRY(server_.local_path(path)));
    }

   private:
    static std::string_view last_of(std::string_view path) {
      return path.substr(path.rfind('/') + 1);
    }
    Result<ItemPermissions> mode_of(std::string_view path) const {
      const auto st = TW_TRY(platform::stat_path(TW_TRY(server_.local_path(path)), false));
      const std::uint32_t type = st.mode & 0xF000;
      return ItemPermissions{st.mode & 07777,
                             st.uid,
                             st.gid,
                             st.size,
                             std::uint32_t(st.mtime.sec),
                             type,
                             type == 0x4000 || type == 0x8000};
    }

    ScratchRemoteBackend& server_;
  };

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
  Features features_;
  std::atomic<bool> copy_offered_{true};
  std::atomic<std::uint64_t> server_copies_{0};
  RemotePositioned positioned_{*this};
};

// Serves one `ScratchRemoteBackend` for every connection target of the scheme it is registered
// for. Each target has its connection in the pool of the caller's registry, as a server's has,
// so its state shows (connecting, connected, disconnected) and the pool's life applies to it.
class ScratchRemoteResolver : public BackendResolver {
 public:
  explicit ScratchRemoteResolver(std::shared_ptr<ScratchRemoteBackend> backend)
      : backend_(std::move(backend)) {}
  Result<FileBackendPtr> open(const vpath::RemoteKey& key, OpContext& ctx) override {
    if (ctx.cancel.cancelled()) return fail(cancelled_error());
    if (ctx.registry) TW_TRY(pooled_connection(key, protocol_, ctx));
    return FileBackendPtr(backend_);
  }

 private:
  // A link to the scratch folder: always there while the pool holds it.
  class Link final : public RemoteLink {
   public:
    Result<void> probe(const CancelToken&) override { return {}; }
    bool alive() const override { return true; }
    void close() override {}
  };
  class Protocol final : public RemoteProtocol {
   public:
    Result<std::unique_ptr<RemoteLink>> connect(const vpath::RemoteKey&, OpContext& ctx) override {
      if (ctx.cancel.cancelled()) return fail(cancelled_error());
      return std::unique_ptr<RemoteLink>(std::make_unique<Link>());
    }
  };

  std::shared_ptr<ScratchRemoteBackend> backend_;
  RemoteProtocolPtr protocol_ = std::make_shared<Protocol>();
};

}  // namespace tw::fs::testing
