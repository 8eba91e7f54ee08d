#pragma once
// WebDAV as a protocol of the connection pool: one client per location key (dav or davs), kept
// for the program's life so that its connections, TLS sessions and sign-in state are reused by
// every link the pool makes for the key. The password is asked through the caller's delegate at
// the first sign-in and kept for reconnects, which have nobody to ask. A davs server whose
// certificate the standard check refuses and no pin names is put to the user with the same
// question FTPS asks; their word pins the certificate for one link, or always: in the
// location's saved connection when there is one, else for the run.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/secret_text.h"
#include "core/dav/client.h"
#include "core/fs/connection.h"
#include "core/remote_common/cert_trust.h"

namespace tw::dav {

inline constexpr std::string_view kNotDavText = "不是 WebDAV 連線";

// The link of one connection: the key's client, usable by any number of callers at once.
class DavLink : public fs::RemoteLink {
 public:
  explicit DavLink(std::shared_ptr<DavClient> client) : client_(std::move(client)) {}
  // One OPTIONS request to the root.
  Result<void> probe(const CancelToken& cancel) override;
  bool alive() const override { return !client_->lost(); }
  void close() override {}
  const std::shared_ptr<DavClient>& client() const { return client_; }

 private:
  std::shared_ptr<DavClient> client_;
};

class DavProtocol : public fs::RemoteProtocol {
 public:
  struct Options {
    unsigned connect_timeout_s = 15;
    unsigned read_timeout_s = 30;
    // May a secret travel unencrypted to this location? (the profile's setting)
    std::function<bool(const vpath::RemoteKey&)> allow_plain;
    // The pinned certificate of a davs location (its profile's pin), if any.
    std::function<std::optional<std::string>(const vpath::RemoteKey&)> cert_pin;
    // Keeps a pin the user chose to trust always where `cert_pin` will find it next time (the
    // location's saved connection); answers whether it did. Without that the pin lasts the run.
    std::function<bool(const vpath::RemoteKey&, const std::string&)> store_cert_pin;
    // The secret known for a location without asking (its saved connection's password or
    // token, or a password the user gave this run), if any; the user is asked only without one.
    struct KnownLogin {
      bool token = false;
      tw::SecretText secret;
    };
    std::function<std::optional<KnownLogin>(const vpath::RemoteKey&)> known_login;
  };
  DavProtocol() : DavProtocol(Options{}) {}
  explicit DavProtocol(Options options)
      : options_(std::move(options)), pins_(options_.cert_pin, options_.store_cert_pin) {}

  // Signs in to the server of `key`: asks the password when none is kept, then sends one
  // OPTIONS request to the root, which a server that wants a login answers only once the login
  // was accepted.
  Result<std::unique_ptr<fs::RemoteLink>> connect(const vpath::RemoteKey& key,
                                                  fs::OpContext& ctx) override;

  // The client of `key`, made on first use (one build even when threads ask at once).
  Result<std::shared_ptr<DavClient>> session(const vpath::RemoteKey& key);
  // Drops the client of `key` and its kept password; the next use starts afresh. Requests
  // still running keep the old client until they end.
  void forget(const vpath::RemoteKey& key);
  // The keys whose client got a reply since its last transport failure, in no fixed order.
  std::vector<vpath::RemoteKey> connected();

 private:
  struct Kept;  // the password kept for a key
  struct Entry {
    vpath::RemoteKey key;
    std::shared_ptr<DavClient> client;
    std::shared_ptr<Kept> kept;
  };
  Result<Entry> entry(const vpath::RemoteKey& key);
  Result<std::shared_ptr<DavClient>> make_client(const vpath::RemoteKey& key,
                                                 const std::shared_ptr<Kept>& kept,
                                                 std::optional<std::string> pin) const;
  // The location's pin, for davs only.
  std::optional<std::string> pin_for(const vpath::RemoteKey& key) const;
  // Asks about the certificate that `refused` turned down and returns the client the user's word
  // gives: one pinned to it for this link, or the pooled client rebuilt with it for the run.
  Result<std::shared_ptr<DavClient>> ask_about_certificate(const vpath::RemoteKey& key,
                                                           const Entry& e, fs::OpContext& ctx,
                                                           const Error& refused);

  Options options_;
  remote::CertPins pins_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> clients_;
};

}  // namespace tw::dav
