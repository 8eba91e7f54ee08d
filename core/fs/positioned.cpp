/*
 * Puts an already open descriptor, or bytes in memory, behind `PositionedFile`, so that
 * `RandomReader` can read them without a backend. The wrappers differ in what they hold: a
 * reference, a file moved in, or a view. Each tests the cancel token before it touches the bytes.
 * The reader helpers at the end hand a wrapper to `RandomReader::over` with caching off, so the
 * bytes come from the wrapper on each read.
 */
#include "core/fs/positioned.h"

#include <algorithm>

#include "core/fs/random_reader.h"

namespace tw::fs {

namespace {

class BorrowedFile final : public PositionedFile {
 public:
  explicit BorrowedFile(const platform::File& file) : file_(file) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf,
                              const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    return file_.read_at(offset, buf);
  }

 private:
  // Refers to the caller's object itself, so moving that object elsewhere, like destroying it,
  // ends the use of this wrapper.
  const platform::File& file_;
};

class OwnedFile final : public PositionedFile {
 public:
  explicit OwnedFile(platform::File file) : file_(std::move(file)) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf,
                              const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    return file_.read_at(offset, buf);
  }

 private:
  platform::File file_;
};

class Bytes final : public PositionedFile {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf,
                              const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    // Zero means the end, not an error. Returning here also keeps the subtraction below from
    // wrapping.
    if (offset >= bytes_.size()) return 0;
    // With 16 bytes, offset 14 and a buffer of 8, this copies 2.
    const std::size_t n = std::min<std::size_t>(buf.size(), bytes_.size() - offset);
    std::copy_n(bytes_.data() + offset, n, buf.data());
    return n;
  }

 private:
  std::string_view bytes_;
};

}  // namespace

std::unique_ptr<PositionedFile> positioned_file(const platform::File& file) {
  return std::make_unique<BorrowedFile>(file);
}

std::unique_ptr<PositionedFile> positioned_file_owned(platform::File file) {
  return std::make_unique<OwnedFile>(std::move(file));
}

std::unique_ptr<PositionedFile> positioned_bytes(std::string_view bytes) {
  return std::make_unique<Bytes>(bytes);
}

std::unique_ptr<RandomReader> direct_reader(std::unique_ptr<PositionedFile> file,
                                            std::uint64_t size) {
  // `size` is not compared with the file here; a read that finds fewer bytes fails in the reader.
  return RandomReader::over(std::move(file), size, {.direct = true});
}

std::unique_ptr<RandomReader> bytes_reader(std::string_view bytes) {
  return direct_reader(positioned_bytes(bytes), bytes.size());
}

}  // namespace tw::fs
