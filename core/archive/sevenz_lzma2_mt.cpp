// LZMA2 decoded on several threads. An LZMA2 stream written by a multi-threaded encoder resets
// its dictionary at the start of every block; the chunk headers give each chunk's sizes, so
// the stream can be cut at those resets without decoding it. Each piece decodes on a worker
// thread into a buffer of its known size, published a step at a time, so the reader hands out
// the start of the oldest piece while the rest of it and the pieces after it are still
// decoding. The pieces on their way (their packed and decoded bytes) hold at most a fixed budget
// of memory; a piece larger than its share (a stream without resets) is decoded as a stream
// instead. A caller may give a smaller budget, which then holds the workers' dictionaries too.

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "core/archive/sevenz_format.h"
#include "core/archive/streams.h"

namespace tw::archive::sevenz {

namespace {

// Decoded bytes are published to the reader in steps of this size.
constexpr std::size_t kStep = 1u << 20;
// The most memory the pieces on their way may hold; the decoder memory limit when lower.
constexpr std::uint64_t kBudget = 1ull << 30;
// The largest piece held in memory: half the budget, and no more than the largest block a
// multi-threaded encoder writes at its highest levels.
constexpr std::uint64_t kMaxPiece = 256ull << 20;
// How long the reader waits for a worker before it looks at the cancel token again.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

std::uint64_t budget() { return std::min(kBudget, decoder_memory_limit()); }

struct Piece {
  std::vector<std::uint8_t> packed;  // its chunks and an end mark
  std::uint64_t size = 0;            // decoded
  std::uint64_t held = 0;            // counted against the budget: packed and decoded bytes
  std::unique_ptr<char[]> out;
  // Under the reader's lock: the bytes of `out` decoded so far, and how the decoding ended.
  std::size_t ready = 0;
  bool finished = false;
  const char* failure = nullptr;
};

// The bytes of a piece already taken from the stream, then the rest of the stream.
class PrefixReader final : public fs::ByteReader {
 public:
  PrefixReader(std::vector<char> prefix, std::unique_ptr<fs::ByteReader> rest)
      : prefix_(std::move(prefix)), rest_(std::move(rest)) {}
  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    if (at_ < prefix_.size()) {
      const std::size_t n = std::min(out.size(), prefix_.size() - at_);
      std::memcpy(out.data(), prefix_.data() + at_, n);
      at_ += n;
      return n;
    }
    return rest_->read(out, cancel);
  }

 private:
  std::vector<char> prefix_;
  std::size_t at_ = 0;
  std::unique_ptr<fs::ByteReader> rest_;
};

class ParallelLzma2Reader final : public fs::ByteReader {
 public:
  ParallelLzma2Reader(std::unique_ptr<fs::ByteReader> in, std::uint32_t dict_size, unsigned threads,
                      StreamDecoderFactory stream_decoder, std::uint64_t memory)
      : in_(std::move(in)),
        dict_size_(dict_size),
        threads_(threads_for(threads, dict_size, memory)),
        budget_(budget_for(threads_, dict_size, memory)),
        piece_limit_(std::min(kMaxPiece, budget_ / 2)),
        stream_decoder_(std::move(stream_decoder)) {}
  ~ParallelLzma2Reader() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    stopping_ = true;
    work_cv_.notify_all();
    for (auto& t : workers_) t.join();
  }

  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    if (out.empty()) return 0;
    for (;;) {
      if (stream_) return stream_->read(out, cancel);
      if (cancel.cancelled()) return fail(cancelled_error());
      if (flight_.empty()) {
        TW_TRY(fill(cancel));
        if (flight_.empty()) {
          if (cut_error_) return fail(*cut_error_);
          if (!too_large_) return 0;
          // The rest is decoded as a stream, from the start of the piece that grew too large.
          std::vector<char> prefix(piece_.begin(), piece_.end());
          prefix.insert(prefix.end(), buf_.begin() + static_cast<std::ptrdiff_t>(at_),
                        buf_.begin() + static_cast<std::ptrdiff_t>(end_));
          stream_ = TW_TRY(
              stream_decoder_(std::make_unique<PrefixReader>(std::move(prefix), std::move(in_))));
          continue;
        }
      }
      Piece& head = *flight_.front();
      if (workers_.empty()) decode_here(head);
      std::size_t ready = 0;
      {
        std::unique_lock lock(mu_);
        done_cv_.wait_for(lock, kCancelPoll, [&] { return head.ready > pos_ || head.finished; });
        ready = head.ready;
        if (ready == pos_ && head.finished && head.failure) return damaged(head.failure);
      }
      if (ready > pos_) {
        const std::size_t n = std::min(out.size(), ready - pos_);
        std::memcpy(out.data(), head.out.get() + pos_, n);
        pos_ += n;
        if (pos_ == head.size) TW_TRY(release(cancel));
        return n;
      }
    }
  }

 private:
  // With a budget of the caller's, as many threads as leave each of them its dictionary and
  // room for three pieces of that size.
  static unsigned threads_for(unsigned threads, std::uint32_t dict, std::uint64_t memory) {
    threads = std::max(threads, 1u);
    if (memory == 0) return threads;
    const std::uint64_t each = 4 * std::max<std::uint64_t>(dict, 1u << 20);
    return static_cast<unsigned>(std::clamp<std::uint64_t>(memory / each, 1, threads));
  }
  // The pieces' share: the default budget, or the caller's less the workers' dictionaries.
  static std::uint64_t budget_for(unsigned threads, std::uint32_t dict, std::uint64_t memory) {
    if (memory == 0) return budget();
    const std::uint64_t dicts = std::uint64_t{threads} * dict;
    return std::min(budget(), memory > 2 * dicts ? memory - dicts : memory / 2);
  }

  // The oldest piece is read out: its memory goes back to the budget, which may let more
  // pieces on their way.
  Result<void> release(const CancelToken& cancel) {
    held_ -= flight_.front()->held;
    flight_.pop_front();
    pos_ = 0;
    return fill(cancel);
  }

  // Decodes one piece into its buffer, publishing what is done step by step.
  void decode(Piece& p, lzma_stream& s) {
    std::size_t done = 0;
    const char* failure = nullptr;
    try {
      p.out.reset(new char[p.size]);
    } catch (const std::bad_alloc&) {
      failure = "out of memory";
    }
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, 0);
    // A piece starts with a reset and refers to nothing before it: no dictionary larger than
    // the piece is ever used.
    opt.dict_size = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(4096, std::min<std::uint64_t>(dict_size_, p.size)));
    lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (!failure && lzma_raw_decoder(&s, f) != LZMA_OK) failure = "out of memory";
    if (!failure) {
      s.next_in = p.packed.data();
      s.avail_in = p.packed.size();
      for (;;) {
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(kStep, p.size - done));
        s.next_out = reinterpret_cast<std::uint8_t*>(p.out.get()) + done;
        s.avail_out = step;
        const lzma_ret r = lzma_code(&s, LZMA_FINISH);
        done += step - s.avail_out;
        if (r == LZMA_STREAM_END) {
          if (done != p.size) failure = "data error";
          break;
        }
        if (r != LZMA_OK) {
          failure = r == LZMA_MEM_ERROR ? "out of memory" : "data error";
          break;
        }
        if (stopping_.load(std::memory_order_relaxed)) {
          failure = "cancelled";
          break;
        }
        std::lock_guard lock(mu_);
        p.ready = done;
        done_cv_.notify_all();
      }
    }
    std::vector<std::uint8_t>().swap(p.packed);
    std::lock_guard lock(mu_);
    if (!failure) p.ready = done;
    p.finished = true;
    p.failure = failure;
    done_cv_.notify_all();
  }

  // Without a worker thread the reader decodes the oldest piece itself.
  void decode_here(Piece& p) {
    if (p.finished) return;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty() || queue_.front().get() != &p) return;
      queue_.pop_front();
    }
    lzma_stream s = LZMA_STREAM_INIT;
    decode(p, s);
    lzma_end(&s);
  }

  void work() {
    lzma_stream s = LZMA_STREAM_INIT;
    for (;;) {
      std::shared_ptr<Piece> p;
      {
        std::unique_lock lock(mu_);
        work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) break;
        p = std::move(queue_.front());
        queue_.pop_front();
      }
      decode(*p, s);
    }
    lzma_end(&s);
  }

  Result<int> next_byte(const CancelToken& cancel) {
    if (at_ == end_) {
      if (eof_) return -1;
      buf_.resize(128 * 1024);
      end_ = TW_TRY(in_->read(std::span(buf_.data(), buf_.size()), cancel));
      at_ = 0;
      if (end_ == 0) {
        eof_ = true;
        return -1;
      }
    }
    return static_cast<unsigned char>(buf_[at_++]);
  }

  // Appends the next `n` bytes of the stream to the piece being cut: what is buffered, then
  // the rest read straight into the piece.
  Result<void> take(std::size_t n, const CancelToken& cancel) {
    const std::size_t k = std::min(n, end_ - at_);
    const auto* from = reinterpret_cast<const std::uint8_t*>(buf_.data()) + at_;
    piece_.insert(piece_.end(), from, from + k);
    at_ += k;
    if (k == n) return {};
    const std::size_t old = piece_.size();
    piece_.resize(old + (n - k));
    const std::size_t got = TW_TRY(
        read_full(*in_, std::span(reinterpret_cast<char*>(piece_.data()) + old, n - k), cancel));
    if (got != n - k) return damaged("unexpected end of data");
    return {};
  }

  // The piece cut so far becomes the next one to put on its way.
  void close_piece() {
    if (piece_.empty()) return;
    piece_.push_back(0);  // the end mark
    next_ = std::make_shared<Piece>();
    next_->packed = std::move(piece_);
    next_->size = piece_unpacked_;
    next_->held = next_->size + next_->packed.size();
    piece_.clear();
    whole_ = 0;
    whole_unpacked_ = 0;
    // The next piece is likely as large as this one: room for it at once, not by doubling.
    piece_.reserve(next_->packed.size() + next_->packed.size() / 8);
    piece_unpacked_ = 0;
  }

  // Cuts chunks off the stream until a piece is complete, the stream ended, or the piece grew
  // too large to hold.
  Result<void> cut(const CancelToken& cancel) {
    while (!next_ && !ended_ && !too_large_) {
      const int control = TW_TRY(next_byte(cancel));
      if (control <= 0) {  // the end mark, or a stream that ends without one
        ended_ = true;
        close_piece();
        break;
      }
      const bool reset = control == 1 || control >= 0xE0;
      if (reset && !piece_.empty()) {
        close_piece();
      } else if (!reset && piece_.empty() && started_) {
        return damaged("data error");  // only a reset starts a piece
      }
      started_ = true;
      piece_.push_back(static_cast<std::uint8_t>(control));
      std::uint64_t unpacked = 0;
      std::size_t packed = 0;
      std::uint8_t h[5];
      const std::size_t header = control >= 0xC0 ? 5 : control >= 0x80 ? 4 : 2;
      if (control > 2 && control < 0x80) return damaged("data error");
      for (std::size_t i = 0; i < header; ++i) {
        const int b = TW_TRY(next_byte(cancel));
        if (b < 0) return damaged("unexpected end of data");
        h[i] = static_cast<std::uint8_t>(b);
        piece_.push_back(h[i]);
      }
      if (control <= 2) {
        unpacked = packed = ((std::size_t{h[0]} << 8) | h[1]) + 1;
      } else {
        unpacked = ((std::uint64_t(control & 0x1F) << 16) | (h[0] << 8) | h[1]) + 1;
        packed = ((std::size_t{h[2]} << 8) | h[3]) + 1;
      }
      TW_TRY(take(packed, cancel));
      piece_unpacked_ += unpacked;
      whole_ = piece_.size();
      whole_unpacked_ = piece_unpacked_;
      // Too large to hold: the piece so far goes to the stream decoder as its start.
      if (piece_unpacked_ > piece_limit_) too_large_ = true;
    }
    return {};
  }

  // Puts pieces on their way while the budget and the count allow.
  Result<void> fill(const CancelToken& cancel) {
    for (;;) {
      if (!next_ && !cut_error_) {
        auto r = cut(cancel);
        if (!r) {
          if (is_cancelled(r.error())) return r;
          // Damage ahead is reported once the bytes before it are handed out: the chunks of
          // the piece that came whole before it still decode.
          cut_error_ = std::move(r.error());
          piece_.resize(whole_);
          piece_unpacked_ = whole_unpacked_;
          close_piece();
        }
      }
      if (!next_) return {};
      if (flight_.size() >= threads_ + 2 || (!flight_.empty() && held_ + next_->held > budget_))
        return {};
      held_ += next_->held;
      {
        std::lock_guard lock(mu_);
        queue_.push_back(next_);
      }
      flight_.push_back(std::move(next_));
      next_.reset();
      work_cv_.notify_one();
      if (workers_.size() < threads_ && workers_.size() < flight_.size()) {
        try {
          workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          // No more threads: those there are (or the reader itself) do the work.
        }
      }
    }
  }

  std::unique_ptr<fs::ByteReader> in_;
  const std::uint32_t dict_size_;
  const unsigned threads_;
  const std::uint64_t budget_, piece_limit_;
  StreamDecoderFactory stream_decoder_;

  // The cutting, on the reader's thread.
  std::vector<char> buf_;
  std::size_t at_ = 0, end_ = 0;
  bool eof_ = false, ended_ = false, too_large_ = false, started_ = false;
  std::vector<std::uint8_t> piece_;
  std::uint64_t piece_unpacked_ = 0;
  std::size_t whole_ = 0;  // bytes of `piece_` in whole chunks, and what they decode to
  std::uint64_t whole_unpacked_ = 0;
  std::shared_ptr<Piece> next_;
  std::optional<Error> cut_error_;

  // The pieces on their way in stream order (the reader's), the oldest being read at `pos_`.
  std::deque<std::shared_ptr<Piece>> flight_;
  std::size_t pos_ = 0;
  std::uint64_t held_ = 0;  // packed and decoded bytes of the pieces on their way
  std::vector<std::thread> workers_;

  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<std::shared_ptr<Piece>> queue_;  // not yet taken by a worker
  bool stop_ = false;
  std::atomic<bool> stopping_{false};

  std::unique_ptr<fs::ByteReader> stream_;
};

}  // namespace

unsigned decoder_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, 256u);
}

std::uint64_t parallel_piece_limit() { return std::min(kMaxPiece, budget() / 2); }

std::unique_ptr<fs::ByteReader> make_parallel_lzma2_reader(std::unique_ptr<fs::ByteReader> packed,
                                                           std::uint32_t dict_size,
                                                           unsigned threads,
                                                           StreamDecoderFactory stream_decoder,
                                                           std::uint64_t memory) {
  return std::make_unique<ParallelLzma2Reader>(std::move(packed), dict_size, threads,
                                               std::move(stream_decoder), memory);
}

}  // namespace tw::archive::sevenz
