/*
 * Implements the readers that turn an archive's file into forward byte streams. The classes wrap
 * one another: a GzipReader or BufferedReader owns an inner reader and pulls from it on demand. By
 * their shared convention a read may give fewer bytes than asked, and 0 for a non-empty buffer
 * means the end, so loops here go on rather than answer 0 early. read_full and skip_bytes build on
 * that convention to cover a whole length.
 */
#include "core/archive/streams.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/io_kind.h"

namespace tw::archive {

namespace {

std::unexpected<Error> cut_short() {
  return fail(std::string(kUnexpectedEndText), std::string(io_kind::kInvalidData));
}

}  // namespace

Result<std::unique_ptr<SourceFile>> SourceFile::open(const fs::ArchiveSource& source,
                                                     const CancelToken& cancel) {
  auto reader = TW_TRY(fs::RandomReader::open(source.outer, source.path, cancel));
  return std::make_unique<SourceFile>(source, std::move(reader));
}

Result<void> SourceFile::read_exact_at(std::uint64_t offset, std::span<char> buf,
                                       const CancelToken& cancel) {
  // read_at comes up short only at the end of the file, so a short count means the archive is cut
  // off.
  if (TW_TRY(read_at(offset, buf, cancel)) != buf.size()) return cut_short();
  return {};
}

// Unread bytes lie between `at_` and `end_`. They are handed out before `inner_` is asked again,
// so with 30 left a request for 50 gets 30. The token is not asked while buffered bytes remain.
Result<std::size_t> BufferedReader::read(std::span<char> out, const CancelToken& cancel) {
  if (out.empty()) return 0;
  if (at_ == end_) {
    if (cancel.cancelled()) return fail(cancelled_error());
    // A large read goes straight through, without a copy.
    if (out.size() >= buf_.size()) return inner_->read(out, cancel);
    at_ = 0;
    end_ = TW_TRY(inner_->read(buf_, cancel));
    if (end_ == 0) return 0;
  }
  const std::size_t n = std::min(out.size(), end_ - at_);
  std::memcpy(out.data(), buf_.data() + at_, n);
  at_ += n;
  return n;
}

// A count below `buf.size()` means the stream ended and is no error here; the caller decides
// whether that is acceptable.
Result<std::size_t> read_full(fs::ByteReader& reader, std::span<char> buf,
                              const CancelToken& cancel) {
  std::size_t got = 0;
  while (got < buf.size()) {
    const std::size_t n = TW_TRY(reader.read(buf.subspan(got), cancel));
    if (n == 0) break;
    got += n;
  }
  return got;
}

Result<void> skip_bytes(fs::ByteReader& reader, std::uint64_t count, const CancelToken& cancel) {
  char buf[16384];
  while (count > 0) {
    // Skipping 40000 bytes takes reads of at most 16384, 16384 and 7232. The minimum is taken in
    // 64 bits, before the cast, so a large count is not truncated.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof buf));
    const std::size_t n = TW_TRY(reader.read({buf, want}, cancel));
    if (n == 0) return cut_short();
    count -= n;
  }
  return {};
}

// --- gzip ------------------------------------------------------------------------------------

struct GzipReader::State {
  std::unique_ptr<fs::ByteReader> inner;
  z_stream z{};
  // Set once inflateInit2 succeeds. It also tells that a first gzip header was seen, which decides
  // whether odd input is an error or ignored trailing data.
  bool z_ready = false;
  std::vector<unsigned char> in = std::vector<unsigned char>(64 * 1024);
  bool inner_done = false;
  bool member_open = false;  // inside a member (header seen, trailer not yet)
  bool finished = false;
  std::optional<Error> failed;

  ~State() {
    if (z_ready) inflateEnd(&z);
  }

  // Needs free room in `in`: with a full buffer the read would have length zero, and its 0 would
  // pass for the end. Both callers come with fewer than two bytes unread.
  Result<void> refill(const CancelToken& cancel) {
    if (inner_done) return {};
    // What is left unread moves to the front.
    if (z.avail_in > 0) std::memmove(in.data(), z.next_in, z.avail_in);
    const std::size_t have = z.avail_in;
    const std::size_t n =
        TW_TRY(inner->read({reinterpret_cast<char*>(in.data()) + have, in.size() - have}, cancel));
    if (n == 0) inner_done = true;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(have + n);
    return {};
  }
};

GzipReader::GzipReader(std::unique_ptr<fs::ByteReader> inner) : state_(std::make_unique<State>()) {
  state_->inner = std::move(inner);
  state_->z.next_in = state_->in.data();
  state_->z.avail_in = 0;
}

GzipReader::~GzipReader() = default;

Result<std::size_t> GzipReader::read(std::span<char> out, const CancelToken& cancel) {
  State& s = *state_;
  if (s.failed) return fail(*s.failed);
  if (s.finished || out.empty()) return 0;
  // A cancel is not remembered, so a later read may go on; other errors are kept and repeated by
  // later reads.
  auto failed = [&](Error e) -> std::unexpected<Error> {
    if (!is_cancelled(e)) s.failed = e;
    return fail(std::move(e));
  };
  while (true) {
    if (!s.member_open) {
      // Between members: the next one starts with the gzip magic; the end of the input (or
      // anything else, as `gzip -d` ignores trailing bytes after a whole member) ends the stream.
      while (s.z.avail_in < 2 && !s.inner_done)
        if (auto r = s.refill(cancel); !r) return failed(std::move(r.error()));
      if (s.z.avail_in == 0 && s.z_ready) {
        s.finished = true;
        return 0;
      }
      // A lone trailing byte cannot match, so after a whole member it ends the stream quietly.
      // Empty input also gets here, with `z_ready` still false, and fails as not gzip.
      const bool magic = s.z.avail_in >= 2 && s.z.next_in[0] == 0x1f && s.z.next_in[1] == 0x8b;
      if (!magic) {
        if (!s.z_ready)
          return failed(Error("not in gzip format", std::string(io_kind::kInvalidData)));
        s.finished = true;
        return 0;
      }
      if (!s.z_ready) {
        // Adding 16 to the window bits makes zlib expect a gzip header and trailer, and check the
        // CRC and length itself.
        if (inflateInit2(&s.z, 16 + MAX_WBITS) != Z_OK) return failed(Error("zlib: out of memory"));
        s.z_ready = true;
      } else {
        // Reset keeps zlib's memory and the unread input, where the next member already begins.
        inflateReset(&s.z);
      }
      s.member_open = true;
    }
    if (s.z.avail_in == 0) {
      if (auto r = s.refill(cancel); !r) return failed(std::move(r.error()));
      // The input ended inside a member, before inflate saw its trailer.
      if (s.z.avail_in == 0)
        return failed(Error(std::string(kUnexpectedEndText), std::string(io_kind::kInvalidData)));
    }
    s.z.next_out = reinterpret_cast<Bytef*>(out.data());
    s.z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    const std::size_t produced = out.size() - s.z.avail_out;
    if (rc == Z_STREAM_END) {
      s.member_open = false;
      // An empty member yields nothing; the loop moves on to the next member, because returning 0
      // would tell the caller the stream is over.
      if (produced > 0) return produced;
      continue;
    }
    // zlib reports this when it can make no progress, which is not a fault in the data. With the
    // input used up, the next round refills.
    if (rc == Z_BUF_ERROR && s.z.avail_in == 0) {
      if (produced > 0) return produced;
      continue;  // wants more input
    }
    if (rc != Z_OK) {
      const char* msg = s.z.msg ? s.z.msg : "invalid compressed data";
      Error e(msg, std::string(io_kind::kInvalidData));
      // What was decoded before the fault is handed out first; the next read fails.
      if (produced > 0) {
        // Stored directly, as this call still succeeds; the check at the top of the next read
        // reports it.
        s.failed = std::move(e);
        return produced;
      }
      return failed(std::move(e));
    }
    // inflate may use up input, such as header bytes, without giving output, so the loop goes
    // round again.
    if (produced > 0) return produced;
  }
}

}  // namespace tw::archive
