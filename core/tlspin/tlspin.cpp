/*
 * Sets up client TLS in one of two ways: trusting a single certificate by its SHA-256, or checking
 * chain and name against trust anchors. A config function produces a TlsClientConfig,
 * TlsContext::make turns it into an OpenSSL context, and prepare_client sets the server name on
 * each connection before its handshake. After a failed handshake, certificate_failure_text reads
 * what the verifier left on the connection. Sessions arrive through a callback and are kept in the
 * TlsContext under its mutex for newest_session to hand out.
 */
#include "core/tlspin/tlspin.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <mutex>

namespace tw::tlspin {
namespace {

// pin_mismatch_text writes this marker and is_pin_mismatch_error looks for it in lowered text, so
// it has to stay lower case.
constexpr std::string_view kMismatchMarker = "twpin-mismatch";
// The system's bundle of trust anchors (Debian's ca-certificates).
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// TLS 1.2 suites beside TLS 1.3's own three: forward-secret AEAD only.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
// OpenSSL configures TLS 1.3 suites by a separate call; the TLS 1.2 list has no effect on them.
constexpr const char* kTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";

Error settings_error(std::string detail) {
  return Error(fmt::format("TLS 設定錯誤:{}", detail), "other");
}

// Where a connection keeps the fingerprint of a refused certificate, and the context its
// sessions go to.
void free_mismatch(void*, void* p, CRYPTO_EX_DATA*, int, long, void*) {
  // OpenSSL also calls this for connections on which no fingerprint was stored; deleting null does
  // nothing.
  delete static_cast<std::string*>(p);
}
void free_pin(void*, void* p, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::array<unsigned char, 32>*>(p);
}
// The slot is registered once per process, on first use. Asking for a new index at each call would
// make the writer and the reader use different slots.
int mismatch_index() {
  static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_mismatch);
  return index;
}
int pin_index() {
  static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_pin);
  return index;
}
int context_index() {
  // There is no free callback, because the slot only borrows a pointer to the TlsContext that owns
  // the SSL_CTX.
  static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The pinned verifier: only the end-entity certificate whose SHA-256 equals the pin passes;
// chain, names and dates are not looked at. OpenSSL still checks the handshake's signatures
// against this certificate's key, so the server must hold its private key.
int verify_pin(X509_STORE_CTX* store, void* arg) {
  const auto* pin = static_cast<const std::array<unsigned char, 32>*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char digest[32];
  unsigned int length = 0;
  // Without a certificate or a full 32-byte digest there is nothing to compare, so the handshake
  // is refused.
  if (!leaf || !X509_digest(leaf, EVP_sha256(), digest, &length) || length != 32) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  if (std::memcmp(digest, pin->data(), 32) == 0) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl) {
    // Setting the slot does not free its old value, so an earlier string is deleted first. The
    // connection then owns the new one and releases it through free_mismatch.
    delete static_cast<std::string*>(SSL_get_ex_data(ssl, mismatch_index()));
    SSL_set_ex_data(ssl, mismatch_index(), new std::string(sha256_hex(digest)));
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// Takes over the caller's reference and drops it when the last shared_ptr goes.
std::shared_ptr<X509_STORE> own_store(X509_STORE* store) {
  return std::shared_ptr<X509_STORE>(store, X509_STORE_free);
}

Result<std::shared_ptr<X509_STORE>> load_anchors(const std::string& path) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return fail(settings_error(openssl_error_text("unknown error")));
  // Held from here on, so each failure return below releases the store.
  auto held = own_store(store);
  if (X509_STORE_load_file(store, path.c_str()) != 1)
    return fail(settings_error(path + ": " + openssl_error_text("unknown error")));
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  // A bundle without any object is reported now, with its path, rather than later as a failure of
  // every server.
  if (!objects || sk_X509_OBJECT_num(objects) == 0)
    return fail(settings_error(path + ": no certificates"));
  return held;
}

}  // namespace

// OpenSSL calls this when a connection receives a session. Returning 0 leaves the reference with
// OpenSSL, so nothing may be kept in that case.
int tls_context_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* self = static_cast<TlsContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), context_index()));
  if (!self || !SSL_SESSION_is_resumable(session)) return 0;
  // Connections on several threads may share one context, and newest_session reads the same list.
  std::lock_guard lock(self->mutex_);
  // Taking ownership: returning 1 tells OpenSSL the reference is ours.
  self->sessions_.emplace_back(session, SSL_SESSION_free);
  // New sessions go to the back, so the 33rd pushes out the oldest.
  if (self->sessions_.size() > 32) self->sessions_.pop_front();
  return 1;
}

// Accepts the usual ways to write a fingerprint: 32 pairs such as "AB:CD:..." lose their 31 colons
// and become 64 lower-case digits. The length is tested after the separators are gone, and any
// other character makes the pin invalid.
std::optional<std::string> normalize_cert_pin(std::string_view text) {
  std::string out;
  out.reserve(64);
  for (char c : text) {
    if (c == ' ' || c == '-' || c == ':') continue;
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    out.push_back(c);
  }
  if (out.size() != 64) return std::nullopt;
  for (char c : out)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return out;
}

Error cert_pin_format_error() {
  return Error("憑證指紋格式不正確(需要 64 個十六進位字元)", "invalid-input");
}

// Recognises the error from its text alone, in any ASCII case and also in the spelling
// "pinmismatch".
bool is_pin_mismatch_error(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower.find(kMismatchMarker) != std::string::npos ||
         lower.find("pinmismatch") != std::string::npos;
}

std::string sha256_hex(std::span<const unsigned char> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  // The high half comes first: 0x3c gives "3c". The result has the same lower-case form as a
  // normalized pin.
  for (unsigned char b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string pin_mismatch_text(std::string_view presented_hex) {
  return std::string(kMismatchMarker) + ": " + std::string(presented_hex);
}

Result<TlsClientConfig> pinned_tls_config(std::string_view pin) {
  auto canonical = normalize_cert_pin(pin);
  if (!canonical) return fail(cert_pin_format_error());
  TlsClientConfig config;
  std::array<unsigned char, 32> bytes{};
  // Relies on the normalized form, which holds only 0-9 and a-f: "3c" gives 3 * 16 + 12 = 60.
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < 32; ++i)
    bytes[i] = static_cast<unsigned char>(digit((*canonical)[2 * i]) * 16 +
                                          digit((*canonical)[2 * i + 1]));
  config.pin = bytes;
  return config;
}

Result<TlsClientConfig> standard_tls_config() {
  // Loaded once per process; a failure is tried again at the next call.
  static std::mutex mutex;
  static std::shared_ptr<X509_STORE> anchors;
  // Held during the load as well, so callers that arrive together wait for one load and then share
  // its store.
  std::lock_guard lock(mutex);
  if (!anchors) anchors = TW_TRY(load_anchors(kSystemBundle));
  TlsClientConfig config;
  config.anchors = anchors;
  return config;
}

// Unlike the system bundle, this file is read again at each call.
Result<TlsClientConfig> standard_tls_config_from_file(const std::string& pem_path) {
  TlsClientConfig config;
  config.anchors = TW_TRY(load_anchors(pem_path));
  return config;
}

// Freeing the context releases the reference held here; the pin is freed by free_pin once the
// context itself goes. ctx_ is still null if its creation failed.
TlsContext::~TlsContext() {
  if (ctx_) SSL_CTX_free(ctx_);
}

Result<std::shared_ptr<TlsContext>> TlsContext::make(const TlsClientConfig& config) {
  std::shared_ptr<TlsContext> self(new TlsContext());
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return fail(settings_error(openssl_error_text("unknown error")));
  // Stored at once, so that the destructor frees the context on every failure return below.
  self->ctx_ = ctx;
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1 ||
      SSL_CTX_set1_groups_list(ctx, kGroups) != 1)
    return fail(settings_error(openssl_error_text("unknown error")));
  // A missing close_notify must stay visible as an error: a truncated listing or download is
  // told from a complete one by it.
  SSL_CTX_clear_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (config.pin) {
    self->pinned_ = true;
    // The context owns the pin bytes the verifier reads (freed with the context).
    auto* pin = new std::array<unsigned char, 32>(*config.pin);
    SSL_CTX_set_ex_data(ctx, pin_index(), pin);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // This callback replaces OpenSSL's whole chain check. SSL_VERIFY_PEER is still required,
    // because without it a client would carry on after the verifier returned 0.
    SSL_CTX_set_cert_verify_callback(ctx, verify_pin, pin);
  } else {
    // A config with neither pin nor anchors is refused instead of giving a context that has
    // nothing to check against.
    if (!config.anchors) return fail(settings_error("no trust anchors"));
    // The set1 call takes a reference of its own, so the store may be shared by several contexts
    // and outlive the config.
    SSL_CTX_set1_cert_store(ctx, config.anchors.get());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  // Client caching has to be on for the new-session callback to run; the second flag keeps OpenSSL
  // from storing the sessions itself, so the TlsContext has the only list.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_cache_size(ctx, 32);
  SSL_CTX_set_ex_data(ctx, context_index(), self.get());
  SSL_CTX_sess_set_new_cb(ctx, tls_context_new_session);
  return self;
}

std::shared_ptr<SSL_SESSION> TlsContext::newest_session() const {
  // A session of a connection that was cut off is no longer resumable; an older one still is.
  std::lock_guard lock(mutex_);
  // Searches from the newest back to the oldest. The returned shared_ptr keeps the session alive
  // even if the list drops it meanwhile.
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
    if (SSL_SESSION_is_resumable(it->get())) return *it;
  return nullptr;
}

// Call this before the handshake. It sets the name or address that standard verification will
// demand; the pinned verifier does not look at it.
Result<void> prepare_client(SSL* ssl, std::string_view server_name) {
  std::string name(server_name);
  // Used only to find out whether the text is an IPv4 or IPv6 address; the parsed value is freed
  // and the text is handed on.
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (ip) {
    ASN1_OCTET_STRING_free(ip);
    // No SNI for an address.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1)
      return fail(settings_error(openssl_error_text("unknown error")));
    return {};
  }
  // Trying a host name as an address can leave an error queued, which would otherwise be reported
  // as the reason for a later failure.
  ERR_clear_error();
  if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 ||
      X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1)
    return fail(settings_error(openssl_error_text("unknown error")));
  // A wildcard must be a whole label: "*.b.c" can match, "w*.b.c" cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return {};
}

std::string certificate_failure_text(SSL* ssl) {
  // The stored fingerprint is asked for first, because the verify result for a wrong pin is only a
  // general rejection. An empty answer means that verification recorded no certificate error.
  if (auto* presented = static_cast<std::string*>(SSL_get_ex_data(ssl, mismatch_index())))
    return pin_mismatch_text(*presented);
  long result = SSL_get_verify_result(ssl);
  if (result != X509_V_OK) return X509_verify_cert_error_string(result);
  return "";
}

std::string openssl_error_text(std::string_view if_none) {
  // The newest error is taken before the queue is emptied, and emptying it keeps old entries from
  // being blamed for the next failure.
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string(if_none);
  char text[256];
  // This form cuts the text to the buffer and ends it with a zero byte.
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace tw::tlspin
