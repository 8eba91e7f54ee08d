/*
 * Serves files on an SFTP server through the program's general backend interface. Calls turn the
 * given location into a remote path and send requests through one shared slot, which supplies the
 * session. Reading holds an open handle and reopens it after a lost connection. Writing goes to a
 * partial file beside the target, and only finish() moves it into place, after closing it and
 * setting its attributes. A lost connection is treated apart from a server's refusal throughout,
 * because it leaves unknown whether the last request took effect.
 */
#include "core/sftp/sftp_backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/io_kind.h"
#include "core/fs/walk.h"
#include "core/sftp/listing.h"
#include "core/sftp/remote_path.h"
#include "core/sftp/ssh_client.h"
#include "platform/this_process.h"

namespace tw::sftp {

namespace {

// The Unix epoch counted in FileTime units of 100 ns; sftp_seconds_of subtracts it before dividing
// by 10'000'000.
constexpr std::int64_t kUnixEpochFileTime = 116444736000000000;

// True when the server may or may not have carried out the request. Callers then stop guessing:
// uploads leave the partial file alone, and moves are reported as unconfirmed.
bool connection_failed(const Error& e) {
  return e.kind == io_kind::kConnectionAborted || e.kind == kTimedOutKind;
}

Error plain(std::string_view text) {
  return Error(std::string(text), std::string(io_kind::kOther));
}

// Moves `from` onto `to`, replacing a file there and refusing a folder there. The server's
// posix-rename replaces in one step; without it the old target is removed first.
Result<void> replace_file(const SftpSlotPtr& slot, const std::string& from, const std::string& to,
                          const CancelToken& cancel) {
  // The link itself is looked at, not what it points to, so a link to a folder is replaced like a
  // file. An absent target is fine; another stat failure ends the move before anything is changed.
  auto there = sftp_stat(slot, to, false, cancel);
  if (there) {
    if (stat_record_from_attrs(*there, "").is_dir)
      return fail(std::string(kTargetIsFolderText), std::string(io_kind::kAlreadyExists));
  } else if (!is_not_found_error(there.error())) {
    return std::unexpected(there.error());
  }
  // The session is needed only for this one flag; the requests below go through the slot again.
  SlotSessionPtr s = TW_TRY(sftp_get_or_connect(slot, cancel));
  const bool posix = s->session().posix_rename;
  s.reset();
  // The plain RENAME refuses an existing name, so the removal has to come first. With
  // posix-rename, or with no target there, no REMOVE is sent.
  if (!posix && there) TW_TRY(sftp_remove_file(slot, to, cancel));
  return sftp_rename(slot, from, to, posix, cancel);
}

// A rename that never replaces: SFTP version 3's RENAME refuses an existing target. A refusal
// with the target present is told as the namesake it is.
Result<void> rename_no_replace(const SftpSlotPtr& slot, const std::string& from,
                               const std::string& to, const CancelToken& cancel) {
  auto renamed = sftp_rename(slot, from, to, false, cancel);
  // A lost connection is returned before the stat below: the rename may have gone through, and the
  // file then found at `to` would be the moved one, wrongly told as a namesake.
  if (renamed || connection_failed(renamed.error())) return renamed;
  // SFTP version 3 has no status code for an existing name, so the reason for the refusal is found
  // by looking.
  if (sftp_stat(slot, to, false, cancel))
    return fail(std::string(fs::kExistsText), std::string(io_kind::kAlreadyExists));
  return renamed;
}

// The error kind is carried over, so callers can still tell a lost connection or a time-out from
// other failures.
Error unconfirmed_move(const std::string& from, const std::string& to, const Error& e) {
  return Error(fmt::format("SFTP 移動結果未確認，請重新整理並檢查來源 {} 與目的地 {}：{}", from, to,
                           e.message),
               e.kind);
}

// --- reading ---------------------------------------------------------------------------------

class SftpReader final : public fs::ByteReader {
 public:
  // Takes over the open handle together with the session it belongs to; a handle means nothing on
  // another session. `size` is the size at opening and serves only to tell a real end from an
  // early one.
  SftpReader(SftpSlotPtr slot, std::string path, OpenedHandle opened, std::uint64_t offset,
             std::uint64_t size)
      : slot_(std::move(slot)),
        path_(std::move(path)),
        session_(std::move(opened.session)),
        handle_(std::move(opened.handle)),
        offset_(offset),
        size_(size) {}
  ~SftpReader() override {
    if (handle_ && session_) session_->close_later(std::move(*handle_));
  }

  // Sends one READ per call, so it may return fewer bytes than `buf` holds; 0 for a non-empty
  // buffer means the end. The offset moves only by bytes received, so a failed or repeated request
  // neither skips nor doubles data.
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    if (buf.empty()) return 0;
    if (!handle_) return fail(plain(kFileClosedText));
    if (cancel.cancelled()) return fail(cancelled_error());
    const auto want = std::uint32_t(std::min(buf.size(), kTransferChunk));
    for (int reopened = 0;; ++reopened) {
      auto got = session_->run<std::string>(
          sftp_req_read(session_->channel(), *handle_, offset_, want), cancel);
      if (got) {
        if (got->empty() && offset_ < size_) return fail(early_end());
        std::copy(got->begin(), got->end(), buf.begin());
        offset_ += got->size();
        return got->size();
      }
      // The usual answer at the end of a file. With a size of 100, EOF at offset 60 is an early
      // end, while EOF at 100 returns 0. A file whose size the server did not give has size 0, so
      // its EOF counts as a normal end.
      if (got.error().kind == SftpError::Kind::Status && got.error().code == kStatusEof) {
        if (offset_ < size_) return fail(early_end());
        return 0;
      }
      // Gives up on errors that a new connection would not cure, or once the reopen limit is
      // reached. If the session is gone its handle is dropped too, so the destructor does not try
      // to close it and later reads answer that the file is closed.
      if (!got.error().worth_retry() || reopened >= kSlotReconnects) {
        if (got.error().drops_session()) handle_.reset();
        return fail(slot_error(*slot_, got.error()));
      }
      // The handle died with the connection: open the file again and ask at the same offset.
      handle_.reset();
      // If opening fails, handle_ stays empty and the reader is finished. size_ keeps its first
      // value, so the early-end check still measures against the original opening.
      OpenedHandle again = TW_TRY(sftp_open(slot_, path_, kOpenRead, cancel));
      session_ = std::move(again.session);
      handle_ = std::move(again.handle);
    }
  }

 private:
  // The file ended before the size it had when it was opened (it shrank meanwhile).
  Error early_end() const {
    return Error(fmt::format("檔案在讀取途中提前結束(在 {} 位元組處,開檔時大小為 {} 位元組)",
                             offset_, size_),
                 std::string(kUnexpectedEofKind));
  }

  SftpSlotPtr slot_;
  std::string path_;
  SlotSessionPtr session_;
  std::optional<Handle> handle_;
  std::uint64_t offset_;
  std::uint64_t size_;
};

// --- writing ---------------------------------------------------------------------------------

class SftpUpload final : public fs::BackendWriter {
 public:
  SftpUpload(SftpSlotPtr slot, std::string target, std::string partial, std::string marker,
             OpenedHandle opened, bool marker_pending, CancelToken cancel)
      : slot_(std::move(slot)),
        target_(std::move(target)),
        partial_(std::move(partial)),
        marker_(std::move(marker)),
        session_(std::move(opened.session)),
        handle_(std::move(opened.handle)),
        marker_pending_(marker_pending),
        cancel_(std::move(cancel)) {}
  // An upload destroyed without finish() counts as abandoned, and its partial file is removed
  // unless a lost connection marked it to be kept.
  ~SftpUpload() override {
    if (!cleaned_) cleanup();
  }

  // Splits the data into chunks: 2.5 MiB goes out as three requests of 1, 1 and 0.5 MiB. Empty
  // data succeeds without looking at the upload's state.
  Result<void> write(std::string_view data) override {
    while (!data.empty()) {
      const std::size_t n = TW_TRY(write_some(data));
      data.remove_prefix(n);
    }
    return {};
  }
  // Nothing is buffered here, since each WRITE is answered before write() goes on; only the
  // stream's state is checked.
  Result<void> flush() override {
    if (cleaned_ || !handle_) return fail(fs::stream_closed_error());
    return {};
  }
  // Only remembered. It is applied after the last write and the CLOSE, because a later write would
  // make the server change the time again.
  Result<void> set_modified(fs::FileTime ft) override {
    if (cleaned_) return fail(fs::stream_closed_error());
    pending_time_ = ft;
    return {};
  }
  // Ends the upload whatever the outcome: a failed commit is cleaned up here, and cleaned_ then
  // makes a second finish() answer that the stream is closed and leaves the destructor nothing to
  // do.
  Result<void> finish(const fs::CommitOptions& options) override {
    if (cleaned_) return fail(fs::stream_closed_error());
    auto out = commit(options);
    if (!out && !cleaned_) cleanup();
    cleaned_ = true;
    return out;
  }

 private:
  // One WRITE of at most 1 MiB at the current offset; answers the bytes taken.
  Result<std::size_t> write_some(std::string_view data) {
    if (cleaned_) return fail(fs::stream_closed_error());
    if (failed_) return fail(plain(kUploadFailedText));
    if (!handle_) return fail(plain(kFileClosedText));
    const std::size_t n = std::min(data.size(), kTransferChunk);
    auto done = session_->run<Done>(
        sftp_req_write(session_->channel(), *handle_, offset_, std::string(data.substr(0, n))),
        cancel_);
    if (!done) {
      // One failed WRITE is final. Later writes and the commit are refused, so a file with a gap
      // never reaches the target name.
      failed_ = true;
      if (done.error().drops_session()) keep_partial_ = true;
      return fail(slot_error(*slot_, done.error()));
    }
    offset_ += n;
    return n;
  }

  // The order matters: CLOSE, then attributes, then the rename, then the marker. The target name
  // therefore shows the file only once it is complete and its attributes have been tried.
  Result<void> commit(const fs::CommitOptions& options) {
    if (failed_) return fail(plain(kUploadFailedText));
    if (!handle_) return fail(plain(kFileClosedText));
    // Refused while the handle is still open; finish() then lets cleanup() close it and remove the
    // partial file.
    if (options.mode == fs::CommitMode::ReplaceIfVersion)
      return fail(Error("SFTP 不支援有條件的取代", std::string(io_kind::kUnsupported)));
    // Emptied before the request, so that cleanup() after a failed CLOSE does not send a second
    // one for the same handle.
    Handle handle = std::move(*handle_);
    handle_.reset();
    auto closed = session_->run<Done>(sftp_req_close(session_->channel(), handle), cancel_);
    // A server can report a write problem as late as CLOSE, so a failure here stops the file from
    // being put in place.
    if (!closed) {
      failed_ = true;
      if (closed.error().drops_session()) keep_partial_ = true;
      return fail(slot_error(*slot_, closed.error()));
    }
    TW_TRY(apply_attributes(options));
    Result<void> landed = options.mode == fs::CommitMode::NoReplace
                              ? rename_no_replace(slot_, partial_, target_, cancel_)
                              : replace_file(slot_, partial_, target_, cancel_);
    if (!landed) {
      failed_ = true;
      // The rename may have happened before the connection broke, so nothing more is removed.
      if (connection_failed(landed.error())) keep_partial_ = true;
      return landed;
    }
    cleaned_ = true;
    remove_marker();
    return {};
  }

  // The times and permissions the partial file takes before it replaces the target; best
  // effort, unless the connection failed meanwhile.
  Result<void> apply_attributes(const fs::CommitOptions& options) {
    FileAttrs attrs;
    if (pending_time_) {
      // SFTP version 3 sends access and modification time as a pair, so both take the same value.
      const std::uint32_t secs = sftp_seconds_of(*pending_time_);
      attrs.atime = secs;
      attrs.mtime = secs;
    }
    if (options.permissions) {
      // Drops the file type bits and keeps the permission bits: 0100640 becomes 0640. With
      // readonly the write bits go as well, which makes it 0440.
      attrs.permissions = *options.permissions & 07777;
      if (options.readonly) *attrs.permissions &= 07555;
    } else if (options.readonly) {
      // Without given permissions, the bits the server gave the partial file are the starting
      // point. If they cannot be read, permissions are left as they are.
      if (auto now = sftp_stat(slot_, partial_, false, cancel_); now && now->permissions)
        attrs.permissions = *now->permissions & 07555;
    }
    if (!attrs.mtime && !attrs.permissions) return {};
    auto set = sftp_set_attrs(slot_, partial_, attrs, cancel_);
    if (!set && connection_failed(set.error())) {
      failed_ = true;
      keep_partial_ = true;
      return set;
    }
    return {};
  }

  // Clears the flag first, so the request is sent at most once. The result is ignored, and the
  // empty token lets the removal run even when the upload was cancelled.
  void remove_marker() {
    if (!marker_pending_) return;
    marker_pending_ = false;
    (void)sftp_remove_file(slot_, marker_, {});
  }

  // Closes before removing, and uses empty tokens because a cancelled upload is a common reason to
  // be here. With keep_partial_ set, both the partial file and the marker stay on the server.
  void cleanup() {
    cleaned_ = true;
    if (handle_) {
      (void)session_->run<Done>(sftp_req_close(session_->channel(), *handle_), {});
      handle_.reset();
    }
    if (keep_partial_) return;
    (void)sftp_remove_file(slot_, partial_, {});
    remove_marker();
  }

  SftpSlotPtr slot_;
  std::string target_, partial_, marker_;
  SlotSessionPtr session_;
  std::optional<Handle> handle_;
  std::uint64_t offset_ = 0;
  std::optional<fs::FileTime> pending_time_;
  // Nothing is left to do for this upload: it has landed, failed in finish(), or been cleaned up.
  // Writing, flushing and finishing check it first.
  bool cleaned_ = false;
  // Set after failures that lose the connection; cleanup() then leaves the server's files
  // untouched.
  bool keep_partial_ = false;
  bool failed_ = false;
  // True only when create_write had to clear an earlier partial file out of the way.
  bool marker_pending_ = false;
  CancelToken cancel_;
};

// --- links -----------------------------------------------------------------------------------

class SftpLinks final : public fs::LinkOps {
 public:
  explicit SftpLinks(SftpSlotPtr slot) : slot_(std::move(slot)) {}
  Result<std::string> read_link(std::string_view path, const CancelToken& cancel) override {
    const std::string remote = TW_TRY(sftp_remote_path(path));
    return slot_call<std::string>(slot_, cancel, kSlotReconnects, [&](Channel ch) {
      return sftp_req_readlink(std::move(ch), remote);
    });
  }
  Result<void> make_link(std::string_view path, std::string_view target,
                         const CancelToken& cancel) override {
    const std::string remote = TW_TRY(sftp_remote_path(path));
    if (sftp_stat(slot_, remote, false, cancel))
      return fail(std::string(fs::kExistsText), std::string(io_kind::kAlreadyExists));
    const std::string to(target);
    // No reconnects, unlike read_link: if the link was made but the reply got lost, a repeat would
    // fail on the link's own name. The target text is sent as given, so a relative target stays
    // relative.
    TW_TRY(slot_call<Done>(
        slot_, cancel, 0, [&](Channel ch) { return sftp_req_symlink(std::move(ch), to, remote); }));
    return {};
  }

 private:
  SftpSlotPtr slot_;
};

// --- the backend -----------------------------------------------------------------------------

class SftpBackend final : public fs::FileBackend {
 public:
  // links_ is built from the member slot_, not from the moved-from parameter, which relies on
  // slot_ being declared before it.
  SftpBackend(SftpSlotPtr slot, SftpFeatures features)
      : slot_(std::move(slot)), links_(slot_), features_(std::move(features)) {}

  std::uint64_t location_id() const override { return slot_->connection->id(); }

  fs::BackendCaps capabilities() const override {
    fs::BackendCaps caps;
    // SFTP version 3 carries times in whole seconds, so a finer difference from a source file is
    // no change.
    caps.time_granularity = std::chrono::seconds(1);
    caps.batch_update = false;
    caps.can_rename = true;
    caps.is_local_fs = false;
    return caps;
  }

  Result<fs::DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    fs::DirIteratorPtr it = TW_TRY(sftp_open_dir(slot_, path, cancel));
    if (cancel.can_cancel()) return fs::cancellable(std::move(it), cancel);
    return it;
  }

  Result<fs::ItemMeta> stat(std::string_view path, bool follow_links,
                            const CancelToken& cancel) override {
    return sftp_stat_entry(slot_, path, follow_links, cancel);
  }

  Result<fs::ItemStamp> version_stamp(std::string_view path, const CancelToken& cancel) override {
    fs::ItemStamp stamp;
    stamp.meta = TW_TRY(sftp_stat_entry(slot_, path, true, cancel));
    return stamp;
  }

  // Answers in two steps. Opening the file for writing can prove No; a successful open alone still
  // gives Unknown. If a test write is allowed, creating a file in the same folder decides, since
  // an upload needs to create its partial file there.
  Result<fs::Tristate> probe_writable(std::string_view path, bool allow_test_write,
                                      const CancelToken& cancel) override {
    const std::string remote = TW_TRY(sftp_remote_path(path));
    auto opened = sftp_open(slot_, remote, kOpenWrite, cancel);
    if (opened) {
      opened->session->close_later(std::move(opened->handle));
    } else if (opened.error().kind == io_kind::kPermissionDenied) {
      return fs::Tristate::No;
    } else if (connection_failed(opened.error())) {
      return std::unexpected(opened.error());
    }
    if (!allow_test_write) return fs::Tristate::Unknown;
    // The trailing slashes go because the format adds one; for a file in the root the parent
    // becomes empty and the probe's name starts with a single "/". Process id and time keep probes
    // apart.
    std::string parent(split_remote_path(remote).first);
    while (parent.ends_with('/')) parent.pop_back();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    const std::string probe =
        fmt::format("{}/.tw-write-test-{}-{}", parent, platform::process_id(), nanos);
    auto made = sftp_open(slot_, probe, kOpenNew, cancel);
    if (!made) {
      if (connection_failed(made.error())) return std::unexpected(made.error());
      return fs::Tristate::No;
    }
    (void)made->session->run<Done>(sftp_req_close(made->session->channel(), made->handle), cancel);
    (void)sftp_remove_file(slot_, probe, cancel);
    return fs::Tristate::Yes;
  }

  Result<fs::OpenedFile> open_read(std::string_view path, std::uint64_t offset,
                                   const CancelToken& cancel) override {
    const std::string remote = TW_TRY(sftp_remote_path(path));
    OpenedHandle opened = TW_TRY(sftp_open(slot_, remote, kOpenRead, cancel));
    // Asks about the open handle, not the path, so type and size belong to the file being read
    // even if the name is replaced meanwhile.
    auto attrs = opened.session->run<FileAttrs>(
        sftp_req_fstat(opened.session->channel(), opened.handle), cancel);
    if (!attrs) {
      if (!attrs.error().drops_session()) opened.session->close_later(std::move(opened.handle));
      return fail(slot_error(*slot_, attrs.error()));
    }
    fs::ItemMeta meta = stat_record_from_attrs(*attrs, split_remote_path(remote).second);
    if (meta.is_dir) {
      opened.session->close_later(std::move(opened.handle));
      return fail(plain(kIsFolderText));
    }
    meta.is_dir = false;
    const std::uint64_t size = attrs->size.value_or(0);
    auto reader = std::make_unique<SftpReader>(slot_, remote, std::move(opened), offset, size);
    return fs::OpenedFile{std::move(reader), std::move(meta)};
  }

  // Opens the partial file but does not touch the target, which changes only in the writer's
  // finish(). The partial file sits in the target's folder, so the final step is a rename within
  // one folder.
  Result<fs::BackendWriterPtr> create_write(std::string_view path, bool resume,
                                            const CancelToken& cancel) override {
    if (resume)
      return fail(Error("續傳需要來源的大小與修改時間,請改用 open_write_resumable",
                        std::string(io_kind::kUnsupported)));
    std::string target = TW_TRY(sftp_remote_path(path));
    std::string partial = sibling_temp_path(target, kPartialSuffix);
    std::string marker = sibling_temp_path(target, kPartialMarkerSuffix);
    bool marker_pending = false;
    auto opened = sftp_open(slot_, partial, kOpenNew, cancel);
    if (!opened) {
      if (connection_failed(opened.error())) return std::unexpected(opened.error());
      // A partial file of an earlier upload is in the way: it is removed and made anew.
      auto removed = sftp_remove_file(slot_, partial, cancel);
      // Not found is accepted: the first open then failed for some other reason, such as a missing
      // folder, and the second open brings that reason out.
      if (!removed && !is_not_found_error(removed.error())) return std::unexpected(removed.error());
      opened = sftp_open(slot_, partial, kOpenNew, cancel);
      if (!opened)
        return fail(Error(fmt::format("無法建立上傳暫存檔:{}", opened.error().message),
                          opened.error().kind));
      // The marker beside the old partial file must not stay with the new one. If it cannot be
      // removed, the upload does not start.
      auto unmarked = sftp_remove_file(slot_, marker, cancel);
      if (!unmarked && !is_not_found_error(unmarked.error())) {
        opened->session->close_later(std::move(opened->handle));
        return std::unexpected(unmarked.error());
      }
      marker_pending = true;
    }
    return std::make_unique<SftpUpload>(slot_, std::move(target), std::move(partial),
                                        std::move(marker), std::move(*opened), marker_pending,
                                        cancel);
  }

  Result<void> create_dir(std::string_view path, const CancelToken& cancel) override {
    const std::string remote = TW_TRY(sftp_remote_path(path));
    auto here = sftp_stat(slot_, remote, true, cancel);
    if (here) {
      if (stat_record_from_attrs(*here, "").is_dir) return {};
      return fail(std::string(kNameTakenText), std::string(io_kind::kAlreadyExists));
    }
    if (!is_not_found_error(here.error())) return std::unexpected(here.error());
    // Makes the path from the top down, starting past the leading slash: "/a/b/c" gives "/a",
    // "/a/b" and "/a/b/c". Folders already there are accepted, and the first failure ends the
    // loop, leaving those made so far.
    for (std::size_t at = remote.find('/', 1);; at = remote.find('/', at + 1)) {
      const std::string prefix = at == std::string::npos ? remote : remote.substr(0, at);
      TW_TRY(make_one_folder(prefix, cancel));
      if (at == std::string::npos) return {};
    }
  }

  Result<void> remove_file(std::string_view path, const CancelToken& cancel) override {
    const std::string remote = TW_TRY(sftp_remote_path(path));
    return sftp_remove_file(slot_, remote, cancel);
  }

  // One item: a file or a link (never what it points to) with REMOVE, a folder with RMDIR, which
  // the server refuses while the folder holds anything.
  Result<void> remove_tree(std::string_view path, const CancelToken& cancel) override {
    const std::string remote = TW_TRY(sftp_remote_path(path));
    if (cancel.cancelled()) return fail(cancelled_error());
    const FileAttrs attrs = TW_TRY(sftp_stat(slot_, remote, false, cancel));
    if (!stat_record_from_attrs(attrs, "").is_dir) return sftp_remove_file(slot_, remote, cancel);
    return sftp_remove_dir(slot_, remote, cancel);
  }

  Result<void> rename(std::string_view from, std::string_view to, fs::RenameMode mode,
                      const CancelToken& cancel) override {
    const std::string source = TW_TRY(sftp_remote_path(from));
    const std::string target = TW_TRY(sftp_remote_path(to));
    if (mode == fs::RenameMode::NoReplace) {
      // Answers a known namesake without sending a rename. A name that appears after this check is
      // still caught by rename_no_replace.
      if (sftp_stat(slot_, target, false, cancel))
        return fail(std::string(fs::kExistsText), std::string(io_kind::kAlreadyExists));
      auto moved = rename_no_replace(slot_, source, target, cancel);
      if (!moved && connection_failed(moved.error()))
        return fail(unconfirmed_move(source, target, moved.error()));
      return moved;
    }
    auto moved = replace_file(slot_, source, target, cancel);
    if (!moved && connection_failed(moved.error()))
      return fail(unconfirmed_move(source, target, moved.error()));
    return moved;
  }

  Result<void> set_modified(std::string_view path, fs::FileTime ft,
                            const CancelToken& cancel) override {
    const std::string remote = TW_TRY(sftp_remote_path(path));
    FileAttrs attrs;
    attrs.atime = attrs.mtime = sftp_seconds_of(ft);
    return sftp_set_attrs(slot_, remote, attrs, cancel);
  }

  fs::LinkOps* links() override { return &links_; }
  // This and the getters below answer null for a feature that was not supplied; the backend keeps
  // ownership of what they return.
  fs::ServerCopy* server_copy() override { return features_.copy.get(); }
  fs::ServerHash* server_hash() override { return features_.hash.get(); }
  fs::PermissionOps* permissions() override { return features_.permissions.get(); }
  fs::ServerArchives* server_archives() override { return features_.archives.get(); }
  fs::FreeSpace* free_space() override { return features_.space.get(); }

 private:
  Result<void> make_one_folder(const std::string& prefix, const CancelToken& cancel) {
    auto here = sftp_stat(slot_, prefix, true, cancel);
    if (here) {
      if (stat_record_from_attrs(*here, "").is_dir) return {};
      return fail(fmt::format("{}:{}", kNameTakenText, prefix),
                  std::string(io_kind::kAlreadyExists));
    }
    if (!is_not_found_error(here.error())) return std::unexpected(here.error());
    // Repeating MKDIR after a lost connection is harmless: if the first try did make the folder,
    // the repeat fails and the stat below finds it.
    auto made = slot_call<Done>(slot_, cancel, kSlotReconnects,
                                [&](Channel ch) { return sftp_req_mkdir(std::move(ch), prefix); });
    if (made) return {};
    // Someone else may have made it meanwhile.
    if (auto again = sftp_stat(slot_, prefix, true, cancel);
        again && stat_record_from_attrs(*again, "").is_dir)
      return {};
    return std::unexpected(made.error());
  }

  SftpSlotPtr slot_;
  SftpLinks links_;
  SftpFeatures features_;
};

}  // namespace

// Rounds down to whole seconds and clamps to what 32 bits hold: 1.5 s after the epoch gives 1,
// times up to the epoch give 0, and times too late give 0xFFFFFFFF.
std::uint32_t sftp_seconds_of(fs::FileTime mtime) {
  if (mtime <= kUnixEpochFileTime) return 0;
  const std::int64_t secs = (mtime - kUnixEpochFileTime) / 10'000'000;
  return secs > 0xFFFFFFFFll ? 0xFFFFFFFFu : std::uint32_t(secs);
}

SftpSlotPtr make_sftp_slot(fs::ConnectionPtr connection, const SshClientOptions& options) {
  auto slot = std::make_shared<SftpSlot>();
  slot->connection = std::move(connection);
  slot->request_timeout = TimeLimit::from(options.request_timeout);
  slot->listing_stall_timeout = options.listing_stall_timeout;
  slot->listing_max_entries = options.listing_max_entries;
  return slot;
}

fs::FileBackendPtr make_sftp_backend(SftpSlotPtr slot, const SftpFeatureMaker& features) {
  // Runs before the slot is moved into the backend, so features and backend share the same slot.
  // An empty maker gives a backend without optional features.
  SftpFeatures offered = features ? features(slot) : SftpFeatures{};
  return std::make_shared<SftpBackend>(std::move(slot), std::move(offered));
}

// Visits each folder before its contents, with size 0 for folders. Returns false if `visit`
// stopped the walk or it was cancelled.
bool sftp_walk_tree(fs::FileBackend& backend, std::string_view location_path,
                    const std::function<bool(bool descend, std::uint64_t size)>& visit,
                    const CancelToken& cancel) {
  if (cancel.cancelled()) return false;
  fs::WalkOptions options;
  options.order = fs::WalkOrder::Pre;
  options.errors = fs::WalkOptions::Errors::Report;
  options.on_error = [](const fs::WalkError&) { return true; };
  bool stopped = false;
  auto walked = fs::walk(
      backend, location_path, options,
      [&](const fs::WalkItem& item) {
        const bool descend = item.kind == fs::WalkKind::Folder;
        if (!visit(descend, descend ? 0 : item.meta.size)) {
          stopped = true;
          return fs::WalkAction::Stop;
        }
        return fs::WalkAction::Continue;
      },
      cancel);
  if (stopped) return false;
  // A walk that failed for any reason but cancelling still answers true, so sums the caller builds
  // cover what was visited, which may be less than the whole tree.
  if (!walked) return !is_cancelled(walked.error());
  return true;
}

}  // namespace tw::sftp
