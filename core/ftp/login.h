#pragma once
// One FTP control connection brought to where every file operation can start: TCP within the
// connect time-out, TLS (implicit, or explicit after AUTH TLS), USER and PASS, the protected data
// channel (PBSZ 0, PROT P), FEAT, the file-name encoding, TYPE I. A password never goes out in
// plain text unless the user allowed it or the server is this computer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/ftp/reply.h"
#include "core/tlspin/tlspin.h"

namespace tw::ftp {

// A copy of a secret that is overwritten with zeros before its memory is given back.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText& operator=(const SecretText& other);
  ~SecretText() { wipe(); }
  const std::string& text() const { return text_; }
  void wipe();

 private:
  std::string text_;
};

enum class FtpTlsMode : std::uint8_t { Plain = 0, Explicit = 1, Implicit = 2 };

// One way to sign in that the credential provider knows for a location.
struct FtpCredential {
  enum class Kind : std::uint8_t { Password, PrivateKey, Agent, Token };
  Kind kind = Kind::Password;
  SecretText secret;
};

// What the client asks of the program about a location.
struct FtpClientOptions {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds io_timeout{30000};
  std::chrono::milliseconds long_timeout{600000};
  // The credentials known for (host, user or "anonymous", port).
  std::function<Result<std::vector<FtpCredential>>(std::string_view host, std::string_view user,
                                                   std::uint16_t port)>
      login_methods;
  // Whether the user allowed sending the password in plain text to this location.
  std::function<bool()> allow_plain;
  // The profile's file-name encoding text, if any.
  std::function<std::optional<std::string>()> name_encoding;
};

// One FTP location as the session pool keeps it.
struct FtpTarget {
  std::string host;  // as the location holds it: lower case, IPv6 in brackets
  std::uint16_t port = 21;
  std::optional<std::string> user;
  FtpClientOptions options;
  std::optional<tlspin::TlsClientConfig> tls;
  FtpTlsMode tls_mode = FtpTlsMode::Plain;

  // The password found by the first successful lookup.
  std::mutex password_mutex;
  std::optional<SecretText> cached_password;
};

// The outcome of a login: a ready connection, or the server saying it is full (421 to the
// greeting, AUTH TLS, USER or PASS), which the pool turns into a learned limit.
struct FtpLogin {
  std::unique_ptr<FtpConnection> connection;
  bool server_full = false;
};

Result<FtpLogin> ftp_connect_login(FtpTarget& target);
Result<void> ftp_login_preflight(FtpTarget& target);
Result<SecretText> ftp_password(FtpTarget& target);
// None: UTF-8; else the encoding's label as configured (trimmed).
Result<std::optional<std::string>> ftp_name_encoding(const FtpTarget& target);
std::string ftp_target_label(const FtpTarget& target);
bool is_anonymous_ftp_user(const std::optional<std::string>& user);

// Whether `e` is the refusal of a certificate that is neither trusted nor pinned (not a pinned
// certificate that changed): the case the user may be asked to pin the certificate.
bool is_untrusted_certificate_error(const Error& e);

// The TLS handshake over a connected stream, by the stream's deadline. A failure closes the
// stream; a refused certificate gives the certificate texts (changed, or not trusted).
Result<void> ftp_tls_connect(FtpStream& stream, tlspin::TlsContext& context,
                             std::string_view server_name, std::string_view label,
                             SSL_SESSION* resume = nullptr);

}  // namespace tw::ftp
