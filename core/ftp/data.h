#pragma once
// The data channel of one transfer: always passive (EPSV, PASV as the fallback for IPv4), always
// to the control connection's own server address whatever address the server names, an optional
// restart offset, and TLS resuming the control connection's session when PROT P was accepted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "core/ftp/reply.h"
#include "core/ftp/stream.h"

namespace tw::ftp {

struct FtpDataConnection {
  FtpStream stream;
  // The transfer command's 2xx reply when it came before the data (an empty listing).
  std::optional<FtpReply> completion;
  bool ended = false;
  // False when a TLS data stream ended without the server's closing message: the data may have
  // been cut off, which listings and downloads of unknown size must refuse.
  bool clean_end = true;
};

struct FtpRestart {
  std::uint64_t offset = 0;
  // Judges the reply to REST; an error ends the transfer.
  std::function<Result<void>(const FtpReply&)> check;
};

// The port an EPSV reply names ("(|||6446|)"), or the invalid-data error.
Result<std::uint16_t> ftp_parse_epsv(const FtpReply& reply);
// The port a PASV reply names (the fifth and sixth of six numbers); the address is ignored.
Result<std::uint16_t> ftp_parse_pasv(const FtpReply& reply);

Result<FtpDataConnection> ftp_open_data(FtpConnection& c, std::string_view command,
                                        std::optional<std::string_view> argument,
                                        std::optional<FtpRestart> restart = std::nullopt);
// One read of at most `size` bytes within `limit`; 0 at the end of the data.
Result<std::size_t> ftp_data_read(FtpDataConnection& data, char* buffer, std::size_t size,
                                  std::chrono::milliseconds limit);

}  // namespace tw::ftp
