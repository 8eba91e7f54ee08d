#pragma once
// The byte stream the SFTP protocol runs over: a nonblocking, bidirectional channel. An SSH
// session channel with the "sftp" subsystem sits behind it in the program (its reads and writes
// map onto the SSH library's nonblocking channel read, channel write, poll and end-of-file test);
// the tests put a pair of pipes to a local SFTP server behind it.
//
// Calls on one channel come from one strand of the SFTP runtime at a time, never from two
// threads at once. A channel whose connection also carries other channels (several channels of
// one SSH session) serialises the calls across them itself.

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "base/error.h"

namespace tw::sftp {

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;

  struct Read {
    std::size_t bytes = 0;  // bytes placed at the start of the buffer
    bool eof = false;       // the peer ended its side: nothing more will arrive
    // The read took everything the channel held, and a wait begun now is woken by whatever
    // arrives after it (a descriptor whose readiness is tested afresh when the wait starts): the
    // caller may wait at once instead of first reading nothing. Left false by a channel that
    // cannot promise it.
    bool drained = false;
  };
  // Takes what has arrived, without waiting. Nothing yet is {0, false}. An error means the
  // channel is unusable (the connection broke).
  virtual Result<Read> read_some(std::span<char> into) = 0;

  // Hands over as much of `data` as the channel takes now, without waiting: possibly only part
  // of it (a full window or pipe), possibly nothing (0). An error means the channel is unusable.
  virtual Result<std::size_t> write_some(std::span<const char> data) = 0;

  // The same for several buffers meant to go out back to back (`parts`, none of them empty):
  // answers how many bytes of their concatenation the channel took. This default joins what
  // `join_limit` allows into one buffer for one `write_some`; a channel over a descriptor
  // hands the buffers over as they are (a gathering write) instead.
  virtual Result<std::size_t> write_some_parts(std::span<const std::span<const char>> parts,
                                               std::size_t join_limit) {
    std::size_t count = 1, bytes = parts[0].size();
    while (count < parts.size() && bytes + parts[count].size() <= join_limit)
      bytes += parts[count++].size();
    if (count == 1) return write_some(parts[0]);
    joined_.clear();
    for (std::size_t i = 0; i < count; ++i) joined_.append(parts[i].data(), parts[i].size());
    return write_some(std::span<const char>(joined_.data(), joined_.size()));
  }

  enum class Interest { Read, Write };
  // Calls `ready` once, on any thread, when a read or a write may make progress again: data or
  // the end has arrived, or room to write, or the channel failed or was closed. A wake may be
  // spurious; the caller then tries again and waits again. At most one wait of each interest is
  // outstanding at a time. The caller waits only after a read or write that made no progress, or
  // after a read that said it drained the channel, so data a channel already holds in its own
  // buffers (an SSH library's channel buffer) is always read before the next wait.
  virtual void when_ready(Interest interest, std::function<void()> ready) = 0;

  // Ends the channel. Outstanding waits are woken; later reads and writes fail. Idempotent.
  virtual void close() = 0;

 private:
  std::string joined_;  // the default `write_some_parts`'s buffer, kept between writes
};

}  // namespace tw::sftp
