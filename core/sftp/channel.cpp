#include "core/sftp/channel.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "core/sftp/runtime.h"

namespace tw::sftp {

namespace {

// Packets go out together in writes of up to this size: several 32 KiB write pieces in one
// system call, so an upload wakes the server once per few pieces instead of once per piece.
constexpr std::size_t kBatchBytes = 256 * 1024;
// The most packets one write hands over.
constexpr std::size_t kBatchParts = 64;
// What one read takes from the channel at most.
constexpr std::size_t kReadBytes = 256 * 1024;

// VERSION answers INIT without a request id; its waiter has a key no request id can take.
constexpr std::uint64_t kVersionKey = std::uint64_t(1) << 32;

// One awaiting call: its results, and the handler of the awaiting task while it sleeps.
struct Waiter {
  Waiter(asio::any_io_executor ex, std::size_t n) : executor(std::move(ex)), results(n) {}
  asio::any_io_executor executor;
  // Guarded by the core's mutex.
  std::vector<std::optional<ClientResult<Reply>>> results;
  std::size_t outstanding = 0;
  // Why a sleeping task was resumed.
  enum Woken : int { kAllIn, kTimedOut, kAborted };
  // Touched only on `executor`: how the sleeping task is resumed, and the cancel slot it sleeps
  // under. Empty while the task is not sleeping.
  std::function<void(int)> resume;
  asio::cancellation_slot slot;

  // On `executor`: resumes the sleeping task, here and now; nothing when it is not sleeping (its
  // wait already ended another way).
  void finish(Woken why) {
    if (!resume) return;
    auto h = std::move(resume);
    resume = nullptr;
    if (slot.is_connected()) slot.clear();
    h(why);
  }
};

// A packet waiting to be written: its bytes, then the bytes of its tail.
struct Queued {
  std::string head;
  std::shared_ptr<const std::string> tail_owner;
  std::string_view tail;
  std::size_t size() const { return head.size() + tail.size(); }
};

struct Slot {
  std::shared_ptr<Waiter> waiter;
  std::size_t index = 0;
  char* sink = nullptr;  // where the bytes of a DATA reply go (see `Outgoing::sink`)
  std::uint32_t sink_size = 0;
};

// Called by the reader once a call's last reply is in. Dispatched, not posted: when the waiting
// task's strand is free, the task goes on right here on the reader's thread, which saves a
// hand-over to the other runtime thread on every call.
void wake(const std::shared_ptr<Waiter>& w) {
  asio::dispatch(w->executor, [w] { w->finish(Waiter::kAllIn); });
}

// Suspends until the channel may make progress in the given direction. The caller keeps the
// channel alive across the wait.
//
// A wake that comes later, from the runtime's reactor, resumes the loop right there when its
// strand is free (dispatch), instead of queueing it for whichever runtime thread picks it up
// next: a transfer waits once per few packets, and a hand-over between the two threads on each
// wait cost more than the packets' own work. A wake from another thread (an SSH pump) or one
// given at once, inside `when_ready`, is still queued.
asio::awaitable<void> wait_ready(ByteChannel* channel, ByteChannel::Interest interest) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [channel, interest](auto handler) {
        using Handler = decltype(handler);
        struct Held {
          std::optional<Handler> handler;
          std::atomic<bool> initiating{true};
        };
        auto held = std::make_shared<Held>();
        held->handler.emplace(std::move(handler));
        channel->when_ready(interest, [held] {
          if (!held->handler) return;
          Handler h = std::move(*held->handler);
          held->handler.reset();
          if (held->initiating.load(std::memory_order_acquire))
            asio::post(std::move(h));
          else
            asio::dispatch(std::move(h));
        });
        held->initiating.store(false, std::memory_order_release);
      },
      asio::use_awaitable);
}

}  // namespace

class SftpChannel::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(std::shared_ptr<ByteChannel> channel, std::chrono::seconds reply_timeout)
      : channel_(std::move(channel)),
        reply_timeout_(reply_timeout),
        strand_(asio::make_strand(sftp_runtime())) {}

  void begin() { asio::co_spawn(strand_, read_loop(shared_from_this()), asio::detached); }

  void close() {
    asio::post(strand_, [self = shared_from_this()] {
      self->fail_all(ClientError::io("the SFTP channel was closed"));
      self->channel_->close();
    });
  }

  // Registers the waiter for `keys` and queues the packets, or fails them all at once when the
  // channel is already broken.
  void submit(const std::shared_ptr<Waiter>& w, std::vector<std::uint64_t> keys,
              std::vector<SftpChannel::Outgoing> packets) {
    {
      std::lock_guard lock(mutex_);
      if (broken_) {
        for (auto& r : w->results) r = std::unexpected(*broken_);
        w->outstanding = 0;
        return;
      }
      for (std::size_t i = 0; i < keys.size(); ++i) {
        pending_[keys[i]] = Slot{w, i, packets[i].sink, packets[i].sink_size};
        queue_.push_back(Queued{std::move(packets[i].packet), std::move(packets[i].tail_owner),
                                packets[i].tail});
      }
      w->outstanding = keys.size();
      if (writer_running_ || queue_.empty()) return;
      writer_running_ = true;
    }
    // Started once the lock is released: when the channel's strand is free the loop runs at once
    // on this thread (and takes the lock itself), so the packets leave without waiting for the
    // other runtime thread to pick the loop up.
    asio::co_spawn(strand_, write_loop(shared_from_this()), asio::detached);
  }

  // Forgets the waiters of `keys` that are still pending: their replies, if they come, are
  // discarded.
  void forget(const std::vector<std::uint64_t>& keys) {
    std::lock_guard lock(mutex_);
    for (auto key : keys) pending_.erase(key);
  }

  // Gives the still missing results of `w` the layer's time-out.
  void expire(const std::shared_ptr<Waiter>& w, const std::vector<std::uint64_t>& keys) {
    std::lock_guard lock(mutex_);
    for (auto key : keys) pending_.erase(key);
    for (auto& r : w->results)
      if (!r)
        r = std::unexpected(ClientError{
            ClientError::Kind::Timeout, 0, "the SFTP server did not answer in time", {}});
    w->outstanding = 0;
  }

  std::size_t outstanding(const std::shared_ptr<Waiter>& w) const {
    std::lock_guard lock(mutex_);
    return w->outstanding;
  }

  std::vector<ClientResult<Reply>> take_results(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lock(mutex_);
    std::vector<ClientResult<Reply>> out;
    out.reserve(w->results.size());
    for (auto& r : w->results)
      out.push_back(r ? std::move(*r) : std::unexpected(ClientError::io("no reply")));
    return out;
  }

  bool broken() const {
    std::lock_guard lock(mutex_);
    return broken_.has_value();
  }
  std::size_t in_flight() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

  std::uint32_t next_id() {
    // Ids wrap around; a reply is matched only while its request waits, so an id that comes
    // round again four billion requests later finds its old request long gone.
    return next_id_.fetch_add(1, std::memory_order_relaxed);
  }

  std::chrono::seconds reply_timeout() const { return reply_timeout_; }

 private:
  void fail_all(const ClientError& error) {
    std::vector<std::shared_ptr<Waiter>> to_wake;
    {
      std::lock_guard lock(mutex_);
      if (broken_) return;
      broken_ = error;
      for (auto& [key, slot] : pending_) {
        slot.waiter->results[slot.index] = std::unexpected(error);
        if (--slot.waiter->outstanding == 0) to_wake.push_back(slot.waiter);
      }
      pending_.clear();
      queue_.clear();
      front_written_ = 0;
    }
    for (const auto& w : to_wake) wake(w);
  }

  // Hands a reply to the request waiting for its id; a reply nobody waits for is dropped. The
  // bytes of a DATA reply go into the request's sink when it named one and they fit; this
  // happens under the lock, so a request that was forgotten or expired meanwhile (and whose
  // sink may be gone) is never written to.
  void dispatch(const ReplyView& view) {
    std::shared_ptr<Waiter> done;
    {
      std::lock_guard lock(mutex_);
      // While INIT waits, the first packet is its answer, whatever it is.
      auto it = pending_.find(kVersionKey);
      if (it == pending_.end()) it = pending_.find(view.id);
      if (it == pending_.end()) return;
      Slot slot = std::move(it->second);
      pending_.erase(it);
      Reply reply;
      reply.type = view.type;
      reply.id = view.id;
      std::optional<std::string_view> data;
      if (slot.sink && view.type == kFxpData) data = view_data_body(view.body);
      if (data && data->size() <= slot.sink_size) {
        std::memcpy(slot.sink, data->data(), data->size());
        reply.placed = std::uint32_t(data->size());
      } else {
        reply.body.assign(view.body);
      }
      slot.waiter->results[slot.index] = std::move(reply);
      if (--slot.waiter->outstanding == 0) done = slot.waiter;
    }
    if (done) wake(done);
  }

  static asio::awaitable<void> read_loop(std::shared_ptr<Core> self) {
    FrameReader frames;
    for (;;) {
      // Read straight into the frame buffer: no copy between the channel and the packets.
      auto got = self->channel_->read_some(frames.prepare(kReadBytes));
      frames.commit(got ? got->bytes : 0);
      if (!got) {
        self->fail_all(ClientError::io(got.error().message));
        co_return;
      }
      if (got->bytes > 0) {
        for (;;) {
          auto reply = next_reply_view(frames);
          if (!reply) {
            self->fail_all(reply.error());
            self->channel_->close();
            co_return;
          }
          if (!*reply) break;
          self->dispatch(**reply);
        }
      }
      if (got->eof) {
        self->fail_all(ClientError::io("the SFTP server closed the channel"));
        co_return;
      }
      if (self->broken()) co_return;
      // A read that came back empty, or one that drained the channel, is followed by a wait: a
      // drained channel would only answer the next read with nothing.
      if (got->bytes == 0 || got->drained)
        co_await wait_ready(self->channel_.get(), ByteChannel::Interest::Read);
    }
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Core> self) {
    std::vector<std::span<const char>> parts;
    for (;;) {
      parts.clear();
      {
        std::lock_guard lock(self->mutex_);
        if (self->broken_ || self->queue_.empty()) {
          self->writer_running_ = false;
          co_return;
        }
        // The packets waiting behind each other go out in one write: a burst of requests costs
        // one system call and wakes the server once. Elements of a deque keep their place while
        // others are appended behind them, and only this loop takes them off (or, on this
        // strand, the failure that clears the queue), so the parts stay valid during the write.
        std::size_t bytes = 0;
        bool first = true;
        for (const auto& packet : self->queue_) {
          const std::size_t skip = first ? self->front_written_ : 0;
          const std::size_t left = packet.size() - skip;
          if (!first && (bytes + left > kBatchBytes || parts.size() + 2 > kBatchParts)) break;
          const auto& head = packet.head;
          if (skip < head.size()) parts.emplace_back(head.data() + skip, head.size() - skip);
          const std::size_t tail_skip = skip > head.size() ? skip - head.size() : 0;
          if (tail_skip < packet.tail.size())
            parts.emplace_back(packet.tail.data() + tail_skip, packet.tail.size() - tail_skip);
          bytes += left;
          first = false;
        }
      }
      auto wrote = self->channel_->write_some_parts(parts, kBatchBytes);
      if (!wrote) {
        self->fail_all(ClientError::io(wrote.error().message));
        std::lock_guard lock(self->mutex_);
        self->writer_running_ = false;
        co_return;
      }
      if (*wrote == 0) {
        co_await wait_ready(self->channel_.get(), ByteChannel::Interest::Write);
        continue;
      }
      std::lock_guard lock(self->mutex_);
      // Takes the written bytes off the front of the queue, packet by packet.
      for (std::size_t left = *wrote; left > 0 && !self->queue_.empty();) {
        const std::size_t rest = self->queue_.front().size() - self->front_written_;
        if (left < rest) {
          self->front_written_ += left;
          break;
        }
        left -= rest;
        self->queue_.pop_front();
        self->front_written_ = 0;
      }
    }
  }

  std::shared_ptr<ByteChannel> channel_;
  const std::chrono::seconds reply_timeout_;
  asio::strand<asio::io_context::executor_type> strand_;

  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Slot> pending_;
  std::deque<Queued> queue_;
  std::size_t front_written_ = 0;
  bool writer_running_ = false;
  std::optional<ClientError> broken_;
  std::atomic<std::uint32_t> next_id_{1};
};

std::shared_ptr<SftpChannel> SftpChannel::start(std::shared_ptr<ByteChannel> channel,
                                                std::chrono::seconds reply_timeout) {
  auto core = std::make_shared<Core>(std::move(channel), reply_timeout);
  core->begin();
  return std::shared_ptr<SftpChannel>(new SftpChannel(std::move(core)));
}

SftpChannel::~SftpChannel() { core_->close(); }

std::uint32_t SftpChannel::next_id() { return core_->next_id(); }
bool SftpChannel::broken() const { return core_->broken(); }
std::size_t SftpChannel::in_flight() const { return core_->in_flight(); }

namespace {

struct ForgetOnExit {
  SftpChannel::Core* core;
  const std::vector<std::uint64_t>* keys;
  ~ForgetOnExit() { core->forget(*keys); }
};

// Sleeps until `w` is finished: by the reader once the last reply is in, by the reply time-out,
// or by a cancel of the task; answers which. A plain function, not a coroutine: the compiler in
// use destroys the captures of a lambda made inside a co_await's operand twice, so the lambda
// that holds the waiter must not be made there.
asio::awaitable<int> sleep_on(const std::shared_ptr<Waiter>& w) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(int)>(
      [w](auto handler) {
        // Runs on the task's strand once it has suspended; a wake from the reader queues on
        // that strand behind this, so it finds the handler in place.
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        w->resume = [held](int why) { (*held)(why); };
        if (slot.is_connected()) {
          w->slot = slot;
          slot.assign([w](asio::cancellation_type) {
            // Resumed from outside the signal's own call: the task may end at once, and its end
            // takes the slot this handler lives in with it.
            if (!w->resume) return;
            auto h = std::move(w->resume);
            w->resume = nullptr;
            w->slot = {};
            asio::post(w->executor, [h = std::move(h)]() mutable { h(Waiter::kAborted); });
          });
        }
      },
      asio::use_awaitable);
}

// Sends the packets and awaits every reply, or the layer's time-out. An abort of the awaiting task
// ends the wait with an exception, unless every reply came by then; the replies still missing are
// then forgotten.
asio::awaitable<std::vector<ClientResult<Reply>>> call_with_keys(
    std::shared_ptr<SftpChannel::Core> core, std::vector<std::uint64_t> keys,
    std::vector<SftpChannel::Outgoing> packets) {
  auto w = std::make_shared<Waiter>(co_await asio::this_coro::executor, keys.size());
  ForgetOnExit forget{core.get(), &keys};
  core->submit(w, keys, std::move(packets));
  if (core->outstanding(w) > 0) {
    // A time-out beyond what the clock holds never ends the wait.
    const auto at = detail::deadline_after(
        std::chrono::steady_clock::now(),
        TimeLimit::of_seconds(std::uint64_t(core->reply_timeout().count())),
        std::chrono::nanoseconds(0));
    detail::DeadlineGuard timeout(
        at.value_or(std::chrono::steady_clock::time_point::max()),
        [w] { asio::dispatch(w->executor, [w] { w->finish(Waiter::kTimedOut); }); });
    const int woken = co_await sleep_on(w);
    if (woken == Waiter::kTimedOut) {
      core->expire(w, keys);
    } else if (woken == Waiter::kAborted && core->outstanding(w) > 0) {
      throw std::system_error(asio::error::make_error_code(asio::error::operation_aborted));
    }
  }
  co_return core->take_results(w);
}

}  // namespace

asio::awaitable<std::vector<ClientResult<Reply>>> SftpChannel::call_all(
    std::vector<Outgoing> requests) {
  std::vector<std::uint64_t> keys;
  keys.reserve(requests.size());
  for (const auto& r : requests) keys.push_back(r.id);
  co_return co_await call_with_keys(core_, std::move(keys), std::move(requests));
}

asio::awaitable<ClientResult<Reply>> SftpChannel::call(std::uint32_t id, std::string packet) {
  std::vector<Outgoing> one;
  one.push_back({id, std::move(packet)});
  auto results = co_await call_all(std::move(one));
  co_return std::move(results.front());
}

asio::awaitable<ClientResult<ServerVersion>> SftpChannel::init() {
  std::vector<Outgoing> packets;
  packets.push_back({0, PacketWriter(kFxpInit, 3).take()});
  std::vector<std::uint64_t> keys(1, kVersionKey);
  auto results = co_await call_with_keys(core_, std::move(keys), std::move(packets));
  auto& reply = results.front();
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->type != kFxpVersion)
    co_return std::unexpected(ClientError{ClientError::Kind::UnexpectedReply,
                                          0,
                                          "the server answered INIT with another message",
                                          {}});
  // VERSION carries the version where a reply carries its id.
  std::string packet(1, char(kFxpVersion));
  for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(char(reply->id >> shift));
  packet += reply->body;
  auto version = read_version(packet);
  if (!version) co_return std::unexpected(ClientError::behaviour("malformed SFTP VERSION reply"));
  co_return std::move(*version);
}

}  // namespace tw::sftp
