#pragma once
// Byte streams the archive readers are built from: a file of any backend read at any offset, a
// buffered forward reader, a window of a fixed length, and the gzip decoder.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/archive.h"
#include "core/fs/backend.h"
#include "core/fs/random_reader.h"

namespace tw::archive {

// The archive's file, read at any offset through the random-access reader over its backend
// (core/fs/random_reader.h): one handle kept open, recent blocks cached, so the jumps of a zip's
// directory scan and member reads cost no new request each.
class SourceFile {
 public:
  SourceFile(fs::ArchiveSource source, std::unique_ptr<fs::RandomReader> reader)
      : source_(std::move(source)), reader_(std::move(reader)) {}
  // Opens `source` and learns its size (links followed).
  static Result<std::unique_ptr<SourceFile>> open(const fs::ArchiveSource& source,
                                                  const CancelToken& cancel);

  std::uint64_t size() const { return reader_->size(); }
  const fs::ArchiveSource& source() const { return source_; }
  fs::RandomReader& reader() { return *reader_; }
  // Up to `buf.size()` bytes at `offset`; fewer only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf,
                              const CancelToken& cancel) {
    return reader_->read_at(offset, buf, cancel);
  }
  // Exactly `buf.size()` bytes at `offset`, or an error naming a truncated archive.
  Result<void> read_exact_at(std::uint64_t offset, std::span<char> buf, const CancelToken& cancel);

 private:
  fs::ArchiveSource source_;
  std::unique_ptr<fs::RandomReader> reader_;
};

// The bytes of a `SourceFile` from `offset` on, as a stream (one reader of a shared file).
class SourceFileStream final : public fs::ByteReader {
 public:
  SourceFileStream(std::shared_ptr<SourceFile> file, std::uint64_t offset)
      : file_(std::move(file)), at_(offset) {}
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    const std::size_t n = TW_TRY(file_->read_at(at_, buf, cancel));
    at_ += n;
    return n;
  }

 private:
  std::shared_ptr<SourceFile> file_;
  std::uint64_t at_;
};

// Reads `inner` through a buffer of `capacity` bytes, asking the token before every read from
// `inner` (so a cancelled listing stops at the next buffer).
class BufferedReader final : public fs::ByteReader {
 public:
  BufferedReader(std::unique_ptr<fs::ByteReader> inner, std::size_t capacity)
      : inner_(std::move(inner)), buf_(capacity) {}
  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override;

 private:
  std::unique_ptr<fs::ByteReader> inner_;
  std::vector<char> buf_;
  std::size_t at_ = 0, end_ = 0;
};

// Fills `buf` from `reader` until it is full or the stream ends; answers the count.
Result<std::size_t> read_full(fs::ByteReader& reader, std::span<char> buf,
                              const CancelToken& cancel);
// Reads and drops `count` bytes; fails when the stream ends first.
Result<void> skip_bytes(fs::ByteReader& reader, std::uint64_t count, const CancelToken& cancel);

// The gzip decoder (RFC 1952) over `inner`. Several members one after another are decoded to
// the end, as `gzip -d` does; each member's CRC-32 and length are checked at its end, and a
// damaged or cut stream fails with the decoder's text.
class GzipReader final : public fs::ByteReader {
 public:
  explicit GzipReader(std::unique_ptr<fs::ByteReader> inner);
  ~GzipReader() override;
  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What a stream that ends inside a member, a header or a trailer fails with.
inline constexpr std::string_view kUnexpectedEndText = "unexpected end of file";

}  // namespace tw::archive
