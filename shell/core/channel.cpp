/*
 * Carries bytes from one producer to one reader through a fixed-size ring buffer guarded by a
 * single mutex. put() copies in and get() copies out; each wakes the other side through a
 * condition variable or a stored callback. ChannelWriter and ChannelReader are thin handles
 * sharing one ChannelState, which lives until both are gone. Their destructors report the loss of
 * an end: a writer dropped unclosed fails the stream, and a dropped reader cancels it.
 */
#include "shell/core/channel.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

namespace tw::shell {

// A ring buffer between the two ends. Its memory is taken uninitialised, so a channel that only
// ever carries a little touches only a little.
class ChannelState {
 public:
  // At least one byte: with a capacity of zero the modulo below would divide by zero.
  explicit ChannelState(std::size_t capacity)
      : capacity_(std::max<std::size_t>(capacity, 1)), ring_(new char[capacity_]) {}

  // Copies what fits; waits for room when `wait` is set. Returns the bytes taken; stops early
  // when the reader has gone or the writer has ended.
  std::size_t put(std::string_view bytes, bool wait) {
    std::size_t taken = 0;
    std::unique_lock lock(mu_);
    while (taken < bytes.size()) {
      if (wait) room_.wait(lock, [&] { return cancelled_ || size_ < capacity_; });
      // Tested after the wait, since the reader may have gone meanwhile. A full ring gets here
      // only when not waiting.
      if (cancelled_ || ended_ || size_ == capacity_) break;
      std::size_t n = std::min(bytes.size() - taken, capacity_ - size_);
      std::size_t tail = (head_ + size_) % capacity_;
      // The free space may wrap. With capacity 8, head 6 and size 1, four bytes start at 7: one
      // goes there and three go to the front.
      std::size_t first = std::min(n, capacity_ - tail);
      std::memcpy(ring_.get() + tail, bytes.data() + taken, first);
      std::memcpy(ring_.get(), bytes.data() + taken + first, n - first);
      const bool was_empty = size_ == 0;
      size_ += n;
      taken += n;
      high_water_ = std::max(high_water_, size_);
      // The reader waits only on an empty ring, so the change from empty is the one to announce. A
      // host driven by the callback must therefore read until nothing is left before it relies on
      // another call.
      if (was_empty) readable();
    }
    return taken;
  }

  void when_writable(std::function<void()> fn) {
    std::unique_lock lock(mu_);
    if (cancelled_ || size_ < capacity_) {
      // Unlocked first, so that `fn` may write to the channel.
      lock.unlock();
      fn();
      return;
    }
    // One slot: a later callback replaces one still waiting.
    writable_ = std::move(fn);
  }

  // The writer's end: closed (every byte delivered, then the end) or failed.
  void end(bool complete) {
    std::lock_guard lock(mu_);
    // The first end counts, so the writer's destructor cannot turn a closed stream into a failed
    // one.
    if (ended_) return;
    ended_ = true;
    failed_ = !complete;
    readable();
  }

  ChannelReader::ReadResult get(std::span<char> out,
                                std::optional<std::chrono::milliseconds> timeout) {
    using Status = ChannelReader::Status;
    std::function<void()> writable;
    ChannelReader::ReadResult result{Status::NotReady};
    {
      std::unique_lock lock(mu_);
      auto ready = [&] { return size_ > 0 || ended_ || cancelled_; };
      if (!timeout) {
        data_.wait(lock, ready);
      } else if (!data_.wait_for(lock, *timeout, ready)) {
        return result;
      }
      if (size_ == 0 || cancelled_) {
        // A failed writer may leave bytes behind: they are dropped with the failure, the page
        // gets the error either way.
        return {cancelled_ || failed_ ? Status::Failed : Status::End};
      }
      if (failed_) return {Status::Failed};
      std::size_t n = std::min(out.size(), size_);
      std::size_t first = std::min(n, capacity_ - head_);
      std::memcpy(out.data(), ring_.get() + head_, first);
      std::memcpy(out.data() + first, ring_.get(), n - first);
      head_ = (head_ + n) % capacity_;
      size_ -= n;
      // Starting again at the front keeps a lightly used channel within the first part of its
      // memory.
      if (size_ == 0) head_ = 0;
      result = {Status::Data, n};
      // Taken out under the lock, so it runs once, but called after the unlock because it may
      // write again; the mutex is not recursive.
      writable = std::exchange(writable_, nullptr);
    }
    room_.notify_one();
    if (writable) writable();
    return result;
  }

  void set_readable_callback(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    on_readable_ = std::move(fn);
  }

  void cancel() {
    std::function<void()> writable;
    {
      std::lock_guard lock(mu_);
      if (cancelled_) return;
      cancelled_ = true;
      // readable() runs the callback under this same lock, so a call in progress has finished
      // before it is cleared.
      on_readable_ = nullptr;
      writable = std::exchange(writable_, nullptr);
    }
    room_.notify_all();
    data_.notify_all();
    // A producer waiting by callback is released too and learns the reason from cancelled().
    if (writable) writable();
  }

  bool cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
  }
  bool ready() const {
    std::lock_guard lock(mu_);
    return size_ > 0 || ended_ || cancelled_;
  }
  std::size_t high_water() const {
    std::lock_guard lock(mu_);
    return high_water_;
  }

 private:
  // Under the lock.
  void readable() {
    data_.notify_one();
    if (on_readable_) on_readable_();
  }

  // Must stay ahead of ring_, whose size is taken from it during construction.
  const std::size_t capacity_;
  std::unique_ptr<char[]> ring_;
  mutable std::mutex mu_;
  std::condition_variable room_, data_;
  std::size_t head_ = 0, size_ = 0, high_water_ = 0;
  bool ended_ = false, failed_ = false, cancelled_ = false;
  std::function<void()> on_readable_, writable_;
};

ChannelWriter::ChannelWriter(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
ChannelWriter::~ChannelWriter() { state_->end(false); }
bool ChannelWriter::write(std::string_view bytes) {
  // The second test catches a reader that left after the last byte was buffered, and an empty
  // write to a cancelled channel.
  return state_->put(bytes, true) == bytes.size() && !state_->cancelled();
}
std::size_t ChannelWriter::try_write(std::string_view bytes) { return state_->put(bytes, false); }
void ChannelWriter::when_writable(std::function<void()> fn) {
  state_->when_writable(std::move(fn));
}
void ChannelWriter::close() { state_->end(true); }
bool ChannelWriter::cancelled() const { return state_->cancelled(); }
std::size_t ChannelWriter::high_water() const { return state_->high_water(); }

ChannelReader::ChannelReader(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
ChannelReader::~ChannelReader() { state_->cancel(); }
ChannelReader::ReadResult ChannelReader::read(std::span<char> out,
                                              std::optional<std::chrono::milliseconds> timeout) {
  return state_->get(out, timeout);
}
void ChannelReader::set_readable_callback(std::function<void()> fn) {
  state_->set_readable_callback(std::move(fn));
}
void ChannelReader::cancel() { state_->cancel(); }
bool ChannelReader::ready() const { return state_->ready(); }
std::size_t ChannelReader::high_water() const { return state_->high_water(); }

ByteChannel make_byte_channel(std::size_t capacity) {
  auto state = std::make_shared<ChannelState>(capacity);
  return {std::make_unique<ChannelWriter>(state), std::make_shared<ChannelReader>(state)};
}

}  // namespace tw::shell
