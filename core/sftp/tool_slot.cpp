/*
 * Hands out the SFTP session of a pooled connection together with the lease on its link, either
 * waiting for one and connecting, or taking just what is there at the moment.
 */
#include "core/sftp/tool_slot.h"

#include "base/io_kind.h"
#include "core/sftp/ssh_client.h"

namespace tw::sftp {

namespace {

std::optional<SftpSession> session_of(const fs::LinkLease& lease) {
  // The lease exposes a general link type; one of another kind gives a null cast and so no
  // session.
  auto* link = dynamic_cast<SshLink*>(&lease.link());
  if (!link) return std::nullopt;
  return link->session();
}

}  // namespace

Result<HeldSession> SftpToolSlot::get_or_connect(const CancelToken& cancel) {
  auto lease = connection_->acquire(cancel);
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto session = session_of(*lease);
  if (!session) return fail(std::string(kNotSftpText), std::string(io_kind::kInvalidInput));
  return HeldSession{std::move(*lease), std::move(*session)};
}

std::optional<HeldSession> SftpToolSlot::cached_session() {
  auto lease = connection_->try_lease();
  if (!lease) return std::nullopt;
  auto session = session_of(*lease);
  if (!session) return std::nullopt;
  // A leased link may already have a closed connection; without this check the caller would get a
  // dead session.
  if (auto* link = dynamic_cast<SshLink*>(&lease->link()); link && link->connection()->closed())
    return std::nullopt;
  return HeldSession{std::move(*lease), std::move(*session)};
}

}  // namespace tw::sftp
