#include "core/archive/sevenz_write.h"

#include <fmt/format.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "core/archive/sevenz.h"
#include "core/archive/sevenz_format.h"
#include "core/fs/safe_file.h"
#include "platform/file_times.h"
#include "platform/open_file.h"

namespace tw::archive {

namespace {

// A member is compressed in pieces of twice the largest dictionary (16 MiB with the preset-6
// dictionary), each starting with a dictionary reset; a smaller member or last piece gets a
// dictionary just large enough for it, which changes nothing in what is found but keeps the
// encoder from setting up 8 MiB of tables for every small file.
constexpr std::uint32_t kDictMin = 4096;
constexpr std::size_t kPieceMin = 1u << 20;
// The header's LZMA dictionary at most: the preset-6 one.
constexpr std::uint32_t kHeaderDict = 8u << 20;
// Input handed to the encoder per call: the cancel is asked between them.
constexpr std::size_t kEncodeSlice = 64u << 10;
constexpr std::size_t kReadSlice = 64u << 10;
constexpr unsigned kMaxThreads = 16;
// Pieces waiting to be written, at most.
constexpr std::size_t kMaxQueued = 4096;
constexpr auto kReportInterval = std::chrono::milliseconds(80);
// Key derivation: 2^19 rounds of SHA-256, so a guessed password costs an attacker real work
// (2^8 rounds would make the password cheap to search).
constexpr unsigned kKeyRoundsPower = 19;

constexpr std::uint8_t kAesId[] = {0x06, 0xF1, 0x07, 0x01};
constexpr std::uint8_t kLzma2Id[] = {0x21};
constexpr std::uint8_t kLzmaId[] = {0x03, 0x01, 0x01};

using namespace sevenz::property;

std::uint32_t dict_for(std::uint64_t size, std::uint32_t largest) {
  std::uint32_t d = kDictMin;
  while (d < size && d < largest) d <<= 1;
  return d;
}

// The most bytes LZMA2 makes of `size` bytes: data that does not shrink goes into stored chunks
// of at most 64 KiB with a 3-byte header each; then the end byte.
std::size_t lzma2_bound(std::size_t size) { return size + (size / 65536 + 1) * 3 + 1; }

// The memory of one encoder with the writer's settings and dictionary `dict` (its window and
// match finder tables).
std::uint64_t encoder_memory(std::uint32_t dict) {
  lzma_options_lzma opt{};
  if (lzma_lzma_preset(&opt, 6)) return 0;
  opt.dict_size = dict;
  lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  const std::uint64_t m = lzma_raw_encoder_memusage(f);
  return m == UINT64_MAX ? 0 : m;
}

// --- header bytes ------------------------------------------------------------------------

void put_number(std::string& b, std::uint64_t v) {
  std::uint8_t first = 0, mask = 0x80;
  int extra = 0;
  for (; extra < 8; ++extra) {
    if (v < (std::uint64_t{1} << (7 * (extra + 1)))) {
      first |= static_cast<std::uint8_t>(v >> (8 * extra));
      break;
    }
    first |= mask;
    mask >>= 1;
  }
  b.push_back(static_cast<char>(first));
  for (int i = 0; i < extra; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
void put_bits(std::string& b, const std::vector<bool>& bits) {
  std::uint8_t cur = 0;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) cur |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    if (i % 8 == 7) {
      b.push_back(static_cast<char>(cur));
      cur = 0;
    }
  }
  if (bits.size() % 8) b.push_back(static_cast<char>(cur));
}
// A property of the files list: its id, size and body.
void put_property(std::string& b, std::uint8_t id, const std::string& body) {
  b.push_back(static_cast<char>(id));
  put_number(b, body.size());
  b += body;
}
// "All defined" or the bit vector.
void put_defined(std::string& b, const std::vector<bool>& def) {
  if (std::ranges::all_of(def, [](bool x) { return x; })) {
    b.push_back(1);
  } else {
    b.push_back(0);
    put_bits(b, def);
  }
}
std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}
std::uint32_t crc_of_long(std::string_view data) {
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < data.size(); at += 1u << 30) {
    const auto part = data.substr(at, 1u << 30);
    crc = static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size())));
  }
  return crc;
}

std::string utf16le_name(std::string_view name) {
  std::string out;
  auto put = [&](char16_t c) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  };
  for (std::size_t at = 0; at < name.size();) {
    char32_t cp = utf8_next(name, at);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  put(0);
  return out;
}

// One coder of a folder: simple (one input, one output), with properties.
void put_coder(std::string& b, std::span<const std::uint8_t> id, std::string_view props) {
  b.push_back(static_cast<char>(id.size() | 0x20));
  b.append(reinterpret_cast<const char*>(id.data()), id.size());
  put_number(b, props.size());
  b += props;
}

// The AES coder's properties: rounds power, then salt and IV sizes and the bytes themselves.
std::string aes_props(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> iv) {
  std::string p;
  p.push_back(static_cast<char>(kKeyRoundsPower | 0xC0));
  p.push_back(static_cast<char>(((salt.size() - 1) << 4) | (iv.size() - 1)));
  p.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  p.append(reinterpret_cast<const char*>(iv.data()), iv.size());
  return p;
}

// A folder: its compressor alone, or its compressor fed by the AES coder. In the AES case the
// compressor's input (in-stream 0) is bound to the AES output (out-stream 1) and the packed
// stream is the AES input.
struct FolderShape {
  std::span<const std::uint8_t> id;
  std::string props;
  std::optional<std::string> aes;
  std::uint64_t unpack = 0;      // the compressor's output: the member's data
  std::uint64_t compressed = 0;  // the compressor's input, the AES output
};
void put_folder(std::string& b, const FolderShape& f) {
  put_number(b, f.aes ? 2 : 1);
  put_coder(b, f.id, f.props);
  if (f.aes) {
    put_coder(b, kAesId, *f.aes);
    put_number(b, 0);  // in-stream 0 of the compressor
    put_number(b, 1);  // from out-stream 1, the AES coder's
  }
}
void put_unpack_sizes(std::string& b, const FolderShape& f) {
  put_number(b, f.unpack);
  if (f.aes) put_number(b, f.compressed);
}

// --- encryption --------------------------------------------------------------------------

struct Secret {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 16> salt{};
};

// AES-256-CBC over one block's packed stream, its end padded with zeros to a whole AES block.
class BlockCipher {
 public:
  BlockCipher() : ctx_(EVP_CIPHER_CTX_new()) {}
  ~BlockCipher() { EVP_CIPHER_CTX_free(ctx_); }
  BlockCipher(const BlockCipher&) = delete;
  BlockCipher& operator=(const BlockCipher&) = delete;

  // A fresh IV for every block, so equal data never gives equal bytes.
  Result<void> start(const Secret& secret) {
    if (RAND_bytes(iv_.data(), static_cast<int>(iv_.size())) != 1)
      return fail(std::string(kIvFailedText));
    if (!ctx_ ||
        EVP_EncryptInit_ex(ctx_, EVP_aes_256_cbc(), nullptr, secret.key.data(), iv_.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1)
      return fail("AES: the cipher could not be set up");
    fed_ = 0;
    return {};
  }
  Result<void> update(std::string_view in, std::string& out) {
    if (in.empty()) return {};
    const std::size_t at = out.size();
    out.resize(at + in.size() + 16);
    int n = 0;
    if (EVP_EncryptUpdate(ctx_, reinterpret_cast<unsigned char*>(out.data() + at), &n,
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size())) != 1)
      return fail("AES: encryption failed");
    out.resize(at + static_cast<std::size_t>(n));
    fed_ += in.size();
    return {};
  }
  Result<void> finish(std::string& out) {
    const std::string pad((16 - fed_ % 16) % 16, '\0');
    TW_TRY(update(pad, out));
    const std::size_t at = out.size();
    out.resize(at + 16);
    int n = 0;
    if (EVP_EncryptFinal_ex(ctx_, reinterpret_cast<unsigned char*>(out.data() + at), &n) != 1)
      return fail("AES: encryption failed");
    out.resize(at + static_cast<std::size_t>(n));
    return {};
  }
  std::span<const std::uint8_t> iv() const { return iv_; }

 private:
  EVP_CIPHER_CTX* ctx_;
  std::array<std::uint8_t, 16> iv_{};
  std::uint64_t fed_ = 0;
};

// --- compression -------------------------------------------------------------------------

class Encoder {
 public:
  Encoder() = default;
  ~Encoder() { lzma_end(&s_); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Compresses `in` as a raw LZMA2 (or LZMA) stream with the preset-6 settings and dictionary
  // `dict`, asking `cancel` between slices and adding every slice to `counter`. An LZMA2 piece
  // comes without its end byte, so pieces join into one stream.
  Result<std::string> encode(std::string_view in, bool lzma2, std::uint32_t dict,
                             const CancelToken& cancel, std::atomic<std::uint64_t>* counter) {
    std::string out;
    const std::size_t n = TW_TRY(encode_into(in, lzma2, dict, cancel, counter, out));
    out.resize(n);
    return out;
  }

  // As `encode`, into the start of `out`, which grows only when it is too small: the count of
  // bytes made. A buffer of `lzma2_bound` plus 8 KiB never grows for an LZMA2 piece.
  Result<std::size_t> encode_into(std::string_view in, bool lzma2, std::uint32_t dict,
                                  const CancelToken& cancel, std::atomic<std::uint64_t>* counter,
                                  std::string& out) {
    lzma_options_lzma opt{};
    if (lzma_lzma_preset(&opt, 6)) return fail("LZMA: the settings could not be made");
    opt.dict_size = dict;
    lzma_filter f[2] = {{lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1EXT, &opt},
                        {LZMA_VLI_UNKNOWN, nullptr}};
    if (!lzma2) {
      // The size is in the header: no end marker.
      opt.ext_flags = 0;
      opt.ext_size_low = static_cast<std::uint32_t>(in.size());
      opt.ext_size_high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(in.size()) >> 32);
    }
    if (const lzma_ret r = lzma_raw_encoder(&s_, f); r != LZMA_OK) return fail(lzma_text(r));
    if (out.size() < 8192) out.resize(std::min<std::size_t>(in.size() + 8192, kEncodeSlice * 2));
    std::size_t produced = 0;
    std::size_t at = 0;
    for (;;) {
      if (cancel.cancelled()) return fail(cancelled_error());
      const std::size_t slice = std::min(kEncodeSlice, in.size() - at);
      const bool last = at + slice == in.size();
      s_.next_in = reinterpret_cast<const std::uint8_t*>(in.data() + at);
      s_.avail_in = slice;
      for (;;) {
        if (out.size() - produced < 4096) out.resize(out.size() * 2);
        s_.next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
        s_.avail_out = out.size() - produced;
        const lzma_ret r = lzma_code(&s_, last ? LZMA_FINISH : LZMA_RUN);
        produced = out.size() - s_.avail_out;
        if (r == LZMA_STREAM_END) break;
        if (r != LZMA_OK) return fail(lzma_text(r));
        if (!last && s_.avail_in == 0) break;
      }
      if (counter) counter->fetch_add(slice, std::memory_order_relaxed);
      at += slice;
      if (last) break;
    }
    if (lzma2) {
      if (produced == 0 || out[produced - 1] != '\0') return fail("LZMA2: the stream has no end");
      --produced;
    }
    return produced;
  }

 private:
  static std::string lzma_text(lzma_ret r) {
    switch (r) {
      case LZMA_MEM_ERROR:
        return "out of memory";
      case LZMA_OPTIONS_ERROR:
        return "unsupported compression settings";
      default:
        return fmt::format("compression failed ({})", static_cast<int>(r));
    }
  }
  lzma_stream s_ = LZMA_STREAM_INIT;
};

Result<std::string> lzma2_props(std::uint32_t dict) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = dict;
  lzma_filter f{LZMA_FILTER_LZMA2, &opt};
  std::uint8_t b = 0;
  if (lzma_properties_encode(&f, &b) != LZMA_OK) return fail("LZMA2: bad dictionary size");
  return std::string(1, static_cast<char>(b));
}
std::string lzma_props(std::uint32_t dict) {
  // lc 3, lp 0, pb 2: (pb * 5 + lp) * 9 + lc.
  std::string p(1, static_cast<char>((2 * 5 + 0) * 9 + 3));
  put_u32(p, dict);
  return p;
}

// --- the pipeline ------------------------------------------------------------------------

Error encode_error(std::string_view name, const Error& cause) {
  if (is_cancelled(cause)) return cause;
  Error e(fmt::format("Encode entry: {}: {}", name, cause.message),
          std::string(kSevenZipEncodeKind));
  e.os_code = cause.os_code;
  return e;
}

// The member a piece belongs to, as its failures name it.
struct MemberTag {
  std::string name;
  std::function<Error(const Error&)> describe;
  Error failure(const Error& cause) const {
    if (is_cancelled(cause)) return cause;
    return describe ? describe(cause) : encode_error(name, cause);
  }
};

// One piece of a member's data, or a member without data, in archive order.
struct Job {
  std::optional<SevenZipMember> member;  // on a member's first piece
  std::shared_ptr<const MemberTag> tag;  // on every piece of a member with data
  bool counted = true;
  bool data = false;
  bool last = true;
  std::string input;
  std::size_t input_size = 0;
  // What the piece counts against the memory budget: its input and room for its output until
  // it is compressed, then its output.
  std::size_t held = 0;
  // Filled by a worker.
  std::string output;
  std::uint32_t crc = 0;
  std::uint32_t dict = 0;
  std::optional<Error> error;
  bool done = false;
};

// How the pipeline is sized: its threads, the pieces' size and dictionary, and the memory the
// pieces on their way may hold.
struct PipelineShape {
  unsigned threads = 1;
  std::uint32_t dict = kDictMin;
  std::size_t piece = kPieceMin;
  std::size_t budget = 0;
};

PipelineShape shape_for(unsigned threads, std::uint32_t dictionary, std::uint64_t memory) {
  PipelineShape s;
  s.dict = std::max(dictionary, kDictMin);
  s.piece = std::max<std::size_t>(std::size_t{2} * s.dict, kPieceMin);
  const std::size_t per_piece = s.piece + lzma2_bound(s.piece);
  if (memory == 0) {
    s.threads = threads;
    s.budget = (threads + 2) * per_piece;
    return s;
  }
  // Every thread holds an encoder and its output buffer; the feeder fills one piece; the rest
  // is for the pieces on their way, at least one per thread.
  const std::uint64_t per_thread = encoder_memory(s.dict) + lzma2_bound(s.piece) + 8192;
  const std::uint64_t room = memory > s.piece ? memory - s.piece : 0;
  const std::uint64_t fit = room / (per_thread + per_piece);
  s.threads = static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, threads));
  const std::uint64_t left = room > s.threads * per_thread ? room - s.threads * per_thread : 0;
  s.budget = static_cast<std::size_t>(std::max<std::uint64_t>(left, per_piece));
  return s;
}

class Pipeline {
 public:
  // The pipeline's own stop follows the job's cancel and is raised when the writer returns, so
  // the threads stop mid-piece whatever ends the write.
  Pipeline(const SevenZipInputs& next, const PipelineShape& shape, const CancelToken& cancel)
      : next_(next), stop_({cancel}), cancel_(stop_.token()), shape_(shape) {}
  ~Pipeline() { stop(); }

  void start() {
    for (unsigned i = 0; i < shape_.threads; ++i) workers_.emplace_back([this] { work(); });
    feeder_ = std::jthread([this] { feed(); });
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    stop_.cancel();
    cv_.notify_all();
    if (feeder_.joinable()) feeder_.join();
    workers_.clear();
  }

  // The next job in order once it is compressed; none after the last. Waits at most one report
  // interval: `ready` is then false and nothing is taken.
  std::unique_ptr<Job> take(bool& ready, bool& finished) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kReportInterval, [&] {
      return (!queue_.empty() && queue_.front()->done) || (queue_.empty() && fed_all_) ||
             cancel_.cancelled();
    });
    finished = queue_.empty() && fed_all_;
    ready = !queue_.empty() && queue_.front()->done;
    if (!ready) return nullptr;
    std::unique_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    in_flight_ -= job->held;
    lock.unlock();
    cv_.notify_all();
    return job;
  }

  std::uint64_t encoded() const { return encoded_.load(std::memory_order_relaxed); }

 private:
  // Queues a job; waits while too much is in flight. False once the pipeline stops.
  bool push(std::unique_ptr<Job> job, bool for_work) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
      return stopping_ || queue_.empty() ||
             (queue_.size() < kMaxQueued && in_flight_ + held_by(*job) <= shape_.budget);
    });
    if (stopping_) return false;
    job->input_size = job->input.size();
    job->held = held_by(*job);
    in_flight_ += job->held;
    if (for_work) todo_.push_back(job.get());
    queue_.push_back(std::move(job));
    lock.unlock();
    cv_.notify_all();
    return true;
  }

  static std::size_t held_by(const Job& job) {
    return job.data ? job.input.size() + lzma2_bound(job.input.size()) : 0;
  }

  bool fail_job(Error e) {
    auto job = std::make_unique<Job>();
    job->error = std::move(e);
    job->done = true;
    push(std::move(job), false);
    return false;
  }

  bool stopped() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  // Reads the members in order and cuts their data into pieces.
  void feed() {
    while (feed_one()) {
    }
    {
      std::lock_guard lock(mu_);
      fed_all_ = true;
    }
    cv_.notify_all();
  }

  bool feed_one() {
    if (cancel_.cancelled()) return fail_job(cancelled_error());
    auto got = next_();
    if (!got) return fail_job(std::move(got.error()));
    if (!*got) return false;
    SevenZipInput input = std::move(**got);
    if (!input.member.has_data || !input.open) {
      input.member.has_data = false;
      auto job = std::make_unique<Job>();
      job->member = std::move(input.member);
      job->counted = input.counted;
      job->done = true;
      return push(std::move(job), false);
    }
    if (cancel_.cancelled()) return fail_job(cancelled_error());
    auto reader = input.open(input.member);
    if (!reader) return fail_job(std::move(reader.error()));
    auto tag = std::make_shared<const MemberTag>(
        MemberTag{input.member.name, std::move(input.describe_failure)});
    std::optional<SevenZipMember> member = std::move(input.member);
    for (bool end = false; !end;) {
      auto job = std::make_unique<Job>();
      job->member = std::exchange(member, std::nullopt);
      job->tag = tag;
      job->counted = input.counted;
      job->data = true;
      std::size_t filled = 0;
      while (filled < shape_.piece) {
        if (stopped()) return false;
        const std::size_t want = std::min(kReadSlice, shape_.piece - filled);
        // Grown as the data comes (geometrically), so a small file takes a small buffer.
        if (job->input.size() < filled + want) job->input.resize(filled + want);
        auto n = (*reader)->read(std::span(job->input.data() + filled, want), cancel_);
        if (!n) return fail_job(tag->failure(n.error()));
        if (*n == 0) {
          end = true;
          break;
        }
        filled += *n;
      }
      job->input.resize(filled);
      job->input.shrink_to_fit();
      job->last = end;
      if (!push(std::move(job), true)) return false;
    }
    return true;
  }

  void work() {
    Encoder encoder;
    // The compressed piece is made here and copied out at its size, so a piece waiting to be
    // written holds no more than its bytes. It grows to the largest piece's bound.
    std::string made;
    for (;;) {
      Job* job;
      std::string name;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
        if (stopping_) return;
        job = todo_.front();
        todo_.pop_front();
      }
      job->crc = crc_of_long(job->input);
      job->dict = dict_for(job->input.size(), shape_.dict);
      if (made.size() < lzma2_bound(job->input.size()) + 8192)
        made.resize(lzma2_bound(job->input.size()) + 8192);
      auto n = encoder.encode_into(job->input, true, job->dict, cancel_, &encoded_, made);
      std::string output;
      if (n) output.assign(made.data(), *n);
      {
        std::lock_guard lock(mu_);
        if (n) {
          // The piece now holds its output only.
          in_flight_ -= job->held;
          job->held = output.size();
          in_flight_ += job->held;
          job->output = std::move(output);
        } else {
          job->error = std::move(n.error());
        }
        job->input = std::string();
        job->done = true;
      }
      cv_.notify_all();
    }
  }

  const SevenZipInputs& next_;
  CancelSource stop_;
  CancelToken cancel_;
  const PipelineShape shape_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Job>> queue_;
  std::deque<Job*> todo_;
  std::size_t in_flight_ = 0;
  bool fed_all_ = false;
  bool stopping_ = false;
  std::atomic<std::uint64_t> encoded_{0};
  std::vector<std::jthread> workers_;
  std::jthread feeder_;
};

// --- the archive file --------------------------------------------------------------------

// The archive's bytes, written at the end of what is written so far, gathered into larger
// writes.
class Sink {
 public:
  explicit Sink(platform::File& file) : file_(file) {}
  Result<void> put(std::string_view data) {
    buf_ += data;
    at_ += data.size();
    if (buf_.size() >= (1u << 20)) return flush();
    return {};
  }
  Result<void> flush() {
    if (buf_.empty()) return {};
    TW_TRY(file_.write_all(buf_));
    buf_.clear();
    return {};
  }
  std::uint64_t at() const { return at_; }

 private:
  platform::File& file_;
  std::string buf_;
  std::uint64_t at_ = 0;
};

struct WrittenBlock {
  FolderShape shape;
  std::uint64_t packed = 0;
  std::uint32_t crc = 0;
};

std::string files_info(const std::vector<SevenZipMember>& members) {
  std::string b;
  b.push_back(kFilesInfo);
  put_number(b, members.size());
  std::vector<bool> empty_stream, empty_file;
  for (const auto& m : members) {
    empty_stream.push_back(!m.has_data);
    if (!m.has_data) empty_file.push_back(!m.is_dir);
  }
  if (std::ranges::any_of(empty_stream, [](bool x) { return x; })) {
    std::string body;
    put_bits(body, empty_stream);
    put_property(b, kEmptyStream, body);
    if (std::ranges::any_of(empty_file, [](bool x) { return x; })) {
      body.clear();
      put_bits(body, empty_file);
      put_property(b, kEmptyFile, body);
    }
  }
  std::string names(1, '\0');  // not external
  for (const auto& m : members) names += utf16le_name(m.name);
  put_property(b, kName, names);
  auto times = [&](std::uint8_t id, auto field) {
    std::vector<bool> def;
    for (const auto& m : members) def.push_back((m.*field).has_value());
    if (std::ranges::none_of(def, [](bool x) { return x; })) return;
    std::string body;
    put_defined(body, def);
    body.push_back(0);  // not external
    for (const auto& m : members)
      if ((m.*field)) put_u64(body, *(m.*field));
    put_property(b, id, body);
  };
  times(kCTime, &SevenZipMember::ctime);
  times(kATime, &SevenZipMember::atime);
  times(kMTime, &SevenZipMember::mtime);
  std::vector<bool> def;
  for (const auto& m : members) def.push_back(m.attrib.has_value());
  if (std::ranges::any_of(def, [](bool x) { return x; })) {
    std::string body;
    put_defined(body, def);
    body.push_back(0);
    for (const auto& m : members)
      if (m.attrib) put_u32(body, *m.attrib);
    put_property(b, kWinAttributes, body);
  }
  b.push_back(kEnd);
  return b;
}

std::string streams_info(std::uint64_t pack_pos, const std::vector<WrittenBlock>& blocks,
                         bool substreams) {
  std::string b;
  b.push_back(kPackInfo);
  put_number(b, pack_pos);
  put_number(b, blocks.size());
  b.push_back(kSize);
  for (const auto& k : blocks) put_number(b, k.packed);
  b.push_back(kEnd);
  b.push_back(kUnpackInfo);
  b.push_back(kFolder);
  put_number(b, blocks.size());
  b.push_back(0);  // not external
  for (const auto& k : blocks) put_folder(b, k.shape);
  b.push_back(kCodersUnpackSize);
  for (const auto& k : blocks) put_unpack_sizes(b, k.shape);
  if (!substreams) {
    b.push_back(kCrc);
    b.push_back(1);
    for (const auto& k : blocks) put_u32(b, k.crc);
  }
  b.push_back(kEnd);
  if (substreams) {
    // One member per block: no counts or sizes, only the CRCs.
    b.push_back(kSubStreamsInfo);
    b.push_back(kCrc);
    b.push_back(1);
    for (const auto& k : blocks) put_u32(b, k.crc);
    b.push_back(kEnd);
  }
  b.push_back(kEnd);
  return b;
}

class ArchiveWriter {
 public:
  ArchiveWriter(platform::File& file, const std::optional<Secret>& secret)
      : file_(file), sink_(file), secret_(secret) {}

  Result<void> begin() { return sink_.put(std::string(32, '\0')); }

  void add_empty(SevenZipMember m) { members_.push_back(std::move(m)); }

  Result<void> begin_block(SevenZipMember m) {
    members_.push_back(std::move(m));
    block_ = WrittenBlock{};
    block_.shape.id = kLzma2Id;
    block_start_ = sink_.at();
    dict_ = 4096;
    if (secret_) TW_TRY(cipher_.start(*secret_));
    return {};
  }
  Result<void> add_piece(const Job& job) {
    block_.crc = static_cast<std::uint32_t>(
        crc32_combine(block_.crc, job.crc, static_cast<z_off_t>(job.input_size)));
    block_.shape.unpack += job.input_size;
    dict_ = std::max(dict_, job.dict);
    return put_packed(job.output);
  }
  Result<void> end_block() {
    TW_TRY(put_packed(std::string_view("\0", 1)));  // the LZMA2 end byte
    if (secret_) {
      std::string out;
      TW_TRY(cipher_.finish(out));
      TW_TRY(sink_.put(out));
      block_.shape.aes = aes_props(secret_->salt, cipher_.iv());
    }
    block_.shape.props = TW_TRY(lzma2_props(dict_));
    block_.packed = sink_.at() - block_start_;
    blocks_.push_back(std::move(block_));
    return {};
  }

  // The header (LZMA, with AES when encrypting), then the signature header at the start.
  Result<void> finish(const CancelToken& cancel) {
    std::uint64_t next_offset = 0, next_size = 0;
    std::uint32_t next_crc = 0;
    if (!members_.empty()) {
      std::string header;
      header.push_back(kHeader);
      if (!blocks_.empty()) {
        header.push_back(kMainStreamsInfo);
        header += streams_info(0, blocks_, true);
      }
      header += files_info(members_);
      header.push_back(kEnd);

      WrittenBlock packed;
      packed.shape.id = kLzmaId;
      const std::uint32_t dict = dict_for(header.size(), kHeaderDict);
      packed.shape.props = lzma_props(dict);
      packed.shape.unpack = header.size();
      packed.crc = crc_of_long(header);
      Encoder encoder;
      std::string data = TW_TRY(encoder.encode(header, false, dict, cancel, nullptr));
      packed.shape.compressed = data.size();
      if (secret_) {
        TW_TRY(cipher_.start(*secret_));
        std::string out;
        TW_TRY(cipher_.update(data, out));
        TW_TRY(cipher_.finish(out));
        data = std::move(out);
        packed.shape.aes = aes_props(secret_->salt, cipher_.iv());
      }
      const std::uint64_t pack_pos = sink_.at() - 32;
      packed.packed = data.size();
      TW_TRY(sink_.put(data));

      std::string encoded;
      encoded.push_back(kEncodedHeader);
      encoded += streams_info(pack_pos, {packed}, false);
      next_offset = sink_.at() - 32;
      next_size = encoded.size();
      next_crc = crc_of(encoded);
      TW_TRY(sink_.put(encoded));
    }
    TW_TRY(sink_.flush());
    std::string start(kSevenZipSignature.begin(), kSevenZipSignature.end());
    start.push_back(0);
    start.push_back(4);
    std::string tail;
    put_u64(tail, next_offset);
    put_u64(tail, next_size);
    put_u32(tail, next_crc);
    put_u32(start, crc_of(tail));
    start += tail;
    TW_TRY(file_.seek(0));
    return file_.write_all(start);
  }

 private:
  Result<void> put_packed(std::string_view data) {
    block_.shape.compressed += data.size();
    if (!secret_) return sink_.put(data);
    std::string out;
    TW_TRY(cipher_.update(data, out));
    return sink_.put(out);
  }

  platform::File& file_;
  Sink sink_;
  const std::optional<Secret>& secret_;
  BlockCipher cipher_;
  std::vector<SevenZipMember> members_;
  std::vector<WrittenBlock> blocks_;
  WrittenBlock block_;
  std::uint64_t block_start_ = 0;
  std::uint32_t dict_ = 4096;
};

unsigned thread_count(unsigned asked) {
  if (asked) return std::min(asked, kMaxThreads);
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

// A local file read to its end; a closed pipe ends it.
class LocalData final : public fs::ByteReader {
 public:
  explicit LocalData(platform::File file) : file_(std::move(file)) {}
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    auto n = file_.read(buf);
    if (!n && is_broken_pipe(n.error())) return 0;
    return n;
  }

 private:
  platform::File file_;
};

}  // namespace

std::optional<std::uint64_t> sevenz_time_of(const platform::Timestamp& t) {
  if (t.sec == 0 && t.nsec == 0) return std::nullopt;
  const platform::FileTime ft = platform::to_filetime(t);
  if (ft <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(ft);
}

Result<void> write_7z_archive(platform::File& file, const SevenZipInputs& next,
                              const SevenZipWriteOptions& options, WriteMeter& meter) {
  const CancelToken& cancel = meter.hooks().cancel;
  std::optional<Secret> secret;
  if (options.password && !options.password->empty()) {
    secret.emplace();
    if (RAND_bytes(secret->salt.data(), static_cast<int>(secret->salt.size())) != 1)
      return fail(std::string(kSaltFailedText));
    secret->key = sevenz::derive_key(*options.password, secret->salt, kKeyRoundsPower);
  }
  ArchiveWriter writer(file, secret);
  TW_TRY(writer.begin());

  Pipeline pipeline(
      next, shape_for(thread_count(options.threads), options.dictionary, options.memory), cancel);
  pipeline.start();
  std::uint64_t counted = 0;
  for (;;) {
    bool ready = false, finished = false;
    auto job = pipeline.take(ready, finished);
    const std::uint64_t encoded = pipeline.encoded();
    if (encoded > counted) {
      meter.add_bytes(encoded - counted);
      counted = encoded;
    }
    if (cancel.cancelled()) return fail(cancelled_error());
    if (finished) break;
    if (!ready) continue;
    if (job->member) meter.progress().current = job->member->name;
    if (job->error) {
      if (cancel.cancelled()) return fail(cancelled_error());
      if (job->data) return fail(job->tag->failure(*job->error));
      return fail(std::move(*job->error));
    }
    if (!job->data) {
      writer.add_empty(std::move(*job->member));
    } else {
      if (job->member) {
        if (auto r = writer.begin_block(std::move(*job->member)); !r) return r;
      }
      if (auto r = writer.add_piece(*job); !r) return fail(job->tag->failure(r.error()));
      if (!job->last) continue;
      if (auto r = writer.end_block(); !r) return fail(job->tag->failure(r.error()));
    }
    if (job->counted) {
      meter.progress().files_done += 1;
      meter.report();
    }
  }
  pipeline.stop();
  return writer.finish(cancel);
}

Result<void> create_7z_archive(std::span<const std::string> sources, std::string_view dest,
                               const std::optional<std::string>& password,
                               const WriteHooks& hooks) {
  WriteMeter meter(hooks);
  const auto items = TW_TRY(collect_archive_inputs(sources, meter.progress(), hooks.cancel));
  const auto taken = [&] {
    return fail(
        Error::os(platform::kErrFileExists, fmt::format(fmt::runtime(fs::kNameTakenText), dest)));
  };
  // The name must be free now; the rename at the end replaces nothing should it be taken
  // meanwhile.
  if (platform::stat_path(dest, false)) return taken();
  auto file = TW_TRY(NewArchiveFile::create(dest));

  std::size_t at = 0;
  const SevenZipInputs next = [&]() -> Result<std::optional<SevenZipInput>> {
    if (at == items.size()) return std::nullopt;
    const InputItem& item = items[at++];
    SevenZipInput input;
    std::string name = item.name;
    std::ranges::replace(name, '\\', '/');
    input.member.name = std::move(name);
    // Links are followed: a link to a folder becomes a folder.
    const auto st = platform::stat_path(item.path, true);
    if (item.is_dir || (st && st->is_dir())) {
      input.member.is_dir = true;
      input.counted = false;
      return input;
    }
    input.member.has_data = true;
    input.open = [path = item.path](SevenZipMember& m) -> Result<std::unique_ptr<fs::ByteReader>> {
      auto opened = platform::open_read_no_wait(path, true);
      if (!opened) return fail(fmt::format("{}: {}", path, opened.error().message));
      const auto& s = opened->stat;
      if (s.btime) m.ctime = sevenz_time_of(*s.btime);
      if (const auto a = platform::access_time(opened->file)) m.atime = sevenz_time_of(*a);
      m.mtime = sevenz_time_of(s.mtime);
      return std::unique_ptr<fs::ByteReader>(std::make_unique<LocalData>(std::move(opened->file)));
    };
    return input;
  };
  auto written = write_7z_archive(file.file(), next, {password, 0}, meter);
  if (!written) {
    if (written.error().kind == kSevenZipEncodeKind)
      return fail(Error(sevenz_error_text(written.error(), false)));
    return written;
  }
  if (auto done = file.commit(); !done) {
    if (done.error().os_code == platform::kErrFileExists) return taken();
    return done;
  }
  meter.report();
  return {};
}

}  // namespace tw::archive
