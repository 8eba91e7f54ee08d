#pragma once
// Our side of the SSH agent protocol: listing the identities of a running agent and serving the
// SSH library's own agent client through a filter, so that the library sees the identities in
// the agent's order with certificates replaced by the keys they certify, and its signing
// requests reach the real agent unchanged.

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/sftp/ssh_session.h"

namespace tw::sftp {

// An identity as the agent lists it: a public-key or certificate blob and its comment.
struct AgentIdentity {
  std::string blob;
  std::string comment;
};

// The agent's messages are bounded like the agent's own: a longer one is refused unread.
inline constexpr std::size_t kAgentMessageLimit = 256 * 1024;

// Asks the agent on `fd` for its identities (request 11). An answer of another type than 12
// counts as an empty list; a broken answer fails.
Result<std::vector<AgentIdentity>> agent_request_identities(int fd, SshClock::time_point deadline,
                                                            const CancelToken& cancel);

// The algorithm name a key blob starts with; empty when the blob is too short.
std::string key_blob_algorithm(std::string_view blob);
// The plain public key of an identity: the blob itself for a plain key, the certified key for
// an OpenSSH certificate of an Ed25519, ECDSA or RSA key; none for a certificate of another kind
// or a broken one.
std::optional<std::string> agent_identity_public_key(std::string_view blob);

// Serves one client on a socket of its own (`client_fd`, handed to the SSH library) from a
// thread: the identity list is answered with `identities`, a signing request is passed to the
// real agent on `agent_fd` and its answer back; anything else is refused. Stops when dropped.
class AgentFilter {
 public:
  AgentFilter(int agent_fd, std::vector<AgentIdentity> identities);
  ~AgentFilter();
  AgentFilter(const AgentFilter&) = delete;
  AgentFilter& operator=(const AgentFilter&) = delete;

  // The library's end; -1 when the filter could not start. The library owns it once handed over.
  int client_fd() const { return client_fd_; }

 private:
  void serve();
  int agent_fd_;
  int own_fd_ = -1;
  int client_fd_ = -1;
  std::vector<AgentIdentity> identities_;
  CancelSource stop_;
  std::thread thread_;
};

}  // namespace tw::sftp
