/*
 * Walks a tar stream block by block and turns members into header records, then into listing
 * entries. `next` skips what is left of the previous member, gathers long-name, long-link and pax
 * records until an ordinary header arrives, and merges them into it. It leaves the data length in
 * `left_` and the fill after it in `padding_`; `DataReader` counts `left_` down as the caller
 * reads. Both move the same input stream, so `data()` serves only the member `next` returned last.
 * The free functions at the end pick the listed members and work out the name and size of a gz
 * file's content.
 */
#include "core/archive/tar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/archive/streams.h"

namespace tw::archive {

namespace {

constexpr std::size_t kBlock = 512;
// Long names, long links and pax headers are read into memory: a larger one is refused rather
// than allocated on the archive's word.
constexpr std::uint64_t kMaxExtensionPayload = 8u << 20;

std::unexpected<Error> bad(std::string text) {
  return fail(std::move(text), std::string(io_kind::kInvalidData));
}

// A field filled to its last byte has no NUL, so `len` bounds the view. The view points into
// `block` and goes stale once another block is read over it.
std::string_view field(const char* block, std::size_t at, std::size_t len) {
  std::string_view f(block + at, len);
  const auto nul = f.find('\0');
  return nul == std::string_view::npos ? f : f.substr(0, nul);
}

// A numeric header field: octal digits (leading spaces, ended by a space or NUL), or the GNU
// base-256 form (first byte's high bit set). None when it is neither.
std::optional<std::int64_t> number_field(const char* block, std::size_t at, std::size_t len) {
  const auto* p = reinterpret_cast<const unsigned char*>(block + at);
  if (p[0] & 0x80) {
    // Base-256 (GNU): big-endian after the marker bit. A negative value is no size and no
    // time this program keeps.
    if (p[0] & 0x40) return -1;
    std::uint64_t v = p[0] & 0x3f;
    for (std::size_t i = 1; i < len; ++i) {
      // Below 2^55 a shift by 8 stays under 2^63, so the cast at the end cannot turn the value
      // negative.
      if (v >> 55) return std::nullopt;
      v = (v << 8) | p[i];
    }
    return static_cast<std::int64_t>(v);
  }
  // Example: "0000644" and a NUL give 6 * 64 + 4 * 8 + 4 = 420.
  std::size_t i = 0;
  while (i < len && p[i] == ' ') ++i;
  std::uint64_t v = 0;
  bool any = false;
  for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i) {
    // Below 2^60 one more octal digit still stays under 2^63.
    if (v >> 60) return std::nullopt;
    v = v * 8 + (p[i] - '0');
    any = true;
  }
  // Digits may run to the end of the field with no terminator, but a stray character such as '8'
  // makes the field invalid instead of ending the number.
  if (i < len && p[i] != ' ' && p[i] != '\0') return std::nullopt;
  if (!any) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

bool checksum_ok(const char* block) {
  const auto stored = number_field(block, 148, 8);
  if (!stored) return false;
  std::int64_t unsigned_sum = 0, signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The stored sum was made with its own eight bytes taken as spaces, so they add 8 * 32 = 256
    // here whatever they hold.
    const bool in_field = i >= 148 && i < 156;
    unsigned_sum += in_field ? ' ' : static_cast<unsigned char>(block[i]);
    signed_sum += in_field ? ' ' : static_cast<signed char>(block[i]);
  }
  // Old writers summed signed bytes.
  return *stored == unsigned_sum || *stored == signed_sum;
}

// Pax records: "<length> <key>=<value>\n", the length counting the whole record.
Result<void> parse_pax(std::string_view data, std::map<std::string, std::string>& out) {
  // Example: "12 path=a/b\n" is 12 bytes long. The space is at 2, so the record is the 12 - 2 - 2
  // = 8 bytes "path=a/b".
  while (!data.empty()) {
    const auto space = data.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 20) return bad("invalid pax record");
    std::uint64_t len = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return bad("invalid pax record");
      len = len * 10 + static_cast<unsigned>(c - '0');
    }
    // Keeps `len - space - 2` from wrapping below zero and the record inside `data`.
    if (len <= space + 1 || len > data.size() || data[len - 1] != '\n')
      return bad("invalid pax record");
    const std::string_view record = data.substr(space + 1, len - space - 2);
    // The first '=' splits the record, so a value may hold more of them.
    const auto eq = record.find('=');
    if (eq == std::string_view::npos || eq == 0) return bad("invalid pax record");
    // A repeated key keeps its last value.
    out[std::string(record.substr(0, eq))] = std::string(record.substr(eq + 1));
    data.remove_prefix(len);
  }
  return {};
}

std::optional<std::uint64_t> pax_unsigned(std::string_view v) {
  // Nineteen digits stay below 10^19, which fits in 64 bits, so the loop needs no overflow test.
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return out;
}

// Whole seconds of a pax time ("1700000000.25", "-5").
std::optional<std::int64_t> pax_seconds(std::string_view v) {
  bool negative = false;
  if (v.starts_with('-')) {
    negative = true;
    v.remove_prefix(1);
  }
  const auto dot = v.find('.');
  // The fraction is dropped unread, which rounds toward zero: "-5.75" gives -5. With no dot,
  // `substr` takes the whole text.
  const auto whole = pax_unsigned(v.substr(0, dot));
  // Nineteen digits can still exceed the signed maximum, so this test comes before the casts.
  if (!whole || *whole > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return negative ? -static_cast<std::int64_t>(*whole) : static_cast<std::int64_t>(*whole);
}

}  // namespace

// May return fewer bytes than asked for, as the source does. It stops at the end of the data and
// leaves the padding to `finish_member`.
Result<std::size_t> TarReader::DataReader::read(std::span<char> buf, const CancelToken& cancel) {
  TarReader& r = owner_;
  if (r.left_ == 0 || buf.empty()) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), r.left_));
  const std::size_t n = TW_TRY(r.in_.read(buf.first(want), cancel));
  // The source has ended while the header still promises bytes, so this is an error and not the
  // end of the member.
  if (n == 0) return bad(std::string(kUnexpectedEndText));
  r.left_ -= n;
  return n;
}

// Moves the stream to the next header block, whether the caller read all, part or none of the
// data. The counters are cleared only once the skip has succeeded.
Result<void> TarReader::finish_member(const CancelToken& cancel) {
  TW_TRY(skip_bytes(in_, left_ + padding_, cancel));
  left_ = 0;
  padding_ = 0;
  return {};
}

// One block; false at a clean end of the stream (no byte of the block there).
Result<bool> TarReader::read_block(char* block, const CancelToken& cancel) {
  const std::size_t n = TW_TRY(read_full(in_, {block, kBlock}, cancel));
  if (n == 0) return false;
  if (n < kBlock) return bad(std::string(kUnexpectedEndText));
  return true;
}

Result<std::string> TarReader::read_payload(std::uint64_t size, const CancelToken& cancel) {
  // Checked before the buffer is allocated, since `size` comes straight from the archive.
  if (size > kMaxExtensionPayload) return bad("tar extension header too large");
  std::string out(static_cast<std::size_t>(size), '\0');
  if (TW_TRY(read_full(in_, out, cancel)) != out.size()) return bad(std::string(kUnexpectedEndText));
  // The payload is padded to a whole block: 1000 bytes are followed by 24. The outer remainder
  // turns 512 into 0 when the size is an exact multiple.
  TW_TRY(skip_bytes(in_, (kBlock - size % kBlock) % kBlock, cancel));
  return out;
}

Result<std::optional<TarHeader>> TarReader::next(const CancelToken& cancel) {
  if (ended_) return std::nullopt;
  TW_TRY(finish_member(cancel));
  // These last for one call, so they apply to a single member, while `global_pax_` stays for the
  // members after it.
  std::optional<std::string> long_name, long_link;
  std::map<std::string, std::string> pax;
  char block[kBlock];
  while (true) {
    if (!TW_TRY(read_block(block, cancel))) {
      ended_ = true;
      // Extension records with no member after them mean the stream was cut short.
      if (long_name || long_link || !pax.empty()) return bad(std::string(kUnexpectedEndText));
      return std::nullopt;
    }
    // Has to come before the checksum test, which a zero block fails because its checksum field
    // holds no digit.
    if (std::all_of(block, block + kBlock, [](char c) { return c == 0; })) {
      // The end-of-archive marker; what follows it is not read.
      ended_ = true;
      return std::nullopt;
    }
    if (!checksum_ok(block)) return bad("invalid tar header checksum");
    const char type = block[156];
    const auto size = number_field(block, 124, 12);
    // The size decides where the next header lies, so a bad one ends the read, whereas a bad time,
    // mode or owner below is just left empty.
    if (!size || *size < 0) return bad("invalid tar header size");
    switch (type) {
      case 'L':
        long_name = TW_TRY(read_payload(static_cast<std::uint64_t>(*size), cancel));
        // The record's size counts the NUL that ends the name, which must not become part of the
        // path.
        if (auto nul = long_name->find('\0'); nul != std::string::npos) long_name->resize(nul);
        continue;
      case 'K':
        long_link = TW_TRY(read_payload(static_cast<std::uint64_t>(*size), cancel));
        if (auto nul = long_link->find('\0'); nul != std::string::npos) long_link->resize(nul);
        continue;
      case 'x':
        TW_TRY(parse_pax(TW_TRY(read_payload(static_cast<std::uint64_t>(*size), cancel)), pax));
        continue;
      case 'g':
        TW_TRY(parse_pax(TW_TRY(read_payload(static_cast<std::uint64_t>(*size), cancel)),
                         global_pax_));
        continue;
      default:
        break;
    }
    TarHeader h;
    h.type = type;
    const std::string_view magic(block + 257, 6);
    const std::string_view name = field(block, 0, 100);
    // Only POSIX ustar has the name prefix; the GNU form keeps other fields there.
    const std::string_view prefix = magic == std::string_view("ustar\0", 6)
                                        ? field(block, 345, 155)
                                        : std::string_view();
    // Copied into `h` here because the sparse loop below reads over `block`, where `name` and
    // `prefix` point.
    h.path = prefix.empty() ? std::string(name) : fmt::format("{}/{}", prefix, name);
    h.link = std::string(field(block, 157, 100));
    h.size = static_cast<std::uint64_t>(*size);
    if (auto m = number_field(block, 136, 12)) h.mtime = *m;
    if (auto m = number_field(block, 100, 8); m && *m >= 0 && *m <= 07777777)
      h.mode = static_cast<std::uint32_t>(*m);
    if (auto u = number_field(block, 108, 8); u && *u >= 0) h.uid = static_cast<std::uint64_t>(*u);
    if (auto g = number_field(block, 116, 8); g && *g >= 0) h.gid = static_cast<std::uint64_t>(*g);
    if (type == 'S') {
      // Old GNU sparse: the map goes on in extension blocks while their flag byte is set.
      bool extended = block[482] != 0;
      // These blocks lie between the header and the data and are not counted in the size. Left
      // unread, they would be taken for the member's data.
      while (extended) {
        if (!TW_TRY(read_block(block, cancel))) return bad(std::string(kUnexpectedEndText));
        extended = block[504] != 0;
      }
    }
    // The order sets the precedence: the member's own records replace global ones, and a pax path
    // or link replaces the GNU long one set just before it.
    h.pax = global_pax_;
    for (auto& [k, v] : pax) h.pax[k] = std::move(v);
    if (long_name) h.path = std::move(*long_name);
    if (long_link) h.link = std::move(*long_link);
    if (auto it = h.pax.find("path"); it != h.pax.end()) h.path = it->second;
    if (auto it = h.pax.find("linkpath"); it != h.pax.end()) h.link = it->second;
    if (auto it = h.pax.find("size"); it != h.pax.end()) {
      const auto v = pax_unsigned(it->second);
      if (!v) return bad("invalid pax size");
      h.size = *v;
    }
    // A pax value that is no valid number clears the header's value instead of falling back to it.
    if (auto it = h.pax.find("mtime"); it != h.pax.end()) h.mtime = pax_seconds(it->second);
    if (auto it = h.pax.find("uid"); it != h.pax.end()) h.uid = pax_unsigned(it->second);
    if (auto it = h.pax.find("gid"); it != h.pax.end()) h.gid = pax_unsigned(it->second);
    // Links and devices carry no data whatever their size field says.
    const bool has_data = !(type == '1' || type == '2' || type == '3' || type == '4' ||
                            type == '5' || type == '6');
    left_ = has_data ? h.size : 0;
    // Worked out from the final size, after any pax "size": 700 bytes of data are followed by 324
    // of padding.
    padding_ = (kBlock - left_ % kBlock) % kBlock;
    return h;
  }
}

bool tar_is_regular(char type) { return type == '\0' || type == '0'; }
bool tar_is_dir(char type) { return type == '5'; }

// The views point into `text`, which must outlive them. "a//b/./c/" gives a, b and c; ".." is kept
// for the caller to judge.
std::vector<std::string_view> name_segments(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(sep, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view seg = text.substr(start, end - start);
    if (!seg.empty() && seg != ".") out.push_back(seg);
    start = end + 1;
  }
  return out;
}

std::optional<ArchiveEntry> tar_entry_record(const TarHeader& h) {
  if (!tar_is_regular(h.type) && !tar_is_dir(h.type)) return std::nullopt;
  for (const auto& [key, value] : h.pax)
    if (key.size() > 10 && key.starts_with("GNU.sparse.")) return std::nullopt;
  std::string path = utf8_lossy(h.path);
  // Done before the tests below, so that "\a" counts as absolute and "a\..\b" as holding "..".
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.starts_with('/')) return std::nullopt;
  const auto segments = name_segments(path, '/');
  if (segments.empty()) return std::nullopt;
  std::string name;
  for (auto seg : segments) {
    if (seg == ".." || seg.find(':') != std::string_view::npos) return std::nullopt;
    if (!name.empty()) name += '/';
    name += seg;
  }
  ArchiveEntry e;
  e.name = std::move(name);
  e.size = h.size;
  e.is_dir = tar_is_dir(h.type);
  // The upper bound keeps the change to milliseconds from overflowing; a time outside the range
  // leaves `modified` empty.
  if (h.mtime && *h.mtime >= 0 && *h.mtime <= std::numeric_limits<std::int64_t>::max() / 1000)
    e.modified = *h.mtime * 1000;
  return e;
}

std::optional<std::string> tar_left_out_name(const TarHeader& h) {
  std::string path = utf8_lossy(h.path);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (name_segments(path, '/').empty()) return std::nullopt;
  return path;
}

std::string gz_member_name(std::string_view archive_path) {
  std::string last = utf8_lossy(archive_path);
  if (auto cut = last.find_last_of('/'); cut != std::string::npos) last.erase(0, cut + 1);
  // The last three bytes go whatever they are. In "égz" the cut falls inside the "é", so the
  // result is "data".
  if (last.size() > 3) {
    last.resize(last.size() - 3);
    if (utf8_valid(last)) return last;
  }
  return "data";
}

std::uint64_t gz_trailer_size(std::uint64_t file_size, std::uint32_t isize) {
  // A gzip stream holds at least a 10-byte header and the 8-byte trailer.
  constexpr std::uint64_t kFrame = 18;
  if (file_size < kFrame) return 0;
  const std::uint64_t data = file_size - kFrame;
  // Deflate never grows data by more than 5 bytes for each stored block of up to 65,535 bytes
  // (and one more block), so the plain data is at least this long.
  const std::uint64_t overhead = 5 * (data / 65535 + 2);
  // For tiny files the overhead exceeds the data, and the subtraction would wrap.
  const std::uint64_t least = data > overhead ? data - overhead : 0;
  // Nor does it make more than 1,032 bytes of each compressed byte (plus a short final block).
  constexpr std::uint64_t kMaxRatio = 1032;
  const std::uint64_t most =
      data > (UINT64_MAX - 65536) / kMaxRatio ? UINT64_MAX : data * kMaxRatio + 65536;
  constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
  std::uint64_t size = isize;
  // Rounds the shortfall up to whole 2^32 steps. With 5 GiB + 400,000 bytes of file and a trailer
  // of 1 GiB, `least` is 5,368,699,457, so one step is added and the result is 5 GiB.
  if (size < least) size += (least - size + kWrap - 1) / kWrap * kWrap;
  // A 100-byte file has 82 bytes of data and a limit of 82 * 1032 + 65536 = 150,160, so a trailer
  // of 4,000,000,000 gives 0.
  return size <= most ? size : 0;
}

std::string tar_error_text(std::string_view reason) { return fmt::format("tar 錯誤:{}", reason); }

}  // namespace tw::archive
