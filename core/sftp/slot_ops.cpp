/*
 * Runs single SFTP requests over a slot's pooled connection. Each operation leases the connection,
 * checks that the link is an SSH one with an SFTP channel, sends its request and turns an SFTP
 * failure into a general error. Most go through slot_call with a number of reconnects allowed;
 * opening a file has its own loop because the session must outlive the call together with the
 * handle. A SlotSession keeps its lease for as long as it exists, so whoever holds one also holds
 * the connection.
 */
#include "core/sftp/slot_ops.h"

#include "base/io_kind.h"
#include "core/sftp/ssh_client.h"

namespace tw::sftp {

SlotSession::SlotSession(SftpSlotPtr slot, fs::LinkLease lease)
    : slot_(std::move(slot)), lease_(std::move(lease)) {}

// The unchecked cast relies on both functions that build a SlotSession here having tested the link
// with dynamic_cast first; a new place that builds one must do the same.
const SftpSession& SlotSession::session() const {
  return static_cast<const SshLink&>(lease_.link()).session();
}

// The session number is ignored, since the lease already tells the connection which link was lost.
void SlotSession::drop_session(std::uint64_t) { slot_->connection->mark_lost(lease_); }

void SlotSession::close_later(Handle handle) {
  sftp_close_handle_later(*this, channel(), std::move(handle));
}

Result<SlotSessionPtr> sftp_get_or_connect(const SftpSlotPtr& slot, const CancelToken& cancel) {
  fs::LinkLease lease = TW_TRY(slot->connection->acquire(cancel));
  auto* link = dynamic_cast<const SshLink*>(&lease.link());
  if (!link || !link->session().sftp)
    return fail(std::string(kNotSftpText), std::string(io_kind::kInvalidInput));
  return std::make_shared<SlotSession>(slot, std::move(lease));
}

// Unlike sftp_get_or_connect, a missing, unsuitable or closed session gives nullopt here instead
// of an error.
std::optional<SlotSessionPtr> sftp_cached_session(const SftpSlotPtr& slot) {
  auto lease = slot->connection->try_lease();
  if (!lease) return std::nullopt;
  auto* link = dynamic_cast<const SshLink*>(&lease->link());
  if (!link || !link->session().sftp || link->connection()->closed()) return std::nullopt;
  return std::make_shared<SlotSession>(slot, std::move(*lease));
}

Error slot_error(const SftpSlot& slot, const SftpError& e) {
  return sftp_error_to_io(e, slot.request_timeout);
}

Result<OpenedHandle> sftp_open(const SftpSlotPtr& slot, std::string_view path, std::uint32_t flags,
                               const CancelToken& cancel) {
  const std::string p(path);
  SlotSessionPtr s = TW_TRY(sftp_get_or_connect(slot, cancel));
  // The count starts at 0 and is tested after the attempt, so a limit of 3 would mean up to four
  // opens.
  for (int n = 0;; ++n) {
    auto r = s->run<Handle>(sftp_req_open(s->channel(), p, flags), cancel);
    // A handle means something only to the session that opened it, so the two are returned
    // together.
    if (r) return OpenedHandle{std::move(s), std::move(*r)};
    if (!r.error().worth_retry() || n >= kSlotReconnects) return fail(slot_error(*slot, r.error()));
    // Lets go of the failed session's lease before asking for another, so this call never holds
    // two.
    s.reset();
    s = TW_TRY(sftp_get_or_connect(slot, cancel));
  }
}

Result<FileAttrs> sftp_stat(const SftpSlotPtr& slot, std::string_view path, bool follow,
                            const CancelToken& cancel) {
  const std::string p(path);
  return slot_call<FileAttrs>(slot, cancel, kSlotReconnects,
                              [&](Channel ch) { return sftp_req_stat(std::move(ch), p, follow); });
}

Result<void> sftp_set_attrs(const SftpSlotPtr& slot, std::string_view path, const FileAttrs& attrs,
                            const CancelToken& cancel) {
  const std::string p(path);
  TW_TRY(slot_call<Done>(slot, cancel, kSlotReconnects,
                         [&](Channel ch) { return sftp_req_setstat(std::move(ch), p, attrs); }));
  return {};
}

Result<std::string> sftp_home_path(const SftpSlotPtr& slot, const CancelToken& cancel) {
  return slot_call<std::string>(slot, cancel, kSlotReconnects,
                                [](Channel ch) { return sftp_req_home(std::move(ch)); });
}

Result<void> sftp_remove_file(const SftpSlotPtr& slot, std::string_view path,
                              const CancelToken& cancel) {
  const std::string p(path);
  // No reconnects: after a lost connection the file may already be gone, and a repeat would report
  // a finished removal as a missing file.
  TW_TRY(slot_call<Done>(slot, cancel, 0,
                         [&](Channel ch) { return sftp_req_remove(std::move(ch), p); }));
  return {};
}

Result<void> sftp_remove_dir(const SftpSlotPtr& slot, std::string_view path,
                             const CancelToken& cancel) {
  const std::string p(path);
  TW_TRY(slot_call<Done>(slot, cancel, kSlotReconnects,
                         [&](Channel ch) { return sftp_req_rmdir(std::move(ch), p); }));
  return {};
}

Result<void> sftp_rename(const SftpSlotPtr& slot, std::string_view from, std::string_view to,
                         bool posix, const CancelToken& cancel) {
  const std::string f(from), t(to);
  // Not repeated either, because a rename that took effect before the connection broke would fail
  // the second time.
  TW_TRY(slot_call<Done>(slot, cancel, 0,
                         [&](Channel ch) { return sftp_req_rename(std::move(ch), f, t, posix); }));
  return {};
}

Result<void> sftp_write_new_file(const SftpSlotPtr& slot, std::string_view path,
                                 std::string_view bytes, const CancelToken& cancel) {
  (void)sftp_remove_file(slot, path, cancel);
  OpenedHandle opened = TW_TRY(sftp_open(slot, path, kOpenNew, cancel));
  auto& s = *opened.session;
  auto written =
      s.run<Done>(sftp_req_write(s.channel(), opened.handle, 0, std::string(bytes)), cancel);
  // The close is sent even after a failed write, and the write's error is the one reported.
  auto closed = s.run<Done>(sftp_req_close(s.channel(), opened.handle), cancel);
  if (!written) return fail(slot_error(*slot, written.error()));
  if (!closed) return fail(slot_error(*slot, closed.error()));
  return {};
}

Result<void> sftp_reconnect(const SftpSlotPtr& slot, const CancelToken& cancel) {
  slot->connection->disconnect();
  // The new lease is dropped at once; only whether connecting worked matters.
  TW_TRY(sftp_get_or_connect(slot, cancel));
  return {};
}

}  // namespace tw::sftp
