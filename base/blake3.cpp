#include "base/blake3.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
// The vector helpers below are always inlined into functions built for the vector width they
// use, so no vector ever crosses a call: the note about the calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace tw {

namespace {

using Words = std::array<std::uint32_t, 8>;

constexpr Words kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                       0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr std::uint32_t kChunkStart = 1;
constexpr std::uint32_t kChunkEnd = 2;
constexpr std::uint32_t kParent = 4;
constexpr std::uint32_t kRoot = 8;

constexpr std::size_t kChunkBytes = 1024;

constexpr std::uint8_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

// Which message word each round reads where: the permutation applied round after round.
constexpr auto kSchedule = [] {
  std::array<std::array<std::uint8_t, 16>, 7> rounds{};
  for (int i = 0; i < 16; ++i) rounds[0][i] = std::uint8_t(i);
  for (int r = 1; r < 7; ++r)
    for (int i = 0; i < 16; ++i) rounds[r][i] = rounds[r - 1][kPermutation[i]];
  return rounds;
}();

// The mixing steps and rounds work on one word (the compression function) or on a vector of
// words, one chunk or parent a lane. They are inlined into the fully unrolled rounds, so the
// state stays in registers: hashing runs several times faster than with a call per mixing step.
template <class V>
[[gnu::always_inline]] inline V rotr(V x, int n) {
  return (x >> n) | (x << (32 - n));
}

template <class V>
[[gnu::always_inline]] inline void g(V* s, int a, int b, int c, int d, V mx, V my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

// The seven rounds of the compression function on the state `s` with message words `m`.
template <class V>
[[gnu::always_inline]] inline void rounds(V* s, const V* m) {
#pragma GCC unroll 7
  for (int round = 0; round < 7; ++round) {
    const std::uint8_t* k = kSchedule[round].data();
    g(s, 0, 4, 8, 12, m[k[0]], m[k[1]]);
    g(s, 1, 5, 9, 13, m[k[2]], m[k[3]]);
    g(s, 2, 6, 10, 14, m[k[4]], m[k[5]]);
    g(s, 3, 7, 11, 15, m[k[6]], m[k[7]]);
    g(s, 0, 5, 10, 15, m[k[8]], m[k[9]]);
    g(s, 1, 6, 11, 12, m[k[10]], m[k[11]]);
    g(s, 2, 7, 8, 13, m[k[12]], m[k[13]]);
    g(s, 3, 4, 9, 14, m[k[14]], m[k[15]]);
  }
}

// The compression function: the chaining value after one block.
Words compress(const Words& cv, const std::uint8_t* block, std::uint64_t counter,
               std::uint32_t block_len, std::uint32_t flags) {
  std::uint32_t m[16];
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(m, block, sizeof m);
  } else {
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t* p = block + 4 * i;
      m[i] = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
             std::uint32_t(p[3]) << 24;
    }
  }
  std::uint32_t s[16] = {cv[0],
                         cv[1],
                         cv[2],
                         cv[3],
                         cv[4],
                         cv[5],
                         cv[6],
                         cv[7],
                         kIv[0],
                         kIv[1],
                         kIv[2],
                         kIv[3],
                         std::uint32_t(counter),
                         std::uint32_t(counter >> 32),
                         block_len,
                         flags};
  rounds(s, m);
  Words out;
  for (int i = 0; i < 8; ++i) out[i] = s[i] ^ s[i + 8];
  return out;
}

// Whole chunks are hashed several at a time, one chunk a lane of a vector of words: the same
// rounds as compress(), on vectors, which the compiler turns into SIMD instructions. Four lanes
// fit the baseline instruction set; a processor with wider vectors takes 8 or 16 chunks a pass,
// their message words moved into lanes straight from the input.
constexpr std::size_t kLanes = 4;
using Lanes4 = std::uint32_t __attribute__((vector_size(16)));

// The chaining values of N full chunks, the first of which is chunk number `counter`, into
// out[0..N). words[16 * b + i] holds message word i of block b of every lane's chunk.
template <class V, std::size_t N>
[[gnu::always_inline]] inline void chunks_on_lanes(const V* words, std::uint64_t counter,
                                                   Words* out) {
  V cv[8];
  for (int i = 0; i < 8; ++i) cv[i] = V{} + kIv[i];
  V counter_low, counter_high;
  for (std::size_t lane = 0; lane < N; ++lane) {
    counter_low[lane] = std::uint32_t(counter + lane);
    counter_high[lane] = std::uint32_t((counter + lane) >> 32);
  }
  for (std::size_t block = 0; block < 16; ++block) {
    const std::uint32_t flags = (block == 0 ? kChunkStart : 0) | (block == 15 ? kChunkEnd : 0);
    V s[16] = {cv[0],       cv[1],        cv[2],        cv[3],        cv[4],        cv[5],
               cv[6],       cv[7],        V{} + kIv[0], V{} + kIv[1], V{} + kIv[2], V{} + kIv[3],
               counter_low, counter_high, V{} + 64u,    V{} + flags};
    rounds(s, words + 16 * block);
    for (int i = 0; i < 8; ++i) cv[i] = s[i] ^ s[i + 8];
  }
  for (std::size_t lane = 0; lane < N; ++lane)
    for (int i = 0; i < 8; ++i) out[lane][i] = cv[i][lane];
}

// The chaining values of N parent nodes, one a lane: parent i joins children[2i] and
// children[2i + 1] into out[i]. A parent is a single block (its two children's chaining values)
// compressed from the key with counter 0.
template <class V, std::size_t N>
[[gnu::always_inline]] inline void parents_on_lanes(const Words* children, Words* out) {
  V m[16];
  for (std::size_t lane = 0; lane < N; ++lane)
    for (std::size_t w = 0; w < 16; ++w) m[w][lane] = children[2 * lane + w / 8][w % 8];
  V s[16] = {V{} + kIv[0], V{} + kIv[1], V{} + kIv[2], V{} + kIv[3], V{} + kIv[4], V{} + kIv[5],
             V{} + kIv[6], V{} + kIv[7], V{} + kIv[0], V{} + kIv[1], V{} + kIv[2], V{} + kIv[3],
             V{},          V{},          V{} + 64u,    V{} + kParent};
  rounds(s, m);
  for (std::size_t lane = 0; lane < N; ++lane)
    for (int i = 0; i < 8; ++i) out[lane][i] = s[i][lane] ^ s[i + 8][lane];
}

// The chunks at `in` (1024 bytes each, back to back), N at a time; each reads its message words
// into lanes, one chunk a lane.
void chunks_4(const std::uint8_t* in, std::uint64_t counter, Words* out) {
  Lanes4 words[256];
  for (std::size_t w = 0; w < 256; ++w)
    for (std::size_t lane = 0; lane < 4; ++lane) {
      const std::uint8_t* p = in + lane * kChunkBytes + 4 * w;
      words[w][lane] = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                       std::uint32_t(p[3]) << 24;
    }
  chunks_on_lanes<Lanes4, 4>(words, counter, out);
}

void parents_4(const Words* children, Words* out) { parents_on_lanes<Lanes4, 4>(children, out); }

#if defined(__x86_64__) && defined(__GNUC__)
#define TW_BLAKE3_WIDE 1
using Lanes8 = std::uint32_t __attribute__((vector_size(32)));
using Lanes16 = std::uint32_t __attribute__((vector_size(64)));

// The message words of N chunks into lanes, one chunk a lane, by plain loads and lane stores
// (the processor is little-endian): the gather instruction that does the same in one step costs
// more than all of these on some processors (on one AMD EPYC, two thirds of the hashing time).
template <class V, std::size_t N>
[[gnu::always_inline]] inline void words_into_lanes(const std::uint8_t* in, V* words) {
  for (std::size_t lane = 0; lane < N; ++lane) {
    const std::uint8_t* chunk = in + lane * kChunkBytes;
    for (std::size_t w = 0; w < 256; ++w) {
      std::uint32_t word;
      std::memcpy(&word, chunk + 4 * w, 4);
      words[w][lane] = word;
    }
  }
}

[[gnu::target("avx2")]] void chunks_8(const std::uint8_t* in, std::uint64_t counter, Words* out) {
  Lanes8 words[256];
  words_into_lanes<Lanes8, 8>(in, words);
  chunks_on_lanes<Lanes8, 8>(words, counter, out);
}

[[gnu::target("avx512f")]] void chunks_16(const std::uint8_t* in, std::uint64_t counter,
                                          Words* out) {
  Lanes16 words[256];
  words_into_lanes<Lanes16, 16>(in, words);
  chunks_on_lanes<Lanes16, 16>(words, counter, out);
}

[[gnu::target("avx2")]] void parents_8(const Words* children, Words* out) {
  parents_on_lanes<Lanes8, 8>(children, out);
}

[[gnu::target("avx512f")]] void parents_16(const Words* children, Words* out) {
  parents_on_lanes<Lanes16, 16>(children, out);
}

// 16 for AVX-512, 8 for AVX2, else 4.
int wide_lanes() {
  static const int lanes = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 16;
    if (__builtin_cpu_supports("avx2")) return 8;
    return 4;
  }();
  return lanes;
}
#endif

// The chaining values of `count` full chunks (a multiple of kLanes) at `in`, the first of which
// is chunk number `counter`, the widest way this processor allows.
void compress_chunks(const std::uint8_t* in, std::size_t count, std::uint64_t counter, Words* out) {
  std::size_t done = 0;
#ifdef TW_BLAKE3_WIDE
  const int lanes = wide_lanes();
  if (lanes == 16)
    for (; done + 16 <= count; done += 16)
      chunks_16(in + done * kChunkBytes, counter + done, out + done);
  if (lanes >= 8)
    for (; done + 8 <= count; done += 8)
      chunks_8(in + done * kChunkBytes, counter + done, out + done);
#endif
  for (; done < count; done += kLanes)
    chunks_4(in + done * kChunkBytes, counter + done, out + done);
}

void words_to_bytes(const Words& w, std::uint8_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, w.data(), 32);
    return;
  }
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = std::uint8_t(w[i]);
    out[4 * i + 1] = std::uint8_t(w[i] >> 8);
    out[4 * i + 2] = std::uint8_t(w[i] >> 16);
    out[4 * i + 3] = std::uint8_t(w[i] >> 24);
  }
}

// The inputs of the last compression of a node, kept until we know whether it is the root.
struct Node {
  Words cv;
  std::array<std::uint8_t, 64> block;
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;

  Words chaining_value() const { return compress(cv, block.data(), counter, block_len, flags); }
};

Node parent_node(const Words& left, const Words& right) {
  Node n{kIv, {}, 0, 64, kParent};
  words_to_bytes(left, n.block.data());
  words_to_bytes(right, n.block.data() + 32);
  return n;
}

// The chaining values of `count` parents into out[0..count): parent i joins children[2i] and
// children[2i + 1], several parents at a time the widest way this processor allows. `out` may
// be `children` itself: each pass reads its children before it writes, and writes only values
// whose children were read.
void compress_parents(const Words* children, std::size_t count, Words* out) {
  std::size_t done = 0;
#ifdef TW_BLAKE3_WIDE
  const int lanes = wide_lanes();
  if (lanes == 16)
    for (; done + 16 <= count; done += 16) parents_16(children + 2 * done, out + done);
  if (lanes >= 8)
    for (; done + 8 <= count; done += 8) parents_8(children + 2 * done, out + done);
#endif
  for (; done + kLanes <= count; done += kLanes) parents_4(children + 2 * done, out + done);
  for (; done < count; ++done)
    out[done] = parent_node(children[2 * done], children[2 * done + 1]).chaining_value();
}

}  // namespace

Blake3::Blake3() { start_chunk(0); }

void Blake3::start_chunk(std::uint64_t counter) {
  chunk_ = Chunk{};
  chunk_.cv = kIv;
  chunk_.counter = counter;
}

// Merges completed subtrees: after `total_chunks` chunks, one merge per trailing zero bit.
void Blake3::push_chunk_cv(Words cv, std::uint64_t total_chunks) {
  while ((total_chunks & 1) == 0) {
    cv = parent_node(stack_[--stack_len_], cv).chaining_value();
    total_chunks >>= 1;
  }
  stack_[stack_len_++] = cv;
}

void Blake3::update(std::string_view data) {
  auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t left = data.size();
  while (left > 0) {
    // A full chunk is closed only when more input follows: the last chunk may be the root.
    if (chunk_.length() == kChunkLen) {
      Node last{chunk_.cv, chunk_.block, chunk_.counter, std::uint32_t(chunk_.block_len),
                kChunkEnd | (chunk_.blocks_done == 0 ? kChunkStart : 0)};
      std::uint64_t total = chunk_.counter + 1;
      push_chunk_cv(last.chaining_value(), total);
      start_chunk(total);
    }
    // From a chunk boundary, whole chunks go kLanes at a time while more input follows them.
    while (chunk_.length() == 0 && left > kLanes * kChunkLen) {
      // As many as leave at least one byte after them, at most kBatch a pass.
      constexpr std::size_t kBatch = 64;
      std::size_t count = std::min((left - 1) / kChunkLen, kBatch);
      // Up to a multiple of kBatch first, where whole lanes reach it, so that the batches after
      // it are whole subtrees.
      const std::size_t to_border = std::size_t((kBatch - chunk_.counter % kBatch) % kBatch);
      if (to_border != 0 && to_border % kLanes == 0) count = std::min(count, to_border);
      count -= count % kLanes;
      Words cvs[kBatch];
      const std::uint64_t first = chunk_.counter;
      compress_chunks(in, count, first, cvs);
      if (count == kBatch && first % kBatch == 0) {
        // A whole subtree with input after it, so none of its nodes is the root: its parents
        // level by level on lanes, and its one value joins the stack, whose entries are all
        // subtrees of kBatch chunks or more, counted in units of kBatch chunks.
        for (std::size_t n = kBatch; n > 1; n /= 2) compress_parents(cvs, n / 2, cvs);
        push_chunk_cv(cvs[0], (first + kBatch) / kBatch);
      } else {
        for (std::size_t i = 0; i < count; ++i) push_chunk_cv(cvs[i], first + i + 1);
      }
      start_chunk(first + count);
      in += count * kChunkLen;
      left -= count * kChunkLen;
    }
    if (chunk_.block_len == kBlockLen) {
      std::uint32_t flags = chunk_.blocks_done == 0 ? kChunkStart : 0;
      chunk_.cv = compress(chunk_.cv, chunk_.block.data(), chunk_.counter, kBlockLen, flags);
      ++chunk_.blocks_done;
      chunk_.block.fill(0);
      chunk_.block_len = 0;
    }
    std::size_t take = std::min(kBlockLen - chunk_.block_len, left);
    std::memcpy(chunk_.block.data() + chunk_.block_len, in, take);
    chunk_.block_len += take;
    in += take;
    left -= take;
  }
}

Blake3::Digest Blake3::finalize() const {
  Node node{chunk_.cv, chunk_.block, chunk_.counter, std::uint32_t(chunk_.block_len),
            kChunkEnd | (chunk_.blocks_done == 0 ? kChunkStart : 0)};
  for (std::size_t i = stack_len_; i > 0; --i)
    node = parent_node(stack_[i - 1], node.chaining_value());
  Digest out;
  words_to_bytes(compress(node.cv, node.block.data(), 0, node.block_len, node.flags | kRoot),
                 out.data());
  return out;
}

Blake3::Digest blake3(std::string_view data) {
  Blake3 h;
  h.update(data);
  return h.finalize();
}

std::string blake3_hex(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * Blake3::kOutLen);
  for (std::uint8_t b : blake3(data)) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace tw
