#pragma once
// The blocking operations on a pooled SFTP connection that the SFTP file backend and the remote
// commands call from ordinary threads (never from the SFTP runtime's). A slot is a location's
// pooled connection (core/fs/connection.h) with the client options it runs under; its live link
// carries the SFTP session the requests run on. A request that fails because the connection
// broke drops the link, so the next request connects afresh.
//
// Opening, stat, setting attributes and the home folder reconnect and send their request again
// after a lost connection, up to three times; removing and renaming make one attempt, since a
// request that may have reached the server is not sent twice.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/connection.h"
#include "core/sftp/error.h"
#include "core/sftp/requests.h"
#include "core/sftp/runtime.h"
#include "core/sftp/session.h"

namespace tw::sftp {

// Write, create and exclusive: a file that must be new.
inline constexpr std::uint32_t kOpenNew = kOpenWrite | kOpenCreate | kOpenExclusive;

// The reconnects one operation makes after lost connections.
inline constexpr int kSlotReconnects = 3;

struct SftpSlot {
  fs::ConnectionPtr connection;
  TimeLimit request_timeout = TimeLimit::of_seconds(30);
  std::chrono::seconds listing_stall_timeout{600};
  std::uint64_t listing_max_entries = 1000000;
};
using SftpSlotPtr = std::shared_ptr<const SftpSlot>;

// One use of a slot's session: the lease that keeps its link, and the SFTP session on it. A
// handle is valid only on the session that opened it, so readers, writers and listings keep
// theirs for as long as their handle lives.
class SlotSession final : public SlotLink {
 public:
  SlotSession(SftpSlotPtr slot, fs::LinkLease lease);
  const SftpSession& session() const;
  Channel channel() const { return session().sftp; }
  const SftpSlotPtr& slot() const { return slot_; }

  TimeLimit request_timeout() const override { return slot_->request_timeout; }
  // The link of this lease is dead; a newer link another caller made stays.
  void drop_session(std::uint64_t connection_number) override;

  // Runs `operation` on this session, waiting under the request time-out or until `cancel` is
  // raised.
  template <class T>
  SftpResult<T> run(asio::awaitable<ClientResult<T>> operation, const CancelToken& cancel) {
    return sftp_slot_run<T>(*this, lease_.number(), std::move(operation), cancel);
  }
  // Closes `handle` in the background; the outcome is dropped.
  void close_later(Handle handle);

 private:
  SftpSlotPtr slot_;
  fs::LinkLease lease_;
};
using SlotSessionPtr = std::shared_ptr<SlotSession>;

// The slot's session, connecting first when it has none (without asking anybody: a reconnect
// signs in with what the first sign-in left).
Result<SlotSessionPtr> sftp_get_or_connect(const SftpSlotPtr& slot, const CancelToken& cancel);
// The slot's live session held now; none while another thread holds the slot's lock, while it
// connects, or without a live session. Never waits, never connects.
std::optional<SlotSessionPtr> sftp_cached_session(const SftpSlotPtr& slot);

// The I/O error of a failed request on `slot`.
Error slot_error(const SftpSlot& slot, const SftpError& e);

// Runs the request `make(channel)` builds on the slot's session; after a lost connection it
// reconnects and runs a fresh request, at most `reconnects` times.
template <class T, class Make>
Result<T> slot_call(const SftpSlotPtr& slot, const CancelToken& cancel, int reconnects,
                    Make&& make) {
  SlotSessionPtr s = TW_TRY(sftp_get_or_connect(slot, cancel));
  for (int n = 0;; ++n) {
    SftpResult<T> r = s->run<T>(make(s->channel()), cancel);
    if (r) return std::move(*r);
    if (!r.error().worth_retry() || n >= reconnects) return fail(slot_error(*slot, r.error()));
    s.reset();
    s = TW_TRY(sftp_get_or_connect(slot, cancel));
  }
}

struct OpenedHandle {
  SlotSessionPtr session;
  Handle handle;
};

// OPEN with `flags` and no attributes; reconnects.
Result<OpenedHandle> sftp_open(const SftpSlotPtr& slot, std::string_view path, std::uint32_t flags,
                               const CancelToken& cancel = {});
// STAT when `follow`, else LSTAT; reconnects.
Result<FileAttrs> sftp_stat(const SftpSlotPtr& slot, std::string_view path, bool follow,
                            const CancelToken& cancel = {});
// SETSTAT with exactly `attrs`; reconnects.
Result<void> sftp_set_attrs(const SftpSlotPtr& slot, std::string_view path, const FileAttrs& attrs,
                            const CancelToken& cancel = {});
// The login's home folder (REALPATH of "."; "/" when the reply names none); reconnects.
Result<std::string> sftp_home_path(const SftpSlotPtr& slot, const CancelToken& cancel = {});
// REMOVE; one attempt.
Result<void> sftp_remove_file(const SftpSlotPtr& slot, std::string_view path,
                              const CancelToken& cancel = {});
// RMDIR; reconnects (removing an empty folder twice only fails the second time).
Result<void> sftp_remove_dir(const SftpSlotPtr& slot, std::string_view path,
                             const CancelToken& cancel = {});
// The posix-rename extension when `posix`, else RENAME; one attempt.
Result<void> sftp_rename(const SftpSlotPtr& slot, std::string_view from, std::string_view to,
                         bool posix, const CancelToken& cancel = {});
// Writes the new file `path` holding `bytes`: the old one removed first (its failure ignored),
// created exclusively, written in parallel pieces and closed. Only the open reconnects; the
// write's failure wins over the close's.
Result<void> sftp_write_new_file(const SftpSlotPtr& slot, std::string_view path,
                                 std::string_view bytes, const CancelToken& cancel = {});
// Drops the slot's link and connects a new one.
Result<void> sftp_reconnect(const SftpSlotPtr& slot, const CancelToken& cancel = {});

}  // namespace tw::sftp
