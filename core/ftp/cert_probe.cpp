/*
 * Fetches the certificate an FTP server presents and returns a description of it. The probe
 * resolves the host, connects, asks for TLS with AUTH TLS when the mode is explicit, and runs a
 * handshake whose verify callback stores the server's certificate in a Capture. Once the handshake
 * succeeds, the stored bytes are copied out, the connection is dropped and the bytes are described
 * together with the host and the current time.
 */
#include "core/ftp/cert_probe.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <mutex>

#include "base/io_kind.h"
#include "core/ftp/reply.h"
#include "core/ftp/stream.h"

namespace tw::ftp {
namespace {

// The probe's verifier: keeps the server's own certificate and accepts it. The connection
// carries no credentials and no data, and ends right after the handshake.
struct Capture {
  std::mutex mutex;
  // The certificate in DER form; still empty after the handshake when none was captured, which the
  // probe reports as an error.
  std::string seen;
};

// Stands in for OpenSSL's whole chain check, so its return value of 1 lets the handshake go on
// whatever the certificate is.
int capture_certificate(X509_STORE_CTX* store, void* arg) {
  auto* capture = static_cast<Capture*>(arg);
  if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below; a
    // result of zero or less leaves the capture empty.
    int n = i2d_X509(leaf, &der);
    if (n > 0) {
      std::lock_guard lock(capture->mutex);
      capture->seen.assign(reinterpret_cast<const char*>(der), std::size_t(n));
    }
    OPENSSL_free(der);
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

// Takes the oldest queued error and clears the rest, so that a later call can't report a leftover;
// an empty queue gives the plain "TLS error".
std::string openssl_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "TLS error";
  if (code) ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

Result<tlspin::CertProbe> probe_server_cert(std::string_view host, std::uint16_t port,
                                            bool explicit_auth_tls,
                                            std::chrono::milliseconds limit) {
  // One point in time for connect and everything after it: with a limit of 10 s, a connect that
  // takes 4 s leaves 6 s for the replies and the handshake.
  const auto deadline = Clock::now() + limit;
  // Brackets are stripped because the resolver and make_address take a bare IPv6 address: "[::1]"
  // becomes "::1".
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
  std::string address = found.begin()->endpoint().address().to_string();
  auto connected = FtpStream::connect({address, port}, deadline);
  if (!connected)
    return fail(Error(fmt::format("無法連線到 {}:{}:{}", bare, port, connected.error().message),
                      connected.error().kind));
  FtpStream stream = std::move(*connected);
  stream.set_no_delay();
  stream.set_deadline(deadline);
  if (explicit_auth_tls) {
    FtpProbeReply greeting = TW_TRY(ftp_probe_read_reply(stream));
    // Drops the code and its separator: "530 no" gives "no", and a bare "530" gives an empty text.
    auto text_of = [](const FtpProbeReply& r) {
      return r.last_line.size() > 4 ? r.last_line.substr(4) : std::string();
    };
    if (greeting.code != 220)
      return fail(Error(fmt::format("FTP 伺服器沒有接受連線:{}", text_of(greeting)),
                        std::string(io_kind::kOther)));
    TW_TRY(stream.write_all("AUTH TLS\r\n"));
    FtpProbeReply auth = TW_TRY(ftp_probe_read_reply(stream));
    if (auth.code != 234)
      return fail(Error(fmt::format("這個 FTP 伺服器不支援 TLS(AUTH TLS 被拒絕:{})", text_of(auth)),
                        std::string(io_kind::kOther)));
  }
  Capture capture;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx)
    return fail(
        Error(fmt::format("TLS 設定錯誤:{}", openssl_text()), std::string(io_kind::kOther)));
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> held(ctx, SSL_CTX_free);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, capture_certificate, &capture);
  asio::error_code not_ip;
  // The comma expression parses only for the error code; the address itself is thrown away. "::1"
  // passes here though its colons fail the name check below.
  bool is_ip = (asio::ip::make_address(bare, not_ip), !not_ip);
  bool dns =
      !bare.empty() &&
      bare.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._") ==
          std::string::npos;
  if (!is_ip && !dns) return fail(Error("主機名稱不正確", std::string(io_kind::kOther)));
  auto shaken = stream.start_tls(ctx, bare, nullptr);
  if (!shaken) {
    const Error& e = shaken.error();
    // A settings error is reported as kOther; other handshake errors keep their own kind for the
    // caller.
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
  stream.close();
  if (der.empty()) return fail(Error("伺服器沒有提供憑證", std::string(io_kind::kOther)));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return tlspin::describe_certificate(der, host, now);
}

}  // namespace tw::ftp
