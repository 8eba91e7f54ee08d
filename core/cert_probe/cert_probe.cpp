/*
 * Connects to a server, speaks the little FTP needed to switch to TLS when asked, runs a client
 * handshake that takes whatever certificate comes, and describes that certificate.
 * probe_server_cert drives the steps: Connection makes the socket, read_reply and write_all carry
 * the plain text part, and handshake then gives the same descriptor to OpenSSL. During the
 * handshake OpenSSL calls capture_certificate, which leaves the DER bytes in a Capture for
 * probe_server_cert to read afterwards. One deadline is shared by the connect and the waits on the
 * socket, so a slow step leaves less time for the next.
 */
#include "core/cert_probe/cert_probe.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <mutex>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/tlspin/tlspin.h"
#include "platform/fd_wait.h"

namespace tw::cert_probe {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the FTP greeting and the AUTH TLS reply may cost together, and one line of them.
constexpr std::size_t kReplyBudget = 16384;
constexpr std::size_t kReplyMaxLine = 4096;

// Kind of the error for a peer that ends the connection early, used both for the FTP replies and
// for the handshake.
constexpr std::string_view kUnexpectedEnd = "unexpected-end";

Error timeout_error() {
  return Error("FTP 伺服器沒有在時限內回應", std::string(io_kind::kTimedOut));
}

// Callers branch on the kind: read_reply_line treats kConnectionAborted as an end of data. Codes
// not listed here stay kOther, with the raw number kept in os_code.
Error system_error(const asio::error_code& ec) {
  std::string_view kind = io_kind::kOther;
  if (ec == asio::error::timed_out) kind = io_kind::kTimedOut;
  if (ec == asio::error::connection_refused) kind = io_kind::kConnectionRefused;
  if (ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
      ec == asio::error::broken_pipe || ec == asio::error::not_connected ||
      ec == asio::error::shut_down)
    kind = io_kind::kConnectionAborted;
  Error e(ec.message(), std::string(kind));
  e.os_code = ec.value();
  return e;
}

// The probe's one connection: a TCP socket whose every wait ends at the probe's deadline.
class Connection {
 public:
  explicit Connection(Clock::time_point deadline) : deadline_(deadline) {}
  ~Connection() { close(); }

  Result<void> connect(const asio::ip::address& address, std::uint16_t port) {
    bool done = false;
    asio::error_code result;
    socket_.async_connect({address, port}, [&](const asio::error_code& e) {
      done = true;
      result = e;
    });
    io_.run_for(time_left());
    if (!done) {
      // The handler writes to done and result on this stack frame, so it must have run before the
      // return. Closing the socket makes the pending connect complete with an error, and run()
      // then delivers that completion.
      asio::error_code ignored;
      socket_.close(ignored);
      io_.restart();
      io_.run();
      return fail(timeout_error());
    }
    if (result) return fail(system_error(result));
    asio::error_code ec;
    // From here a call with nothing to do returns would_block instead of blocking, which is what
    // lets wait() apply the deadline; OpenSSL works on the same non-blocking descriptor.
    socket_.non_blocking(true, ec);
    if (ec) return fail(system_error(ec));
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    return {};
  }

  // One byte; none at the end of the data.
  Result<std::optional<char>> read_byte() {
    // Reads first and waits only when nothing has arrived. Bytes already received are therefore
    // handed out even past the deadline, so the length limits in read_reply_line are what stop a
    // peer that never pauses.
    for (;;) {
      char byte;
      asio::error_code ec;
      std::size_t n = socket_.read_some(asio::buffer(&byte, 1), ec);
      if (!ec) return n == 1 ? std::optional<char>(byte) : std::nullopt;
      if (ec == asio::error::eof || ec == asio::error::shut_down) return std::nullopt;
      if (ec == asio::error::interrupted) continue;
      if (ec != asio::error::would_block && ec != asio::error::try_again)
        return fail(system_error(ec));
      TW_TRY(wait({.read = true}));
    }
  }

  Result<void> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      asio::error_code ec;
      // Asio sends with MSG_NOSIGNAL: a closed peer gives an error, not SIGPIPE.
      std::size_t n = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
      if (!ec) {
        // A short write goes on where it stopped: if 4 of the 10 bytes of "AUTH TLS\r\n" went out,
        // the next turn sends the remaining 6.
        bytes.remove_prefix(n);
        continue;
      }
      if (ec == asio::error::interrupted) continue;
      if (ec != asio::error::would_block && ec != asio::error::try_again)
        return fail(system_error(ec));
      TW_TRY(wait({.read = false, .write = true}));
    }
    return {};
  }

  // Waits for the socket by the deadline. A socket in error reads as ready: the next call
  // reports the error.
  Result<void> wait(platform::FdInterest interest) {
    if (time_left() <= 0ns) return fail(timeout_error());
    // The probe takes no cancel token from its caller, so a fresh one is passed here, and any
    // result but Ready is reported as a timeout.
    if (platform::wait_fd(socket_.native_handle(), interest, deadline_, CancelToken()) !=
        platform::FdReady::Ready)
      return fail(timeout_error());
    return {};
  }

  int native_handle() { return socket_.native_handle(); }

  // Runs twice in a successful probe, once by call and once from the destructor; the is_open test
  // makes the second one do nothing.
  void close() {
    asio::error_code ignored;
    if (socket_.is_open()) socket_.close(ignored);
  }

 private:
  // Clamped at zero, so a passed deadline gives run_for an empty span rather than a negative one.
  std::chrono::nanoseconds time_left() const {
    auto left = deadline_ - Clock::now();
    return left > 0ns ? std::chrono::duration_cast<std::chrono::nanoseconds>(left) : 0ns;
  }

  Clock::time_point deadline_;
  // Must stay declared before socket_, which is built on it and has to be destroyed first.
  asio::io_context io_{1};
  asio::ip::tcp::socket socket_{io_};
};

// One reply line, read a byte at a time so nothing past the reply's last line feed is taken (the
// TLS handshake follows it on the same connection).
Result<std::string> read_reply_line(Connection& c, std::size_t& budget) {
  std::string line;
  for (;;) {
    // Checked before each read. A line may hold 4096 bytes before its line feed, a carriage return
    // included; the 4097th makes it too long. The budget counts line feeds as well.
    if (budget == 0 || line.size() > kReplyMaxLine)
      return fail(Error("伺服器的回應過長", std::string(io_kind::kOther)));
    auto byte = c.read_byte();
    // A reset connection is reported like an orderly close, and a line begun but not finished is
    // dropped in both cases.
    if (!byte && byte.error().kind != io_kind::kConnectionAborted) return fail(byte.error());
    if (!byte || !*byte) return fail(Error("伺服器中斷了連線", std::string(kUnexpectedEnd)));
    --budget;
    if (**byte == '\n') break;
    line.push_back(**byte);
  }
  std::string text = utf8_lossy(line);
  while (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

struct Reply {
  std::uint16_t code = 0;
  std::string last_line;

  // Skips the code and its separator: "421 Too busy" gives "Too busy", while a bare "220" gives an
  // empty text.
  std::string text() const { return last_line.size() > 4 ? last_line.substr(4) : std::string(); }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An FTP reply, single or multi-line.
Result<Reply> read_reply(Connection& c) {
  // Each reply starts with the full budget and its lines share it, so an endless run of short
  // "220-" lines ends in an error although no single line is too long.
  std::size_t budget = kReplyBudget;
  std::string first = TW_TRY(read_reply_line(c, budget));
  auto not_ftp = [] {
    return fail(Error("這不是 FTP 伺服器的回應", std::string(io_kind::kOther)));
  };
  if (first.size() < 3) return not_ftp();
  if (first.size() > 3 && (static_cast<unsigned char>(first[3]) & 0xC0) == 0x80) return not_ftp();
  if (!is_digit(first[0]) || !is_digit(first[1]) || !is_digit(first[2])) return not_ftp();
  Reply reply;
  // "234" becomes 2 * 100 + 3 * 10 + 4 = 234; three digits give at most 999, which fits the 16
  // bits.
  reply.code =
      static_cast<std::uint16_t>((first[0] - '0') * 100 + (first[1] - '0') * 10 + (first[2] - '0'));
  if (first.size() > 3 && first[3] == '-') {
    for (;;) {
      std::string line = TW_TRY(read_reply_line(c, budget));
      // Only the same code followed by a space ends the reply: after "220-a" the line "220-b" is
      // passed over and "220 c" is kept as last_line.
      if (line.size() > 3 && line.compare(0, 3, first, 0, 3) == 0 && line[3] == ' ') {
        reply.last_line = std::move(line);
        return reply;
      }
    }
  }
  reply.last_line = std::move(first);
  return reply;
}

// The probe's verifier: keeps the server's own certificate and accepts it. The connection
// carries no credentials and no data, and ends right after the handshake.
struct Capture {
  std::mutex mutex;
  // The certificate as DER bytes; still empty after the handshake if none was stored, which
  // probe_server_cert reports as an error.
  std::string seen;
};

int capture_certificate(X509_STORE_CTX* store, void* arg) {
  auto* capture = static_cast<Capture*>(arg);
  // The certificate is borrowed from the store context and must not be freed here. The DER buffer
  // is different: i2d_X509 allocates it because der starts as null, so it is freed below once
  // copied.
  if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
    unsigned char* der = nullptr;
    int n = i2d_X509(leaf, &der);
    if (n > 0) {
      std::lock_guard lock(capture->mutex);
      capture->seen.assign(reinterpret_cast<const char*>(der), std::size_t(n));
    }
    OPENSSL_free(der);
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  // This callback stands in for OpenSSL's own chain check, and with SSL_VERIFY_PEER a return of 0
  // would end the handshake.
  return 1;
}

// The kind of a failure to set the TLS session up, before any byte of it went out.
constexpr std::string_view kTlsSettingsKind = "tls-settings";

// The kind lets probe_server_cert word a setup failure apart from a failed handshake; it is
// replaced by kOther there and does not reach the caller.
Error settings_error(std::string text) {
  return Error(std::move(text), std::string(kTlsSettingsKind));
}

// The client handshake over the connection's socket, by its deadline.
Result<void> handshake(Connection& c, SSL_CTX* ctx, std::string_view server_name) {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx), SSL_free);
  // SSL_set_fd only borrows the descriptor: freeing the SSL object leaves the socket open, and
  // Connection closes it.
  if (!ssl || SSL_set_fd(ssl.get(), c.native_handle()) != 1)
    return fail(settings_error(fmt::format("TLS 設定錯誤:{}", tlspin::openssl_error_text())));
  if (auto prepared = tlspin::prepare_client(ssl.get(), server_name); !prepared)
    return fail(settings_error(prepared.error().message));
  SSL_set_connect_state(ssl.get());
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, so an old entry left there could turn
    // a plain "want read" into a fatal error.
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl.get());
    if (r == 1) return {};
    const int err = SSL_get_error(ssl.get(), r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      TW_TRY(c.wait({.read = err == SSL_ERROR_WANT_READ, .write = err == SSL_ERROR_WANT_WRITE}));
      continue;
    }
    // Peeks, so that the entry is still queued for openssl_error_text below. An early end shows up
    // in several forms: a TLS close message, an I/O failure with an empty queue, or OpenSSL's own
    // unexpected-EOF reason.
    const unsigned long code = ERR_peek_last_error();
    if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && code == 0) ||
        ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      ERR_clear_error();
      return fail(Error("unexpected eof while reading", std::string(kUnexpectedEnd)));
    }
    return fail(Error(tlspin::openssl_error_text(), std::string(io_kind::kInvalidData)));
  }
}

}  // namespace

Result<tlspin::CertProbe> probe_server_cert(std::string_view host, std::uint16_t port,
                                            bool explicit_auth_tls,
                                            std::chrono::milliseconds limit) {
  // Fixed before the name lookup, so the time the lookup takes is taken off what is left for
  // connecting and the handshake.
  const auto deadline = Clock::now() + limit;
  // Brackets are dropped for the lookup and the handshake, so "[::1]" becomes "::1";
  // describe_certificate still gets the host as it was passed.
  std::string bare(host);
  while (!bare.empty() && bare.front() == '[') bare.erase(0, 1);
  while (!bare.empty() && bare.back() == ']') bare.pop_back();
  // The first address the resolver gives.
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::error_code ec;
  auto found = resolver.resolve(bare, std::to_string(port), ec);
  if (ec) return fail(Error(ec.message(), std::string(io_kind::kNotFound)));
  if (found.empty())
    return fail(Error(fmt::format("找不到主機 {}", bare), std::string(io_kind::kOther)));
  Connection connection(deadline);
  if (auto connected = connection.connect(found.begin()->endpoint().address(), port); !connected)
    return fail(Error(fmt::format("無法連線到 {}:{}:{}", bare, port, connected.error().message),
                      connected.error().kind));
  if (explicit_auth_tls) {
    Reply greeting = TW_TRY(read_reply(connection));
    if (greeting.code != 220)
      return fail(Error(fmt::format("FTP 伺服器沒有接受連線:{}", greeting.text()),
                        std::string(io_kind::kOther)));
    TW_TRY(connection.write_all("AUTH TLS\r\n"));
    Reply auth = TW_TRY(read_reply(connection));
    // 234 is the FTP reply that accepts AUTH TLS; the handshake may start only after it, as the
    // server still speaks plain text until then.
    if (auth.code != 234)
      return fail(Error(fmt::format("這個 FTP 伺服器不支援 TLS(AUTH TLS 被拒絕:{})", auth.text()),
                        std::string(io_kind::kOther)));
  }
  // Declared before the context, which keeps a pointer to it, so it is destroyed after the
  // context.
  Capture capture;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  if (!ctx)
    return fail(Error(fmt::format("TLS 設定錯誤:{}", tlspin::openssl_error_text()),
                      std::string(io_kind::kOther)));
  // A server that offers only versions below TLS 1.2 fails the handshake, so its certificate is
  // not shown.
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx.get(), capture_certificate, &capture);
  asio::error_code not_ip;
  // make_address fills not_ip and the comma then tests it. The separate address test is needed
  // because "::1" has colons, which the name's character list does not allow.
  bool is_ip = (asio::ip::make_address(bare, not_ip), !not_ip);
  bool dns =
      !bare.empty() &&
      bare.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._") ==
          std::string::npos;
  if (!is_ip && !dns) return fail(Error("主機名稱不正確", std::string(io_kind::kOther)));
  if (auto shaken = handshake(connection, ctx.get(), bare); !shaken) {
    const Error& e = shaken.error();
    if (e.kind == kTlsSettingsKind)
      return fail(Error(fmt::format("TLS 錯誤:{}", e.message), std::string(io_kind::kOther)));
    return fail(Error(fmt::format("TLS 交握失敗:{}", e.message), e.kind));
  }
  std::string der;
  {
    std::lock_guard lock(capture.mutex);
    der = capture.seen;
  }
  // Dropped without a closing message: nothing more is said on this connection.
  connection.close();
  if (der.empty()) return fail(Error("伺服器沒有提供憑證", std::string(io_kind::kOther)));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return tlspin::describe_certificate(der, host, now);
}

}  // namespace tw::cert_probe
