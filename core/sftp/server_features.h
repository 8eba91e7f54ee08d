#pragma once
// The optional features that the server-side tools give the SFTP backend (core/fs/backend.h):
// the server's own copy (through "copy-data", offered only when a copy asks for it), the SHA-256
// the server computes, permission bits with owner and group, TAR archives the server packs and
// unpacks, and the free space of a folder. The program's SFTP resolver is made with them, so
// every sftp:// backend it hands out offers them, and commands ask the backend, never the
// protocol.

#include <memory>

#include "core/fs/backend.h"
#include "core/sftp/sftp_backend.h"
#include "core/sftp/ssh_client.h"

namespace tw::sftp {

// The features over `slot`.
SftpFeatures sftp_server_features(const SftpSlotPtr& slot);

// The resolver of sftp:// places whose backends offer the features above.
fs::BackendResolverPtr sftp_tools_resolver(std::shared_ptr<SftpProtocol> protocol);

}  // namespace tw::sftp
