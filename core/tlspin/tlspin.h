#pragma once
// How a TLS client trusts a server certificate: by a pin (the SHA-256 of the whole DER of the
// server's own certificate, which the user accepted once) or by the standard web check over the
// trust anchors. The pin's text form is shared by every client that keeps a pinned certificate.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct ssl_session_st SSL_SESSION;
typedef struct x509_store_st X509_STORE;

namespace tw::tlspin {

// The canonical pin (64 lower-case hex digits) of a text: spaces, "-" and ":" removed wherever
// they stand, A-Z lowered; none when what remains is not exactly 64 hex digits.
std::optional<std::string> normalize_cert_pin(std::string_view text);
// The invalid-input error of a pin that does not normalise.
Error cert_pin_format_error();
// Whether an error text reports a pin mismatch (its display or its debug form).
bool is_pin_mismatch_error(std::string_view text);
// The bytes as lower-case hex digits, two per byte.
std::string sha256_hex(std::span<const unsigned char> digest);
// The display text of a refused pin: "twpin-mismatch: <64 hex>".
std::string pin_mismatch_text(std::string_view presented_hex);

// The TLS client settings a session pool shares between its connections: either a pin or the
// standard check over a set of trust anchors. Immutable once made.
struct TlsClientConfig {
  std::optional<std::array<unsigned char, 32>> pin;
  std::shared_ptr<X509_STORE> anchors;  // for the standard check
};

// The settings for a pinned server; the pin text must normalise.
Result<TlsClientConfig> pinned_tls_config(std::string_view pin);
// The standard check over the system's trust anchors (Debian's ca-certificates bundle, loaded
// once per process). A missing or empty bundle fails with "TLS 設定錯誤:{}".
Result<TlsClientConfig> standard_tls_config();
// The standard check over the anchors of one PEM file (a private certification authority).
Result<TlsClientConfig> standard_tls_config_from_file(const std::string& pem_path);

// One client context made from the settings: TLS 1.2 and 1.3, the verifier installed, and a
// session store of its own that keeps the newest resumable session (a data channel resumes the
// control connection's session through it).
class TlsContext {
 public:
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  static Result<std::shared_ptr<TlsContext>> make(const TlsClientConfig& config);

  SSL_CTX* get() const { return ctx_; }
  bool pinned() const { return pinned_; }
  // The newest session the server handed out that is still resumable, or null.
  std::shared_ptr<SSL_SESSION> newest_session() const;

 private:
  TlsContext() = default;
  friend int tls_context_new_session(SSL*, SSL_SESSION*);
  SSL_CTX* ctx_ = nullptr;
  bool pinned_ = false;
  mutable std::mutex mutex_;  // the control and a data channel may both receive sessions
  std::deque<std::shared_ptr<SSL_SESSION>> sessions_;  // oldest first, at most 32
};

// Prepares a client connection of such a context for `server_name` (a DNS name or an IP
// address): SNI for DNS names, and the name or address the standard check must find.
Result<void> prepare_client(SSL* ssl, std::string_view server_name);
// After a refused handshake: the reason the certificate was refused (the pin-mismatch text, or
// the standard check's reason); empty when the certificate was not the cause.
std::string certificate_failure_text(SSL* ssl);
// The most recent reason on this thread's TLS error queue, which it then empties; `if_none` when
// the queue held nothing.
std::string openssl_error_text(std::string_view if_none = "TLS error");

}  // namespace tw::tlspin
