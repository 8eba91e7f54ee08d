/*
 * Builds ZIP archives at the byte level, mixing members copied from an old archive in their
 * stored, compressed form with members deflated from memory. Each member is appended to a ZipOut,
 * and its finished directory record is added to the caller's `central` list. After the last
 * member, zip_finish writes that list and the end records and flushes the buffer; until then the
 * output is no complete archive. ZipOut's running position ties the parts together, because it
 * supplies the offsets stored in the directory.
 */
#include "core/archive/zip_copy.h"

#include <zlib.h>

#include <algorithm>

namespace tw::archive::zipbytes {

// ZIP numbers are little-endian: bytes 50 4b read as 0x4b50. The casts to unsigned char stop bytes
// from 0x80 up being sign-extended into the high half. The caller ensures that at + 1 is inside
// `b`.
std::uint16_t get16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t get32(std::string_view b, std::size_t at) {
  // The high half is widened before the shift, since a 16-bit value promotes to int and a set top
  // bit would land in the sign.
  return get16(b, at) | static_cast<std::uint32_t>(get16(b, at + 2)) << 16;
}
void put16(std::string& b, std::uint16_t v) {
  b.push_back(static_cast<char>(v & 0xff));
  b.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v));
  put32(b, static_cast<std::uint32_t>(v >> 32));
}
// Overwrites bytes that already exist and never lengthens the string, unlike put16; at + 1 must be
// in range.
void set16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}
void set32(std::string& b, std::size_t at, std::uint32_t v) {
  set16(b, at, static_cast<std::uint16_t>(v));
  set16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
// kFull32 in a 32-bit field tells readers to look for the real value in the zip64 data. A value of
// exactly kFull32 is therefore treated as too large as well.
std::uint32_t clamp32(std::uint64_t v) {
  return v >= kFull32 ? kFull32 : static_cast<std::uint32_t>(v);
}

// The extra fields without those of the ids `drop`, cut fields included as they stand.
std::string without_fields(std::string_view extra, std::initializer_list<std::uint16_t> drop) {
  std::string out;
  while (extra.size() >= 4) {
    const std::uint16_t id = get16(extra, 0);
    // A length that runs past the end is cut to what is left: with 10 bytes left and a claimed 20,
    // the field is taken as 4 + 6 bytes and the loop ends. One to three stray bytes at the end are
    // kept.
    const std::size_t len = std::min<std::size_t>(get16(extra, 2), extra.size() - 4);
    if (std::find(drop.begin(), drop.end(), id) == drop.end()) out.append(extra.substr(0, 4 + len));
    extra.remove_prefix(4 + len);
  }
  out.append(extra);
  return out;
}

bool has_field(std::string_view extra, std::uint16_t want) {
  while (extra.size() >= 4) {
    const std::uint16_t id = get16(extra, 0);
    const std::size_t len = get16(extra, 2);
    // The id is tested before the length, so a field whose data is cut short still counts as
    // present.
    if (id == want) return true;
    if (len > extra.size() - 4) break;
    extra.remove_prefix(4 + len);
  }
  return false;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

Result<void> ZipOut::write(std::string_view bytes) {
  // Flushing first keeps the order right when a large piece bypasses the buffer: whatever was
  // buffered reaches the file before it.
  if (buf_.size() + bytes.size() > kOutBuffer) TW_TRY(flush());
  if (bytes.size() >= kOutBuffer)
    TW_TRY(file_.write_all(bytes));
  else
    buf_.append(bytes);
  // Counts buffered bytes too, so the position is that of the next byte in the archive, not of
  // what has reached the file.
  at_ += bytes.size();
  return {};
}

Result<void> ZipOut::flush() {
  if (buf_.empty()) return {};
  TW_TRY(file_.write_all(buf_));
  buf_.clear();
  return {};
}

Result<void> ZipOut::patch(std::uint64_t offset, std::string_view bytes) {
  // The bytes to be changed may still be in the buffer, and the file position must match at_
  // before it is moved. The last seek returns there, so later writes append again.
  TW_TRY(flush());
  TW_TRY(file_.seek(offset));
  TW_TRY(file_.write_all(bytes));
  return file_.seek(at_);
}

Result<std::string> CentralRecord::bytes() const {
  std::string z;
  // The zip64 field holds just the values that do not fit, in this fixed order, and readers match
  // them to the 32-bit fields set to kFull32. If only the offset is too large, the field is 4 + 8
  // = 12 bytes. `extra` must not bring a zip64 field of its own.
  if (size >= kFull32) put64(z, size);
  if (compressed >= kFull32) put64(z, compressed);
  if (offset >= kFull32) put64(z, offset);
  std::string ex;
  if (!z.empty()) {
    put16(ex, kZip64Id);
    put16(ex, static_cast<std::uint16_t>(z.size()));
    ex += z;
  }
  ex += extra;
  if (ex.size() > 0xffff)
    return fail(fmt::format("invalid Zip archive: extra fields too long: {}", name));
  std::string b;
  put32(b, kCentralSig);
  put16(b, made_by);
  put16(b, z.empty() ? needed : std::max<std::uint16_t>(needed, 45));
  put16(b, flags);
  put16(b, method);
  put16(b, dos_time);
  put16(b, dos_date);
  put32(b, crc);
  put32(b, clamp32(compressed));
  put32(b, clamp32(size));
  put16(b, static_cast<std::uint16_t>(name.size()));
  put16(b, static_cast<std::uint16_t>(ex.size()));
  put16(b, static_cast<std::uint16_t>(comment.size()));
  put16(b, 0);  // disk
  put16(b, internal_attrs);
  put32(b, external_attrs);
  put32(b, clamp32(offset));
  b += name;
  b += ex;
  b += comment;
  return b;
}

// The CRC and both sizes are left zero at offsets 14, 18 and 22, for a caller that knows them to
// fill in with set32. Name and extra fields follow the 30 fixed bytes.
std::string local_header(std::uint16_t needed, std::uint16_t flags, std::uint16_t method,
                         DosTime time, std::string_view name, std::string_view extra) {
  std::string b;
  put32(b, kLocalSig);
  put16(b, needed);
  put16(b, flags);
  put16(b, method);
  put16(b, time.time);
  put16(b, time.date);
  put32(b, 0);  // CRC-32
  put32(b, 0);  // compressed size
  put32(b, 0);  // size
  put16(b, static_cast<std::uint16_t>(name.size()));
  put16(b, static_cast<std::uint16_t>(extra.size()));
  b += name;
  b += extra;
  return b;
}

std::unexpected<Error> inconsistent() { return fail(std::string(kZipInconsistentText)); }

// Fills `buf` completely, looping over short reads. A file that ends first contradicts its own
// directory and fails as inconsistent.
Result<void> read_old(platform::File& file, std::uint64_t offset, std::span<char> buf) {
  TW_TRY(file.seek(offset));
  std::size_t got = 0;
  while (got < buf.size()) {
    const std::size_t n = TW_TRY(file.read(buf.subspan(got)));
    if (n == 0) return inconsistent();
    got += n;
  }
  return {};
}

Result<void> copy_stored_data(platform::File& old, ZipOut& out, std::uint64_t from,
                              std::uint64_t len, std::vector<char>& buf) {
  TW_TRY(old.seek(from));
  // The buffer belongs to the caller and is sized on first use, so copying many members allocates
  // it once.
  if (buf.empty()) buf.resize(kCopyBuffer);
  while (len > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len, buf.size()));
    const std::size_t n = TW_TRY(old.read({buf.data(), want}));
    if (n == 0) return inconsistent();
    TW_TRY(out.write({buf.data(), n}));
    len -= n;
  }
  return {};
}

Result<void> zip_finish(ZipOut& out, std::span<const std::string> central,
                        std::string_view comment) {
  const std::uint64_t cd_at = out.at();
  for (const auto& rec : central) TW_TRY(out.write(rec));
  const std::uint64_t cd_size = out.at() - cd_at;
  const std::uint64_t count = central.size();
  // 0xffff entries already need the zip64 records, because that value in the 16-bit count is the
  // mark itself; 65534 still fits.
  if (count >= 0xffff || cd_size >= kFull32 || cd_at >= kFull32) {
    const std::uint64_t z64_at = out.at();
    std::string e;
    put32(e, kZip64EndSig);
    // Bytes of this record after the size field: two 16-bit, two 32-bit and four 64-bit values, 4
    // + 8 + 32 = 44. The locator that follows leads readers to the record at z64_at.
    put64(e, 44);
    put16(e, kMadeByUnix);
    put16(e, 45);
    put32(e, 0);
    put32(e, 0);
    put64(e, count);
    put64(e, count);
    put64(e, cd_size);
    put64(e, cd_at);
    put32(e, kZip64LocatorSig);
    put32(e, 0);
    put64(e, z64_at);
    put32(e, 1);
    TW_TRY(out.write(e));
  }
  std::string e;
  put32(e, kEndSig);
  put16(e, 0);
  put16(e, 0);
  put16(e, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xffff)));
  put16(e, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xffff)));
  put32(e, clamp32(cd_size));
  put32(e, clamp32(cd_at));
  put16(e, static_cast<std::uint16_t>(comment.size()));
  e += comment;
  TW_TRY(out.write(e));
  return out.flush();
}

Result<StoredHeader> read_stored_header(platform::File& old, const ZipDirectory& dir,
                                        const ZipMember& m) {
  StoredHeader h;
  const std::uint64_t local_at = m.local_offset + dir.shift;
  h.head.assign(30, '\0');
  TW_TRY(read_old(old, local_at, h.head));
  if (get32(h.head, 0) != kLocalSig) return inconsistent();
  h.name_len = get16(h.head, 26);
  const std::size_t extra_len = get16(h.head, 28);
  h.rest.assign(h.name_len + extra_len, '\0');
  TW_TRY(read_old(old, local_at + 30, h.rest));
  // Uses the lengths in the local header, as its extra fields may differ in size from the
  // directory's. With local_at 1000, a 10-byte name and 28 extra bytes, the data starts at 1068.
  h.data_at = local_at + 30 + h.rest.size();
  return h;
}

CentralRecord stored_record(const ZipMember& m, std::uint64_t offset) {
  CentralRecord rec;
  rec.made_by = m.version_made_by;
  rec.needed = m.version_needed;
  rec.flags = m.flags;
  rec.method = m.method;
  rec.dos_time = m.dos_time;
  rec.dos_date = m.dos_date;
  rec.crc = m.crc32;
  rec.compressed = m.compressed_size;
  rec.size = m.size;
  rec.internal_attrs = m.internal_attrs;
  rec.external_attrs = m.external_attrs;
  rec.offset = offset;
  rec.comment = m.comment;
  return rec;
}

// Rebuilds the trailing descriptor from the directory's values instead of copying the old one. Its
// sizes are 64-bit when the local header has a zip64 field, giving 24 bytes, and 32-bit otherwise,
// giving 16. Without the descriptor flag it is empty.
std::string stored_descriptor(const ZipMember& m, std::string_view local_extra) {
  std::string d;
  if (!(m.flags & kDescriptorFlag)) return d;
  put32(d, kDescriptorSig);
  put32(d, m.crc32);
  if (has_field(local_extra, kZip64Id)) {
    put64(d, m.compressed_size);
    put64(d, m.size);
  } else {
    put32(d, clamp32(m.compressed_size));
    put32(d, clamp32(m.size));
  }
  return d;
}

Result<void> copy_stored_member(platform::File& old, const ZipDirectory& dir, const ZipMember& m,
                                ZipOut& out, std::vector<std::string>& central,
                                std::vector<char>& buf) {
  const StoredHeader h = TW_TRY(read_stored_header(old, dir, m));
  // The offset is taken before anything is written, so it points at the local header.
  CentralRecord rec = stored_record(m, out.at());
  rec.name = m.raw_name;
  // The old zip64 field may hold the old offset; bytes() makes a new one if the new values need
  // it.
  rec.extra = without_fields(m.extra, {kZip64Id});
  TW_TRY(out.write(h.head));
  TW_TRY(out.write(h.rest));
  TW_TRY(copy_stored_data(old, out, h.data_at, m.compressed_size, buf));
  TW_TRY(out.write(stored_descriptor(m, h.local_extra())));
  central.push_back(TW_TRY(rec.bytes()));
  return {};
}

Result<void> add_deflated_member(ZipOut& out, std::vector<std::string>& central,
                                 const NewMember& member, std::string_view data) {
  if (data.size() >= kFull32) return fail(std::string(kLargeFileText));
  if (member.raw_name.size() > 0xffff) return fail("invalid Zip archive: file name too long");
  z_stream z{};
  // Negative window bits give raw deflate without the zlib wrapper, as ZIP requires. With an
  // output of deflateBound bytes, a single Z_FINISH call can complete the stream.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("zlib: out of memory");
  std::string packed(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  const int done = deflate(&z, Z_FINISH);
  packed.resize(packed.size() - z.avail_out);
  deflateEnd(&z);
  if (done != Z_STREAM_END) return fail("zlib: deflate failed");
  // Data that does not compress grows slightly, so an input just under the limit can still end
  // above it.
  if (packed.size() >= kFull32) return fail(std::string(kLargeFileText));

  CentralRecord rec;
  rec.made_by = member.made_by;
  rec.needed = 20;
  // The sizes are known before the header is written, so no descriptor follows and its flag must
  // not be carried over; just the UTF-8 name bit is kept.
  rec.flags = member.flags & kUtf8Flag;
  rec.method = 8;
  rec.dos_time = member.time.time;
  rec.dos_date = member.time.date;
  rec.crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  rec.compressed = packed.size();
  rec.size = data.size();
  rec.internal_attrs = member.internal_attrs;
  rec.external_attrs = member.external_attrs;
  rec.offset = out.at();
  rec.name = member.raw_name;
  rec.comment = member.comment;
  std::string header = local_header(rec.needed, rec.flags, rec.method, member.time, rec.name, {});
  set32(header, 14, rec.crc);
  set32(header, 18, static_cast<std::uint32_t>(rec.compressed));
  set32(header, 22, static_cast<std::uint32_t>(rec.size));
  TW_TRY(out.write(header));
  TW_TRY(out.write(packed));
  central.push_back(TW_TRY(rec.bytes()));
  return {};
}

}  // namespace tw::archive::zipbytes
