#pragma once
// The SFTP protocol layer over one byte channel: request ids, a write queue that keeps the order
// of the packets and waits when the channel takes only part of one, a reader that cuts replies
// out of the stream and hands each to the request with its id, many requests in flight at once,
// and a reply time-out of its own. It runs on the SFTP runtime; requests are awaited there.
//
// A reply that comes after its request gave up (its time limit ran out, its task was aborted) is
// read and discarded without disturbing other requests. When the channel fails or ends, every
// waiting request fails with the I/O failure and later requests fail at once.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sftp/byte_channel.h"
#include "core/sftp/packet.h"

namespace tw::sftp {

class SftpChannel {
 public:
  // Starts the layer on `channel` (on which the "sftp" subsystem runs). `reply_timeout` ends a
  // request whose reply never comes, as a last resort behind each request's own time limit.
  static std::shared_ptr<SftpChannel> start(std::shared_ptr<ByteChannel> channel,
                                            std::chrono::seconds reply_timeout);
  // Closes the byte channel; waiting requests fail.
  ~SftpChannel();
  SftpChannel(const SftpChannel&) = delete;
  SftpChannel& operator=(const SftpChannel&) = delete;

  // Sends INIT with version 3 and no extensions and awaits VERSION.
  asio::awaitable<ClientResult<ServerVersion>> init();

  // A fresh request id.
  std::uint32_t next_id();

  // Sends the packets (each made with its id) back to back and awaits every reply; the results
  // come in the order of the packets. Each reply that does not come within the reply time-out
  // is the layer's time-out.
  //
  // A request may name a sink: the bytes of a DATA reply to it of at most `sink_size` bytes go
  // straight from the stream into that memory (one copy, no body of their own) and the reply
  // tells their count in `Reply::placed`; any other reply comes with its body as usual. The
  // memory must stay valid until the call has returned or was abandoned: nothing is placed
  // there after that.
  //
  // A packet may end in bytes that stay in a buffer shared with other packets (`tail`, owned by
  // `tail_owner`): they go out right after `packet`, whose length field counts them, without
  // being copied into it.
  struct Outgoing {
    std::uint32_t id = 0;
    std::string packet;
    char* sink = nullptr;
    std::uint32_t sink_size = 0;
    std::shared_ptr<const std::string> tail_owner;
    std::string_view tail;
  };
  asio::awaitable<std::vector<ClientResult<Reply>>> call_all(std::vector<Outgoing> requests);
  // One request and its reply.
  asio::awaitable<ClientResult<Reply>> call(std::uint32_t id, std::string packet);

  // True once the channel has failed or ended.
  bool broken() const;
  // Requests sent and awaiting a reply.
  std::size_t in_flight() const;

  class Core;

 private:
  explicit SftpChannel(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace tw::sftp
