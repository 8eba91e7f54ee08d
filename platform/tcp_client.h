#pragma once
// Outgoing stream connections for the protocol clients: a TCP connection by host name and port
// (the system resolver's addresses tried in order) and a Unix socket by path, with waits that
// end at a deadline or the moment the caller's cancel token is raised. The descriptors are
// close-on-exec and left non-blocking; the caller owns them (`close_stream`).

#include <array>
#include <optional>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"

namespace tw::platform {

using StreamClock = std::chrono::steady_clock;
// The error kind of a wait that reached its deadline, beside the system errors (platform/fs.h
// `os_error`) and `cancelled_error()` (base/error.h) of a raised token.
inline constexpr std::string_view kStreamTimedOut = "timed-out";

// Connects to `host`:`port`. When the name resolves to no address the error says so; when every
// address refuses, the error is the last attempt's. TCP_NODELAY is set when `no_delay` (a
// failure to set it is ignored). Fails with kind `kStreamTimedOut` at `deadline` and with
// `cancelled_error()` when `cancel` is raised (the name lookup then goes on in the background and
// its outcome is dropped).
Result<int> tcp_connect(std::string_view host, std::uint16_t port, StreamClock::time_point deadline,
                        const CancelToken& cancel, bool no_delay);

// Connects to the Unix socket at `path`, which must be served by a process of this user.
Result<int> unix_connect(const std::string& path);

// Waits until `fd` is readable (and, with `want_write`, or writable): true when it is, false at
// `timeout`. A descriptor in error or hung up counts as readable.
bool wait_stream(int fd, bool want_write, std::chrono::milliseconds timeout);

// Writes all of `data`, or fails (the system error, or the kinds of `tcp_connect`).
Result<void> stream_write_all(int fd, std::span<const char> data, StreamClock::time_point deadline,
                              const CancelToken& cancel);
// Reads exactly `out.size()` bytes, or fails; an early end of the stream fails with the text
// "connection closed".
Result<void> stream_read_exact(int fd, std::span<char> out, StreamClock::time_point deadline,
                               const CancelToken& cancel);

void close_stream(int fd);

// One address a name resolved to: IPv4 in the first four bytes, or IPv6.
struct ResolvedAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const ResolvedAddress&) const = default;
};

// Every address the system's resolver gives for `host` (IPv4 and IPv6, in its order, each once),
// looked up afresh; the lookup's error names why none came. The kinds of `tcp_connect` at
// `deadline` and for a raised `cancel`.
Result<std::vector<ResolvedAddress>> resolve_host(std::string_view host,
                                                  StreamClock::time_point deadline,
                                                  const CancelToken& cancel);

// The IP address a system socket address (`length` bytes) holds; none for another family or a
// short one. For a transport that reports the address it is about to connect to.
std::optional<ResolvedAddress> socket_ip_address(const void* address, std::size_t length);

// A socket as the system's socket() makes it for (`family`, `type`, `protocol`), close-on-exec;
// -1 on failure. For a transport that lets its caller open its sockets.
int open_socket_cloexec(int family, int type, int protocol);

// A connected pair of Unix stream sockets, close-on-exec and blocking (for a filter that serves
// a library's blocking client from a thread of its own); false on failure.
bool stream_pair(int out[2]);

}  // namespace tw::platform
