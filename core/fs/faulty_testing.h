#pragma once
// Test support: a `FileBackend` that wraps any other and makes it behave like a server on a poor
// line, so that the conformance cases and the engines' tests see the faults a real connection
// shows:
//   - latency: every call (an operation, a reader's read, a writer's write and commit) waits a
//     moment first; a raised token ends the wait with `cancelled_error()`;
//   - a dropped connection (`drop_next_call`): the next call (an item of a listing too) fails with
//     a lost connection (kind io_kind::kConnectionAborted); listings, readers and writers opened
//     before it are dead from then on (a writer's data is never committed), and the backend's
//     next call connects afresh (`reconnects`);
//   - a blocked read (`block_next_read`): the next read of a reader waits as on a server that
//     stopped answering, until its token is raised; the callback it registers on the token closes
//     the connection, which ends the wait at once (as FileBackend's cancelling rule says);
//   - a non-atomic rename (`FaultSettings::non_atomic_rename`): `rename` lands as a copy under the
//     new name and a removal of the old one, so for a moment both names exist.
// Its calls may come from several threads at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/cancel.h"
#include "base/io_kind.h"
#include "core/fs/backend.h"

namespace tw::fs::testing {

struct FaultSettings {
  // What every call waits before it runs.
  std::chrono::milliseconds latency{0};
  // `rename` copies to the new name, then removes the old one.
  bool non_atomic_rename = false;
  // `create_write` with resume continues the existing file at its size (a server that continues
  // uploads); without it the wrapped backend answers resume itself.
  bool resume_writes = false;
  // Called in a non-atomic rename once the copy is in place and before the old name goes.
  std::function<void(std::string_view from, std::string_view to)> renamed_midway;
};

// The text of a call whose connection was lost.
inline constexpr std::string_view kFaultyLostText = "連線已中斷";

class FaultyBackend final : public FileBackend {
 public:
  FaultyBackend(FileBackendPtr inner, FaultSettings settings)
      : inner_(std::move(inner)),
        settings_(std::move(settings)),
        line_(std::make_shared<Line>(settings_.latency)) {}

  // --- the faults ---

  // The next call fails as a lost connection.
  void drop_next_call() {
    std::lock_guard lock(line_->mutex);
    line_->drop_armed = true;
  }
  // The next read of a reader under a token that can be raised waits until it is; `on_blocked`
  // (may be empty) is called on the reading thread once the read is about to wait. A read under
  // a token that nothing can raise is not blocked (it would wait for ever).
  void block_next_read(std::function<void()> on_blocked = {}) {
    std::lock_guard lock(line_->mutex);
    line_->block_armed = true;
    line_->on_blocked = std::move(on_blocked);
  }
  // How often the connection was opened again after it was lost or closed.
  int reconnects() const {
    std::lock_guard lock(line_->mutex);
    return line_->reconnects;
  }
  // The renames that landed as a copy and a removal.
  int copied_renames() const {
    std::lock_guard lock(line_->mutex);
    return copied_renames_;
  }

  // --- FileBackend ---

  std::uint64_t location_id() const override { return inner_->location_id(); }
  BackendCaps capabilities() const override { return inner_->capabilities(); }

  Result<DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    const std::uint64_t connection = TW_TRY(call(cancel));
    auto inner = TW_TRY(inner_->read_dir(path, cancel));
    return DirIteratorPtr(std::make_unique<Items>(line_, connection, std::move(inner)));
  }
  Result<ItemMeta> stat(std::string_view path, bool follow_links,
                        const CancelToken& cancel) override {
    TW_TRY(call(cancel));
    return inner_->stat(path, follow_links, cancel);
  }
  Result<ItemStamp> version_stamp(std::string_view path, const CancelToken& cancel) override {
    TW_TRY(call(cancel));
    return inner_->version_stamp(path, cancel);
  }
  Result<Tristate> probe_writable(std::string_view folder, bool allow_test_write,
                                  const CancelToken& cancel) override {
    TW_TRY(call(cancel));
    return inner_->probe_writable(folder, allow_test_write, cancel);
  }
  Result<OpenedFile> open_read(std::string_view path, std::uint64_t offset,
                               const CancelToken& cancel) override {
    const std::uint64_t connection = TW_TRY(call(cancel));
    OpenedFile opened = TW_TRY(inner_->open_read(path, offset, cancel));
    opened.reader = std::make_unique<Reader>(line_, connection, std::move(opened.reader));
    return opened;
  }
  Result<BackendWriterPtr> create_write(std::string_view path, bool resume,
                                        const CancelToken& cancel) override {
    const std::uint64_t connection = TW_TRY(call(cancel));
    if (!resume || !settings_.resume_writes) {
      auto inner = TW_TRY(inner_->create_write(path, resume, cancel));
      return BackendWriterPtr(
          std::make_unique<Writer>(line_, connection, std::move(inner), cancel));
    }
    // The new data goes after what the file holds now.
    auto inner = TW_TRY(inner_->create_write(path, false, cancel));
    auto existing = inner_->open_read(path, 0, cancel);
    if (existing) {
      TW_TRY(pour(*existing->reader, *inner, cancel));
    } else if (existing.error().kind != io_kind::kNotFound) {
      return fail(std::move(existing.error()));
    }
    return BackendWriterPtr(std::make_unique<Writer>(line_, connection, std::move(inner), cancel));
  }
  Result<void> create_dir(std::string_view path, const CancelToken& cancel) override {
    TW_TRY(call(cancel));
    return inner_->create_dir(path, cancel);
  }
  Result<void> remove_file(std::string_view path, const CancelToken& cancel) override {
    TW_TRY(call(cancel));
    return inner_->remove_file(path, cancel);
  }
  Result<void> remove_tree(std::string_view path, const CancelToken& cancel) override {
    TW_TRY(call(cancel));
    return inner_->remove_tree(path, cancel);
  }
  Result<void> rename(std::string_view from, std::string_view to, RenameMode mode,
                      const CancelToken& cancel) override {
    TW_TRY(call(cancel));
    if (!settings_.non_atomic_rename) return inner_->rename(from, to, mode, cancel);
    return copy_then_remove(from, to, mode, cancel);
  }
  Result<void> set_modified(std::string_view path, FileTime ft,
                            const CancelToken& cancel) override {
    TW_TRY(call(cancel));
    return inner_->set_modified(path, ft, cancel);
  }
  Result<std::string> canonicalize(std::string_view path, const CancelToken& cancel) override {
    TW_TRY(call(cancel));
    return inner_->canonicalize(path, cancel);
  }
  bool names_fold_case(std::string_view folder) override { return inner_->names_fold_case(folder); }
  // The optional features of the wrapped server pass through as they are (no faults injected):
  // what the wrapper changes is the line, not what the server offers.
  ServerCopy* server_copy() override { return inner_->server_copy(); }
  ServerHash* server_hash() override { return inner_->server_hash(); }
  PermissionOps* permissions() override { return inner_->permissions(); }
  ServerArchives* server_archives() override { return inner_->server_archives(); }
  FreeSpace* free_space() override { return inner_->free_space(); }
  LinkOps* links() override { return inner_->links(); }
  bool is_network_path(std::string_view path) override { return inner_->is_network_path(path); }
  Tristate seek_penalty(std::string_view path) override { return inner_->seek_penalty(path); }
  bool parallel_scan() const override { return inner_->parallel_scan(); }
  Result<std::string> real_path(std::string_view path, bool follow_last,
                                const CancelToken& cancel) override {
    TW_TRY(call(cancel));
    return inner_->real_path(path, follow_last, cancel);
  }
  // `make_dir`, `rename_item` and a pass-through `begin_update` are the defaults, which reach
  // the server through this wrapper's own calls (and so its faults).
  Result<UpdateSessionPtr> begin_update(const CancelToken& cancel) override {
    if (inner_->capabilities().batch_update) {
      TW_TRY(call(cancel));
      return inner_->begin_update(cancel);
    }
    return FileBackend::begin_update(cancel);
  }

 private:
  // The one connection the backend's calls go over.
  struct Line {
    explicit Line(std::chrono::milliseconds latency) : latency(latency) {}
    const std::chrono::milliseconds latency;
    mutable std::mutex mutex;
    std::condition_variable cv;
    // Which connection is open; readers and writers of an earlier one are dead.
    std::uint64_t connection = 1;
    bool down = false;  // lost or closed; the backend's next call reconnects
    bool drop_armed = false;
    bool block_armed = false;
    std::function<void()> on_blocked;
    int reconnects = 0;

    static Error lost() {
      return Error(std::string(kFaultyLostText), std::string(io_kind::kConnectionAborted));
    }
    // Loses the connection `which` if it is still the open one (with `mutex` held).
    void close_locked(std::uint64_t which) {
      if (which != connection) return;
      ++connection;
      down = true;
      cv.notify_all();
    }
    // The wait of every call; false when `cancel` was raised during it.
    bool wait_latency(const CancelToken& cancel) const {
      if (latency.count() == 0) return !cancel.cancelled();
      return !cancel.sleep_for(latency);
    }
    // A call of the backend: the connection it runs on, opened again when it was lost.
    Result<std::uint64_t> backend_call(const CancelToken& cancel) {
      if (!wait_latency(cancel)) return fail(cancelled_error());
      std::lock_guard lock(mutex);
      if (down) {
        down = false;
        ++reconnects;
      }
      if (std::exchange(drop_armed, false)) {
        close_locked(connection);
        return fail(lost());
      }
      return connection;
    }
    // A call of a reader or writer opened on the connection `which`.
    Result<void> handle_call(std::uint64_t which, const CancelToken& cancel) {
      if (!wait_latency(cancel)) return fail(cancelled_error());
      return handle_step(which);
    }
    // A step that needs no request of its own (the next item of a listing the server sent in one
    // batch): it fails only when the connection is gone or the drop is armed.
    Result<void> handle_step(std::uint64_t which) {
      std::lock_guard lock(mutex);
      if (which != connection) return fail(lost());
      if (std::exchange(drop_armed, false)) {
        close_locked(connection);
        return fail(lost());
      }
      return {};
    }
  };

  // A listing over the connection it was opened on: once that is lost, one error item, then the
  // end.
  class Items : public DirIterator {
   public:
    Items(std::shared_ptr<Line> line, std::uint64_t connection, DirIteratorPtr inner)
        : line_(std::move(line)), connection_(connection), inner_(std::move(inner)) {}
    std::optional<Result<DirItem>> next() override {
      if (!inner_) return std::nullopt;
      if (auto up = line_->handle_step(connection_); !up) {
        inner_.reset();
        return Result<DirItem>(std::unexpected(std::move(up.error())));
      }
      return inner_->next();
    }

   private:
    std::shared_ptr<Line> line_;
    std::uint64_t connection_;
    DirIteratorPtr inner_;
  };

  class Reader : public ByteReader {
   public:
    Reader(std::shared_ptr<Line> line, std::uint64_t connection, std::unique_ptr<ByteReader> inner)
        : line_(std::move(line)), connection_(connection), inner_(std::move(inner)) {}

    Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
      TW_TRY(line_->handle_call(connection_, cancel));
      if (auto blocked = take_block(cancel)) {
        // Waits for an answer that never comes, until the token's callback closes the line.
        const std::uint64_t which = connection_;
        CancelCallback closer = cancel.on_cancel([line = line_, which] {
          std::lock_guard lock(line->mutex);
          line->close_locked(which);
        });
        if (*blocked) (*blocked)();
        {
          std::unique_lock lock(line_->mutex);
          line_->cv.wait(lock, [&] { return line_->connection != which; });
        }
        if (cancel.cancelled()) return fail(cancelled_error());
        return fail(Line::lost());
      }
      return inner_->read(buf, cancel);
    }

   private:
    // The armed block, taken by this read when its token can be raised.
    std::optional<std::function<void()>> take_block(const CancelToken& cancel) {
      if (!cancel.can_cancel()) return std::nullopt;
      std::lock_guard lock(line_->mutex);
      if (!std::exchange(line_->block_armed, false)) return std::nullopt;
      return std::exchange(line_->on_blocked, {});
    }

    std::shared_ptr<Line> line_;
    std::uint64_t connection_;
    std::unique_ptr<ByteReader> inner_;
  };

  class Writer : public BackendWriter {
   public:
    Writer(std::shared_ptr<Line> line, std::uint64_t connection, BackendWriterPtr inner,
           CancelToken cancel)
        : line_(std::move(line)),
          connection_(connection),
          inner_(std::move(inner)),
          cancel_(std::move(cancel)) {}

    Result<void> write(std::string_view data) override {
      TW_TRY(enter());
      return inner_->write(data);
    }
    Result<void> flush() override {
      TW_TRY(enter());
      return inner_->flush();
    }
    Result<void> set_modified(FileTime ft) override {
      TW_TRY(enter());
      return inner_->set_modified(ft);
    }
    Result<void> finish(const CommitOptions& options) override {
      TW_TRY(enter());
      auto done = inner_->finish(options);
      inner_.reset();
      return done;
    }

   private:
    // A writer whose connection is lost drops what it holds: nothing of it is committed.
    Result<void> enter() {
      if (!inner_) return fail(stream_closed_error());
      if (auto up = line_->handle_call(connection_, cancel_); !up) {
        inner_.reset();
        return up;
      }
      return {};
    }

    std::shared_ptr<Line> line_;
    std::uint64_t connection_;
    BackendWriterPtr inner_;
    CancelToken cancel_;
  };

  Result<std::uint64_t> call(const CancelToken& cancel) { return line_->backend_call(cancel); }

  static Result<void> pour(ByteReader& from, BackendWriter& to, const CancelToken& cancel) {
    char buf[16 * 1024];
    for (;;) {
      const std::size_t n = TW_TRY(from.read(buf, cancel));
      if (n == 0) return {};
      TW_TRY(to.write(std::string_view(buf, n)));
    }
  }

  static std::string child(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
  }

  // Copies the file `from` to `to`, committed as `mode` says, with its time and permission bits.
  Result<void> copy_file(std::string_view from, std::string_view to, const ItemMeta& meta,
                         CommitMode mode, const CancelToken& cancel) {
    OpenedFile source = TW_TRY(inner_->open_read(from, 0, cancel));
    BackendWriterPtr target = TW_TRY(inner_->create_write(to, false, cancel));
    TW_TRY(pour(*source.reader, *target, cancel));
    if (meta.modified) TW_TRY(target->set_modified(*meta.modified));
    CommitOptions commit;
    commit.mode = mode;
    commit.permissions = meta.unix_mode;
    return target->finish(commit);
  }

  // Copies the folder `from` with everything below it to the new folder `to`; false when it
  // holds something that cannot be copied through the backend's calls (a link).
  Result<bool> copy_tree(std::string_view from, std::string_view to, const CancelToken& cancel) {
    TW_TRY(inner_->create_dir(to, cancel));
    DirIteratorPtr items = TW_TRY(inner_->read_dir(from, cancel));
    while (auto step = items->next()) {
      DirItem item = TW_TRY(std::move(*step));
      const std::string source = child(from, item.name);
      const std::string target = child(to, item.name);
      if (item.meta.is_symlink) return false;
      if (item.meta.is_dir) {
        if (!TW_TRY(copy_tree(source, target, cancel))) return false;
      } else {
        TW_TRY(copy_file(source, target, item.meta, CommitMode::NoReplace, cancel));
      }
    }
    return true;
  }

  // The rename of a server that has none of its own: a copy, then the old name removed. A
  // failure before the copy is whole removes what it made, and the item keeps its old name. A
  // file over a file is replaced only when `replace` says so (the copy's commit refuses
  // otherwise, whatever appeared meanwhile); a folder never lands on anything, but that is
  // checked before the copy begins: a folder that appears meanwhile is merged into.
  Result<void> copy_then_remove(std::string_view from, std::string_view to, RenameMode mode,
                                const CancelToken& cancel) {
    const bool replace = mode == RenameMode::Replace;
    const ItemMeta meta = TW_TRY(inner_->stat(from, false, cancel));
    if (meta.is_symlink) return inner_->rename(from, to, mode, cancel);
    if (auto there = inner_->stat(to, false, cancel); there) {
      if (!replace || meta.is_dir || there->is_dir)
        return fail(std::string(kExistsText), std::string(io_kind::kAlreadyExists));
    } else if (there.error().kind != io_kind::kNotFound) {
      return fail(std::move(there.error()));
    }
    if (meta.is_dir) {
      auto copied = copy_tree(from, to, cancel);
      if (!copied || !*copied) {
        (void)inner_->remove_tree(to, CancelToken());
        if (!copied) return fail(std::move(copied.error()));
        return inner_->rename(from, to, mode, cancel);
      }
    } else {
      TW_TRY(
          copy_file(from, to, meta, replace ? CommitMode::Replace : CommitMode::NoReplace, cancel));
    }
    {
      std::lock_guard lock(line_->mutex);
      ++copied_renames_;
    }
    if (settings_.renamed_midway) settings_.renamed_midway(from, to);
    // The copy is whole: from here on the old name goes whatever the token says. Should that
    // fail, both names stay (the copy may have replaced a file, so it is not taken back).
    const CancelToken to_the_end;
    return meta.is_dir ? inner_->remove_tree(from, to_the_end)
                       : inner_->remove_file(from, to_the_end);
  }

  FileBackendPtr inner_;
  const FaultSettings settings_;
  std::shared_ptr<Line> line_;
  int copied_renames_ = 0;  // guarded by line_->mutex
};

}  // namespace tw::fs::testing
