#pragma once
// The line and reply layer of an FTP control connection: lines cut from one reply buffer,
// single- and multi-line replies with bounds on what a server may send, commands whose arguments
// can never carry a second command, 421 as the end of the connection, and reply codes turned into
// error kinds and the user's texts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/ftp/stream.h"

namespace tw::tlspin {
class TlsContext;
}

namespace tw::ftp {

struct FtpReply {
  std::uint16_t code = 0;          // 100 to 599
  std::vector<std::string> lines;  // as received, without line ends; the last ends the reply
};

struct FtpFeatures {
  bool known = false;  // FEAT was answered with 2xx
  bool mlst = false;
  bool utf8 = false;
  bool size = false;
  bool mdtm = false;
  bool mfmt = false;
  bool rest = false;
  bool epsv = false;
};

// One logged-in (or logging-in) control connection. One thread holds it at a time.
struct FtpConnection {
  FtpStream stream;
  std::string buffer;  // bytes received; those before `read_pos` are consumed
  std::size_t read_pos = 0;
  std::string label;  // "host:port"
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds io_timeout{30000};
  std::chrono::milliseconds long_timeout{600000};
  Clock::time_point last_used{};
  bool broken = false;  // never used again
  bool lost = false;    // broken by anything but a time-out
  FtpFeatures features;
  // The connection's own TLS context (its session store), kept as long as the stream uses it.
  std::shared_ptr<tlspin::TlsContext> tls_context;
  // The data channels' TLS (after PROT P): the same context, and the server name.
  std::shared_ptr<tlspin::TlsContext> data_tls;
  std::string tls_server_name;
  std::optional<std::string> name_encoding;  // none: UTF-8
  std::string peer;                          // the server end's IP address
  bool epsv_allowed = true;
  // The token of the work running on the connection now (its data streams take it too).
  CancelToken cancel;

  bool has_unread() const { return read_pos < buffer.size(); }
};

inline constexpr std::string_view kInjectionText =
    "路徑或登入資料含有換行或 NUL 字元,已拒絕(避免 FTP 指令注入)";

Result<std::string> ftp_read_line(FtpConnection& c);
Result<FtpReply> ftp_read_reply(FtpConnection& c, Clock::time_point deadline);
// Sends "NAME" or "NAME argument"; reads nothing. An argument holding NUL, CR or LF is refused
// before anything is sent and leaves the connection usable.
Result<void> ftp_send_command(FtpConnection& c, std::string_view name,
                              std::optional<std::string_view> argument = std::nullopt);
// Sends and reads the reply; a 421 ends the connection with an error.
Result<FtpReply> ftp_command(FtpConnection& c, std::string_view name,
                             std::optional<std::string_view> argument = std::nullopt);
// The same without the 421 rule (the login treats 421 itself).
Result<FtpReply> ftp_login_command(FtpConnection& c, std::string_view name,
                                   std::optional<std::string_view> argument = std::nullopt);
Result<FtpReply> ftp_next_reply(FtpConnection& c);
bool ftp_noop_ok(FtpConnection& c);
Result<void> ftp_finish_transfer(FtpConnection& c, std::optional<FtpReply> completion);

std::string ftp_reply_text(const FtpReply& reply);
std::string ftp_reply_joined(const FtpReply& reply);
bool is_access_denied_text(std::string_view text);
Error ftp_reply_error(std::string_view operation, const FtpReply& reply);
FtpFeatures ftp_parse_feat(const FtpReply& reply);

}  // namespace tw::ftp
