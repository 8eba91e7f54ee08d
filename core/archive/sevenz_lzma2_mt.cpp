// LZMA2 decoded on several threads. An LZMA2 stream written by a multi-threaded encoder resets
// its dictionary at the start of every block; the chunk headers give each chunk's sizes, so
// the stream can be cut at those resets without decoding it. Each piece decodes on its own
// thread into a buffer of its known size, and the pieces are handed out in order. A piece
// larger than the buffer limit (a stream without resets) is decoded as a stream instead.

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

#include "core/archive/sevenz_format.h"

namespace tw::archive::sevenz {

namespace {

// The most bytes one piece may decode to while it is held in memory.
constexpr std::uint64_t kMaxPiece = 64u << 20;

struct Decoded {
  std::vector<char> out;
  bool ok = false;
};

Decoded decode_piece(std::vector<std::uint8_t> packed, std::uint64_t unpacked,
                     std::uint32_t dict_size) {
  Decoded d;
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 0);
  opt.dict_size = dict_size;
  lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, f) != LZMA_OK) return d;
  d.out.resize(static_cast<std::size_t>(unpacked));
  s.next_in = packed.data();
  s.avail_in = packed.size();
  s.next_out = reinterpret_cast<std::uint8_t*>(d.out.data());
  s.avail_out = d.out.size();
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK) r = lzma_code(&s, LZMA_FINISH);
  d.ok = r == LZMA_STREAM_END && s.avail_out == 0;
  lzma_end(&s);
  return d;
}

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
  ParallelLzma2Reader(std::unique_ptr<fs::ByteReader> in, std::uint32_t dict_size,
                      unsigned threads, StreamDecoderFactory stream_decoder)
      : in_(std::move(in)),
        dict_size_(dict_size),
        threads_(threads),
        stream_decoder_(std::move(stream_decoder)) {}
  ~ParallelLzma2Reader() override {
    for (auto& p : pending_) p.wait();
  }

  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    for (;;) {
      if (pos_ < current_.size()) {
        const std::size_t n = std::min(out.size(), current_.size() - pos_);
        std::memcpy(out.data(), current_.data() + pos_, n);
        pos_ += n;
        return n;
      }
      if (stream_) return stream_->read(out, cancel);
      if (cancel.cancelled()) return fail(cancelled_error());
      TW_TRY(fill(cancel));
      if (pending_.empty()) {
        if (!too_large_) return 0;
        // The rest is decoded as a stream, from the start of the piece that grew too large.
        std::vector<char> prefix(piece_.begin(), piece_.end());
        prefix.insert(prefix.end(), buf_.begin() + static_cast<std::ptrdiff_t>(at_),
                      buf_.begin() + static_cast<std::ptrdiff_t>(end_));
        stream_ = TW_TRY(stream_decoder_(std::make_unique<PrefixReader>(std::move(prefix),
                                                                        std::move(in_))));
        continue;
      }
      Decoded d = pending_.front().get();
      pending_.pop_front();
      if (!d.ok) return damaged("data error");
      current_ = std::move(d.out);
      pos_ = 0;
    }
  }

 private:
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
  Result<void> take(std::size_t n, const CancelToken& cancel) {
    for (std::size_t i = 0; i < n; ++i) {
      if (at_ == end_) {
        const int b = TW_TRY(next_byte(cancel));
        if (b < 0) return damaged("unexpected end of data");
        piece_.push_back(static_cast<std::uint8_t>(b));
        continue;
      }
      const std::size_t k = std::min(n - i, end_ - at_);
      piece_.insert(piece_.end(), buf_.begin() + static_cast<std::ptrdiff_t>(at_),
                    buf_.begin() + static_cast<std::ptrdiff_t>(at_ + k));
      at_ += k;
      i += k - 1;
    }
    return {};
  }
  void submit() {
    if (piece_.empty()) return;
    piece_.push_back(0);  // the end mark
    auto packed = std::move(piece_);
    piece_.clear();
    const std::uint64_t unpacked = piece_unpacked_;
    piece_unpacked_ = 0;
    try {
      pending_.push_back(std::async(std::launch::async, decode_piece, std::move(packed), unpacked,
                                    dict_size_));
    } catch (const std::system_error&) {
      pending_.push_back(std::async(std::launch::deferred, decode_piece, std::move(packed),
                                    unpacked, dict_size_));
    }
  }

  // Cuts pieces off the stream until enough are on their way, the stream ended, or a piece
  // grew too large to hold.
  Result<void> fill(const CancelToken& cancel) {
    while (pending_.size() < threads_ && !ended_ && !too_large_) {
      const int control = TW_TRY(next_byte(cancel));
      if (control <= 0) {  // the end mark, or a stream that ends without one
        ended_ = true;
        submit();
        break;
      }
      const bool reset = control == 1 || control >= 0xE0;
      if (reset && !piece_.empty()) {
        submit();
      } else if (!reset && piece_.empty() && started_) {
        return damaged("data error");  // only a reset starts a piece
      }
      started_ = true;
      piece_.push_back(static_cast<std::uint8_t>(control));
      std::uint64_t unpacked = 0;
      std::size_t packed = 0;
      if (control == 1 || control == 2) {
        TW_TRY(take(2, cancel));
        unpacked = packed = ((std::size_t{piece_[piece_.size() - 2]} << 8) | piece_.back()) + 1;
      } else if (control >= 0x80) {
        TW_TRY(take(control >= 0xC0 ? 5 : 4, cancel));
        const std::uint8_t* h = piece_.data() + piece_.size() - (control >= 0xC0 ? 5 : 4);
        unpacked = ((std::uint64_t(control & 0x1F) << 16) | (h[0] << 8) | h[1]) + 1;
        packed = ((std::size_t{h[2]} << 8) | h[3]) + 1;
      } else {
        return damaged("data error");
      }
      TW_TRY(take(packed, cancel));
      piece_unpacked_ += unpacked;
      // Too large to hold: the piece so far goes to the stream decoder as its start.
      if (piece_unpacked_ > kMaxPiece) too_large_ = true;
    }
    return {};
  }

  std::unique_ptr<fs::ByteReader> in_;
  std::uint32_t dict_size_;
  unsigned threads_;
  StreamDecoderFactory stream_decoder_;
  std::vector<char> buf_;
  std::size_t at_ = 0, end_ = 0;
  bool eof_ = false, ended_ = false, too_large_ = false, started_ = false;
  std::vector<std::uint8_t> piece_;
  std::uint64_t piece_unpacked_ = 0;
  std::deque<std::future<Decoded>> pending_;
  std::vector<char> current_;
  std::size_t pos_ = 0;
  std::unique_ptr<fs::ByteReader> stream_;
};

}  // namespace

unsigned decoder_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, 256u);
}

std::uint64_t parallel_piece_limit() { return kMaxPiece; }

std::unique_ptr<fs::ByteReader> make_parallel_lzma2_reader(std::unique_ptr<fs::ByteReader> packed,
                                                           std::uint32_t dict_size,
                                                           unsigned threads,
                                                           StreamDecoderFactory stream_decoder) {
  return std::make_unique<ParallelLzma2Reader>(std::move(packed), dict_size, threads,
                                               std::move(stream_decoder));
}

}  // namespace tw::archive::sevenz
