/*
 * Turns the tail of a zip file into its member list without touching a local header. `find_end`
 * locates the end record and, through the locator, its Zip64 form; `scan_zip_directory` checks
 * those numbers against each other and works out where the directory really starts; then
 * `read_member` takes the records one after another from a `Cursor`. `zip_directory_cached` puts a
 * shared cache in front, keyed by archive and valid only for the file's stamp.
 */
#include "core/archive/zip_dir.h"

#include <algorithm>
#include <cstring>

#include "base/io_kind.h"
#include "core/archive/cache.h"

namespace tw::archive {

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kChunk = 128 * 1024;

std::unexpected<Error> not_zip() {
  return fail(std::string(kNotZipText), std::string(io_kind::kInvalidData));
}
std::unexpected<Error> inconsistent() {
  return fail(std::string(kZipInconsistentText), std::string(io_kind::kInvalidData));
}

// The bytes go through unsigned char because char may be signed. The bytes d6 d0 give 0xd0d6,
// while a sign-extended d6 would turn the high byte into ff.
std::uint16_t u16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                    static_cast<unsigned char>(p[1]) << 8);
}
std::uint32_t u32(const char* p) {
  return static_cast<std::uint32_t>(u16(p)) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
}
std::uint64_t u64(const char* p) {
  return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

// For callers that already know the range should exist: a short read then means that the file
// contradicts its own records, not that it is no zip.
Result<void> read_exact(const ReadAt& read_at, std::uint64_t offset, std::span<char> buf) {
  if (TW_TRY(read_at(offset, buf)) != buf.size()) return inconsistent();
  return {};
}

// The central directory read front to back through a 128 KiB window.
class Cursor {
 public:
  // Needs `start` <= `end`, or `left` would wrap. `read_at` is kept by reference and must outlive
  // the cursor.
  Cursor(const ReadAt& read_at, std::uint64_t start, std::uint64_t end)
      : read_at_(read_at), pos_(start), end_(end) {}
  std::uint64_t left() const { return end_ - pos_; }
  // `n` bytes at the cursor, valid until the next call; fails past the directory's end.
  Result<const char*> take(std::size_t n) {
    // Comparing with what is left, rather than adding to `pos_`, cannot overflow, and it also
    // ensures that the refill below can hold `n` bytes.
    if (n > left()) return inconsistent();
    if (buf_at_ + n > buf_.size()) {
      // Refill from the cursor: at least `n`, at most a chunk (or what is left).
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max(n, kChunk), left()));
      // The unread rest of the window is dropped and read again. With 20 bytes left and a 46-byte
      // header wanted, the new window starts at those 20 bytes, so a record part is never split.
      buf_.resize(want);
      TW_TRY(read_exact(read_at_, pos_, buf_));
      buf_at_ = 0;
    }
    const char* p = buf_.data() + buf_at_;
    buf_at_ += n;
    pos_ += n;
    return p;
  }

 private:
  const ReadAt& read_at_;
  std::uint64_t pos_, end_;
  std::vector<char> buf_;
  std::size_t buf_at_ = 0;
};

struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
  std::uint64_t end_offset = 0;  // where the (first) end record starts
  std::string comment;
};

Result<EndRecord> find_end(std::uint64_t size, const ReadAt& read_at) {
  if (size < kEndSize) return not_zip();
  // The comment length has 16 bits, so an end record that closes the file starts within its last
  // 65535 + 22 = 65557 bytes.
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, 0xffff + kEndSize);
  std::vector<char> tail(static_cast<std::size_t>(tail_len));
  const std::uint64_t tail_at = size - tail_len;
  if (TW_TRY(read_at(tail_at, tail)) != tail.size()) return not_zip();
  // The last end record whose comment reaches exactly to the end of the file, else the last
  // one that fits at all (a file with bytes appended after the archive).
  std::optional<std::size_t> found, loose;
  // Goes from the last possible start down to 0. For a tail of 22 bytes `i` begins at 1 and the
  // body sees only 0; testing before the decrement keeps the unsigned index from wrapping inside
  // the loop.
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (u32(&tail[i]) != kEndSig) continue;
    const std::size_t comment = u16(&tail[i + 20]);
    if (i + kEndSize + comment == tail.size()) {
      found = i;
      break;
    }
    if (!loose && i + kEndSize + comment <= tail.size()) loose = i;
  }
  if (!found) found = loose;
  if (!found) return not_zip();
  const char* e = &tail[*found];
  EndRecord end;
  end.end_offset = tail_at + *found;
  end.entries = u16(e + 10);
  end.cd_size = u32(e + 12);
  end.cd_offset = u32(e + 16);
  end.comment.assign(e + kEndSize, std::min<std::size_t>(u16(e + 20), tail.size() - *found - kEndSize));
  // A field with all bits set says that the real value stands in the Zip64 record. Without a
  // locator such an archive is refused below, as the full value would be taken for a real count,
  // size or offset.
  const bool wants64 = end.entries == 0xffff || end.cd_size == 0xffffffff ||
                       end.cd_offset == 0xffffffff || u16(e + 4) == 0xffff;
  // A Zip64 locator right before the end record points at the Zip64 end record.
  if (end.end_offset >= 20) {
    char loc[20];
    TW_TRY(read_exact(read_at, end.end_offset - 20, loc));
    if (u32(loc) == kZip64LocatorSig) {
      const std::uint64_t at = u64(loc + 8);
      char rec[56];
      // `at` comes from the file, so it is compared with `size` first; otherwise `size - at` could
      // wrap and let a wild offset through.
      if (at > size || size - at < sizeof rec) return inconsistent();
      TW_TRY(read_exact(read_at, at, rec));
      if (u32(rec) != kZip64EndSig) return inconsistent();
      end.entries = u64(rec + 32);
      end.cd_size = u64(rec + 40);
      end.cd_offset = u64(rec + 48);
      // The directory ends where the Zip64 record starts, not at the classic record.
      // `scan_zip_directory` measures back from this offset.
      end.end_offset = at;
    } else if (wants64) {
      return inconsistent();
    }
  }
  return end;
}

// One central-directory record; the Zip64 extra field supplies the fields that are full.
Result<ZipMember> read_member(Cursor& cur) {
  // `h` points into the cursor's window and dies with the next `take`, so the fixed fields are all
  // copied out before the name is asked for.
  const char* h = TW_TRY(cur.take(kCentralSize));
  if (u32(h) != kCentralSig) return inconsistent();
  ZipMember m;
  m.version_made_by = u16(h + 4);
  m.version_needed = u16(h + 6);
  m.flags = u16(h + 8);
  m.method = u16(h + 10);
  m.dos_time = u16(h + 12);
  m.dos_date = u16(h + 14);
  m.crc32 = u32(h + 16);
  m.compressed_size = u32(h + 20);
  m.size = u32(h + 24);
  const std::size_t name_len = u16(h + 28);
  const std::size_t extra_len = u16(h + 30);
  const std::size_t comment_len = u16(h + 32);
  m.internal_attrs = u16(h + 36);
  m.external_attrs = u32(h + 38);
  m.local_offset = u32(h + 42);
  // Noted before the extra fields are walked, because the 64-bit values overwrite the very fields
  // tested here.
  const bool full_size = m.size == 0xffffffff;
  const bool full_csize = m.compressed_size == 0xffffffff;
  const bool full_offset = m.local_offset == 0xffffffff;
  const char* name = TW_TRY(cur.take(name_len));
  m.raw_name.assign(name, name_len);
  const char* extra = TW_TRY(cur.take(extra_len));
  m.extra.assign(extra, extra_len);
  // This view also lies in the window, so the member's comment may be taken only after the loop is
  // done.
  std::string_view ex(extra, extra_len);
  while (ex.size() >= 4) {
    const std::uint16_t id = u16(ex.data());
    const std::size_t len = u16(ex.data() + 2);
    if (len > ex.size() - 4) break;  // a cut extra field is ignored, as readers do
    if (id == 0x0001) {
      std::string_view f = ex.substr(4, len);
      auto next64 = [&](std::uint64_t& into) -> Result<void> {
        if (f.size() < 8) return inconsistent();
        into = u64(f.data());
        f.remove_prefix(8);
        return {};
      };
      // The Zip64 field holds values only for the full fields, in this fixed order. If the offset
      // alone is full, its value is the first 8 bytes; reading a size first would shift
      // everything. A field too short for what is announced fails the scan.
      if (full_size) TW_TRY(next64(m.size));
      if (full_csize) TW_TRY(next64(m.compressed_size));
      if (full_offset) TW_TRY(next64(m.local_offset));
    }
    ex.remove_prefix(4 + len);
  }
  m.comment.assign(TW_TRY(cur.take(comment_len)), comment_len);
  m.is_dir = !m.raw_name.empty() && (m.raw_name.back() == '/' || m.raw_name.back() == '\\');
  m.encrypted = m.flags & 1;
  return m;
}

StampedCache<ZipDirectory>& directory_cache() {
  static StampedCache<ZipDirectory> cache(8);
  return cache;
}

}  // namespace

Result<ZipDirectory> scan_zip_directory(std::uint64_t size, const ReadAt& read_at) {
  const EndRecord end = TW_TRY(find_end(size, read_at));
  // Keeps the subtraction of the directory's size from its end below from wrapping.
  if (end.cd_size > end.end_offset) return inconsistent();
  // Example: with a stub of 17 bytes, a recorded offset of 40, a size of 50 and the end record at
  // 107, 40 + 50 is not 107. The start becomes 57 and the shift 17.
  std::uint64_t start = end.cd_offset;
  // Data put before the archive (a self-extracting stub) moves the directory by as much.
  if (start + end.cd_size != end.end_offset) start = end.end_offset - end.cd_size;
  // A record takes at least 46 bytes, so 460 bytes hold at most 10. This bounds the count before
  // memory is reserved for it.
  if (end.entries > end.cd_size / kCentralSize) return inconsistent();
  ZipDirectory dir;
  // A directory found before its recorded offset gets shift 0, as the unsigned difference would
  // wrap.
  dir.shift = start > end.cd_offset ? start - end.cd_offset : 0;
  dir.comment = end.comment;
  dir.members.reserve(static_cast<std::size_t>(end.entries));
  Cursor cur(read_at, start, start + end.cd_size);
  for (std::uint64_t i = 0; i < end.entries; ++i) dir.members.push_back(TW_TRY(read_member(cur)));
  return dir;
}

Result<ZipDirectory> scan_zip_directory(SourceFile& file, const CancelToken& cancel) {
  return scan_zip_directory(file.size(), [&](std::uint64_t offset, std::span<char> buf) {
    return file.read_at(offset, buf, cancel);
  });
}

Result<ZipDirectoryPtr> zip_directory_cached(const fs::ArchiveSource& source, std::string_view key,
                                             const CancelToken& cancel) {
  // The stamp is taken before the file is read. If the file changes in between, the result is kept
  // under the older stamp, which the next lookup no longer matches. A cancel ends the call here;
  // another stamp error only turns the cache off.
  auto stamp = fs::archive_stamp(source, cancel);
  if (!stamp && is_cancelled(stamp.error())) return fail(std::move(stamp.error()));
  if (stamp) {
    if (auto hit = directory_cache().find(key, *stamp)) return hit;
  }
  auto file = TW_TRY(SourceFile::open(source, cancel));
  // A failed open or scan returns from here, so only complete directories reach the cache.
  auto dir = std::make_shared<const ZipDirectory>(TW_TRY(scan_zip_directory(*file, cancel)));
  if (stamp) directory_cache().store(std::string(key), std::move(*stamp), dir);
  return dir;
}

void forget_zip_directory(std::string_view key) { directory_cache().forget(key); }

}  // namespace tw::archive
