#pragma once
// Byte channels: an ordered, back-pressured byte stream from the back end to a page (terminal
// output, remote-desktop frames, large reads). A command answers with the channel's reading end
// (`StreamReply` in command.h); the host hands the bytes to the page as the body of the
// command's response, in order, as fast as the page takes them. The buffer between the two ends
// is bounded: a producer that runs ahead waits (or is told to wait) until the page has read.
//
// Both ends may be used from any thread. The writing end belongs to one producer, the reading
// end to the host.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tw::shell {

class ChannelState;

// The producer's end. Dropping it without `close()` ends the stream as failed: the page sees
// an error instead of a stream that looks complete but is cut short.
class ChannelWriter {
 public:
  explicit ChannelWriter(std::shared_ptr<ChannelState> state);
  ~ChannelWriter();
  ChannelWriter(const ChannelWriter&) = delete;
  ChannelWriter& operator=(const ChannelWriter&) = delete;

  // Appends all of `bytes`, waiting while the buffer is full. False when the reading end has
  // gone (the page left or cancelled): stop producing, nothing more will be read.
  bool write(std::string_view bytes);
  // Appends what fits now without waiting: the number of bytes taken (0 when full or gone).
  std::size_t try_write(std::string_view bytes);
  // Calls `fn` once, from the reader's thread, when there is room again or the reader has gone
  // (at once when there is room now). For producers that must not block a thread.
  void when_writable(std::function<void()> fn);
  // The end of the stream: the reader gets every byte written, then the end.
  void close();
  // True once the reading end has gone.
  bool cancelled() const;
  // The most bytes the buffer has held at once.
  std::size_t high_water() const;

 private:
  std::shared_ptr<ChannelState> state_;
};

// The host's end. Dropping it cancels the channel, so the producer stops.
class ChannelReader {
 public:
  enum class Status { Data, End, Failed, NotReady };
  struct ReadResult {
    Status status;
    std::size_t size = 0;  // bytes copied, with Status::Data
  };

  explicit ChannelReader(std::shared_ptr<ChannelState> state);
  ~ChannelReader();
  ChannelReader(const ChannelReader&) = delete;
  ChannelReader& operator=(const ChannelReader&) = delete;

  // Copies up to `out.size()` bytes, waiting up to `timeout` for some (forever without one).
  // NotReady when the time ran out with nothing to read.
  ReadResult read(std::span<char> out,
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // The same without waiting.
  ReadResult try_read(std::span<char> out) { return read(out, std::chrono::milliseconds(0)); }
  // Whether a read would answer at once (bytes, the end or a failure are there).
  bool ready() const;
  // Called, from the producer's thread and under the channel's lock, whenever bytes, the end or
  // a failure arrive; it must not call into the channel. Empty: none.
  void set_readable_callback(std::function<void()> fn);
  // The page has gone: the producer's writes fail from now on.
  void cancel();
  // The most bytes the buffer has held at once.
  std::size_t high_water() const;

 private:
  std::shared_ptr<ChannelState> state_;
};

struct ByteChannel {
  std::unique_ptr<ChannelWriter> writer;
  std::shared_ptr<ChannelReader> reader;
};

inline constexpr std::size_t kDefaultChannelCapacity = 4u << 20;
// A new channel whose buffer holds at most `capacity` bytes.
ByteChannel make_byte_channel(std::size_t capacity = kDefaultChannelCapacity);

}  // namespace tw::shell
