// Decoding one 7z folder: its coders joined by their bind pairs, each coder a stream over the
// streams it takes. LZMA, LZMA2, the branch filters and Delta run on liblzma's raw decoders,
// Deflate on zlib, BZip2 on libbz2, AES-256-CBC and SHA-256 on OpenSSL; BCJ2 and PPMd are ours;
// the CRC-32 of decoded data on libdeflate.

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "core/archive/sevenz_format.h"
#include "core/archive/streams.h"

namespace tw::archive::sevenz {

namespace {

// Decodes a folder by building a chain of pull readers and reading from its end. open_folder has a
// Graph start at the folder's main output and recurse through the bind pairs until it reaches
// packed streams, wrapping a decoder around its inputs at each step. A read then travels down the
// chain and bytes come back up, zero bytes meaning the end, so the decoders loop until they have
// something to return. FolderReader sits on top, checking size and CRC. AES coders get their key
// from derive_key through a process-wide cache.
constexpr std::size_t kBuffer = 128 * 1024;

std::unexpected<Error> unsupported() { return damaged("unsupported method"); }
std::unexpected<Error> cut_short() { return damaged("unexpected end of data"); }
std::unexpected<Error> bad_data() { return damaged("data error"); }

using ReaderPtr = std::unique_ptr<fs::ByteReader>;

// One packed stream: a range of the archive's stream, read through its own buffer.
class PackReader final : public fs::ByteReader {
 public:
  PackReader(std::shared_ptr<fs::RandomReader> v, std::uint64_t offset, std::uint64_t size)
      : v_(std::move(v)), at_(offset), left_(size) {}
  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    if (pos_ == end_) {
      if (left_ == 0) return 0;
      if (out.size() >= kBuffer) {
        // A large read goes straight to the caller's buffer.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
        const std::size_t n = TW_TRY(v_->read_at(at_, out.first(want), cancel));
        // Zero bytes while left_ is above zero means the archive ends before the packed size its
        // header declares.
        if (n == 0) return cut_short();
        at_ += n;
        left_ -= n;
        return n;
      }
      // The buffer is allocated on the first small read, so a stream read only in large pieces
      // never needs it.
      if (buf_.empty()) buf_.resize(kBuffer);
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), left_));
      const std::size_t n = TW_TRY(v_->read_at(at_, std::span(buf_.data(), want), cancel));
      if (n == 0) return cut_short();
      at_ += n;
      left_ -= n;
      pos_ = 0;
      end_ = n;
    }
    const std::size_t n = std::min(out.size(), end_ - pos_);
    std::memcpy(out.data(), buf_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  // Several pack readers can share this stream, because each keeps its own offset and passes it to
  // read_at.
  std::shared_ptr<fs::RandomReader> v_;
  std::uint64_t at_, left_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, end_ = 0;
};

// A coder's output: exactly `size` bytes of `inner`; an earlier end is an error.
class ExactReader final : public fs::ByteReader {
 public:
  ExactReader(ReaderPtr inner, std::uint64_t size) : inner_(std::move(inner)), left_(size) {}
  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    // An empty request must return here, or the zero from the inner reader would pass for an early
    // end.
    if (left_ == 0 || out.empty()) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
    const std::size_t n = TW_TRY(inner_->read(out.first(want), cancel));
    if (n == 0) return cut_short();
    left_ -= n;
    return n;
  }

 private:
  ReaderPtr inner_;
  std::uint64_t left_;
};

// Pulls input from a stream into a buffer for the decoders below.
struct Input {
  ReaderPtr reader;
  std::vector<char> buf = std::vector<char>(kBuffer);
  std::size_t pos = 0, end = 0;
  bool eof = false;
  Result<void> fill(const CancelToken& cancel) {
    // Does nothing while unread bytes remain or once the end was seen, so decoders can call it on
    // every turn of their loops.
    if (pos < end || eof) return {};
    end = TW_TRY(reader->read(buf, cancel));
    pos = 0;
    // The end shows only as a read of zero bytes, so eof turns true one fill after the last data
    // arrived.
    eof = end == 0;
    return {};
  }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(buf.data()) + pos; }
  std::size_t avail() const { return end - pos; }
};

// Frames any stream as LZMA2 chunks of stored data, so that liblzma's branch filters and Delta,
// which decode only in front of an LZMA2 decoder, can run over a stream of any coder.
class StoredLzma2Framer final : public fs::ByteReader {
 public:
  explicit StoredLzma2Framer(ReaderPtr inner) : inner_(std::move(inner)) {}
  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    if (pos_ == chunk_.size()) {
      if (ended_) return 0;
      // Three header bytes plus the largest payload the two size bytes can express.
      chunk_.resize(3 + 65536);
      const std::size_t n =
          TW_TRY(read_full(*inner_, std::span(chunk_.data() + 3, 65536), cancel));
      if (n == 0) {
        chunk_.assign(1, '\0');  // the end marker
        ended_ = true;
      } else {
        chunk_[0] = static_cast<char>(first_ ? 0x01 : 0x02);  // stored, dictionary reset first
        // The size is stored minus one, high byte first: 65536 bytes give FF FF, a single byte
        // gives 00 00.
        chunk_[1] = static_cast<char>((n - 1) >> 8);
        chunk_[2] = static_cast<char>((n - 1) & 0xFF);
        chunk_.resize(3 + n);
        first_ = false;
      }
      pos_ = 0;
    }
    const std::size_t n = std::min(out.size(), chunk_.size() - pos_);
    std::memcpy(out.data(), chunk_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  ReaderPtr inner_;
  std::vector<char> chunk_;
  std::size_t pos_ = 0;
  bool first_ = true, ended_ = false;
};

// Runs a liblzma raw filter chain over the input. init must succeed before the first read; the
// destructor releases the decoder whether or not it did.
class LzmaReader final : public fs::ByteReader {
 public:
  explicit LzmaReader(ReaderPtr in) { in_.reader = std::move(in); }
  ~LzmaReader() override { lzma_end(&s_); }
  Result<void> init(lzma_filter* filters) {
    if (lzma_raw_decoder(&s_, filters) != LZMA_OK) return unsupported();
    return {};
  }
  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    if (done_ || out.empty()) return 0;
    s_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    s_.avail_out = out.size();
    // One call may consume input without producing output, so the loop goes on until at least one
    // byte is out; returning zero earlier would look like the end.
    while (s_.avail_out == out.size()) {
      if (cancel.cancelled()) return fail(cancelled_error());
      TW_TRY(in_.fill(cancel));
      s_.next_in = in_.data();
      s_.avail_in = in_.avail();
      // Once the input has ended, LZMA_FINISH still lets held-back output through. When liblzma
      // can make no more progress it returns LZMA_BUF_ERROR, which here means the data was cut
      // short.
      const lzma_ret r = lzma_code(&s_, in_.eof ? LZMA_FINISH : LZMA_RUN);
      // Input that liblzma left unread stays in the buffer: with end at 100 and 5 bytes left over,
      // pos becomes 95.
      in_.pos = in_.end - s_.avail_in;
      if (r == LZMA_STREAM_END) {
        done_ = true;
        break;
      }
      if (r == LZMA_BUF_ERROR) return cut_short();
      if (r != LZMA_OK) return r == LZMA_MEM_ERROR ? damaged("out of memory") : bad_data();
    }
    return out.size() - s_.avail_out;
  }

 private:
  Input in_;
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool done_ = false;
};

class DeflateReader final : public fs::ByteReader {
 public:
  explicit DeflateReader(ReaderPtr in) {
    in_.reader = std::move(in);
    // Negative window bits select raw Deflate, without a zlib header or checksum, with a 32 KiB
    // window. A constructor cannot return an error, so the first read reports a failure.
    ok_ = inflateInit2(&z_, -15) == Z_OK;
  }
  ~DeflateReader() override { inflateEnd(&z_); }
  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    if (!ok_) return damaged("out of memory");
    if (done_ || out.empty()) return 0;
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    // zlib counts in uInt, so one call is capped at 1 GiB; a larger request just gets a short
    // read.
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
    const uInt want = z_.avail_out;
    while (z_.avail_out == want) {
      TW_TRY(in_.fill(cancel));
      if (in_.eof) return cut_short();
      z_.next_in = const_cast<Bytef*>(in_.data());
      z_.avail_in = static_cast<uInt>(in_.avail());
      const int r = inflate(&z_, Z_NO_FLUSH);
      in_.pos = in_.end - z_.avail_in;
      if (r == Z_STREAM_END) {
        done_ = true;
        break;
      }
      // Z_BUF_ERROR only says that this call made no progress, so the loop refills the input and
      // tries again.
      if (r != Z_OK && r != Z_BUF_ERROR) return bad_data();
    }
    return want - z_.avail_out;
  }

 private:
  Input in_;
  z_stream z_{};
  bool ok_ = false, done_ = false;
};

class Bzip2Reader final : public fs::ByteReader {
 public:
  explicit Bzip2Reader(ReaderPtr in) { in_.reader = std::move(in); }
  ~Bzip2Reader() override {
    if (open_) BZ2_bzDecompressEnd(&b_);
  }
  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    if (out.empty()) return 0;
    const unsigned want = static_cast<unsigned>(std::min<std::size_t>(out.size(), 1u << 30));
    b_.next_out = out.data();
    b_.avail_out = want;
    while (b_.avail_out == want) {
      TW_TRY(in_.fill(cancel));
      // The decompressor is opened only when input is there. The end of input between two streams
      // is therefore a normal end, and an empty input decodes to nothing.
      if (!open_) {
        if (in_.eof) break;  // after a complete stream: the end
        if (BZ2_bzDecompressInit(&b_, 0, 0) != BZ_OK) return damaged("out of memory");
        open_ = true;
        b_.next_out = out.data() + (want - b_.avail_out);
      }
      if (in_.eof) return cut_short();
      b_.next_in = const_cast<char*>(in_.buf.data() + in_.pos);
      b_.avail_in = static_cast<unsigned>(in_.avail());
      const int r = BZ2_bzDecompress(&b_);
      in_.pos = in_.end - b_.avail_in;
      if (r == BZ_STREAM_END) {
        // Streams written one after another decode as one.
        const unsigned left = b_.avail_out;
        BZ2_bzDecompressEnd(&b_);
        open_ = false;
        // Clearing the struct also loses the output position, so it is rebuilt from the space that
        // was left.
        b_ = bz_stream{};
        b_.avail_out = left;
        b_.next_out = out.data() + (want - left);
        // Bytes already decoded are returned first. A stream that decoded to nothing must not
        // return, since zero would end the output before the streams behind it.
        if (left != want) break;
        continue;
      }
      if (r != BZ_OK) return bad_data();
    }
    return want - b_.avail_out;
  }

 private:
  Input in_;
  bz_stream b_{};
  bool open_ = false;
};

class AesReader final : public fs::ByteReader {
 public:
  explicit AesReader(ReaderPtr in) : ctx_(EVP_CIPHER_CTX_new()) { in_.reader = std::move(in); }
  ~AesReader() override { EVP_CIPHER_CTX_free(ctx_); }
  Result<void> init(const std::array<std::uint8_t, 32>& key, const std::uint8_t* iv) {
    // Also catches a context that could not be allocated in the constructor.
    if (!ctx_ || EVP_DecryptInit_ex(ctx_, EVP_aes_256_cbc(), nullptr, key.data(), iv) != 1)
      return damaged("cannot start the decryption");
    // With padding on, OpenSSL would hold back the last block and treat its final bytes as a
    // padding count.
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
    return {};
  }
  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    if (out.empty()) return 0;
    if (pos_ == plain_.size()) {
      // Gather whole blocks; a stream that ends inside a block has nothing more to give.
      std::size_t have = 0;
      // The buffer size is a multiple of 16, so a full buffer always holds whole blocks.
      cipher_.resize(kBuffer);
      // Input may arrive in odd pieces: 100 bytes are not enough to stop, but 60 more make 160,
      // which is ten blocks.
      while (have < 16 || have % 16 != 0) {
        TW_TRY(in_.fill(cancel));
        if (in_.eof) break;
        const std::size_t n = std::min(in_.avail(), cipher_.size() - have);
        if (n == 0) break;
        std::memcpy(cipher_.data() + have, in_.data(), n);
        in_.pos += n;
        have += n;
        if (have == cipher_.size()) break;
      }
      have -= have % 16;
      if (have == 0) return 0;
      plain_.resize(have);
      int len = 0;
      // The context carries the last cipher block over to the next call, as CBC needs, so batches
      // must be decrypted in stream order.
      if (EVP_DecryptUpdate(ctx_, plain_.data(), &len, cipher_.data(), static_cast<int>(have)) != 1)
        return bad_data();
      plain_.resize(static_cast<std::size_t>(len));
      pos_ = 0;
    }
    const std::size_t n = std::min(out.size(), plain_.size() - pos_);
    std::memcpy(out.data(), plain_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  Input in_;
  EVP_CIPHER_CTX* ctx_;
  std::vector<std::uint8_t> cipher_, plain_;
  std::size_t pos_ = 0;
};

// A folder's decoded output: errors inside an encrypted folder read as a wrong password; the
// folder's CRC and its exact size are checked at its end.
class FolderReader final : public fs::ByteReader {
 public:
  FolderReader(ReaderPtr inner, std::uint64_t size, std::optional<std::uint32_t> crc,
               bool encrypted, bool check_surplus)
      : inner_(std::move(inner)),
        left_(size),
        crc_(crc),
        encrypted_(encrypted),
        check_surplus_(check_surplus) {}
  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    auto r = step(out, cancel);
    // A wrong key causes no error of its own; it yields garbage that a later decoder or the CRC
    // rejects. Cancellation keeps its own error, because it says nothing about the password.
    if (!r && encrypted_ && !is_cancelled(r.error())) return damaged(std::string(kWrongPassword));
    return r;
  }

 private:
  Result<std::size_t> step(std::span<char> out, const CancelToken& cancel) {
    if (out.empty()) return 0;
    if (left_ == 0) {
      // The end is checked once. For a folder of size zero this happens on the first read with
      // room in it.
      if (!finished_) {
        finished_ = true;
        if (check_surplus_) {
          // Asking for one byte beyond the declared size is enough to find a surplus.
          char more;
          if (TW_TRY(inner_->read(std::span(&more, 1), cancel)) != 0)
            return damaged("decoded block size does not match its declared size");
        }
        if (crc_ && running_ != *crc_) return damaged("CRC error");
      }
      return 0;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
    const std::size_t n = TW_TRY(inner_->read(out.first(want), cancel));
    if (n == 0) return damaged("decoded block size does not match its declared size");
    if (crc_) running_ = crc32_update(running_, out.first(n));
    left_ -= n;
    if (left_ == 0) {
      // Check the end now, so that a reader that stops at the size still sees the verdict.
      char probe;
      // The probe needs room for a byte because step returns early on an empty span. left_ is now
      // zero, so the inner call does the end check and recurses no further. If it fails, the last
      // bytes are not reported as read.
      auto end = step(std::span(&probe, 1), cancel);
      if (!end) return fail(std::move(end.error()));
    }
    return n;
  }

  ReaderPtr inner_;
  std::uint64_t left_;
  std::optional<std::uint32_t> crc_;
  std::uint32_t running_ = 0;
  bool encrypted_, check_surplus_, finished_ = false;
};

bool id_is(const Coder& c, std::initializer_list<std::uint8_t> id) {
  return std::ranges::equal(c.id, id);
}

// The 7z password as UTF-16LE (invalid UTF-8 bytes count as U+FFFD).
std::string utf16le(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // A byte that starts no complete sequence keeps these defaults, so it becomes one U+FFFD and
    // the scan moves on by one byte.
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b >> 5) == 6 && i + 1 < s.size()) {
      // C3 A9 gives (3 << 6) | 0x29 = 0xE9, written out as E9 00.
      cp = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if ((b >> 4) == 14 && i + 2 < s.size()) {
      cp = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else if ((b >> 3) == 30 && i + 3 < s.size()) {
      cp = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
           (s[i + 3] & 0x3F);
      len = 4;
    }
    i += len;
    auto put = [&](char16_t u) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    };
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      // Code points above 0xFFFF become a surrogate pair: U+1F511 leaves 0xF511, whose top bits
      // give D83D and low ten bits DD11.
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      // Four-byte sequences can encode values above 0x10FFFF, which UTF-16 cannot hold, so they
      // are replaced too.
      put(static_cast<char16_t>(cp > 0xFFFF ? 0xFFFD : cp));
    }
  }
  return out;
}

// Keys already derived, since every folder of an archive usually shares salt and rounds.
std::array<std::uint8_t, 32> cached_key(std::string_view password,
                                        std::span<const std::uint8_t> salt, unsigned power) {
  // The cache outlives any one folder and is shared between threads, so it is touched only under
  // this lock.
  static std::mutex mu;
  static std::map<std::string, std::array<std::uint8_t, 32>> cache;
  std::string key(password);
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  key.push_back(static_cast<char>(power));
  {
    std::lock_guard lock(mu);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  // Derivation can take many hash rounds, so it runs without the lock. Two threads may derive the
  // same key at once; emplace then keeps the first, and both values are equal.
  auto derived = derive_key(password, salt, power);
  std::lock_guard lock(mu);
  // At 16 entries the whole cache is dropped, which bounds its size at the cost of deriving some
  // keys again.
  if (cache.size() >= 16) cache.clear();
  cache.emplace(std::move(key), derived);
  return derived;
}

// Turns a folder's coder description into nested readers. It keeps references to the streams,
// folder and password, so it must not outlive them; the readers it returns hold no reference to
// the graph itself.
class Graph {
 public:
  Graph(std::shared_ptr<fs::RandomReader> v, const StreamsInfo& s, const Folder& f,
        const std::optional<std::string>& password, std::uint64_t parallel_memory)
      : v_(std::move(v)), s_(s), f_(f), password_(password), parallel_memory_(parallel_memory) {
    // Streams are numbered across the whole folder, so each coder's first index is a running sum:
    // coders with 4, 1 and 1 inputs start at 0, 4 and 5.
    std::uint64_t in = 0, out = 0;
    for (const auto& c : f.coders) {
      first_in_.push_back(in);
      first_out_.push_back(out);
      in += c.num_in;
      out += c.num_out;
    }
  }

  // Out-stream `o`; every stream but the folder's main one is cut to exactly its declared size.
  Result<ReaderPtr> out_stream(std::uint64_t o, int depth) {
    // Each coder level adds two to the depth, so a chain can be 33 coders long. Bind pairs that
    // form a loop end here instead of recursing forever.
    if (depth > 64) return damaged("damaged archive header");
    // Finds the coder that owns stream o, the last one whose first output index is not above it.
    std::size_t c = 0;
    while (c + 1 < f_.coders.size() && first_out_[c + 1] <= o) ++c;
    const Coder& coder = f_.coders[c];
    if (coder.num_out != 1) return unsupported();
    std::vector<ReaderPtr> ins;
    for (std::uint32_t j = 0; j < coder.num_in; ++j)
      ins.push_back(TW_TRY(in_stream(first_in_[c] + j, depth + 1)));
    ReaderPtr r = TW_TRY(make_coder(coder, std::move(ins), f_.unpack_sizes[o]));
    if (o == f_.main_out) return r;  // the folder reader checks its size and any surplus
    return ReaderPtr(std::make_unique<ExactReader>(std::move(r), f_.unpack_sizes[o]));
  }

 private:
  // An input is fed either by another coder's output or by a packed stream; one with neither
  // source makes the header damaged.
  Result<ReaderPtr> in_stream(std::uint64_t i, int depth) {
    for (const auto& b : f_.binds)
      if (b.in_index == i) return out_stream(b.out_index, depth + 1);
    for (std::size_t k = 0; k < f_.packed.size(); ++k) {
      if (f_.packed[k] != i) continue;
      // Packed streams are numbered across the archive, and first_pack is where this folder's
      // share begins.
      const std::size_t p = f_.first_pack + k;
      if (p >= s_.pack_sizes.size()) return damaged("damaged archive header");
      return ReaderPtr(std::make_unique<PackReader>(v_, s_.pack_offsets[p], s_.pack_sizes[p]));
    }
    return damaged("damaged archive header");
  }

  Result<ReaderPtr> make_coder(const Coder& c, std::vector<ReaderPtr> ins, std::uint64_t size) {
    // The copy method changes nothing, so its input serves directly as its output.
    if (id_is(c, {0x00})) return std::move(ins[0]);
    if (id_is(c, {0x03, 0x03, 0x01, 0x1B})) {
      if (ins.size() != 4) return unsupported();
      return make_bcj2_reader(std::move(ins[0]), std::move(ins[1]), std::move(ins[2]),
                              std::move(ins[3]), size);
    }
    if (ins.size() != 1) return unsupported();
    ReaderPtr in = std::move(ins[0]);
    if (id_is(c, {0x03, 0x01, 0x01}) || id_is(c, {0x21})) return lzma(c, std::move(in), size);
    if (id_is(c, {0x04, 0x01, 0x08})) return ReaderPtr(std::make_unique<DeflateReader>(std::move(in)));
    if (id_is(c, {0x04, 0x02, 0x02})) return ReaderPtr(std::make_unique<Bzip2Reader>(std::move(in)));
    if (id_is(c, {0x03, 0x04, 0x01})) return make_ppmd_reader(std::move(in), c.props, size);
    if (id_is(c, {0x06, 0xF1, 0x07, 0x01})) return aes(c, std::move(in));
    // Whatever is left must be a branch filter or Delta; filter rejects other ids.
    return filter(c, std::move(in));
  }

  Result<ReaderPtr> lzma(const Coder& c, ReaderPtr in, std::uint64_t size) {
    // LZMA2 has a one-byte id and LZMA a three-byte one, and the caller lets no others through.
    const bool two = c.id.size() == 1;
    // An LZMA2 stream read straight from the archive decodes on several threads when it is
    // large enough to be worth it; the pieces on their way share one memory budget.
    const unsigned threads = std::min(decoder_threads(), 32u);
    // Needs at least 8 MiB of output, and input straight from a PackReader; a stream coming out of
    // another coder, such as AES, is decoded on one thread.
    if (two && threads > 1 && size >= (8u << 20) && dynamic_cast<PackReader*>(in.get())) {
      // Checks the properties before any piece is started, so bad ones are reported here, as on
      // the single-threaded path.
      TW_TRY(lzma_stream(c.props, true, size, nullptr, true));
      auto props = c.props;
      return make_parallel_lzma2_reader(
          std::move(in), dict_size_of(c.props, size), threads,
          [props, size](ReaderPtr packed) {
            // Each decoder is given the whole output size, not the piece's, so its dictionary cap
            // matches the size passed above. Properties are captured by value because this may run
            // after the graph is gone.
            return lzma_stream(props, true, size, std::move(packed));
          },
          parallel_memory_);
    }
    return lzma_stream(c.props, two, size, std::move(in));
  }

  // The dictionary an LZMA2 decoder of this output gets (see lzma_stream).
  static std::uint32_t dict_size_of(const std::vector<std::uint8_t>& props, std::uint64_t size) {
    lzma_filter f{LZMA_FILTER_LZMA2, nullptr};
    // 4096 is the smallest dictionary used here, and also the answer when the properties do not
    // decode.
    std::uint32_t dict = 4096;
    if (lzma_properties_decode(&f, nullptr, props.data(), props.size()) == LZMA_OK) {
      dict = static_cast<std::uint32_t>(std::max<std::uint64_t>(
          4096, std::min<std::uint64_t>(static_cast<lzma_options_lzma*>(f.options)->dict_size, size)));
      free(f.options);
    }
    return dict;
  }

  // LZMA or LZMA2 decoded as one stream; with `check_only` only the properties are checked.
  static Result<ReaderPtr> lzma_stream(const std::vector<std::uint8_t>& props, bool two,
                                       std::uint64_t size, ReaderPtr in, bool check_only = false) {
    // The entry with LZMA_VLI_UNKNOWN ends the filter list.
    lzma_filter f[2] = {{two ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, nullptr},
                        {LZMA_VLI_UNKNOWN, nullptr}};
    // LZMA2 properties are one byte holding a dictionary size code; LZMA has five, one for lc, lp
    // and pb and four for the dictionary size.
    if (props.size() != (two ? 1u : 5u) ||
        lzma_properties_decode(&f[0], nullptr, props.data(), props.size()) != LZMA_OK)
      return damaged("unsupported method");
    auto* opt = static_cast<lzma_options_lzma*>(f[0].options);
    // A dictionary larger than all the output is never used: cap it, so a damaged or hostile
    // header cannot make the decoder take gigabytes for a few bytes.
    opt->dict_size = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(4096, std::min<std::uint64_t>(opt->dict_size, size)));
    // Tested after the cap, so a header naming a 1 GiB dictionary for 10,000 bytes of output is
    // judged by 10,000.
    if (opt->dict_size > decoder_memory_limit()) {
      free(f[0].options);
      return damaged("out of memory");
    }
    if (check_only) {
      free(f[0].options);
      // Success with a null reader: callers using check_only look at the error alone.
      return ReaderPtr();
    }
    if (!two) {
      // Plain raw LZMA1 is not told where the output ends. The extended filter takes the size,
      // split into two 32-bit halves, and also accepts an end marker.
      f[0].id = LZMA_FILTER_LZMA1EXT;
      opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
      opt->ext_size_low = static_cast<std::uint32_t>(size);
      opt->ext_size_high = static_cast<std::uint32_t>(size >> 32);
    }
    auto r = std::make_unique<LzmaReader>(std::move(in));
    auto started = r->init(f);
    // liblzma is done with the options once init returns, so they are freed before a possible
    // error leaves the method.
    free(f[0].options);
    TW_TRY(std::move(started));
    return ReaderPtr(std::move(r));
  }

  Result<ReaderPtr> filter(const Coder& c, ReaderPtr in) {
    lzma_options_bcj bcj{};
    lzma_options_delta delta{};
    // The wanted filter comes first and the LZMA2 decoder last, with StoredLzma2Framer supplying
    // the chunks it reads.
    lzma_filter f[3] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_FILTER_LZMA2, nullptr},
                        {LZMA_VLI_UNKNOWN, nullptr}};
    if (id_is(c, {0x03})) {
      if (c.props.size() != 1) return unsupported();
      delta.type = LZMA_DELTA_TYPE_BYTE;
      // The property holds the distance minus one, so 0 to 255 stand for 1 to 256 bytes.
      delta.dist = c.props[0] + 1u;
      f[0] = {LZMA_FILTER_DELTA, &delta};
    } else {
      lzma_vli id = LZMA_VLI_UNKNOWN;
      if (id_is(c, {0x03, 0x03, 0x01, 0x03})) id = LZMA_FILTER_X86;
      else if (id_is(c, {0x03, 0x03, 0x02, 0x05})) id = LZMA_FILTER_POWERPC;
      else if (id_is(c, {0x03, 0x03, 0x04, 0x01})) id = LZMA_FILTER_IA64;
      else if (id_is(c, {0x03, 0x03, 0x05, 0x01})) id = LZMA_FILTER_ARM;
      else if (id_is(c, {0x03, 0x03, 0x07, 0x01})) id = LZMA_FILTER_ARMTHUMB;
      else if (id_is(c, {0x03, 0x03, 0x08, 0x05})) id = LZMA_FILTER_SPARC;
      else if (id_is(c, {0x0A})) id = LZMA_FILTER_ARM64;
      else return unsupported();
      // Four property bytes give a little-endian start offset for the address conversion; without
      // them it is zero.
      if (c.props.size() == 4)
        bcj.start_offset = c.props[0] | (c.props[1] << 8) | (c.props[2] << 16) |
                           (static_cast<std::uint32_t>(c.props[3]) << 24);
      else if (!c.props.empty())
        return unsupported();
      f[0] = {id, &bcj};
    }
    lzma_options_lzma stored{};
    // The preset only fills the options with valid values. Stored chunks use no matches, so the
    // dictionary size does not affect the result.
    lzma_lzma_preset(&stored, 0);
    stored.dict_size = 1u << 20;
    f[1].options = &stored;
    auto r = std::make_unique<LzmaReader>(std::make_unique<StoredLzma2Framer>(std::move(in)));
    // The option structs live on this stack frame, so the decoder must be initialised before the
    // method returns.
    TW_TRY(r->init(f));
    return ReaderPtr(std::move(r));
  }

  Result<ReaderPtr> aes(const Coder& c, ReaderPtr in) {
    if (!password_ || password_->empty()) return damaged(std::string(kPasswordRequired));
    const auto& p = c.props;
    if (p.empty()) return unsupported();
    const unsigned power = p[0] & 0x3F;
    std::size_t salt_size = 0, iv_size = 0;
    // The two top bits each add one to a size from the second byte. For 53 07 the power is 19, the
    // salt is 0 bytes and the IV is 1 + 7 = 8, so the properties must be 10 bytes long.
    if (p[0] & 0xC0) {
      if (p.size() < 2) return unsupported();
      salt_size = ((p[0] >> 7) & 1) + (p[1] >> 4);
      iv_size = ((p[0] >> 6) & 1) + (p[1] & 0x0F);
    }
    // The exact length check keeps the copies below within the properties. Powers above 24 are
    // refused because the rounds double with each step, except 0x3F, which means no hashing.
    if (p.size() != (p[0] & 0xC0 ? 2 : 1) + salt_size + iv_size || iv_size > 16 ||
        (power > 24 && power != 0x3F))
      return unsupported();
    const std::size_t base = p[0] & 0xC0 ? 2 : 1;
    // An IV shorter than a block is filled up with zeros.
    std::uint8_t iv[16] = {};
    std::memcpy(iv, p.data() + base + salt_size, iv_size);
    const auto key = cached_key(*password_, std::span(p).subspan(base, salt_size), power);
    auto r = std::make_unique<AesReader>(std::move(in));
    TW_TRY(r->init(key, iv));
    return ReaderPtr(std::move(r));
  }

  std::shared_ptr<fs::RandomReader> v_;
  const StreamsInfo& s_;
  const Folder& f_;
  const std::optional<std::string>& password_;
  const std::uint64_t parallel_memory_;
  std::vector<std::uint64_t> first_in_, first_out_;
};

}  // namespace

// Start from 0 and pass each result into the next call to checksum data that arrives in pieces.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const char> data) {
  return libdeflate_crc32(crc, data.data(), data.size());
}

std::array<std::uint8_t, 32> derive_key(std::string_view password,
                                         std::span<const std::uint8_t> salt, unsigned power) {
  const std::string pw = utf16le(password);
  std::array<std::uint8_t, 32> key{};
  // No hashing here: salt bytes, then password bytes, cut at 32 and filled up with zeros.
  if (power == 0x3F) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < salt.size() && at < 32; ++i) key[at++] = salt[i];
    for (std::size_t i = 0; i < pw.size() && at < 32; ++i)
      key[at++] = static_cast<std::uint8_t>(pw[i]);
    return key;
  }
  // The rounds are hashed in batches: one digest update per batch instead of per round.
  const std::size_t unit = salt.size() + pw.size() + 8;
  constexpr std::uint64_t kBatch = 64;
  std::vector<std::uint8_t> batch(unit * kBatch);
  // Salt and password are the same in each round, so they are laid out once and only the counters
  // change later.
  for (std::uint64_t r = 0; r < kBatch; ++r) {
    std::uint8_t* at = batch.data() + r * unit;
    std::memcpy(at, salt.data(), salt.size());
    std::memcpy(at + salt.size(), pw.data(), pw.size());
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  // Power 19 means 524,288 rounds, hashed in 8,192 updates.
  const std::uint64_t rounds = std::uint64_t{1} << power;
  for (std::uint64_t i = 0; i < rounds; i += kBatch) {
    // Below power 6 there are fewer than 64 rounds, so the single batch is short: power 3 hashes
    // 8.
    const std::uint64_t n = std::min(kBatch, rounds - i);
    for (std::uint64_t r = 0; r < n; ++r) {
      std::uint8_t* counter = batch.data() + r * unit + unit - 8;
      // The round number is written low byte first, so round 258 becomes 02 01 and six zeros.
      for (int b = 0; b < 8; ++b) counter[b] = static_cast<std::uint8_t>((i + r) >> (8 * b));
    }
    EVP_DigestUpdate(md, batch.data(), static_cast<std::size_t>(n * unit));
  }
  unsigned len = 0;
  EVP_DigestFinal_ex(md, key.data(), &len);
  EVP_MD_CTX_free(md);
  return key;
}

Result<std::unique_ptr<fs::ByteReader>> open_folder(
    const std::shared_ptr<fs::RandomReader>& volumes, const StreamsInfo& streams, std::size_t index,
    const std::optional<std::string>& password, std::uint64_t parallel_memory) {
  if (index >= streams.folders.size()) return damaged("damaged archive header");
  const Folder& f = streams.folders[index];
  Graph g(volumes, streams, f, password, parallel_memory);
  auto r = g.out_stream(f.main_out, 0);
  if (!r) {
    // A missing password and an unsupported method keep their own texts, since trying another
    // password would not help with the latter and the former has none to blame.
    if (f.encrypted() && r.error().message != kPasswordRequired &&
        r.error().message != "unsupported method")
      return damaged(std::string(kWrongPassword));
    return fail(std::move(r.error()));
  }
  // The AES coder's output runs to a whole block: what follows the declared size is padding.
  std::uint64_t at = 0;
  // Walks the running output count to find the coder that produces the folder's main output.
  std::size_t main_coder = 0;
  for (std::size_t c = 0; c < f.coders.size(); ++c) {
    if (f.main_out >= at && f.main_out < at + f.coders[c].num_out) main_coder = c;
    at += f.coders[c].num_out;
  }
  // If AES is the last step, 100 declared bytes come out as 112, and the 12 extra must not count
  // as a size mismatch. With another coder on top, a surplus is an error.
  const bool padded = f.coders[main_coder].id == std::vector<std::uint8_t>{0x06, 0xF1, 0x07, 0x01};
  return ReaderPtr(std::make_unique<FolderReader>(std::move(*r), f.unpack_size(), f.crc,
                                                  f.encrypted(), !padded));
}

}  // namespace tw::archive::sevenz
