#include "core/ftp/stream.h"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <climits>

#include "base/io_kind.h"
#include "core/tlspin/tlspin.h"
#include "platform/fd_wait.h"

namespace tw::ftp {
namespace {

using namespace std::chrono_literals;

// One system call takes at most this many bytes.
constexpr std::size_t kMaxCall = 2147483647;

std::string_view kind_of(const asio::error_code& ec) {
  if (ec == asio::error::timed_out || ec == asio::error::would_block ||
      ec == asio::error::try_again)
    return kTimedOut;
  if (ec == asio::error::connection_refused) return kConnectionRefused;
  if (ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
      ec == asio::error::broken_pipe || ec == asio::error::not_connected ||
      ec == asio::error::shut_down)
    return io_kind::kConnectionAborted;
  return io_kind::kOther;
}

Error system_error(const asio::error_code& ec) {
  Error e(ec.message(), std::string(kind_of(ec)));
  e.os_code = ec.value();
  return e;
}

// The time left until `deadline`, at least zero.
std::chrono::nanoseconds time_left(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  return left > 0ns ? std::chrono::duration_cast<std::chrono::nanoseconds>(left) : 0ns;
}

}  // namespace

Error ftp_timeout_error() { return Error(std::string(kFtpTimeoutText), std::string(kTimedOut)); }

struct FtpStream::Impl {
  asio::io_context io{1};
  asio::ip::tcp::socket socket{io};
  Clock::time_point deadline = Clock::now() + 30s;
  CancelToken cancel;
  CancelToken abort;
  // Raised with either of the two: the one token the waits watch (a default token when neither
  // can be raised).
  CancelSource either;
  CancelToken wake;
  // TLS: a client connection whose records go through two memory buffers, filled and emptied by
  // the plain socket functions, so the deadline and the tokens govern the TLS I/O too.
  SSL* ssl = nullptr;
  BIO* incoming = nullptr;  // owned by ssl
  BIO* outgoing = nullptr;  // owned by ssl
  bool socket_ended = false;
  // The TLS layer failed fatally: nothing more may be written through it.
  std::string tls_failure;

  ~Impl() {
    if (ssl) SSL_free(ssl);
  }

  void link_tokens() {
    if (cancel.can_cancel() || abort.can_cancel()) {
      either = CancelSource{cancel, abort};
      wake = either.token();
    } else {
      either = CancelSource();
      wake = CancelToken();
    }
  }

  Result<void> check_tokens() const {
    if (cancel.cancelled()) return fail(cancelled_error());
    if (abort.cancelled())
      return fail(Error("connection shut down", std::string(io_kind::kConnectionAborted)));
    return {};
  }

  // Waits until the socket is ready for `interest`, by the deadline or until a token is raised.
  // A socket in error reads as ready: the next call reports the error.
  Result<void> wait(platform::FdInterest interest) {
    TW_TRY(check_tokens());
    if (time_left(deadline) <= 0ns) return fail(ftp_timeout_error());
    switch (platform::wait_fd(socket.native_handle(), interest, deadline, wake)) {
      case platform::FdReady::Ready:
        return {};
      case platform::FdReady::Cancelled:
        TW_TRY(check_tokens());
        return fail(cancelled_error());
      case platform::FdReady::TimedOut:
        break;
    }
    return fail(ftp_timeout_error());
  }

  Result<std::size_t> plain_read(char* buffer, std::size_t size) {
    if (!socket.is_open())
      return fail(Error("connection closed", std::string(io_kind::kConnectionAborted)));
    TW_TRY(check_tokens());
    if (time_left(deadline) <= 0ns) return fail(ftp_timeout_error());
    for (;;) {
      asio::error_code ec;
      std::size_t n = socket.read_some(asio::buffer(buffer, std::min(size, kMaxCall)), ec);
      if (!ec) return n;
      // A peer that shut its sending side down ends the data.
      if (ec == asio::error::eof || ec == asio::error::shut_down) return std::size_t{0};
      if (ec == asio::error::interrupted) continue;
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        TW_TRY(wait({.read = true}));
        continue;
      }
      return fail(system_error(ec));
    }
  }

  Result<std::size_t> plain_write(std::string_view bytes) {
    TW_TRY(check_tokens());
    if (time_left(deadline) <= 0ns) return fail(ftp_timeout_error());
    if (!socket.is_open())
      return fail(Error("connection closed", std::string(io_kind::kConnectionAborted)));
    for (;;) {
      asio::error_code ec;
      // Asio sends with MSG_NOSIGNAL: a closed peer gives an error, not SIGPIPE.
      std::size_t n =
          socket.write_some(asio::buffer(bytes.data(), std::min(bytes.size(), kMaxCall)), ec);
      if (!ec) return n;
      if (ec == asio::error::interrupted) continue;
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        TW_TRY(wait({.read = false, .write = true}));
        continue;
      }
      return fail(system_error(ec));
    }
  }

  Result<void> plain_write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t n = TW_TRY(plain_write(bytes));
      if (n == 0) return fail(Error("write zero", std::string(io_kind::kConnectionAborted)));
      bytes.remove_prefix(n);
    }
    return {};
  }

  // Sends every TLS record waiting in the outgoing buffer.
  Result<void> flush_tls() {
    char chunk[16384];
    for (;;) {
      int n = BIO_read(outgoing, chunk, sizeof chunk);
      if (n <= 0) return {};
      TW_TRY(plain_write_all(std::string_view(chunk, std::size_t(n))));
    }
  }

  // Reads what the socket has into the TLS layer; the socket's end is handed on as an end.
  Result<void> feed_tls() {
    char chunk[16384];
    std::size_t n = TW_TRY(plain_read(chunk, sizeof chunk));
    if (n == 0) {
      socket_ended = true;
      BIO_set_mem_eof_return(incoming, 0);
      return {};
    }
    BIO_write(incoming, chunk, int(n));
    return {};
  }

  // Drives one TLS call (`step` answers SSL's return value) through the socket until it
  // completes; answers the call's positive result, or 0 for a clean TLS end.
  template <class Step>
  Result<int> drive(Step step) {
    for (;;) {
      ERR_clear_error();
      int r = step();
      if (r > 0) {
        TW_TRY(flush_tls());
        return r;
      }
      int err = SSL_get_error(ssl, r);
      switch (err) {
        case SSL_ERROR_ZERO_RETURN:
          return 0;
        case SSL_ERROR_WANT_READ:
          TW_TRY(flush_tls());
          if (socket_ended)
            return fail(Error("unexpected eof while reading", std::string(kUnexpectedEnd)));
          TW_TRY(feed_tls());
          continue;
        case SSL_ERROR_WANT_WRITE:
          TW_TRY(flush_tls());
          continue;
        default: {
          unsigned long code = ERR_peek_last_error();
          std::string text = tlspin::openssl_error_text();
          if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING ||
              (err == SSL_ERROR_SYSCALL && socket_ended))
            return fail(Error(text, std::string(kUnexpectedEnd)));
          tls_failure = text;
          // Tell the server why, when the failure left an alert to send.
          (void)flush_tls();
          return fail(Error(text, std::string(io_kind::kInvalidData)));
        }
      }
    }
  }
};

FtpStream::FtpStream() : impl_(std::make_unique<Impl>()) {}
FtpStream::~FtpStream() = default;
FtpStream::FtpStream(FtpStream&&) noexcept = default;
FtpStream& FtpStream::operator=(FtpStream&&) noexcept = default;

Result<FtpStream> FtpStream::connect(const FtpEndpoint& endpoint, Clock::time_point deadline) {
  asio::error_code ec;
  auto address = asio::ip::make_address(endpoint.address, ec);
  if (ec) return fail(system_error(ec).with_kind(std::string(io_kind::kInvalidInput)));
  FtpStream stream;
  Impl& s = *stream.impl_;
  s.deadline = deadline;
  asio::ip::tcp::endpoint target(address, endpoint.port);
  bool done = false;
  asio::error_code result;
  s.socket.async_connect(target, [&](const asio::error_code& e) {
    done = true;
    result = e;
  });
  s.io.run_for(time_left(deadline));
  if (!done) {
    asio::error_code ignored;
    s.socket.close(ignored);
    s.io.restart();
    s.io.run();
    return fail(ftp_timeout_error());
  }
  if (result) return fail(system_error(result));
  s.socket.non_blocking(true, ec);
  if (ec) return fail(system_error(ec));
  return stream;
}

bool FtpStream::is_open() const { return impl_ && impl_->socket.is_open(); }
bool FtpStream::is_tls() const { return impl_ && impl_->ssl; }
void FtpStream::set_deadline(Clock::time_point deadline) { impl_->deadline = deadline; }
Clock::time_point FtpStream::deadline() const { return impl_->deadline; }
void FtpStream::set_cancel(CancelToken cancel) {
  impl_->cancel = std::move(cancel);
  impl_->link_tokens();
}
const CancelToken& FtpStream::cancel_token() const { return impl_->cancel; }
void FtpStream::set_abort(CancelToken abort) {
  impl_->abort = std::move(abort);
  impl_->link_tokens();
}

void FtpStream::set_no_delay() {
  asio::error_code ignored;
  impl_->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

namespace {
FtpEndpoint endpoint_of(const asio::ip::tcp::endpoint& e) {
  auto address = e.address();
  // An IPv4 peer reached over an IPv6 socket reads as its IPv4 form.
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return FtpEndpoint{address.to_string(), e.port()};
}
}  // namespace

Result<FtpEndpoint> FtpStream::peer() const {
  asio::error_code ec;
  auto e = impl_->socket.remote_endpoint(ec);
  if (ec) return fail(system_error(ec));
  return endpoint_of(e);
}

Result<FtpEndpoint> FtpStream::local() const {
  asio::error_code ec;
  auto e = impl_->socket.local_endpoint(ec);
  if (ec) return fail(system_error(ec));
  return endpoint_of(e);
}

Result<std::size_t> FtpStream::socket_read(char* buffer, std::size_t size) {
  return impl_->plain_read(buffer, size);
}

Result<std::size_t> FtpStream::socket_write(std::string_view bytes) {
  return impl_->plain_write(bytes);
}

Result<std::size_t> FtpStream::read(char* buffer, std::size_t size) {
  Impl& s = *impl_;
  if (!s.ssl) return s.plain_read(buffer, size);
  if (size == 0) return std::size_t{0};
  int n = TW_TRY(
      s.drive([&] { return SSL_read(s.ssl, buffer, int(std::min<std::size_t>(size, INT_MAX))); }));
  return std::size_t(n);
}

Result<std::size_t> FtpStream::write(std::string_view bytes) {
  Impl& s = *impl_;
  if (!s.ssl) return s.plain_write(bytes);
  if (!s.tls_failure.empty()) return fail(Error(s.tls_failure, std::string(io_kind::kInvalidData)));
  if (bytes.empty()) return std::size_t{0};
  int n = TW_TRY(s.drive([&] {
    return SSL_write(s.ssl, bytes.data(), int(std::min<std::size_t>(bytes.size(), 1 << 20)));
  }));
  if (n == 0) return fail(Error("TLS session closed", std::string(io_kind::kConnectionAborted)));
  return std::size_t(n);
}

Result<void> FtpStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = TW_TRY(write(bytes));
    if (n == 0) return fail(Error("write zero", std::string(io_kind::kConnectionAborted)));
    bytes.remove_prefix(n);
  }
  return {};
}

Result<void> FtpStream::start_tls(SSL_CTX* context, std::string_view server_name,
                                  SSL_SESSION* resume) {
  Impl& s = *impl_;
  auto settings_failure = [&](std::string detail) {
    close();
    return fail(Error(fmt::format("TLS 設定錯誤:{}", detail), std::string(kTlsSettingsKind)));
  };
  s.ssl = SSL_new(context);
  if (!s.ssl) return settings_failure(tlspin::openssl_error_text());
  s.incoming = BIO_new(BIO_s_mem());
  s.outgoing = BIO_new(BIO_s_mem());
  if (!s.incoming || !s.outgoing) {
    BIO_free(s.incoming);
    BIO_free(s.outgoing);
    s.incoming = s.outgoing = nullptr;
    return settings_failure(tlspin::openssl_error_text());
  }
  BIO_set_mem_eof_return(s.incoming, -1);
  SSL_set_bio(s.ssl, s.incoming, s.outgoing);
  if (auto prepared = tlspin::prepare_client(s.ssl, server_name); !prepared) {
    close();
    return fail(Error(prepared.error().message, std::string(kTlsSettingsKind)));
  }
  if (resume && SSL_set_session(s.ssl, resume) != 1) ERR_clear_error();
  SSL_set_connect_state(s.ssl);
  auto done = s.drive([&] { return SSL_do_handshake(s.ssl); });
  if (done && *done > 0) return {};
  Error e = done ? Error("TLS session closed during the handshake",
                         std::string(io_kind::kConnectionAborted))
                 : done.error();
  if (std::string why = tlspin::certificate_failure_text(s.ssl); !why.empty())
    e = Error(e.message + ": " + why, std::string(kCertificateRefused));
  close();
  return fail(std::move(e));
}

bool FtpStream::tls_resumed() const { return impl_->ssl && SSL_session_reused(impl_->ssl) == 1; }

void FtpStream::tls_shutdown() {
  Impl& s = *impl_;
  if (!s.ssl || !s.tls_failure.empty() || !s.socket.is_open()) return;
  ERR_clear_error();
  if (SSL_shutdown(s.ssl) >= 0) (void)s.flush_tls();
  ERR_clear_error();
}

void FtpStream::shutdown_send() {
  asio::error_code ignored;
  impl_->socket.shutdown(asio::socket_base::shutdown_send, ignored);
}

void FtpStream::close() {
  Impl& s = *impl_;
  if (s.ssl) {
    // A session whose connection ended cleanly stays resumable only when our closing message
    // answers the server's; one cut off without it is dropped from resumption by the library.
    if ((SSL_get_shutdown(s.ssl) & SSL_RECEIVED_SHUTDOWN) && s.tls_failure.empty() &&
        s.socket.is_open()) {
      ERR_clear_error();
      if (SSL_shutdown(s.ssl) >= 0) (void)s.flush_tls();
      ERR_clear_error();
    }
    SSL_free(s.ssl);
    s.ssl = nullptr;
    s.incoming = s.outgoing = nullptr;
  }
  asio::error_code ignored;
  if (s.socket.is_open()) {
    s.socket.shutdown(asio::socket_base::shutdown_both, ignored);
    s.socket.close(ignored);
  }
}

}  // namespace tw::ftp
