#pragma once
// The SSH connection under an SFTP location: the TCP connection, the handshake with the check of
// the server's host key against the keys known for it, the sign-in (password, then
// keyboard-interactive with the same password; key files; the keys of a running agent) and the
// session channel with its subsystem. The protocol itself is the SSH library's; this is what the
// program hands it, in which order, and what it reads from the answers.
//
// Every wait of a connection ends at its deadline or as soon as its cancel token is raised
// (checked at least every 20 ms), so a server that stops answering never holds a caller for
// longer than its limits, and a cancel ends a waiting connect at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/secret_text.h"
#include "core/sftp/byte_channel.h"
#include "core/sftp/known_hosts.h"

namespace tw::sftp {

using SshClock = std::chrono::steady_clock;

// The algorithm name of a key for the host-key algorithm order: "ssh-ed25519",
// "ecdsa-sha2-nistp256", ... and "rsa" for every RSA form (see `key_algorithm_family`).
std::string key_algorithm_name(const PublicKey& key);

// Passwords and passphrases travel as the shared wiped-on-drop text.
using tw::SecretText;

// A private key read from its file and decrypted, ready to sign.
class PrivateKey;
using PrivateKeyPtr = std::shared_ptr<const PrivateKey>;

// Why a key file gave no key.
enum class KeyFileFailure { Unreadable, Encrypted, Undecodable };
// Reads and decodes the private key at `path` (the OpenSSH format, PEM PKCS#1 and SEC1, PKCS#8
// plain and encrypted, PuTTY key files of versions 2 and 3) with `passphrase`.
std::expected<PrivateKeyPtr, KeyFileFailure> read_private_key_file(
    const std::string& path, const std::optional<SecretText>& passphrase);

// One way to sign in, tried in the order of the list.
struct SignInMethod {
  enum class Kind { Password, Key, Agent };
  Kind kind = Kind::Agent;
  SecretText password;  // Password
  PrivateKeyPtr key;    // Key
  static SignInMethod with_password(SecretText text);
  static SignInMethod with_key(PrivateKeyPtr key);
  static SignInMethod with_agent();
};

// What the host-key check saw when it refused the server's key; shared between the connect and
// its caller, which reads it after a refused handshake.
enum class HostKeyOutcome { None, Unknown, Changed, Certificate };
struct HostKeyCheck {
  std::mutex mu;
  HostKeyOutcome outcome = HostKeyOutcome::None;
  std::optional<PublicKey> presented;  // with Unknown and Changed
};

struct SshConnectRequest {
  std::string host;  // a name or an address, IPv6 without brackets
  std::uint16_t port = 22;
  std::string user;
  std::vector<SignInMethod> methods;
  // The keys known for the server (stored and accepted in this run), and whether its store lines
  // include unreadable ones: then any other key counts as changed.
  std::vector<PublicKey> known_keys;
  bool unreadable_known_lines = false;
  // The agent's socket ($SSH_AUTH_SOCK); none or empty: no agent is running.
  std::optional<std::string> agent_socket;
  // The SFTP layer's reply limit is derived from it.
  std::chrono::seconds request_timeout{30};
  std::shared_ptr<HostKeyCheck> host_key_check = std::make_shared<HostKeyCheck>();
  std::uint64_t connection_number = 0;
};

// Why a connect failed.
struct SftpConnectError {
  enum class Kind {
    Connect,    // the TCP connection failed: `io` is its error
    HostKey,    // the host-key check refused the key: see the request's HostKeyCheck
    Ssh,        // the handshake failed, or the server closed during the sign-in: `text`
    SignIn,     // no sign-in method succeeded: `notes`
    Sftp,       // the session channel or the subsystem failed: `text`
    Elapsed,    // the time limit ran out first
    Cancelled,  // the cancel token was raised
  };
  Kind kind = Kind::Ssh;
  Error io;
  std::string text;
  std::vector<std::string> notes;
};

inline constexpr std::string_view kClosedDuringSignIn = "伺服器在登入過程中關閉了連線";
inline constexpr std::string_view kNoAgentNote =
    "找不到執行中的 ssh-agent(OpenSSH Authentication Agent 或 Pageant)";
inline constexpr std::string_view kAgentListNote = "無法向 ssh-agent 取得金鑰清單";
inline constexpr std::string_view kAgentEmptyNote = "ssh-agent 裡沒有任何金鑰";

class SshChannel;
class SshExecChannel;

// A signed-in SSH connection. Any thread may use it; the library is called under one lock.
class SshConnection {
 public:
  struct State;
  explicit SshConnection(std::unique_ptr<State> state);
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  std::uint64_t connection_number() const;
  // The sign-in answered a prompt taken for a verification code.
  bool code_login() const;
  // The connection has ended (the server closed it, a read or write failed, or `close`).
  bool closed() const;
  // One round trip to the server (a channel opened and closed again); a failure marks the
  // connection closed.
  Result<void> keepalive(SshClock::time_point deadline, const CancelToken& cancel);
  // Opens a session channel and asks for `subsystem` ("sftp"). The subsystem's refusal shows up
  // here when the server answers the request with a failure.
  Result<std::shared_ptr<SshChannel>> open_subsystem(std::string_view subsystem,
                                                     SshClock::time_point deadline,
                                                     const CancelToken& cancel);
  // Ends the connection (a polite disconnect); idempotent.
  void close();
  // A new session channel for one command (not yet opened), whose standard output is kept up to
  // `output_limit` bytes; see `SshExecChannel`.
  Result<std::shared_ptr<SshExecChannel>> new_exec_channel(std::uint64_t output_limit);

 private:
  friend class SshChannel;
  std::shared_ptr<State> state_;
};
using SshConnectionPtr = std::shared_ptr<SshConnection>;

// A byte stream over one channel of a connection.
class SshChannel {
 public:
  struct Impl;
  explicit SshChannel(std::unique_ptr<Impl> impl);
  ~SshChannel();
  // Reads what is there (at least one byte), waiting until `deadline`; 0 at the end of the
  // stream. Fails with kind "timed-out" at the deadline, `cancelled_error()` on a cancel.
  Result<std::size_t> read_some(std::span<char> out, SshClock::time_point deadline,
                                const CancelToken& cancel);
  // Writes all of `data` (waiting for the peer's window as needed).
  Result<void> write_all(std::span<const char> data, SshClock::time_point deadline,
                         const CancelToken& cancel);
  // Sends the end of the stream and closes the channel; idempotent.
  void close();
  bool eof() const;

  // Without waiting, for the SFTP layer (see `ByteChannel`).
  Result<ByteChannel::Read> read_now(std::span<char> into);
  Result<std::size_t> write_now(std::span<const char> data);
  void when_ready(ByteChannel::Interest interest, std::function<void()> ready);

 private:
  std::unique_ptr<Impl> impl_;
};

// A session channel that runs one command. Each step below does what can be done now, under the
// connection's lock, and never waits: the caller (the command runner on the SFTP runtime) waits
// between steps. What the server sends is taken in by `poll` and by every other use of the
// connection; standard error is dropped as it arrives.
class SshExecChannel {
 public:
  struct Impl;
  explicit SshExecChannel(std::unique_ptr<Impl> impl);
  // Releases the channel (as `release(false)`) when that was not done.
  ~SshExecChannel();
  SshExecChannel(const SshExecChannel&) = delete;
  SshExecChannel& operator=(const SshExecChannel&) = delete;

  enum class Step { Again, Done, Failed };
  Step open();
  // The exec request with a reply asked for: Done once accepted, Failed when refused or the
  // channel ended first.
  Step exec(const std::string& command);
  // Writes what the peer's window takes now (possibly nothing).
  Result<std::size_t> write_now(std::span<const char> data);
  Result<void> send_eof();

  // What arrived so far.
  struct Seen {
    std::string output;
    bool output_over_limit = false;
    std::optional<std::uint32_t> exit_status;
    bool exit_signal = false;
    bool closed = false;  // the server's close arrived, or the channel or connection ended
  };
  // Takes in what the server sent and answers what arrived so far, the output left out; a broken
  // connection counts as the channel's end.
  Seen poll();
  // The standard output kept so far, taken out.
  std::string take_output();
  // Sends TERM to the command unless it ended with an exit status, then closes the channel and
  // lets it go; later calls do nothing. Failures are ignored.
  void release(bool exit_status_seen);

 private:
  std::unique_ptr<Impl> impl_;
};

// The channel as the SFTP layer's byte stream: its calls never wait, and its waits are served by
// the connection's pump thread.
std::shared_ptr<ByteChannel> sftp_byte_channel(std::shared_ptr<SshChannel> channel);

// Connects, checks the host key, signs in. The whole attempt ends by `deadline` (the elapsed
// mark) or at the cancel (whatever it held is closed then). On a refused host key the outcome
// is in `request.host_key_check`.
std::expected<SshConnectionPtr, SftpConnectError> ssh_connect_session(SshConnectRequest request,
                                                                      SshClock::time_point deadline,
                                                                      const CancelToken& cancel);

// Whether the server's first keyboard-interactive question for `user` is the verification-code
// prompt of the program's own SSH server: 1 yes, 0 another answer, 2 failed before an answer
// (connection, handshake, a key that differs from the known ones), 255 the deadline came first.
// The question is never answered, nobody is signed in.
inline constexpr std::string_view kVerificationCodePrompt = "驗證碼 (verification code): ";
std::uint8_t probe_code_prompt_session(const std::string& host, std::uint16_t port,
                                       const std::string& user,
                                       const std::vector<PublicKey>& known_keys,
                                       bool unreadable_known_lines, SshClock::time_point deadline,
                                       const CancelToken& cancel);

}  // namespace tw::sftp
