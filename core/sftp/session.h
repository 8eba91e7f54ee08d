#pragma once
// The SFTP session a pool slot caches: the signed-in connection, the SFTP channel shared by every
// request, the connection number the slot gave it, and what the server offers (read once, at the
// start, from the extension pairs of its VERSION reply).

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/sftp/channel.h"
#include "core/sftp/error.h"

namespace tw::sftp {

// The extensions the program uses, by exact name (case matters); a name offered with another
// version text does not count, except for posix-rename.
struct SftpExtensions {
  bool posix_rename = false;  // "posix-rename@openssh.com", any version text
  bool lsetstat = false;      // "lsetstat@openssh.com" "1"
  bool statvfs = false;       // "statvfs@openssh.com" "2"
  bool copy_data = false;     // "copy-data" "1"
};
SftpExtensions sftp_extensions_from(const std::vector<std::pair<std::string, std::string>>& pairs);

struct SftpSession {
  // The signed-in SSH connection the channel runs on, kept alive as long as the session is.
  std::shared_ptr<void> connection;
  std::shared_ptr<SftpChannel> sftp;
  std::uint64_t connection_number = 0;
  bool posix_rename = false;
  bool lsetstat = false;
  bool statvfs = false;
  bool copy_data = false;
  // The sign-in went through keyboard-interactive after a prompt taken for a verification code.
  bool code_login = false;
};

// The SFTP layer's own reply time-out: ten times the whole seconds of the request time-out, and
// at least 10 s (300 s with the default 30 s).
std::chrono::seconds sftp_layer_reply_timeout(TimeLimit request_timeout);

// Starts the protocol on `channel`, on which the "sftp" subsystem was requested: starts the SFTP
// layer, sends INIT version 3 and awaits VERSION, and fills the session from its extensions. A
// failure is the layer's error, whose text describes it (a channel the server closed, an
// unexpected reply). A server that never answers is ended by the caller's own time limit.
asio::awaitable<ClientResult<SftpSession>> sftp_session_start(std::shared_ptr<ByteChannel> channel,
                                                              TimeLimit request_timeout,
                                                              std::uint64_t connection_number);

}  // namespace tw::sftp
