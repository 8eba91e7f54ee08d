// Parsing the 7z archive headers: the start header, the (possibly encoded) next header, the
// streams information (packed streams, folders with their coders, substreams) and the files.

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/archive/sevenz_format.h"
#include "core/archive/streams.h"

namespace tw::archive::sevenz {

// Turns the header blocks of a 7z stream into an `Archive` record. `read_archive` checks the first
// 32 bytes, locates the next header and hands its bytes to `parse_next_header`, which unwraps
// encoded headers through `open_folder` until `parse_header` can run. A `Cursor` walks the bytes,
// and each parser takes up where the previous one stopped, so the order of calls is the order of
// the format: packed streams, then folders, then substreams, then files. The later steps index
// vectors that the earlier ones filled. Malformed input ends as an error of kind `kReaderKind`,
// passed up by `TW_TRY`.
std::unexpected<Error> damaged(std::string what) {
  return fail(std::move(what), std::string(kReaderKind));
}

bool Folder::encrypted() const {
  // The whole id is compared, length included, so a longer id that merely starts with these bytes
  // does not match. One such coder anywhere in the chain is enough to make the folder encrypted.
  static constexpr std::uint8_t kAes[] = {0x06, 0xF1, 0x07, 0x01};
  return std::ranges::any_of(coders, [](const Coder& c) {
    return std::ranges::equal(c.id, std::span(kAes));
  });
}

namespace {

using namespace property;

// The most files one archive may list.
constexpr std::uint64_t kMaxFiles = 1u << 24;
// The most coders, streams and bind pairs one folder may have; real archives use up to four.
constexpr std::uint64_t kMaxCoders = 64;

std::unexpected<Error> bad_header() { return damaged("damaged archive header"); }

// A forward-only reader over borrowed bytes, which must outlive it and the spans it returns. `at_`
// never passes the end, so `left()` cannot wrap, and a read past the end gives `bad_header()`
// instead of touching memory.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> b) : b_(b) {}
  std::size_t left() const { return b_.size() - at_; }
  Result<std::uint8_t> byte() {
    if (at_ >= b_.size()) return bad_header();
    return b_[at_++];
  }
  Result<std::span<const std::uint8_t>> bytes(std::uint64_t n) {
    // Compared in 64 bits before the cast, so a huge declared length is refused rather than
    // truncated or added to `at_`.
    if (n > left()) return bad_header();
    auto s = b_.subspan(at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return s;
  }
  // Reads the variable-length integer of 7z. Each leading 1 bit of the first byte announces one
  // more little-endian byte, and the bits after the first 0 are the highest part of the value. For
  // 81 02, the top bit brings in 02, then the mask 0x40 finds a 0; high is 0x81 & 0x3F = 1, giving
  // 2 | 1 << 8 = 258. A first byte of FF means eight full bytes follow.
  Result<std::uint64_t> number() {
    const std::uint8_t first = TW_TRY(byte());
    std::uint8_t mask = 0x80;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        const std::uint64_t high = first & (mask - 1u);
        return value | (high << (8 * i));
      }
      value |= static_cast<std::uint64_t>(TW_TRY(byte())) << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  // A count of things each taking at least `min_bytes` of what is left: bounds every allocation
  // by the header's own size.
  Result<std::uint64_t> count(std::uint64_t min_bytes = 1) {
    const std::uint64_t n = TW_TRY(number());
    // Dividing what is left avoids the overflow that multiplying `n` could cause. With `min_bytes`
    // 0 nothing is checked, and the caller has to set its own limit.
    if (min_bytes > 0 && n > left() / min_bytes) return bad_header();
    return n;
  }
  Result<std::uint32_t> u32() {
    auto s = TW_TRY(bytes(4));
    return static_cast<std::uint32_t>(s[0]) | (s[1] << 8) | (s[2] << 16) |
           (static_cast<std::uint32_t>(s[3]) << 24);
  }
  Result<std::uint64_t> u64() {
    auto s = TW_TRY(bytes(8));
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | s[static_cast<std::size_t>(i)];
    return v;
  }
  // Bits are packed from the highest down, with the last byte padded: three bits from A0 read as
  // 1, 0, 1. The length check comes before the vector is allocated.
  Result<std::vector<bool>> bits(std::uint64_t n) {
    if (n > left() * 8) return bad_header();
    std::vector<bool> out(static_cast<std::size_t>(n));
    std::uint8_t cur = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i % 8 == 0) cur = TW_TRY(byte());
      out[i] = (cur & (0x80 >> (i % 8))) != 0;
    }
    return out;
  }
  // An "all defined" byte, then a bit vector when it is 0.
  Result<std::vector<bool>> defined(std::uint64_t n) {
    // This branch allocates `n` flags that the header does not pay for in bytes, so callers must
    // have bounded `n` beforehand.
    if (TW_TRY(byte()) != 0) return std::vector<bool>(static_cast<std::size_t>(n), true);
    return bits(n);
  }
  Result<std::vector<std::optional<std::uint32_t>>> digests(std::uint64_t n) {
    const auto def = TW_TRY(defined(n));
    // Four bytes must remain for each defined digest. Checking this first keeps a short header
    // with a large "all defined" count from allocating the bigger vector of optionals.
    if (static_cast<std::uint64_t>(std::ranges::count(def, true)) > left() / 4) return bad_header();
    std::vector<std::optional<std::uint32_t>> out(def.size());
    for (std::size_t i = 0; i < def.size(); ++i)
      if (def[i]) out[i] = TW_TRY(u32());
    return out;
  }
  Result<void> expect(std::uint8_t id) {
    if (TW_TRY(byte()) != id) return bad_header();
    return {};
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t at_ = 0;
};

// Fills the sizes and turns them into absolute offsets. `n` is at most the bytes left, since each
// size takes at least one; without a `kSize` part the sizes stay 0.
Result<void> read_pack_info(Cursor& c, StreamsInfo& s) {
  s.pack_pos = TW_TRY(c.number());
  const std::uint64_t n = TW_TRY(c.count());
  s.pack_sizes.assign(static_cast<std::size_t>(n), 0);
  for (;;) {
    const std::uint8_t id = TW_TRY(c.byte());
    if (id == kEnd) break;
    if (id == kSize) {
      for (auto& v : s.pack_sizes) v = TW_TRY(c.number());
    } else if (id == kCrc) {
      TW_TRY(c.digests(n));  // the packed streams' CRCs: the unpacked ones are what we check
    } else {
      return bad_header();
    }
  }
  // `pack_pos` counts from the end of the 32-byte signature header, and the packed streams lie
  // back to back. With `pack_pos` 0 and sizes 100 and 50 the offsets are 32 and 132. Each addition
  // is checked first, so an offset cannot wrap round to an early place in the stream.
  std::uint64_t at = 32;
  if (s.pack_pos > UINT64_MAX - at) return bad_header();
  at += s.pack_pos;
  for (auto size : s.pack_sizes) {
    s.pack_offsets.push_back(at);
    if (size > UINT64_MAX - at) return bad_header();
    at += size;
  }
  return {};
}

// Reads the coders and how their streams are wired. Stream indexes run across all coders in order,
// so the second of two simple coders has in-stream 1 and out-stream 1. `unpack_sizes` is only
// sized here, because the values are stored after the last folder.
Result<Folder> read_folder(Cursor& c) {
  Folder f;
  const std::uint64_t num_coders = TW_TRY(c.count());
  if (num_coders == 0 || num_coders > kMaxCoders) return bad_header();
  std::uint64_t ins = 0, outs = 0;
  for (std::uint64_t i = 0; i < num_coders; ++i) {
    const std::uint8_t flags = TW_TRY(c.byte());
    if (flags & 0x80) return damaged("unsupported method");  // alternative methods
    Coder coder;
    // The low four bits of the flags are the id's length; 0x10 adds explicit stream counts and
    // 0x20 adds properties. Flags of 0x23 therefore mean a three-byte id, one stream in and one
    // out, and properties.
    auto id = TW_TRY(c.bytes(flags & 0x0F));
    coder.id.assign(id.begin(), id.end());
    if (flags & 0x10) {
      const std::uint64_t ni = TW_TRY(c.number()), no = TW_TRY(c.number());
      if (ni == 0 || no == 0 || ni > kMaxCoders || no > kMaxCoders) return bad_header();
      coder.num_in = static_cast<std::uint32_t>(ni);
      coder.num_out = static_cast<std::uint32_t>(no);
    }
    if (flags & 0x20) {
      auto p = TW_TRY(c.bytes(TW_TRY(c.number())));
      coder.props.assign(p.begin(), p.end());
    }
    ins += coder.num_in;
    outs += coder.num_out;
    f.coders.push_back(std::move(coder));
  }
  // Keeps the subtraction for `num_packed` below from wrapping.
  if (outs == 0 || ins < outs - 1) return bad_header();
  for (std::uint64_t i = 0; i + 1 < outs; ++i) {
    // Braces evaluate their items from left to right, so the in-stream index is read first, as it
    // is stored. Ordinary call arguments would not promise that order.
    BindPair bp{TW_TRY(c.number()), TW_TRY(c.number())};
    if (bp.in_index >= ins || bp.out_index >= outs) return bad_header();
    f.binds.push_back(bp);
  }
  // Every stream is bound at most once, so the coders form a tree and are decoded once each.
  for (std::size_t i = 0; i < f.binds.size(); ++i)
    for (std::size_t j = i + 1; j < f.binds.size(); ++j)
      if (f.binds[i].in_index == f.binds[j].in_index ||
          f.binds[i].out_index == f.binds[j].out_index)
        return bad_header();
  // In-streams not fed by another coder come from the archive. Two chained simple coders have 2
  // ins, 2 outs and 1 bind, leaving 1 packed stream. A single packed stream has no stored index
  // and must be the one unbound in-stream; for several, the indexes are listed.
  const std::uint64_t num_packed = ins - (outs - 1);
  if (num_packed == 1) {
    for (std::uint64_t i = 0; i < ins; ++i)
      if (std::ranges::none_of(f.binds, [&](const BindPair& b) { return b.in_index == i; })) {
        f.packed.push_back(i);
        break;
      }
    if (f.packed.empty()) return bad_header();
  } else {
    for (std::uint64_t i = 0; i < num_packed; ++i) {
      const std::uint64_t in = TW_TRY(c.number());
      if (in >= ins || std::ranges::find(f.packed, in) != f.packed.end() ||
          std::ranges::any_of(f.binds, [&](const BindPair& b) { return b.in_index == in; }))
        return bad_header();
      f.packed.push_back(in);
    }
  }
  // The main output is the one no bind pair consumes.
  bool found = false;
  for (std::uint64_t o = 0; o < outs && !found; ++o)
    if (std::ranges::none_of(f.binds, [&](const BindPair& b) { return b.out_index == o; })) {
      f.main_out = o;
      found = true;
    }
  if (!found) return bad_header();
  f.unpack_sizes.assign(static_cast<std::size_t>(outs), 0);
  return f;
}

Result<void> read_unpack_info(Cursor& c, StreamsInfo& s) {
  TW_TRY(c.expect(kFolder));
  // A folder takes at least two bytes, its coder count and one flags byte.
  const std::uint64_t n = TW_TRY(c.count(2));
  if (TW_TRY(c.byte()) != 0) return damaged("unsupported archive header");  // external
  std::size_t packs = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    Folder f = TW_TRY(read_folder(c));
    // Folders use up the archive's packed streams in order, so each starts where the previous one
    // ended: folders with 1, 4 and 1 packed streams start at 0, 1 and 5.
    f.first_pack = packs;
    packs += f.packed.size();
    s.folders.push_back(std::move(f));
  }
  // Guarantees that `first_pack` plus any position in `packed` is a valid index into `pack_sizes`
  // and `pack_offsets`.
  if (packs > s.pack_sizes.size()) return bad_header();
  TW_TRY(c.expect(kCodersUnpackSize));
  for (auto& f : s.folders)
    for (auto& size : f.unpack_sizes) size = TW_TRY(c.number());
  for (;;) {
    const std::uint8_t id = TW_TRY(c.byte());
    if (id == kEnd) break;
    if (id != kCrc) return bad_header();
    const auto crcs = TW_TRY(c.digests(n));
    for (std::size_t i = 0; i < crcs.size(); ++i) s.folders[i].crc = crcs[i];
  }
  return {};
}

// Splits each folder's output into the members it holds. It needs the folders' unpack sizes and
// CRCs, so it has to run after `read_unpack_info`.
Result<void> read_substreams(Cursor& c, StreamsInfo& s) {
  std::uint8_t id = TW_TRY(c.byte());
  std::uint64_t total = 0;
  if (id == kNumUnpackStream) {
    for (auto& f : s.folders) {
      // The count is not measured against the bytes left, so the limits below do the bounding.
      // Testing the total after each addition also keeps it from overflowing.
      f.num_substreams = TW_TRY(c.count(0));
      if (f.num_substreams > (kMaxHeaderBytes)) return bad_header();
      total += f.num_substreams;
      if (total > kMaxHeaderBytes) return bad_header();
    }
    id = TW_TRY(c.byte());
  } else {
    total = s.folders.size();
  }
  s.sub_sizes.clear();
  // The reserve is held to what the header could describe, not to the declared total alone; the
  // vector still grows if more entries are needed.
  s.sub_sizes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, c.left() + 1)));
  const bool sizes_given = id == kSize;
  for (auto& f : s.folders) {
    if (f.num_substreams == 0) continue;
    std::uint64_t sum = 0;
    // The last substream's size is not stored but is what remains of the folder: an unpack size of
    // 100 with stored sizes 30 and 50 gives a third of 20. Checking against the remainder keeps
    // `sum` within the folder, so the subtraction cannot wrap. Without a size list, only folders
    // of at most one substream are accepted.
    for (std::uint64_t i = 0; i + 1 < f.num_substreams; ++i) {
      const std::uint64_t size = sizes_given ? TW_TRY(c.number()) : 0;
      if (!sizes_given) return bad_header();
      if (size > f.unpack_size() - sum) return bad_header();
      sum += size;
      s.sub_sizes.push_back(size);
    }
    s.sub_sizes.push_back(f.unpack_size() - sum);
  }
  // When no sizes were given, `id` still holds a part that has not been handled, and reading
  // another byte would skip it.
  if (sizes_given) id = TW_TRY(c.byte());
  // CRCs: stored per folder when it holds one substream with a folder CRC, else listed here.
  s.sub_crcs.assign(s.sub_sizes.size(), std::nullopt);
  std::uint64_t unknown = 0;
  for (const auto& f : s.folders)
    if (!(f.num_substreams == 1 && f.crc)) unknown += f.num_substreams;
  std::vector<std::optional<std::uint32_t>> listed;
  for (;;) {
    if (id == kEnd) break;
    if (id == kCrc) {
      listed = TW_TRY(c.digests(unknown));
    } else {
      return bad_header();
    }
    id = TW_TRY(c.byte());
  }
  // Merges the two sources of CRCs in substream order. If the first folder has one substream and
  // its own CRC and the second has three substreams, three digests are listed: entry 0 takes the
  // folder's CRC and entries 1 to 3 the listed ones. With no list, those entries stay without a
  // CRC.
  std::size_t at = 0, next_listed = 0;
  for (const auto& f : s.folders) {
    if (f.num_substreams == 1 && f.crc) {
      s.sub_crcs[at++] = f.crc;
      continue;
    }
    for (std::uint64_t i = 0; i < f.num_substreams; ++i, ++at)
      if (next_listed < listed.size()) s.sub_crcs[at] = listed[next_listed++];
  }
  return {};
}

// The parts are optional but their order is fixed: each `if` either consumes its part and reads
// the next id or leaves `id` for the following test. Anything out of order reaches the `kEnd`
// check and fails.
Result<StreamsInfo> read_streams_info(Cursor& c) {
  StreamsInfo s;
  std::uint8_t id = TW_TRY(c.byte());
  if (id == kPackInfo) {
    TW_TRY(read_pack_info(c, s));
    id = TW_TRY(c.byte());
  }
  if (id == kUnpackInfo) {
    TW_TRY(read_unpack_info(c, s));
    id = TW_TRY(c.byte());
  }
  bool subs = false;
  if (id == kSubStreamsInfo) {
    TW_TRY(read_substreams(c, s));
    subs = true;
    id = TW_TRY(c.byte());
  }
  if (id != kEnd) return bad_header();
  // Without a substreams part each folder holds exactly one member, matching the default
  // `num_substreams` of 1, so its size and CRC are the folder's own.
  if (!subs) {
    for (const auto& f : s.folders) {
      s.sub_sizes.push_back(f.unpack_size());
      s.sub_crcs.push_back(f.crc);
    }
  }
  return s;
}

Result<void> read_files(Cursor& c, Archive& a) {
  // Every listed file takes at least the two bytes of its name's end; the cap keeps a hostile
  // count from asking for gigabytes of records.
  const std::uint64_t n = TW_TRY(c.count(2));
  if (n > kMaxFiles) return damaged("too many files in the archive");
  a.files.assign(static_cast<std::size_t>(n), FileRecord{});
  std::vector<bool> empty_stream(a.files.size(), false), empty_file, anti;
  std::uint64_t num_empty = 0;
  for (;;) {
    const std::uint8_t type = TW_TRY(c.byte());
    if (type == kEnd) break;
    const std::uint64_t size = TW_TRY(c.number());
    // Each property gets a cursor over its own bytes only. A damaged property cannot read into the
    // next one, and a type that is not handled is skipped simply by dropping `p`.
    Cursor p(TW_TRY(c.bytes(size)));
    switch (type) {
      case kEmptyStream:
        empty_stream = TW_TRY(p.bits(n));
        // The empty-file and anti vectors have one bit per entry without a stream, not per file,
        // so this count must be known before either is read.
        num_empty = static_cast<std::uint64_t>(std::ranges::count(empty_stream, true));
        break;
      case kEmptyFile:
        empty_file = TW_TRY(p.bits(num_empty));
        break;
      case kAnti:
        anti = TW_TRY(p.bits(num_empty));
        break;
      case kName: {
        if (TW_TRY(p.byte()) != 0) return damaged("unsupported archive header");
        for (auto& f : a.files) {
          std::u16string name;
          for (;;) {
            auto u = TW_TRY(p.bytes(2));
            const char16_t ch = static_cast<char16_t>(u[0] | (u[1] << 8));
            if (ch == 0) break;
            name.push_back(ch);
          }
          // UTF-16 to UTF-8; a lone surrogate becomes U+FFFD (utf8_append does that).
          std::string out;
          for (std::size_t i = 0; i < name.size(); ++i) {
            char32_t cp = name[i];
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
                name[i + 1] <= 0xDFFF) {
              // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
              // The extra `++i` then skips the low half.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (name[i + 1] - 0xDC00);
              ++i;
            }
            utf8_append(out, cp);
          }
          f.name = std::move(out);
        }
        break;
      }
      case kCTime:
      case kATime:
      case kMTime:
      case kWinAttributes: {
        // Values are stored only for the files marked as defined, packed together, so undefined
        // files must be skipped without reading.
        const auto def = TW_TRY(p.defined(n));
        if (TW_TRY(p.byte()) != 0) return damaged("unsupported archive header");
        for (std::size_t i = 0; i < a.files.size(); ++i) {
          if (!def[i]) continue;
          if (type == kWinAttributes)
            a.files[i].attrib = TW_TRY(p.u32());
          else if (type == kMTime)
            a.files[i].mtime = TW_TRY(p.u64());
          else if (type == kCTime)
            a.files[i].ctime = TW_TRY(p.u64());
          else
            a.files[i].atime = TW_TRY(p.u64());
        }
        break;
      }
      default:
        break;  // other times, start positions, padding: not needed
    }
  }
  // `empty_at` counts only entries without a stream. With `empty_stream` 0, 1, 1 and `empty_file`
  // 1, 0, the second entry is an empty file and the third a directory. This runs after the
  // property loop because it needs all three vectors, and a missing or short vector counts as
  // zeros.
  std::size_t empty_at = 0;
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    FileRecord& f = a.files[i];
    if (!empty_stream[i]) continue;
    f.has_stream = false;
    const bool is_empty_file = empty_at < empty_file.size() && empty_file[empty_at];
    f.anti = empty_at < anti.size() && anti[empty_at];
    f.is_dir = !is_empty_file;
    ++empty_at;
  }
  // Bit 0x10 is the Windows directory attribute. It can turn an empty file into a directory, but
  // an entry with data remains a file.
  for (auto& f : a.files)
    if (f.attrib && (*f.attrib & 0x10)) f.is_dir = f.is_dir || !f.has_stream;
  // Files with data take the substreams in order, across the folders.
  std::size_t folder = 0, sub = 0, left_in_folder = 0;
  const auto& s = a.streams;
  for (auto& f : a.files) {
    if (!f.has_stream) continue;
    // A loop, since several folders in a row may hold no substreams. With counts 2, 0, 1 the first
    // two files get folder 0 and the third gets folder 2.
    while (left_in_folder == 0) {
      if (folder >= s.folders.size()) return bad_header();
      left_in_folder = static_cast<std::size_t>(s.folders[folder].num_substreams);
      if (left_in_folder == 0) ++folder;
    }
    if (sub >= s.sub_sizes.size()) return bad_header();
    f.folder = folder;
    f.size = s.sub_sizes[sub];
    f.crc = s.sub_crcs[sub];
    ++sub;
    if (--left_in_folder == 0) ++folder;
  }
  return {};
}

// Expects the `kHeader` byte to be consumed already. The main streams must be parsed before the
// files, because `read_files` assigns their substreams. Additional streams are parsed only to move
// past them.
Result<Archive> parse_header(Cursor& c) {
  Archive a;
  std::uint8_t id = TW_TRY(c.byte());
  if (id == kArchiveProperties) {
    for (;;) {
      const std::uint8_t t = TW_TRY(c.byte());
      if (t == kEnd) break;
      TW_TRY(c.bytes(TW_TRY(c.number())));
    }
    id = TW_TRY(c.byte());
  }
  if (id == kAdditionalStreamsInfo) {
    TW_TRY(read_streams_info(c));
    id = TW_TRY(c.byte());
  }
  if (id == kMainStreamsInfo) {
    a.streams = TW_TRY(read_streams_info(c));
    id = TW_TRY(c.byte());
  }
  if (id == kFilesInfo) {
    TW_TRY(read_files(c, a));
    id = TW_TRY(c.byte());
  } else if (!a.streams.sub_sizes.empty()) {
    return bad_header();
  }
  if (id != kEnd) return bad_header();
  return a;
}

Result<std::vector<std::uint8_t>> read_range(fs::RandomReader& v, std::uint64_t offset,
                                             std::uint64_t size, const CancelToken& cancel) {
  // The size is compared with what remains after `offset`, so no sum can overflow. The cap also
  // limits the allocation below.
  if (size > kMaxHeaderBytes || offset > v.size() || size > v.size() - offset)
    return damaged("damaged archive header");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  auto span = std::span(reinterpret_cast<char*>(out.data()), out.size());
  if (TW_TRY(v.read_at(offset, span, cancel)) != out.size()) return damaged("unexpected end of archive");
  return out;
}

// Parses a header block: a plain header, or encoded headers decoded (up to a few levels).
Result<Archive> parse_next_header(const std::shared_ptr<fs::RandomReader>& volumes,
                                  std::vector<std::uint8_t> bytes,
                                  const std::optional<std::string>& password,
                                  const CancelToken& cancel) {
  // Four blocks are looked at, so a plain header may sit under at most three encoded ones.
  for (int level = 0; level < 4; ++level) {
    Cursor c(bytes);
    const std::uint8_t id = TW_TRY(c.byte());
    if (id == kHeader) return parse_header(c);
    if (id != kEncodedHeader) return bad_header();
    const StreamsInfo s = TW_TRY(read_streams_info(c));
    std::vector<std::uint8_t> decoded;
    for (std::size_t i = 0; i < s.folders.size(); ++i) {
      // `decoded` never exceeds the limit, so the subtraction cannot wrap, and the folders of one
      // block share that limit.
      if (s.folders[i].unpack_size() > kMaxHeaderBytes - decoded.size()) return bad_header();
      auto r = TW_TRY(open_folder(volumes, s, i, password));
      const std::size_t at = decoded.size();
      decoded.resize(at + static_cast<std::size_t>(s.folders[i].unpack_size()));
      auto out = std::span(reinterpret_cast<char*>(decoded.data()) + at, decoded.size() - at);
      if (TW_TRY(read_full(*r, out, cancel)) != out.size()) return bad_header();
      // One further read must report the end; a folder giving more than its declared size is
      // refused.
      char more;
      if (TW_TRY(r->read(std::span(&more, 1), cancel)) != 0) return bad_header();
    }
    // `c` is a view of `bytes`, so the buffer may be replaced only now that parsing is done; the
    // next round builds a new cursor. A block without folders leaves it empty, and the next read
    // fails.
    bytes = std::move(decoded);
  }
  return bad_header();
}

}  // namespace

Result<Archive> read_archive(const std::shared_ptr<fs::RandomReader>& shared,
                             const std::optional<std::string>& password,
                             const CancelToken& cancel) {
  fs::RandomReader& volumes = *shared;
  unsigned char start[32];
  const auto got =
      TW_TRY(volumes.read_at(0, std::span(reinterpret_cast<char*>(start), 32), cancel));
  if (got < 32 || !std::equal(kSevenZipSignature.begin(), kSevenZipSignature.end(), start) ||
      start[6] != 0)
    return damaged("not a 7z archive");
  const bool unfinished = std::all_of(start + 8, start + 32, [](unsigned char b) { return b == 0; });
  if (!unfinished) {
    if (!sevenz_signature_header(std::span<const unsigned char>(start, 32)))
      return damaged("damaged start header");
    // Bytes 12 to 31 hold the next header's offset (8 bytes), size (8) and CRC (4). The offset
    // counts from the end of these 32 bytes.
    Cursor sh(std::span<const std::uint8_t>(start + 12, 20));
    const std::uint64_t offset = TW_TRY(sh.u64()), size = TW_TRY(sh.u64());
    const std::uint32_t crc = TW_TRY(sh.u32());
    if (size == 0) return Archive{};  // an archive without members
    if (offset > UINT64_MAX - 32) return bad_header();
    auto bytes = TW_TRY(read_range(volumes, 32 + offset, size, cancel));
    // The CRC covers the block as stored, before any decoding. `read_range` has capped the size,
    // so the cast to `uInt` loses nothing.
    if (crc32(0, bytes.data(), static_cast<uInt>(bytes.size())) != crc)
      return damaged("damaged archive header");
    return parse_next_header(shared, std::move(bytes), password, cancel);
  }
  // An archive whose writing did not finish: the header, when it was written, is the last thing
  // in the stream; try every place in the last MiB where one could start, nearest the end first.
  const std::uint64_t total = volumes.size();
  // A stream of 5 MiB is searched from 4 MiB on; a short one from byte 32, so that the signature
  // header is not taken for a candidate.
  const std::uint64_t from = total > (1u << 20) + 32 ? total - (1u << 20) : 32;
  if (total <= from) return damaged("damaged start header");
  auto tail = TW_TRY(read_range(volumes, from, total - from, cancel));
  // The decrement inside the test lets `i` reach 0 without wrapping. Each candidate runs to the
  // end of the stream, and bytes after a header's end mark are ignored.
  for (std::size_t i = tail.size(); i-- > 0;) {
    if (tail[i] != kHeader && tail[i] != kEncodedHeader) continue;
    if (cancel.cancelled()) return fail(cancelled_error());
    auto a = parse_next_header(
        shared, std::vector<std::uint8_t>(tail.begin() + static_cast<std::ptrdiff_t>(i), tail.end()),
        password, cancel);
    // Members are required because stray bytes can parse as an empty header: 01 00 alone would do.
    // Most errors just mean a wrong guess, but a cancellation or a missing password ends the
    // search, since further places would not help.
    if (a && !a->files.empty()) return a;
    if (!a && (is_cancelled(a.error()) || a.error().message == kPasswordRequired)) return a;
  }
  return damaged("damaged start header");
}

}  // namespace tw::archive::sevenz
