/*
 * Copies a regular file on the server and puts a finished file in the place of another path.
 * sftp_copy_on_server takes attribute stamps of source and target, fills a temporary sibling piece
 * by piece with copy_data, checks the stamps again, and hands over to TempWriter::finish. That
 * moves the file with a plain rename or, over an existing target, with sftp_replace_file. File
 * handles belong to one session, so the copy holds that session throughout. A rename whose reply
 * is lost may still have happened, so such cases are settled by looking at which names exist.
 */
#include "core/sftp/server_copy.h"

#include <fmt/format.h>

#include <atomic>
#include <random>

#include "base/io_kind.h"
#include "core/sftp/attrs.h"
#include "core/sftp/remote_path.h"
#include "core/sftp/requests.h"
#include "platform/this_process.h"

namespace tw::sftp {

namespace {

const CancelToken kNoCancel;

// Runs `op` on the session `s` holds; handles stay valid only on that session, so a copy keeps
// one for its whole run.
template <class T>
Result<T> run(SlotSession& s, asio::awaitable<ClientResult<T>> op,
              const CancelToken& cancel = kNoCancel) {
  auto r = sftp_slot_run<T>(s, s.session().connection_number, std::move(op), cancel);
  if (!r) return fail(slot_error(*s.slot(), r.error()));
  return std::move(*r);
}

// The token here is never cancelled, so only a failed connection ends the wait.
Result<SlotSessionPtr> session_of(const SftpSlotPtr& slot) {
  CancelToken never;
  return sftp_get_or_connect(slot, never);
}

Result<FileAttrs> lstat_on(const SftpSlotPtr& slot, const std::string& path) {
  return sftp_stat(slot, path, false);
}

Result<void> rename_plain(const SftpSlotPtr& slot, const std::string& from, const std::string& to) {
  return sftp_rename(slot, from, to, false);
}

void remove_quietly(const SftpSlotPtr& slot, const std::string& path) {
  (void)sftp_remove_file(slot, path);
}

// The error that names the state left: `text` with the error's display text, and its kind.
Error state_error(std::string text, const Error& cause) {
  return Error(std::move(text), cause.kind);
}

// Missing permissions count as not a folder, so the caller goes on to the rename and leaves the
// decision to the server.
bool is_folder(const FileAttrs& a) {
  return a.permissions && (*a.permissions & kFileTypeMask) == kFileTypeFolder;
}
// The size is required because sftp_copy_on_server dereferences it to plan its pieces. With an
// lstat record a symbolic link fails here too, its type being that of the link.
bool is_regular_with_size(const FileAttrs& a) {
  return a.size && a.permissions && (*a.permissions & kFileTypeMask) == kFileTypeRegular;
}

std::atomic<std::uint64_t> g_backup_counter{0};

}  // namespace

// A time-out is treated like a lost connection because in both cases the server may have carried
// out the request before the reply went missing.
bool is_connection_lost(const Error& e) {
  return e.is(io_kind::kConnectionAborted) || e.is(kTimedOutKind);
}

Result<bool> sftp_path_exists(const SftpSlotPtr& slot, const std::string& path) {
  auto st = lstat_on(slot, path);
  if (st) return true;
  if (st.error().is(io_kind::kNotFound)) return false;
  return std::unexpected(std::move(st.error()));
}

Result<bool> sftp_which_exists(const SftpSlotPtr& slot, const std::string& first,
                               const std::string& second) {
  auto a = sftp_path_exists(slot, first);
  if (!a) return a;
  auto b = sftp_path_exists(slot, second);
  if (!b) return b;
  // Both names or neither means that no single rename explains the state, so callers must treat it
  // as unknown.
  if (*a == *b) return fail(Error(std::string(), std::string(io_kind::kInvalidData)));
  return *b;
}

Result<void> sftp_replace_file(const SftpSlotPtr& slot, const std::string& source,
                               const std::string& destination) {
  auto held = session_of(slot);
  if (!held) return std::unexpected(std::move(held.error()));
  return detail::replace_file(slot, source, destination, (*held)->session().posix_rename);
}

// Tries one direct rename first. If that is refused without posix-rename and a non-folder is in
// the way, the destination moves to a backup name, the source moves in, and the backup is removed
// or renamed back.
Result<void> detail::replace_file(const SftpSlotPtr& slot, const std::string& source,
                                  const std::string& destination, bool posix) {
  auto direct = sftp_rename(slot, source, destination, posix);
  if (direct) return {};
  const Error e1 = std::move(direct.error());
  if (is_connection_lost(e1)) {
    auto src = sftp_path_exists(slot, source);
    // When the first lookup failed, the second is skipped; the false put here is not read, because
    // both tests below check `src` first.
    auto dst = src ? sftp_path_exists(slot, destination) : Result<bool>(false);
    // Source gone and destination present is what a completed rename leaves, so the lost reply
    // counts as success.
    if (src && dst && !*src && *dst) return {};
    if (src && dst && *src && !*dst)
      return fail(state_error(
          fmt::format("連線中斷或逾時,目的檔沒有被取代(新內容仍在暫存檔):{}", e1.message), e1));
    return fail(
        state_error(fmt::format("連線中斷或逾時,無法確認目的檔是否已被取代:{}", e1.message), e1));
  }
  // A posix-rename replaces an existing file by itself, so its refusal has another cause that the
  // swap would not cure.
  if (posix) return fail(e1);
  auto st = lstat_on(slot, destination);
  if (!st) {
    // Nothing occupies the destination, so moving it aside cannot help and the first error is the
    // one to report.
    if (st.error().is(io_kind::kNotFound)) return fail(e1);
    return std::unexpected(std::move(st.error()));
  }
  if (is_folder(*st))
    return fail(std::string(kReplaceTargetIsFolderText), std::string(io_kind::kAlreadyExists));

  // The process id and the counter keep swaps apart: in process 4120 the third swap gets the
  // suffix .twold4120-2.
  const std::string backup = sibling_temp_path(
      destination, fmt::format(".twold{}-{}", platform::process_id(), g_backup_counter++));
  if (auto aside = rename_plain(slot, destination, backup); !aside) {
    const Error e2 = std::move(aside.error());
    if (!is_connection_lost(e2)) return fail(e2);
    // Only this step can have created the backup name, so its presence tells whether the original
    // was moved before the reply was lost.
    auto made = sftp_path_exists(slot, backup);
    if (made && *made)
      return fail(state_error(
          fmt::format("連線中斷或逾時;原檔已改名為 {},新內容仍在暫存檔:{}", backup, e2.message),
          e2));
    if (made)
      return fail(state_error(fmt::format("連線中斷或逾時,目的檔沒有被取代:{}", e2.message), e2));
    return fail(state_error(
        fmt::format("連線中斷或逾時,無法確認原檔是否已改名為 {}:{}", backup, e2.message), e2));
  }
  auto swap = rename_plain(slot, source, destination);
  if (swap) {
    // The new file is already in place, so a failure to delete the backup does not turn the result
    // into an error.
    remove_quietly(slot, backup);
    return {};
  }
  const Error e3 = std::move(swap.error());
  if (is_connection_lost(e3)) {
    // True means the swap went through. False means the source is still waiting and the
    // destination is empty, which falls through to the restore below. An error leaves the backup
    // untouched, as it may be the sole copy of the original.
    auto which = sftp_which_exists(slot, source, destination);
    if (which && *which) {
      remove_quietly(slot, backup);
      return {};
    }
    if (!which)
      return fail(state_error(
          fmt::format("連線中斷或逾時,無法確認目的檔狀態;原檔內容保留在 {}:{}", backup, e3.message),
          e3));
  }
  // Puts the original back under its own name. Both messages keep the kind of the failed swap, so
  // callers see why the replacement failed.
  if (rename_plain(slot, backup, destination))
    return fail(state_error(fmt::format("無法覆蓋目的檔(原檔已還原):{}", e3.message), e3));
  return fail(state_error(fmt::format("無法確認能否還原目的檔，請檢查備份 {}", backup), e3));
}

// --- server-side copy ------------------------------------------------------------------------

namespace {

// Reads and writes at the same offset, so each piece lands where it came from. The length must not
// be zero, which the extension takes as up to the end of the file; the caller's loop stops before
// that.
asio::awaitable<ClientResult<Done>> copy_data(Channel ch, Handle from, std::uint64_t offset,
                                              std::uint64_t length, Handle to) {
  const std::uint32_t id = ch->next_id();
  auto reply = co_await ch->call(id, PacketWriter(kFxpExtended, id)
                                         .string("copy-data")
                                         .string(from)
                                         .u64(offset)
                                         .u64(length)
                                         .string(to)
                                         .u64(offset)
                                         .take());
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return expect_ok(*reply);
}

struct Verified {
  // Stays empty when the server reports no size, and then the comparison with the source size
  // fails.
  std::optional<std::uint64_t> temp_size;
  FileAttrs source_handle, source_path;
};

// Looks at the source twice: the handle shows changes to the opened file, while the path shows
// whether another file has taken its name.
asio::awaitable<ClientResult<Verified>> copy_verify(Channel ch, Handle temp, Handle source,
                                                    std::string source_path) {
  Verified out;
  auto t = co_await sftp_req_fstat(ch, temp);
  if (!t) co_return std::unexpected(std::move(t.error()));
  out.temp_size = t->size;
  auto s = co_await sftp_req_fstat(ch, source);
  if (!s) co_return std::unexpected(std::move(s.error()));
  out.source_handle = std::move(*s);
  auto p = co_await sftp_req_lstat(ch, source_path);
  if (!p) co_return std::unexpected(std::move(p.error()));
  out.source_path = std::move(*p);
  co_return out;
}

// Two 64-bit draws give 32 hex digits; the generator is per thread, so no lock is needed.
std::string random_suffix() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format(".tw-copy-{:016x}{:016x}.part", gen(), gen());
}

Error other(std::string_view text) {
  return Error(std::string(text), std::string(io_kind::kOther));
}
Error unsupported_copy() {
  return Error(std::string(kCopyUnsupportedText), std::string(io_kind::kUnsupported));
}

// The temporary file while it is written: released unfinished, its handle is closed and the
// file removed.
struct TempWriter {
  // A reference, so the caller's slot must outlive the writer.
  const SftpSlotPtr& slot;
  SlotSessionPtr session;
  std::string temp_path, target_path;
  Handle handle;
  bool replace = false;
  // Set at the start of both abort and finish, so the destructor does not clean up a second time.
  bool finished = false;
  bool handle_open = true;

  ~TempWriter() {
    if (!finished) abort();
  }
  // Neither request carries the copy's cancel token, so the clean-up still runs after a cancel.
  void abort() {
    finished = true;
    if (handle_open) {
      handle_open = false;
      (void)run<Done>(*session, sftp_req_close(session->channel(), handle));
    }
    remove_quietly(slot, temp_path);
  }

  // Closes the handle, gives the temporary file the source's permissions and time, and moves it
  // into place.
  Result<void> finish(const FileAttrs& source) {
    finished = true;
    handle_open = false;
    // The close comes before the move because a server may report a failed write only at this
    // point.
    if (auto closed = run<Done>(*session, sftp_req_close(session->channel(), handle)); !closed) {
      if (!is_connection_lost(closed.error())) remove_quietly(slot, temp_path);
      return std::unexpected(std::move(closed.error()));
    }
    FileAttrs set;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
    if (source.permissions) set.permissions = *source.permissions & 07777;
    // SFTP sends access and modification time as a pair, so the modification time fills both.
    if (source.mtime) set.atime = set.mtime = source.mtime;
    if (set.permissions || set.mtime) {
      auto r = sftp_set_attrs(slot, temp_path, set);
      // A server that refuses the attributes does not stop the move; a lost connection does.
      if (!r && is_connection_lost(r.error())) return std::unexpected(std::move(r.error()));
    }
    if (replace) return sftp_replace_file(slot, temp_path, target_path);
    auto moved = rename_plain(slot, temp_path, target_path);
    if (moved) return {};
    if (is_connection_lost(moved.error())) {
      auto which = sftp_which_exists(slot, temp_path, target_path);
      // Only the target name is left, so the rename was done although its reply was lost.
      if (which && *which) return {};
      return moved;
    }
    remove_quietly(slot, temp_path);
    return moved;
  }
};

// Closes the source handle in the background whatever way the copy ends.
struct SourceHandle {
  SlotSessionPtr session;
  Handle handle;
  ~SourceHandle() { session->close_later(handle); }
};

}  // namespace

Result<void> sftp_copy_on_server(const SftpSlotPtr& slot, const std::string& source,
                                 const std::string& target, bool replace,
                                 const fs::ByteProgress& progress, const CancelToken& cancel) {
  if (cancel.cancelled()) return fail(cancelled_error());
  const SlotSessionPtr link = TW_TRY(sftp_get_or_connect(slot, cancel));
  const SftpSession& session = link->session();
  if (!session.copy_data) return fail(unsupported_copy());

  const FileAttrs src = TW_TRY(run<FileAttrs>(*link, sftp_req_lstat(session.sftp, source), cancel));
  if (!is_regular_with_size(src)) return fail(unsupported_copy());
  // The reference for three later checks: on the opened handle, then on handle and path after the
  // last piece.
  const SftpAttrs source_stamp = sftp_perm_record(src);

  // What is at the target now: replaced only while it stays the regular file it is.
  std::optional<SftpAttrs> target_stamp;
  if (auto st = run<FileAttrs>(*link, sftp_req_lstat(session.sftp, target), cancel); st) {
    if (!replace) return fail(std::string(fs::kExistsText), std::string(io_kind::kAlreadyExists));
    if (!is_regular_with_size(*st)) return fail(other(kCopyOverwriteOnlyFilesText));
    target_stamp = sftp_perm_record(*st);
  } else if (!st.error().is(io_kind::kNotFound)) {
    return std::unexpected(std::move(st.error()));
  }

  const Handle opened =
      TW_TRY(run<Handle>(*link, sftp_req_open(session.sftp, source, kOpenRead), cancel));
  SourceHandle source_handle{link, opened};
  // Ties the handle to the file seen by the lstat above; a file swapped in between the two
  // requests is caught here.
  const FileAttrs record =
      TW_TRY(run<FileAttrs>(*link, sftp_req_fstat(session.sftp, opened), cancel));
  if (!sftp_attrs_equal(sftp_perm_record(record), source_stamp))
    return fail(other(kCopySourceChangedText));

  const std::string temp = sibling_temp_path(target, random_suffix());
  // Exclusive creation refuses a name already in use. The cancel token is left out, as nothing
  // owns the temporary file until `writer` exists.
  const Handle temp_handle = TW_TRY(run<Handle>(
      *link, sftp_req_open(session.sftp, temp, kOpenWrite | kOpenCreate | kOpenExclusive)));
  // Declared after `source_handle` and so destroyed first. From here each early return removes the
  // temporary file.
  TempWriter writer{slot, link, temp, target, temp_handle, target_stamp.has_value()};

  const std::uint64_t size = *src.size;
  if (progress && !progress(0)) return fail(cancelled_error());
  // A 40 MiB file goes as pieces of 16, 16 and 8 MiB, with cancel and progress consulted along the
  // way. An empty file sends no piece and goes straight to the checks.
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t piece = std::min(size - done, kCopyPieceBytes);
    TW_TRY(run<Done>(*link, copy_data(session.sftp, opened, done, piece, temp_handle), cancel));
    done += piece;
    if (progress && !progress(piece)) return fail(cancelled_error());
  }

  const Verified verified =
      TW_TRY(run<Verified>(*link, copy_verify(session.sftp, temp_handle, opened, source), cancel));
  if (verified.temp_size != size ||
      !sftp_attrs_equal(sftp_perm_record(verified.source_handle), source_stamp) ||
      !sftp_attrs_equal(sftp_perm_record(verified.source_path), source_stamp))
    return fail(other(kCopySourceChangedText));
  // Checked as late as possible, just before the move. A target that has vanished or cannot be
  // read counts as changed.
  if (target_stamp) {
    auto now = lstat_on(slot, target);
    if (!now || !sftp_attrs_equal(sftp_perm_record(*now), *target_stamp))
      return fail(other(kCopyTargetChangedText));
  }
  // The last point at which a cancel is honoured, since finish takes no token.
  if (cancel.cancelled()) return fail(cancelled_error());
  return writer.finish(src);
}

// A failed connection, a cancel and a failed lstat all answer false, so the caller cannot tell
// them from an unsuitable source.
bool sftp_can_copy_on_server(const SftpSlotPtr& slot, const std::string& source,
                             const CancelToken& cancel) {
  auto held = sftp_get_or_connect(slot, cancel);
  if (!held || !(*held)->session().copy_data) return false;
  auto st = run<FileAttrs>(**held, sftp_req_lstat((*held)->channel(), source), cancel);
  return st && is_regular_with_size(*st);
}

}  // namespace tw::sftp
