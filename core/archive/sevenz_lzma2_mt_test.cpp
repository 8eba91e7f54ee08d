// The multi-threaded LZMA2 decoder over streams made of independent pieces (each one LZMA2
// stream of liblzma's encoder, joined without their end marks, as a multi-threaded encoder
// writes its blocks): the bytes come back in order whatever the thread count and the memory
// budget (the decoder's own or the caller's), an oversized piece hands the rest to the stream
// decoder, and damage in a piece ends the read with an error once the bytes before it are out.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/archive/memory_reader_testing.h"
#include "core/archive/sevenz_format.h"

namespace tw::archive::sevenz {
namespace {

constexpr std::uint32_t kDict = 1u << 20;

// Piece `i` of `size` bytes: text-like lines, with every third piece incompressible (stored
// chunks) in its second half.
std::string piece_data(std::size_t i, std::size_t size) {
  std::mt19937 rng(static_cast<unsigned>(i) + 1);
  std::string out;
  out.reserve(size);
  while (out.size() < size / 2 || (i % 3 != 0 && out.size() < size))
    out += "piece " + std::to_string(i) + " line " + std::to_string(rng() % 5000) + "\n";
  while (out.size() < size) out.push_back(static_cast<char>(rng()));
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> lzma2_encode(const std::string& data) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 0);
  opt.dict_size = kDict;
  lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<std::uint8_t> out(data.size() + data.size() / 16 + 4096);
  std::size_t n = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(f, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                   data.size(), out.data(), &n, out.size()),
            LZMA_OK);
  out.resize(n);
  return out;
}

struct Stream {
  std::string plain;
  std::vector<std::uint8_t> packed;
  std::vector<std::size_t> piece_at;  // offset of each piece in `packed`
};

Stream make_stream(const std::vector<std::size_t>& sizes) {
  Stream s;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string data = piece_data(i, sizes[i]);
    auto packed = lzma2_encode(data);
    EXPECT_EQ(packed.back(), 0);  // the end mark, dropped between pieces
    packed.pop_back();
    s.piece_at.push_back(s.packed.size());
    s.packed.insert(s.packed.end(), packed.begin(), packed.end());
    s.plain += data;
  }
  s.packed.push_back(0);
  return s;
}

// The one-thread decoder the parallel one falls back to: the whole rest decoded at once.
class WholeDecoder final : public fs::ByteReader {
 public:
  explicit WholeDecoder(std::unique_ptr<fs::ByteReader> in) : in_(std::move(in)) {}
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    if (!decoded_) {
      decoded_ = true;
      std::string packed;
      char chunk[65536];
      while (std::size_t n = TW_TRY(in_->read(chunk, cancel))) packed.append(chunk, n);
      lzma_options_lzma opt{};
      lzma_lzma_preset(&opt, 0);
      opt.dict_size = kDict;
      lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
      out_.resize(32u << 20);  // more than any stream here decodes to
      std::size_t in_pos = 0, out_pos = 0;
      if (lzma_raw_buffer_decode(f, nullptr, reinterpret_cast<const std::uint8_t*>(packed.data()),
                                 &in_pos, packed.size(),
                                 reinterpret_cast<std::uint8_t*>(out_.data()), &out_pos,
                                 out_.size()) != LZMA_OK)
        return damaged("data error");
      out_.resize(out_pos);
    }
    const std::size_t n = std::min(buf.size(), out_.size() - at_);
    std::memcpy(buf.data(), out_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::unique_ptr<fs::ByteReader> in_;
  bool decoded_ = false;
  std::string out_;
  std::size_t at_ = 0;
};

// Lowers the decoder memory limit (and with it the parallel decoder's budget) for one test.
class MemoryLimit {
 public:
  explicit MemoryLimit(std::uint64_t bytes) : old_(decoder_memory_limit()) {
    set_decoder_memory_limit(bytes);
  }
  ~MemoryLimit() { set_decoder_memory_limit(old_); }

 private:
  std::uint64_t old_;
};

struct Outcome {
  std::string bytes;
  std::string error;
  int stream_decoders = 0;
};

Outcome decode(const std::vector<std::uint8_t>& packed, unsigned threads, std::size_t chunk,
               std::uint64_t given = 0) {
  Outcome o;
  auto reader = make_parallel_lzma2_reader(
      std::make_unique<testing::MemoryReader>(packed.data(), packed.size()), kDict, threads,
      [&](std::unique_ptr<fs::ByteReader> rest) -> Result<std::unique_ptr<fs::ByteReader>> {
        ++o.stream_decoders;
        return std::make_unique<WholeDecoder>(std::move(rest));
      },
      given);
  std::vector<char> buf(chunk);
  for (;;) {
    auto n = reader->read(buf, {});
    if (!n) {
      o.error = n.error().message;
      break;
    }
    if (*n == 0) break;
    o.bytes.append(buf.data(), *n);
  }
  return o;
}

TEST(ParallelLzma2, PiecesComeBackInOrderWhateverTheThreadsAndBudget) {
  constexpr std::size_t kMiB = 1u << 20;
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    unsigned threads;
    std::uint64_t memory;  // the decoder memory limit: the budget, twice the piece limit
    int stream_decoders;
    // The caller's budget (0: none): the workers' dictionaries and the pieces stay within it.
    std::uint64_t given = 0;
  };
  const Case cases[] = {
      {"many pieces, four threads", std::vector<std::size_t>(10, kMiB + 77), 4, 1ull << 30, 0},
      {"one thread", {kMiB, 2 * kMiB + 5, 1, kMiB}, 1, 1ull << 30, 0},
      // Pieces of 3 MiB in a budget of 8: two at a time are on their way.
      {"budget of two pieces", std::vector<std::size_t>(5, 3 * kMiB), 8, 8 * kMiB, 0},
      // The fourth piece is past the limit of 4 MiB: it and the rest decode as a stream.
      {"oversized piece", {kMiB, 2 * kMiB, kMiB, 5 * kMiB, kMiB}, 4, 8 * kMiB, 1},
      {"oversized first piece", {6 * kMiB, kMiB}, 4, 8 * kMiB, 1},
      // 12 MiB given: three threads of 1 MiB dictionaries, 9 MiB for pieces of 3 MiB.
      {"caller's budget", std::vector<std::size_t>(5, 3 * kMiB), 8, 1ull << 30, 0, 12 * kMiB},
      // 8 MiB given: two threads, 6 MiB for pieces, so a piece past 3 MiB decodes as a stream
      // although the decoder's own budget would hold it.
      {"caller's budget, oversized piece",
       {kMiB, 2 * kMiB, 6 * kMiB, kMiB},
       8,
       1ull << 30,
       1,
       8 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryLimit limit(c.memory);
    const Stream s = make_stream(c.sizes);
    for (const std::size_t chunk : {std::size_t{7000}, std::size_t{1} << 20}) {
      const Outcome o = decode(s.packed, c.threads, chunk, c.given);
      EXPECT_EQ(o.error, "");
      EXPECT_TRUE(o.bytes == s.plain) << o.bytes.size() << " of " << s.plain.size();
      EXPECT_EQ(o.stream_decoders, c.stream_decoders);
    }
  }
}

TEST(ParallelLzma2, DamageEndsTheReadAfterTheBytesBeforeIt) {
  constexpr std::size_t kMiB = 1u << 20;
  const Stream s = make_stream(std::vector<std::size_t>(8, kMiB + 3));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> packed;
    const char* error;
    std::size_t good;  // bytes that must come out first
  };
  // A piece's first chunk resets the dictionary and sets new properties: invalid properties
  // fail in the worker that decodes that piece.
  auto bad_props = s.packed;
  ASSERT_GE(bad_props[s.piece_at[5]], 0xE0);
  bad_props[s.piece_at[5] + 5] = 0xFF;
  // A chunk whose control byte is no LZMA2 control fails where the stream is cut, after the
  // whole chunks before it.
  auto bad_control = s.packed;
  bad_control[s.piece_at[3]] = 0x03;
  const std::vector<std::uint8_t> cut(
      s.packed.begin(), s.packed.begin() + static_cast<std::ptrdiff_t>(s.piece_at[6] + 100));
  const Case cases[] = {
      {"bad properties", bad_props, "data error", 5 * (kMiB + 3)},
      {"bad control byte", bad_control, "data error", 3 * (kMiB + 3)},
      {"cut inside a piece", cut, "unexpected end of data", 6 * (kMiB + 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const unsigned threads : {1u, 4u}) {
      const Outcome o = decode(c.packed, threads, 65536);
      EXPECT_EQ(o.error, c.error);
      EXPECT_GE(o.bytes.size(), c.good);
      EXPECT_EQ(o.bytes, s.plain.substr(0, o.bytes.size()));
    }
  }
}

TEST(ParallelLzma2, AReaderDroppedEarlyStopsItsWorkers) {
  const Stream s = make_stream(std::vector<std::size_t>(16, 1u << 20));
  for (const std::size_t taken : {std::size_t{0}, std::size_t{1}, std::size_t{3} << 19}) {
    auto reader = make_parallel_lzma2_reader(
        std::make_unique<testing::MemoryReader>(s.packed.data(), s.packed.size()), kDict, 8,
        [](std::unique_ptr<fs::ByteReader>) -> Result<std::unique_ptr<fs::ByteReader>> {
          return fail("not expected");
        });
    std::string got;
    std::vector<char> buf(65536);
    while (got.size() < taken) {
      auto n = reader->read(std::span(buf.data(), std::min(buf.size(), taken - got.size())), {});
      ASSERT_TRUE(n && *n > 0);
      got.append(buf.data(), *n);
    }
    EXPECT_EQ(got, s.plain.substr(0, taken));
    reader.reset();  // with pieces still decoding: must return, not wait for them all
  }
}

TEST(ParallelLzma2, ACancelledReadStops) {
  const Stream s = make_stream(std::vector<std::size_t>(4, 1u << 20));
  auto reader = make_parallel_lzma2_reader(
      std::make_unique<testing::MemoryReader>(s.packed.data(), s.packed.size()), kDict, 2,
      [](std::unique_ptr<fs::ByteReader>) -> Result<std::unique_ptr<fs::ByteReader>> {
        return fail("not expected");
      });
  CancelSource source;
  source.cancel();
  char buf[100];
  auto n = reader->read(buf, source.token());
  ASSERT_FALSE(n);
  EXPECT_TRUE(is_cancelled(n.error()));
}

}  // namespace
}  // namespace tw::archive::sevenz
