#pragma once
// The pooled connection of one SFTP location as the server-side tools use it: its session (got,
// or connected when there is none), the session held now without waiting or connecting, and the
// bridge's view of the slot (the request time-out, the drop of a failed session by its number).

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/connection.h"
#include "core/sftp/runtime.h"
#include "core/sftp/session.h"

namespace tw::sftp {

// A session in use: the lease keeps its link from being closed as idle meanwhile.
struct HeldSession {
  fs::LinkLease lease;
  SftpSession session;
};

class SftpToolSlot final : public SlotLink {
 public:
  SftpToolSlot(fs::ConnectionPtr connection, std::chrono::seconds request_timeout)
      : connection_(std::move(connection)), request_timeout_(request_timeout) {}

  TimeLimit request_timeout() const override { return TimeLimit::from(request_timeout_); }
  void drop_session(std::uint64_t connection_number) override {
    connection_->mark_lost(connection_number);
  }

  // The slot's session, connecting first when it has none (a connect made here asks nobody).
  Result<HeldSession> get_or_connect(const CancelToken& cancel);
  // The live session held now; none while another thread holds the slot's lock, while it
  // connects, or without a live session. Never waits, never connects.
  std::optional<HeldSession> cached_session();

  const fs::ConnectionPtr& connection() const { return connection_; }

 private:
  fs::ConnectionPtr connection_;
  std::chrono::seconds request_timeout_;
};

}  // namespace tw::sftp
