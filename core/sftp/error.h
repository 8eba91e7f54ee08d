#pragma once
// The one failure of every SFTP operation (`SftpError`), the failures of the protocol layer it is
// made from (`ClientError`), and the I/O error with the user's text that commands, jobs and the
// SFTP file backend pass on. The kinds also carry the policy for broken connections: which
// failures drop the pooled session and which are worth a reconnect and a retry.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io_kind.h"

namespace tw::sftp {

// SFTP version 3 status codes.
enum StatusCode : std::uint32_t {
  kStatusOk = 0,
  kStatusEof = 1,
  kStatusNoSuchFile = 2,
  kStatusPermissionDenied = 3,
  kStatusFailure = 4,
  kStatusBadMessage = 5,
  kStatusNoConnection = 6,
  kStatusConnectionLost = 7,
  kStatusOpUnsupported = 8,
};

// A failure of the protocol layer, as it ends a request.
struct ClientError {
  enum class Kind {
    Status,               // the server answered with a failure status
    Io,                   // the channel to the server failed or ended
    Timeout,              // the layer's own reply time-out ran out
    LimitExceeded,        // a per-session limit of the layer was exceeded
    UnexpectedReply,      // the reply does not fit the request
    UnexpectedBehaviour,  // the server broke the protocol (a malformed or oversized packet)
  };
  Kind kind = Kind::Io;
  std::uint32_t code = 0;  // the status code, for Status
  std::string message;     // the server's message for Status, else a description
  std::string language;    // the language tag of a status reply

  static ClientError status(std::uint32_t code, std::string message, std::string language = {}) {
    return {Kind::Status, code, std::move(message), std::move(language)};
  }
  static ClientError io(std::string text) { return {Kind::Io, 0, std::move(text), {}}; }
  static ClientError unexpected_reply() { return {Kind::UnexpectedReply, 0, {}, {}}; }
  static ClientError behaviour(std::string text) {
    return {Kind::UnexpectedBehaviour, 0, std::move(text), {}};
  }
};

template <class T>
using ClientResult = std::expected<T, ClientError>;

// The value of a request that answers with a status alone.
struct Done {};

struct SftpError {
  enum class Kind { Status, ConnectionLost, NoReply, Cancelled, Message };
  Kind kind = Kind::ConnectionLost;
  std::string message;    // the server's message (Status) or the whole text (Message)
  std::uint8_t code = 0;  // the status code (Status)

  static SftpError status(std::string message, std::uint8_t code) {
    return {Kind::Status, std::move(message), code};
  }
  static SftpError connection_lost() { return {Kind::ConnectionLost, {}, 0}; }
  static SftpError no_reply() { return {Kind::NoReply, {}, 0}; }
  static SftpError cancelled() { return {Kind::Cancelled, {}, 0}; }
  static SftpError text(std::string message) { return {Kind::Message, std::move(message), 0}; }

  // The session is gone or stuck: the slot drops it so that the next operation connects afresh.
  bool drops_session() const {
    return kind == Kind::ConnectionLost || kind == Kind::NoReply || kind == Kind::Cancelled;
  }
  // Only a lost connection is worth a reconnect and a retry.
  bool worth_retry() const { return kind == Kind::ConnectionLost; }
};

template <class T>
using SftpResult = std::expected<T, SftpError>;

// A time limit: unsigned 64-bit seconds and nanoseconds below one second.
struct TimeLimit {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;

  static TimeLimit from(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return {};
    return {std::uint64_t(d.count() / 1'000'000'000), std::uint32_t(d.count() % 1'000'000'000)};
  }
  static TimeLimit of_seconds(std::uint64_t s) { return {s, 0}; }
  // The limit as a clock duration; none when it does not fit one (the limit never ends).
  std::optional<std::chrono::nanoseconds> duration() const;
};

// The client's names for the shared kinds, and the kinds that have no name in base/io_kind.h.
inline constexpr std::string_view kTimedOutKind = io_kind::kTimedOut;
inline constexpr std::string_view kUnexpectedEofKind = "unexpected-eof";

SftpError sftp_error_from_client(ClientError error);

// The I/O error with the user's text. `timeout` is the limit the operation ran under; it is
// named in the no-reply text.
Error sftp_error_to_io(const SftpError& error, TimeLimit timeout);

// The seconds of a limit as the no-reply text writes them: "30", "1.5".
std::string time_limit_seconds_text(TimeLimit limit);

}  // namespace tw::sftp
