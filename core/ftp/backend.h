#pragma once
// The FTP and FTPS file backend. A location's connection (core/fs/connection.h) holds one link
// per server account: an `FtpSession`, the account's pool of logged-in control connections;
// every backend operation borrows one of them for its duration. The protocol signs in once
// under the caller's context (the password question goes to the caller's window) and keeps what
// it learned for the logins the pool makes later.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/secret_text.h"
#include "core/fs/backend.h"
#include "core/fs/connection.h"
#include "core/ftp/listing.h"
#include "core/ftp/session.h"
#include "core/remote_common/cert_trust.h"
#include "core/tlspin/describe.h"

namespace tw::ftp {

struct FtpProtocolOptions {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds io_timeout{30000};
  std::vector<std::uint16_t> implicit_tls_ports{990};
  FtpPoolOptions pool;
  FtpListLimits limits;
  // The pinned certificate of a location (its profile's pin), if any; without one FTPS checks
  // the server's certificate against the system's trust anchors, and a certificate that fails
  // that check is put to the user (see `ask_cert_pin`).
  std::function<std::optional<std::string>(const vpath::RemoteKey&)> cert_pin;
  // Keeps a pin the user chose to trust always where `cert_pin` will find it next time (the
  // location's saved connection); answers whether it did. Without that the pin lasts the run.
  std::function<bool(const vpath::RemoteKey&, const std::string&)> store_cert_pin;
  // Whether the user allowed a plain-text password to this location.
  std::function<bool(const vpath::RemoteKey&)> allow_plain;
  // The location's file-name encoding, if not UTF-8.
  std::function<std::optional<std::string>(const vpath::RemoteKey&)> name_encoding;
  // The password known for a location without asking (its saved connection's, or one the user
  // gave this run), if any; the user is asked only when there is none.
  std::function<std::optional<tw::SecretText>(const vpath::RemoteKey&)> known_password;
};

// The link the connection holds: the account's session of control connections.
class FtpLink final : public fs::RemoteLink {
 public:
  explicit FtpLink(std::shared_ptr<FtpSession> session) : session_(std::move(session)) {}
  Result<void> probe(const CancelToken& cancel) override;
  bool alive() const override { return session_->connected(); }
  void close() override { session_->disconnect(); }
  const std::shared_ptr<FtpSession>& session() const { return session_; }

 private:
  std::shared_ptr<FtpSession> session_;
};

struct FtpCredentials;

using remote::ask_cert_pin;
using remote::CertDecision;
using remote::CertPins;
using remote::kCertPromptKind;

class FtpProtocol final : public fs::RemoteProtocol {
 public:
  explicit FtpProtocol(FtpProtocolOptions options)
      : options_(std::move(options)), pins_(options_.cert_pin, options_.store_cert_pin) {}
  Result<std::unique_ptr<fs::RemoteLink>> connect(const vpath::RemoteKey& key,
                                                  fs::OpContext& ctx) override;
  const FtpProtocolOptions& options() const { return options_; }
  // Drops what the location's sign-ins learned (the password kept for the pool's logins), so the
  // next connect starts from the saved connection and the user again.
  void forget(const vpath::RemoteKey& key);

 private:
  bool implicit_tls(std::uint16_t port) const;
  Result<std::unique_ptr<fs::RemoteLink>> connect_with(const vpath::RemoteKey& key,
                                                       fs::OpContext& ctx,
                                                       const std::optional<std::string>& pin);

  // What a location's first sign-in learned, kept for the sign-ins after a lost connection,
  // which run inside backend operations where nobody can be asked.
  std::shared_ptr<FtpCredentials> credentials_for(const vpath::RemoteKey& key);

  FtpProtocolOptions options_;
  CertPins pins_;
  std::mutex mutex_;
  std::vector<std::pair<vpath::RemoteKey, std::shared_ptr<FtpCredentials>>> credentials_;
};

// The backend over a location's pooled connection.
Result<fs::FileBackendPtr> make_ftp_backend(const fs::ConnectionPtr& connection,
                                            const FtpProtocolOptions& options);
// The resolver for the ftp and ftps schemes.
fs::BackendResolverPtr make_ftp_resolver(FtpProtocolOptions options = {});

bool is_abort_or_timeout(const Error& e);

}  // namespace tw::ftp
