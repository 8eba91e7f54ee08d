#pragma once
// The HTTP client of the program: one `Client` per server or service, whose requests share its
// connection cache (keep-alive connections, TLS sessions, name look-ups), and one `Exchange` per
// request. The thread that asks drives its exchange itself: bodies stream both ways in pieces,
// every wait is bounded by the caller's limit, and a cancel token wakes the wait the moment it
// is raised. Redirects, sign-in and retries are the caller's protocol, never done here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"

struct sockaddr;

namespace tw::http {

struct Header {
  std::string name;
  std::string value;
};

struct ClientConfig {
  // Only https URLs are allowed (else only http ones).
  bool https = false;
  std::chrono::milliseconds connect_timeout{15000};
  std::string user_agent;
  // https only: the SHA-256 (32 bytes) of the server certificate's whole DER that alone is
  // accepted, in place of the chain and name check over the system's trust anchors.
  std::optional<std::string> pinned_sha256;
  // https only: the file of trust anchors read in place of the system's bundle (a test's own
  // certificate authority).
  std::optional<std::string> ca_file;
};

class Client {
 public:
  // Fails with the client library's text when the connection cache cannot be made.
  static Result<std::shared_ptr<Client>> create(ClientConfig config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientConfig& config() const { return config_; }

 private:
  friend class Exchange;
  struct Impl;
  explicit Client(ClientConfig config);
  ClientConfig config_;
  std::unique_ptr<Impl> impl_;
};

// A header whose value is a secret (an API key): its line is built in the transport's own list,
// which is wiped when the exchange ends. Not owned: both must live until `Exchange::start`
// returns.
struct SecretHeader {
  std::string_view name;
  std::string_view value;
};

// Says whether the transport may connect to an address it is about to open a socket for; a
// refusal is the text `TransportFailure::refused` carries.
using AddressCheck = std::function<std::optional<std::string>(const ::sockaddr*, unsigned)>;

struct Request {
  std::string method;  // "GET" and "HEAD" as such, any other as given
  std::string url;
  std::vector<Header> headers;
  // A header value that is a secret (an Authorization value): its copies are wiped once the
  // exchange ends. Not owned: it must live until `Exchange::start` returns.
  std::string_view authorization;
  std::vector<SecretHeader> secret_headers;
  // Addresses to use for host names instead of looking them up ("host:port:addr[,addr]", as
  // curl's resolve list takes them).
  std::vector<std::string> resolve;
  // Asked before every connection the exchange opens.
  AddressCheck check_address;
  // The whole body, copied at the start; none: no body (or the pieces of an upload).
  std::optional<std::string_view> body;
};

// A body handed over piece by piece while the request runs (`Exchange::offer`): with a declared
// length, or (without one) with chunked transfer coding.
struct Upload {
  std::optional<std::uint64_t> length;
};

// What an exchange that failed below HTTP reports.
struct TransportFailure {
  std::string text;            // the error's message and its causes, joined by " | "
  bool connect_phase = false;  // name resolution, TCP connect or the TLS handshake
  bool timed_out = false;
  bool pin_mismatch = false;  // the pin check saw another certificate
  std::string refused;        // the address check refused the connection: its text
};

// Why a wait ended without what it waited for.
inline constexpr std::string_view kTimedOutKind = "timeout";
inline constexpr std::string_view kCancelledKind = "cancelled";
inline constexpr std::string_view kStoppedKind = "stopped";      // the reader refused a piece
inline constexpr std::string_view kTransportKind = "transport";  // see `failure()`

class Exchange {
 public:
  // The largest piece of a reply body handed over at once.
  static constexpr std::size_t kPiece = 256 * 1024;
  // The largest piece an upload hands over at once.
  static constexpr std::size_t kUploadPiece = 1024 * 1024;

  // Starts `request` on a transfer of `client`; nothing is sent before the first wait.
  static Result<std::unique_ptr<Exchange>> start(Client& client, const Request& request,
                                                 std::optional<Upload> upload = std::nullopt);
  // Dropping an exchange that has not ended aborts it: its connection is closed, never reused
  // half read.
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Drives the exchange until the reply head has arrived or it ended (true), `limit` passed
  // (false) or `cancel` was raised (false, `cancelled()` set).
  bool wait_head(std::chrono::milliseconds limit, const CancelToken& cancel);

  bool head_done() const;
  bool finished() const;
  bool cancelled() const;
  // The exchange ended below HTTP; `failure()` tells how.
  bool failed() const;
  unsigned status() const;
  const std::vector<Header>& headers() const;
  TransportFailure failure() const;

  // Hands the body to `sink` where the transport received it (valid during the call only),
  // until some of it went there (false) or the body ended (true); waits at most `limit` for
  // more. Nothing is held or copied here. A sink that answers false ends the exchange (error of
  // kind `kStoppedKind`); what it refused is the caller's to tell. Other errors: kinds
  // `kTimedOutKind`, `kCancelledKind`, `kTransportKind`.
  Result<bool> pour(const std::function<bool(std::string_view)>& sink,
                    std::chrono::milliseconds limit, const CancelToken& cancel);
  // The next piece of the body into `piece` (at most about `kPiece`), empty at its end; the
  // errors of `pour`.
  Result<void> take_piece(std::string& piece, std::chrono::milliseconds limit,
                          const CancelToken& cancel);

  // An upload: hands `data` over and drives the exchange until all of it was taken, the server
  // answered or the exchange ended (true), or `limit` passed (false). `data` is copied straight
  // into the transport and forgotten before this returns.
  bool offer(std::string_view data, std::chrono::milliseconds limit);
  // An upload: the body is complete; drives the exchange until its reply has arrived (true) or
  // `limit` passed (false).
  bool end_body(std::chrono::milliseconds limit);
  // The server answered or the exchange ended while the upload's body was still being sent.
  bool stopped_reading() const;

  struct Impl;

 private:
  explicit Exchange(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Every value of a header, by name in any letter case, in order.
std::vector<std::string> header_values(const std::vector<Header>& headers, std::string_view name);

}  // namespace tw::http
