#pragma once
// The page host's connections: the HTTP library parses requests, routes them and writes the
// answers, but each accepted connection is carried by a keep-alive loop and a socket stream of
// our own. That lets an answer hand a file's bytes to the kernel with sendfile(2) straight from
// the descriptor it checked, instead of copying them into the socket from our memory.
//
// The loop keeps the library's rules: at most the keep-alive count of requests on a connection
// (the last answer closes it), the keep-alive idle time-out between requests, the read and write
// time-outs within one, and an end once the server stops, noticed within an idle step. Reads are
// buffered: the library takes a request's head one byte at a time.
//
// The media route's plain requests are read and answered by the loop itself (checked_head.h):
// from the bytes already buffered, with the route's own answer, and the answer's head written in
// one piece before the file's bytes, as the library would write it.

#include <httplib.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/checked.h"
#include "tools/pagehost/checked_head.h"

namespace tw::pagehost {

class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int sock, std::chrono::microseconds read_timeout,
                   std::chrono::microseconds write_timeout);
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return sock_; }

  // Bytes of the peer's already read from the socket and not yet taken.
  bool has_buffered() const { return taken_ < held_; }
  std::string_view buffered() const { return {buffer_.data() + taken_, held_ - taken_}; }
  // When nothing is buffered, reads what the peer has sent (waiting at most the read time-out):
  // > 0 bytes buffered, 0 the end of the stream, < 0 none in time or a failure.
  ssize_t fill();
  // Takes `n` of the buffered bytes (at most those there are).
  void take(std::size_t n) { taken_ += std::min(n, held_ - taken_); }

  // All of `size` bytes, sent with `flags` for send(2); false when the send fails or the peer
  // takes nothing within the write time-out.
  bool send_bytes(const char* ptr, std::size_t size, int flags = 0);
  // `length` bytes (at most `kFilePiece`) of the file `fd` from `offset`, sent by sendfile once
  // the peer is found still there, as `send_file` sends them for the library; false as there.
  bool send_file_piece(int fd, std::uint64_t offset, std::size_t length);

  // The most of a file `send_file` sends in one call.
  static constexpr std::size_t kFilePiece = 4u << 20;

  // Up to `kFilePiece` bytes of `length` of the file `fd` from `offset`, sent through `sink` (so
  // the library counts them as its body's) by sendfile from the descriptor. A file that ends
  // before them (cut since it was checked), a send that fails, or a peer that takes nothing
  // within the write time-out fails the write, as the sink's own writes fail, and the answer ends
  // there. False when the sink's write failed.
  bool send_file(httplib::DataSink& sink, int fd, std::uint64_t offset, std::size_t length);

  // For an answer whose body `send_file` sends: its head (the next write) is held and goes out
  // with the body's first bytes, so the peer is woken once for both rather than once for each.
  // Whatever else comes first (another write, a read, the end of the request) sends it as well.
  void hold_head() { hold_ = true; }
  // Sends a held head, with `flags` for send(2), and holds no more; false when it fails.
  bool send_held(int flags = 0);

 private:
  ssize_t send_file_bytes(const char* ptr, std::size_t size);
  // Some of `size` bytes of `file_fd_` at `at`: the count sent, or -1.
  ssize_t send_file_at(std::uint64_t at, std::size_t size);
  ssize_t send_read_bytes(std::uint64_t at, std::size_t size);

  int sock_;
  std::chrono::microseconds read_timeout_;
  std::chrono::microseconds write_timeout_;
  std::vector<char> buffer_;
  std::size_t taken_ = 0;
  std::size_t held_ = 0;
  // The file whose bytes the current `send_file` writes, and where its piece starts.
  int file_fd_ = -1;
  std::uint64_t file_offset_ = 0;
  std::vector<char> file_buffer_;
  bool hold_ = false;
  std::string head_;
  struct Address {
    std::string ip;
    int port = 0;
  };
  // The address `ask` (getpeername or getsockname) gives, asked once and kept in `kept`.
  const Address& address(std::optional<Address>& kept,
                         int (*ask)(int, sockaddr*, socklen_t*)) const;
  mutable std::optional<Address> remote_;
  mutable std::optional<Address> local_;
};

// The connection the calling thread is serving (set while a page server's worker serves one),
// or none.
ConnectionStream* serving_connection();

// The media route as the page server serves it itself: for a request head read from the
// buffered bytes, true with the route's answer in `answer`, or false to leave the request to the
// library (which answers, for one, a request whose token is not the host's or a window's).
using CheckedRoute = std::function<bool(const CheckedHead& head, shell::CheckedResponse& answer)>;

// An HTTP server whose connections are served by the loop above.
class PageServer : public httplib::Server {
 public:
  // Set before the server listens; none (the default) leaves every request to the library.
  void set_checked_route(CheckedRoute route) { checked_route_ = std::move(route); }

 private:
  bool process_and_close_socket(socket_t sock) override;
  // What a connection keeps for the media route's answers.
  struct CheckedScratch {
    // The Keep-Alive header's value.
    std::string keep_alive;
    // The answer head being written, its room kept from one request to the next.
    std::string head;
  };
  // The next request when the route takes it: whether the connection may go on (as
  // process_request tells), with `closed` set when the request ends it; none when the library
  // is to read the request.
  std::optional<bool> serve_checked(ConnectionStream& stream, CheckedScratch& scratch, bool last,
                                    bool& closed);
  // Sends the answer whose head is `head` and whose body `body` says; false when the
  // connection cannot go on.
  bool send_checked(ConnectionStream& stream, std::string_view head, const AnswerBody& body,
                    const shell::CheckedResponse& answer);
  // Waits for the next request on `stream`: false when the idle time-out passes first, the peer's
  // socket fails, or the server stops.
  bool wait_for_request(const ConnectionStream& stream) const;

  CheckedRoute checked_route_;
};

}  // namespace tw::pagehost
