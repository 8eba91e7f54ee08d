#pragma once
// The one byte road of the FTP client: every byte of a control or data connection goes through an
// `FtpStream`, a TCP socket with an absolute deadline and an optional cancel token, used plain or
// with TLS over it. The deadline bounds every read and write; a raised token ends a blocked read
// or write at once.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "base/io_kind.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

namespace tw::ftp {

using Clock = std::chrono::steady_clock;

// The error kinds of the FTP client beyond the shared I/O kinds (base/io_kind.h).
inline constexpr std::string_view kTimedOut = io_kind::kTimedOut;
inline constexpr std::string_view kConnectionRefused = io_kind::kConnectionRefused;
inline constexpr std::string_view kUnexpectedEnd = "unexpected-end";

inline constexpr std::string_view kFtpTimeoutText = "FTP 伺服器沒有在時限內回應";
Error ftp_timeout_error();

// A stream's address: the numeric IP text (no brackets) and the port.
struct FtpEndpoint {
  std::string address;
  unsigned short port = 0;
};

class FtpStream {
 public:
  FtpStream();
  ~FtpStream();
  FtpStream(FtpStream&&) noexcept;
  FtpStream& operator=(FtpStream&&) noexcept;

  // Connects to `endpoint` (a numeric address) by `deadline`. A connect that runs out of time
  // fails with kind timed out; a refused one with the system's text and kind connection refused.
  static Result<FtpStream> connect(const FtpEndpoint& endpoint, Clock::time_point deadline);

  bool is_open() const;
  bool is_tls() const;
  void set_deadline(Clock::time_point deadline);
  Clock::time_point deadline() const;
  // The token that stops the stream's reads and writes (a listing or a read the user cancels):
  // they fail with the cancelled error once it is raised. A default token takes it away.
  void set_cancel(CancelToken cancel);
  const CancelToken& cancel_token() const;
  // A second token that stops the stream like the cancel token but fails with the connection
  // aborted: the owner of a data channel raises it to end a handshake running on another thread.
  void set_abort(CancelToken abort);
  void set_no_delay();
  // The server end and this end of the socket.
  Result<FtpEndpoint> peer() const;
  Result<FtpEndpoint> local() const;

  // One read of at most `size` bytes: 0 means the end of the data. On a TLS stream a 0 comes
  // only after the server's closing message; a socket that ended without it fails with kind
  // unexpected end (the caller decides what an unclean end means).
  Result<std::size_t> read(char* buffer, std::size_t size);
  // One write; answers how many bytes were taken.
  Result<std::size_t> write(std::string_view bytes);
  // Writes every byte (and on TLS every record made of them).
  Result<void> write_all(std::string_view bytes);

  // The plain socket halves under the TLS layer, honouring the deadline and the tokens.
  Result<std::size_t> socket_read(char* buffer, std::size_t size);
  Result<std::size_t> socket_write(std::string_view bytes);

  // Runs the TLS client handshake over this stream's socket. `server_name` is sent for SNI when
  // it is a DNS name. `resume` is a session to offer for resumption (a data channel resuming the
  // control connection's session). A failure leaves the stream closed; the error text is the TLS
  // library's (or the verifier's) and the kind tells a certificate refusal ("certificate"), a
  // time-out, or anything else.
  Result<void> start_tls(SSL_CTX* context, std::string_view server_name, SSL_SESSION* resume);
  // Whether the TLS session was resumed from `resume`.
  bool tls_resumed() const;
  // Sends the TLS closing message (when TLS); errors are dropped.
  void tls_shutdown();
  // Shuts the socket's sending side down (the end of an upload's data).
  void shutdown_send();
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The kind a TLS handshake failure carries when the server's certificate was refused.
inline constexpr std::string_view kCertificateRefused = "certificate";
// The kind of a failure to set up the TLS session itself (before any byte went out).
inline constexpr std::string_view kTlsSettingsKind = "tls-settings";

}  // namespace tw::ftp
