#pragma once
// The SFTP locations' side of the program's connection pool: the client options, the protocol
// that makes a pooled SSH connection for a location (settings from the OpenSSH configuration,
// the sign-in candidates, the known host keys, the connect and the turning of its failures into
// the user's messages), and the slot services over the pool's connections.
//
// There is one connection life: the pool (core/fs/connection.h) keeps one connection per
// location key, serialises its connects, probes idle links and reports the state changes. The
// protocol here only makes links.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/fs/connection.h"
#include "core/sftp/host_keys.h"
#include "core/sftp/session.h"
#include "core/sftp/sftp_backend.h"
#include "core/sftp/ssh_config.h"
#include "core/sftp/ssh_session.h"
#include "core/vpath/vpath.h"

namespace tw::sftp {

// One way to sign in that the credential source offers for a location.
struct SignInCandidate {
  enum class Kind { Password, KeyFile, Agent, HttpToken };
  Kind kind = Kind::Agent;
  SecretText password;                   // Password
  std::string path;                      // KeyFile
  std::optional<SecretText> passphrase;  // KeyFile
};

// Where the sign-in candidates of a location come from (the remote hub's saved connections).
class CredentialSource {
 public:
  virtual ~CredentialSource() = default;
  virtual Result<std::vector<SignInCandidate>> resolve(const vpath::RemoteKey& key,
                                                       const SshSettings& settings,
                                                       fs::OpContext& ctx) = 0;
  // The sign-in answered a verification-code prompt with the secret it was given.
  virtual void code_login_succeeded(const vpath::RemoteKey& key) {}
  // When the candidates do not sign in, the user is asked for the location's password (through
  // the context, when someone can be asked) and the connect tries that once more.
  virtual bool asks_password() const { return false; }
};
using CredentialSourcePtr = std::shared_ptr<CredentialSource>;

// The candidates of a location typed without a saved connection: the agent when one runs and
// the configuration's identity files; the password is asked when those do not sign in.
CredentialSourcePtr default_credentials();

// Those candidates of a typed location: the agent when one runs, then the configuration's
// identity files.
std::vector<SignInCandidate> typed_location_candidates(const SshSettings& settings);

// The SSH client options, read-only once built.
struct SshClientOptions {
  std::string known_hosts_path;
  // The agent's socket ($SSH_AUTH_SOCK when set).
  std::optional<std::string> agent_socket;
  std::optional<std::string> ssh_config_path;
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds request_timeout{30};
  std::chrono::seconds keepalive_interval{15};
  std::chrono::seconds listing_stall_timeout{600};
  std::chrono::seconds hostkey_wait{300};
  CredentialSourcePtr credentials;
  // Puts an unknown host key to the user; none: the question goes through the connecting call's
  // own asking delegate (the window that started the work).
  HostKeyAsker hostkey_asker;
  std::uint64_t listing_max_entries = 1000000;
  std::uint64_t upload_checkpoint_bytes = 8 * 1024 * 1024;
};

// The defaults, with the configuration file of the user folder (USERPROFILE, else HOME; none
// when neither is set) and the agent of $SSH_AUTH_SOCK.
SshClientOptions ssh_client_defaults(std::string known_hosts_path, CredentialSourcePtr credentials,
                                     HostKeyAsker hostkey_asker = {});

// A pooled SFTP link: the signed-in connection and the SFTP session started on it.
class SshLink final : public fs::RemoteLink {
 public:
  SshLink(SshConnectionPtr connection, SftpSession session, std::chrono::seconds probe_limit)
      : connection_(std::move(connection)),
        session_(std::move(session)),
        probe_limit_(probe_limit) {}
  Result<void> probe(const CancelToken& cancel) override;
  bool alive() const override { return !connection_->closed(); }
  void close() override { connection_->close(); }
  const SshConnectionPtr& connection() const { return connection_; }
  const SftpSession& session() const { return session_; }

 private:
  SshConnectionPtr connection_;
  SftpSession session_;
  std::chrono::seconds probe_limit_;
};

// Makes the links of SFTP locations.
class SftpProtocol final : public fs::RemoteProtocol {
 public:
  explicit SftpProtocol(SshClientOptions options);
  Result<std::unique_ptr<fs::RemoteLink>> connect(const vpath::RemoteKey& key,
                                                  fs::OpContext& ctx) override;
  fs::ConnectionTimes times() const override;
  const SshClientOptions& options() const { return options_; }

  // The keys accepted during this run and the ones refused a moment ago.
  HostKeyMemory& host_key_memory() { return memory_; }

 private:
  struct Attempt {
    HostKeyCallState host_key;    // what the host-key question left for the next attempt
    bool ask_again = false;       // an unknown key was accepted: connect once more
    bool sign_in_failed = false;  // the last attempt failed at the sign-in
  };
  // Opens the "sftp" subsystem on a signed-in connection and starts the SFTP session there.
  Result<SftpSession> start_sftp(const SshConnectionPtr& connection, std::string_view label,
                                 const CancelToken& cancel);
  // The lock under which one question at a time is put for a server.
  HostKeyQuestionLock& question_lock(const std::string& host_text);
  Result<std::unique_ptr<fs::RemoteLink>> connect_once(const vpath::RemoteKey& key,
                                                       const SshSettings& settings,
                                                       std::vector<SignInMethod> methods,
                                                       const std::vector<std::string>& notes,
                                                       fs::OpContext& ctx, Attempt& attempt);

  const SshClientOptions options_;
  HostKeyMemory memory_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<HostKeyQuestionLock>> question_locks_;
  // The password a location signed in with, by location (kept in memory only).
  std::map<std::string, SecretText> passwords_;
};

// The texts of a failed connect, by kind (`label` is "host:port").
Error connect_error_message(const SftpConnectError& e, std::string_view label,
                            std::string_view user, const std::vector<std::string>& notes,
                            std::chrono::seconds connect_timeout);

// Whether the server asks `user` for a verification code at its first keyboard-interactive
// question (the program's own SSH server does), probed within `limit`: the brackets of an IPv6
// host text are dropped first, the server's key is checked against the store of `options` before
// the user name is sent, and nothing is answered. Any failure answers false.
bool sftp_probe_code_login(const SshClientOptions& options, std::string_view host,
                           std::uint16_t port, const std::string& user,
                           std::chrono::milliseconds limit, const CancelToken& cancel);

// The resolver of sftp:// places: the location's pooled connection, made (and signed in,
// asking through the context) when it has no live link; its backend is the SFTP file backend
// over that connection (core/sftp/sftp_backend.h), offering what `features` makes for it.
fs::BackendResolverPtr sftp_resolver(std::shared_ptr<SftpProtocol> protocol,
                                     SftpFeatureMaker features = {});

// --- slot services over the pool ------------------------------------------------------------

inline constexpr std::string_view kNotSftpText = "不是 SFTP 連線";

// The connection of an SFTP key (made on first use, never connecting); another kind fails with
// kNotSftpText and the pool is not touched.
Result<fs::ConnectionPtr> sftp_pool_slot(fs::ConnectionPool& pool, const vpath::RemoteKey& key,
                                         const fs::RemoteProtocolPtr& protocol);
// Whether the slot holds a live link now, without waiting.
bool sftp_slot_is_live(const fs::Connection& slot);
// The known-hosts host text of the host the slot connects to: its location's host name and port
// as the OpenSSH client configuration of `options` resolves them (so what the user is shown and
// forgets is the name connections look the key up under), or the resolution's error.
Result<std::string> sftp_slot_host_text(const fs::Connection& slot,
                                        const SshClientOptions& options);
// The SFTP keys whose connection is connected now.
std::vector<vpath::RemoteKey> sftp_is_connected(const fs::ConnectionPool& pool);

}  // namespace tw::sftp
