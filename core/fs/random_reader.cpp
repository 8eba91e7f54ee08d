/*
 * Serves reads at any offset of one file, or of several joined end to end, either directly or
 * through a cache of blocks that drops the least recently used. `read_at` takes the lock and looks
 * up each block; a miss goes through `load`, or straight to the caller's buffer for whole blocks.
 * Both end in `fetch`, which splits the range by joined file for `fetch_part`. One file is open at
 * a time, through a positioned handle or a forward stream. The helpers take no lock themselves and
 * count on the caller holding it once the reader is shared.
 */
#include "core/fs/random_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/io_kind.h"

namespace tw::fs {

namespace {

// `at` and `size` count in the joined bytes, so a caller working inside one part adds that part's
// start first.
std::unexpected<Error> ended_early(std::uint64_t at, std::uint64_t size) {
  return fail(fmt::format(fmt::runtime(kFileEndedEarlyText), at, size),
              std::string(io_kind::kInvalidData));
}

// Whether a file opened again is still the one first opened: the same size where the backend
// tells one, and the same modification time (both absent, or both present and equal).
bool same_file(const ItemMeta& first, const ItemMeta& again) {
  if (again.size_known && again.size != first.size) return false;
  return first.modified == again.modified;
}

}  // namespace

// The options can only lower the cache and read-on limits, and the block size is held between its
// two bounds. At least two blocks are kept, even when the cache size divided by the block size
// gives 0 or 1. That division reads `block_bytes_`, which therefore has to be initialised before
// `max_blocks_`.
RandomReader::RandomReader(FileBackendPtr backend, std::string path,
                           const RandomReaderOptions& options)
    : backend_(std::move(backend)),
      path_(std::move(path)),
      block_bytes_(std::clamp(options.block_bytes, kReaderMinBlockBytes, kReaderBlockBytes)),
      max_blocks_(std::max<std::size_t>(
          2, std::min(options.cache_bytes, kReaderCacheBytes) / block_bytes_)),
      read_on_blocks_(std::min(options.read_on_blocks, kReaderAheadBlocks)) {}

RandomReader::~RandomReader() = default;

// Opens without touching the handle in use: the result holds either a positioned file or a stream
// at offset 0, and `take` installs it. A failure here thus leaves the reader's members as they
// were.
Result<RandomReader::Opened> RandomReader::open_file(const std::string& path,
                                                     const CancelToken& cancel) {
  FileBackend& b = *backend_;
  Opened out;
  Result<ItemMeta> meta = std::unexpected(Error(""));
  if (PositionedReads* native = b.positioned_reads()) {
    auto opened = native->open_positioned(path, cancel);
    if (opened) {
      out.positioned = std::move(opened->file);
      meta = std::move(opened->meta);
    } else {
      meta = std::unexpected(std::move(opened.error()));
    }
  } else {
    auto opened = b.open_read(path, 0, cancel);
    if (opened) {
      out.stream = std::move(opened->reader);
      meta = std::move(opened->meta);
    } else {
      meta = std::unexpected(std::move(opened.error()));
    }
  }
  // A folder cannot be opened as a file on every backend; it is named as what it is.
  if (!meta || meta->is_dir) {
    // A cancelled open skips this extra `stat`. When the `stat` fails or finds no folder, the
    // outcome of the open stands, including its own error.
    if (meta || !is_cancelled(meta.error()))
      if (auto st = b.stat(path, true, cancel); st && st->is_dir)
        return fail(std::string(kNotAFileText), std::string(io_kind::kInvalidInput));
    if (!meta) return std::unexpected(std::move(meta.error()));
  }
  // Reads are clipped to the size and the parts are laid out by it, so a backend that gives none
  // on opening is asked for a version stamp.
  if (!meta->size_known) {
    const ItemStamp st = TW_TRY(b.version_stamp(path, cancel));
    meta->size = st.meta.size;
    meta->size_known = st.meta.size_known;
  }
  out.meta = std::move(*meta);
  return out;
}

void RandomReader::take(Opened opened, std::size_t part) {
  positioned_ = std::move(opened.positioned);
  stream_ = std::move(opened.stream);
  // Counts within the open part, not in the joined bytes; `open_file` starts its streams at 0.
  stream_at_ = 0;
  open_part_ = part;
}

Result<std::unique_ptr<RandomReader>> RandomReader::open(FileBackendPtr backend, std::string path,
                                                         const CancelToken& cancel,
                                                         const RandomReaderOptions& options) {
  if (cancel.cancelled()) return fail(cancelled_error());
  std::unique_ptr<RandomReader> r(new RandomReader(std::move(backend), std::move(path), options));
  Opened opened = TW_TRY(r->open_file(r->path_, cancel));
  // `meta_` describes the joined whole and its size grows with `append`; the copy in `parts_`
  // stays as first seen, for `same_file` to compare with.
  r->meta_ = opened.meta;
  r->parts_.push_back({0, r->path_, opened.meta});
  r->take(std::move(opened), 0);
  return r;
}

std::unique_ptr<RandomReader> RandomReader::over(std::unique_ptr<PositionedFile> file,
                                                 ItemMeta meta,
                                                 const RandomReaderOptions& options) {
  std::unique_ptr<RandomReader> r(new RandomReader(nullptr, std::string(), options));
  // The part copies `meta` before the next line moves it away. It stays the only part, since
  // `append` refuses a reader without a backend.
  r->parts_.push_back({0, std::string(), meta});
  r->meta_ = std::move(meta);
  r->positioned_ = std::move(file);
  r->direct_ = options.direct;
  return r;
}

std::unique_ptr<RandomReader> RandomReader::over(std::unique_ptr<PositionedFile> file,
                                                 std::uint64_t size,
                                                 const RandomReaderOptions& options) {
  ItemMeta meta;
  meta.size = size;
  meta.size_known = true;
  return over(std::move(file), std::move(meta), options);
}

// Returns the size of the file just joined, not the new total. Nothing is recorded until the open
// and the size check have passed, so a failure leaves the earlier bytes readable as before.
Result<std::uint64_t> RandomReader::append(std::string path, const CancelToken& cancel) {
  if (!backend_) throw std::logic_error("a reader over an open file has no backend to join from");
  if (cancel.cancelled()) return fail(cancelled_error());
  std::lock_guard lock(mutex_);
  Opened opened = TW_TRY(open_file(path, cancel));
  const std::uint64_t start = meta_.size;
  const std::uint64_t size = opened.meta.size;
  // Compared by subtraction, because `start + size` itself could wrap.
  if (size > UINT64_MAX - start)
    return fail(std::string(kOpenFormatRefusedText), std::string(io_kind::kInvalidData));
  // The last block cached may end where the bytes ended so far; the joined file continues it.
  if (start % block_bytes_ != 0)
    if (auto it = index_.find(start / block_bytes_); it != index_.end()) {
      // For example, with blocks of 16 and 20 bytes so far, block 1 holds only 4. Kept after a
      // join, it would give `read_at` zero bytes at offset 20, and its loop would never advance.
      blocks_.erase(it->second);
      index_.erase(it);
    }
  parts_.push_back({start, std::move(path), opened.meta});
  meta_.size = start + size;
  take(std::move(opened), parts_.size() - 1);
  return size;
}

std::size_t RandomReader::cached_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Block& b : blocks_) n += b.bytes.size();
  return n;
}

const RandomReader::Block* RandomReader::find(std::uint64_t number) {
  auto it = index_.find(number);
  if (it == index_.end()) return nullptr;
  // Moves the block to the back, the most recently used end. Splicing keeps list iterators valid,
  // so `index_` needs no update.
  blocks_.splice(blocks_.end(), blocks_, it->second);
  return &*it->second;
}

void RandomReader::keep(Block block) {
  // A block of the same number is replaced, so the list and the index hold the same set of
  // numbers.
  if (auto it = index_.find(block.number); it != index_.end()) {
    blocks_.erase(it->second);
    index_.erase(it);
  }
  while (blocks_.size() >= max_blocks_) {
    // The index entry goes first, as its key is read from the block about to be removed.
    index_.erase(blocks_.front().number);
    blocks_.pop_front();
  }
  // Copied out because the block is moved from before the index is written.
  const std::uint64_t number = block.number;
  blocks_.push_back(std::move(block));
  index_[number] = std::prev(blocks_.end());
}

// Opens the current part again at an offset within that part. The old stream is gone even if this
// fails, so the next read tries again.
Result<void> RandomReader::reopen_stream(std::uint64_t offset, const CancelToken& cancel) {
  stream_.reset();
  const Part& part = parts_[open_part_];
  auto opened = TW_TRY(backend_->open_read(part.path, offset, cancel));
  // Bytes already served came from the file as first seen; a changed one is refused rather than
  // mixed with them.
  if (!same_file(part.meta, opened.meta))
    return fail(std::string(kFileChangedText), std::string(io_kind::kOther));
  stream_ = std::move(opened.reader);
  stream_at_ = offset;
  return {};
}

// Fills the whole of `out` or fails; there is no short count.
Result<void> RandomReader::fetch(std::uint64_t offset, std::span<char> out,
                                 const CancelToken& cancel) {
  if (cancel.cancelled()) return fail(cancelled_error());
  // The bytes may lie in several of the files joined; each is read from its own handle, the
  // one open first.
  while (!out.empty()) {
    // Finds the first part that starts beyond `offset`; the one before it holds the byte. With
    // starts 0, 100 and 250, offset 120 finds 250 and so gives part 1, which ends at 250. The
    // first start is 0, so the step back never wraps. Of parts with equal starts the last is
    // chosen, which passes over empty files.
    auto next = std::upper_bound(parts_.begin(), parts_.end(), offset,
                                 [](std::uint64_t at, const Part& p) { return at < p.start; });
    const std::size_t part = static_cast<std::size_t>(next - parts_.begin()) - 1;
    const std::uint64_t end = part + 1 < parts_.size() ? parts_[part + 1].start : meta_.size;
    if (offset >= end) return ended_early(offset, meta_.size);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), end - offset));
    TW_TRY(fetch_part(part, offset - parts_[part].start, out.first(n), cancel));
    offset += n;
    out = out.subspan(n);
  }
  return {};
}

Result<void> RandomReader::fetch_part(std::size_t part, std::uint64_t offset, std::span<char> out,
                                      const CancelToken& cancel) {
  const std::uint64_t start = parts_[part].start;
  if (part != open_part_) {
    // Only the file read last stays open: it is opened again, and must still be the one it was.
    positioned_.reset();
    stream_.reset();
    // Matches no part, so if opening or the comparison fails, the next call opens a file again
    // instead of using a missing handle.
    open_part_ = SIZE_MAX;
    Opened opened = TW_TRY(open_file(parts_[part].path, cancel));
    if (!same_file(parts_[part].meta, opened.meta))
      return fail(std::string(kFileChangedText), std::string(io_kind::kOther));
    take(std::move(opened), part);
  }
  std::size_t got = 0;
  if (positioned_) {
    // A positioned read may return fewer bytes than asked; only zero counts as the end.
    while (got < out.size()) {
      const std::size_t n = TW_TRY(positioned_->read_at(offset + got, out.subspan(got), cancel));
      if (n == 0) return ended_early(start + offset + got, meta_.size);
      got += n;
    }
    return {};
  }
  // The stream reads on when the offset lies within the window ahead of it; anywhere else it is
  // opened again there.
  const std::uint64_t window = std::uint64_t{read_on_blocks_} * block_bytes_;
  // With a window of 32 and the stream at 100, offsets 100 to 132 are reached by reading on; 99
  // and 133 open it again.
  if (!stream_ || offset < stream_at_ || offset - stream_at_ > window)
    TW_TRY(reopen_stream(offset, cancel));
  // A failed read leaves the stream at an unknown place: the next read opens it again.
  struct DropOnFailure {
    // Refers to the member itself, so each early return by `TW_TRY` or an early end clears
    // `stream_`.
    std::unique_ptr<ByteReader>& stream;
    bool done = false;
    ~DropOnFailure() {
      if (!done) stream.reset();
    }
  } guard{stream_};
  if (stream_at_ < offset) {
    // The skipped bytes are thrown away through a buffer of one block at most, however wide the
    // gap is.
    std::vector<char> skip(
        static_cast<std::size_t>(std::min<std::uint64_t>(offset - stream_at_, block_bytes_)));
    while (stream_at_ < offset) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(skip.size(), offset - stream_at_));
      const std::size_t n = TW_TRY(stream_->read({skip.data(), want}, cancel));
      if (n == 0) return ended_early(start + stream_at_, meta_.size);
      stream_at_ += n;
    }
  }
  while (got < out.size()) {
    const std::size_t n = TW_TRY(stream_->read(out.subspan(got), cancel));
    if (n == 0) return ended_early(start + stream_at_, meta_.size);
    got += n;
    stream_at_ += n;
  }
  guard.done = true;
  return {};
}

// Caches block `number` and perhaps some after it. The size must not be zero, or `size - 1` would
// wrap; `read_at` returns before that.
Result<void> RandomReader::load(std::uint64_t number, const CancelToken& cancel) {
  const std::uint64_t last = (meta_.size - 1) / block_bytes_;
  // A run of blocks one after another reads further ahead each time, up to the limit; a jump
  // starts over with one block.
  ahead_ = number == next_in_run_
               ? std::min(std::max<std::size_t>(1, ahead_ * 2), kReaderAheadBlocks)
               : 0;
  // Reading on from a jump to block 0 loads 0, then 1 and 2, then 3 to 5, as `ahead_` goes 0, 1,
  // 2, where the limits allow. The run stops before a block already cached, and `max_blocks_`
  // keeps it from pushing out its own blocks.
  std::size_t count = 1;
  while (count <= ahead_ && count < max_blocks_ && number + count <= last &&
         !index_.contains(number + count))
    ++count;
  const std::uint64_t start = number * block_bytes_;
  const std::uint64_t end = std::min<std::uint64_t>(meta_.size, start + count * block_bytes_);
  std::vector<Block> fresh;
  fresh.reserve(count);
  for (std::uint64_t at = start; at < end; at += block_bytes_) {
    Block b;
    b.number = at / block_bytes_;
    b.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes_, end - at)));
    // A failure here returns before any block is kept, so the cache holds what it held before.
    TW_TRY(fetch(at, b.bytes, cancel));
    fresh.push_back(std::move(b));
  }
  next_in_run_ = number + count;
  // The wanted block goes in last, so it is the most recently used one.
  for (std::size_t i = fresh.size(); i-- > 0;) keep(std::move(fresh[i]));
  return {};
}

// Returns fewer bytes than asked only at the end of the joined bytes. The lock is held while the
// file is read, so other callers wait; the token is tested before waiting for it.
Result<std::size_t> RandomReader::read_at(std::uint64_t offset, std::span<char> buf,
                                          const CancelToken& cancel) {
  if (cancel.cancelled()) return fail(cancelled_error());
  std::lock_guard lock(mutex_);
  if (offset >= meta_.size || buf.empty()) return 0;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), meta_.size - offset));
  if (direct_) {
    TW_TRY(fetch(offset, buf.first(want), cancel));
    return want;
  }
  std::size_t got = 0;
  while (got < want) {
    const std::uint64_t pos = offset + got;
    const std::uint64_t number = pos / block_bytes_;
    const std::size_t within = static_cast<std::size_t>(pos % block_bytes_);
    if (const Block* b = find(number)) {
      // `within` lies inside the block because `pos` is below the size and `append` drops a block
      // that ended early.
      const std::size_t n = std::min(want - got, b->bytes.size() - within);
      std::memcpy(buf.data() + got, b->bytes.data() + within, n);
      got += n;
      continue;
    }
    // Whole blocks that are not cached go straight into the caller's buffer.
    const std::size_t rest = want - got;
    if (within == 0 && rest >= block_bytes_) {
      // With blocks of 16 and 50 bytes left to read, this takes up to 3 blocks, 48 bytes, in one
      // fetch; the last 2 bytes go through `load`.
      std::size_t blocks = 1;
      while ((blocks + 1) * block_bytes_ <= rest && !index_.contains(number + blocks)) ++blocks;
      const std::size_t len = blocks * block_bytes_;
      TW_TRY(fetch(pos, buf.subspan(got, len), cancel));
      got += len;
      // These blocks are not cached but count as part of a run, so a small read right after them
      // starts with the full read-ahead.
      next_in_run_ = number + blocks;
      ahead_ = kReaderAheadBlocks;
      continue;
    }
    // Nothing is copied yet: the next turn of the loop finds the block in the cache.
    TW_TRY(load(number, cancel));
  }
  return got;
}

}  // namespace tw::fs
