// The zip branch of the archive rewrite. Members that stay are copied in their stored form,
// byte for byte (local header, extra fields, compressed data), so a change to a large zip costs
// little more than copying it; a renamed member gets a new local header around the same data.
// Only files added from the local disk are compressed (Deflate level 6). The new file is written
// by this code alone; the old archive is only read.

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "base/path_names.h"
#include "core/archive/member_names.h"
#include "core/archive/rewrite.h"
#include "core/archive/streams.h"
#include "core/archive/zip_data.h"
#include "core/archive/zip_dir.h"
#include "core/archive/zip_write.h"
#include "core/fs/local_backend.h"
#include "platform/open_file.h"

namespace tw::archive {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kFull32 = 0xffffffffu;
constexpr std::uint16_t kZip64Id = 0x0001;
constexpr std::uint16_t kUnicodePathId = 0x7075;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kDescriptorFlag = 0x0008;
// Made by a Unix system, to version 6.3 of the format.
constexpr std::uint16_t kMadeByUnix = (3u << 8) | 63u;
constexpr std::size_t kOutBuffer = 256 * 1024;
constexpr std::size_t kCopyBuffer = 256 * 1024;
constexpr std::size_t kSourceRead = 8 * 1024;
// Added files larger than this are written in the Zip64 form.
constexpr std::uint64_t kZip64Above = 4294967294ull;
constexpr std::string_view kDuplicateText = "invalid Zip archive: Duplicate filename: {}";

std::uint16_t get16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t get32(std::string_view b, std::size_t at) {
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
void set16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}
void set32(std::string& b, std::size_t at, std::uint32_t v) {
  set16(b, at, static_cast<std::uint16_t>(v));
  set16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
std::uint32_t clamp32(std::uint64_t v) {
  return v >= kFull32 ? kFull32 : static_cast<std::uint32_t>(v);
}

// The extra fields without those of the ids `drop`, cut fields included as they stand.
std::string without_fields(std::string_view extra, std::initializer_list<std::uint16_t> drop) {
  std::string out;
  while (extra.size() >= 4) {
    const std::uint16_t id = get16(extra, 0);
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

// The new file, written through a buffer; what is written is counted, so each local header's
// offset is known, and a header written earlier can be filled in once its member's sizes are.
class ZipOut {
 public:
  explicit ZipOut(platform::File& file) : file_(file) { buf_.reserve(kOutBuffer); }
  std::uint64_t at() const { return at_; }
  Result<void> write(std::string_view bytes) {
    if (buf_.size() + bytes.size() > kOutBuffer) TW_TRY(flush());
    if (bytes.size() >= kOutBuffer)
      TW_TRY(file_.write_all(bytes));
    else
      buf_.append(bytes);
    at_ += bytes.size();
    return {};
  }
  Result<void> flush() {
    if (buf_.empty()) return {};
    TW_TRY(file_.write_all(buf_));
    buf_.clear();
    return {};
  }
  // Overwrites bytes written before at `offset`.
  Result<void> patch(std::uint64_t offset, std::string_view bytes) {
    TW_TRY(flush());
    TW_TRY(file_.seek(offset));
    TW_TRY(file_.write_all(bytes));
    return file_.seek(at_);
  }

 private:
  platform::File& file_;
  std::string buf_;
  std::uint64_t at_ = 0;
};

// One record of the new central directory.
struct CentralRecord {
  std::uint16_t made_by = kMadeByUnix;
  std::uint16_t needed = 20;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint16_t internal_attrs = 0;
  std::uint32_t external_attrs = 0;
  std::uint64_t offset = 0;
  std::string name;   // raw bytes
  std::string extra;  // without a Zip64 field (made here when a value needs one)
  std::string comment;

  // The record; fails when the extra fields no longer fit their 16-bit length (a Zip64 field
  // added to fields that already filled it), rather than cut one.
  Result<std::string> bytes() const {
    std::string z;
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
};

// A local header (sizes and CRC filled in later for added files).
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

// Reads exactly `buf.size()` bytes of the old archive at `offset`.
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

class ZipRewriter {
 public:
  ZipRewriter(const RewriteInput& in, WriteMeter& meter, WrittenNames& written, platform::File& old,
              platform::File& out)
      : in_(in), plan_(*in.plan), meter_(meter), written_(written), old_(old), out_(out) {}

  Result<void> run() {
    const auto size = TW_TRY(old_.stat()).size;
    const ZipDirectory dir = TW_TRY(
        scan_zip_directory(size, [&](std::uint64_t at, std::span<char> buf) -> Result<std::size_t> {
          TW_TRY(old_.seek(at));
          std::size_t got = 0;
          while (got < buf.size()) {
            const std::size_t n = TW_TRY(old_.read(buf.subspan(got)));
            if (n == 0) break;
            got += n;
          }
          return got;
        }));
    const auto names = TW_TRY(decode_directory_names(dir, in_.options.encoding));
    for (std::size_t i = 0; i < dir.members.size(); ++i) {
      if (meter_.cancelled()) return fail(cancelled_error());
      TW_TRY(copy_member(dir, dir.members[i], names[i]));
    }
    for (const auto& addition : plan_.additions) {
      if (meter_.cancelled()) return fail(cancelled_error());
      if (addition.is_dir)
        TW_TRY(add_folder(addition));
      else
        TW_TRY(add_file(addition));
    }
    return finish(dir.comment);
  }

 private:
  Result<void> claim(const std::string& name) {
    if (name.size() > 0xffff)
      return fail(fmt::format("invalid Zip archive: file name too long: {}", name.substr(0, 200)));
    if (!taken_.insert(name).second) return fail(fmt::format(fmt::runtime(kDuplicateText), name));
    return {};
  }

  Result<void> copy_member(const ZipDirectory& dir, const ZipMember& m,
                           const std::string& decoded) {
    const std::string key = normalize_inner_path(decoded);
    if (!key.empty() && !plan_.keep(key)) return {};
    // The local header, and where the data begins.
    const std::uint64_t local_at = m.local_offset + dir.shift;
    std::string head(30, '\0');
    TW_TRY(read_old(old_, local_at, head));
    if (get32(head, 0) != kLocalSig) return inconsistent();
    const std::size_t name_len = get16(head, 26), extra_len = get16(head, 28);
    std::string rest(name_len + extra_len, '\0');
    TW_TRY(read_old(old_, local_at + 30, rest));
    const std::string_view local_extra = std::string_view(rest).substr(name_len);
    const std::uint64_t data_at = local_at + 30 + rest.size();

    const std::string new_name = key.empty() ? std::string() : plan_.renamed_name(key);
    meter_.progress().current = new_name.empty() ? decoded : new_name;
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
    rec.offset = out_.at();
    rec.comment = m.comment;
    std::string header;
    if (new_name == key) {
      // Unchanged: the stored name in its stored encoding, the local header as it stands.
      TW_TRY(claim(decoded));
      rec.name = m.raw_name;
      rec.extra = without_fields(m.extra, {kZip64Id});
      header = head + rest;
    } else {
      // Renamed (itself or below a renamed folder): the new name in UTF-8; an Info-ZIP Unicode
      // path field would still carry the old name, so it goes.
      std::string name = new_name;
      if (m.is_dir || decoded.ends_with('/')) name += '/';
      TW_TRY(claim(name));
      rec.name = name;
      rec.flags |= kUtf8Flag;
      rec.extra = without_fields(m.extra, {kZip64Id, kUnicodePathId});
      header = head.substr(0, 26);
      set16(header, 6, static_cast<std::uint16_t>(get16(head, 6) | kUtf8Flag));
      const std::string extra = without_fields(local_extra, {kUnicodePathId});
      put16(header, static_cast<std::uint16_t>(name.size()));
      put16(header, static_cast<std::uint16_t>(extra.size()));
      header += name;
      header += extra;
    }
    TW_TRY(out_.write(header));
    TW_TRY(copy_data(data_at, m.compressed_size));
    if (m.flags & kDescriptorFlag) {
      // The descriptor after the data, in the width the local header announces.
      std::string d;
      put32(d, kDescriptorSig);
      put32(d, m.crc32);
      if (has_field(local_extra, kZip64Id)) {
        put64(d, m.compressed_size);
        put64(d, m.size);
      } else {
        put32(d, clamp32(m.compressed_size));
        put32(d, clamp32(m.size));
      }
      TW_TRY(out_.write(d));
    }
    central_.push_back(TW_TRY(rec.bytes()));
    if (!new_name.empty()) written_.names.push_back(new_name);
    meter_.progress().files_done += 1;
    meter_.add_bytes(m.size);
    return {};
  }

  // Copies stored data of the old archive; a member is copied to its end once begun.
  Result<void> copy_data(std::uint64_t from, std::uint64_t len) {
    TW_TRY(old_.seek(from));
    if (copy_buf_.empty()) copy_buf_.resize(kCopyBuffer);
    while (len > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len, copy_buf_.size()));
      const std::size_t n = TW_TRY(old_.read({copy_buf_.data(), want}));
      if (n == 0) return inconsistent();
      TW_TRY(out_.write({copy_buf_.data(), n}));
      len -= n;
    }
    return {};
  }

  Result<void> add_folder(const PlannedAddition& a) {
    std::string name = a.name;
    if (!name.ends_with('/') && !name.ends_with('\\')) name += '/';
    std::optional<std::int64_t> mtime;
    if (a.source)
      if (auto st = platform::stat_path(*a.source, true)) mtime = st->mtime.sec;
    if (!mtime)
      mtime = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    const DosTime time = dos_time_of(mtime);
    TW_TRY(claim(name));
    CentralRecord rec;
    rec.needed = 20;
    rec.flags = is_ascii(name) ? 0 : kUtf8Flag;
    rec.dos_time = time.time;
    rec.dos_date = time.date;
    rec.external_attrs = (0040755u << 16) | 0x10;
    rec.offset = out_.at();
    rec.name = name;
    TW_TRY(out_.write(local_header(rec.needed, rec.flags, 0, time, name, {})));
    central_.push_back(TW_TRY(rec.bytes()));
    written_.names.push_back(a.name);
    meter_.progress().files_done += 1;
    return {};
  }

  Result<void> add_file(const PlannedAddition& a) {
    const std::string& path = *a.source;
    auto path_error = [&](const Error& e) {
      return fail(meter_.cancelled() ? cancelled_error()
                                     : Error(fmt::format("{}: {}", path, e.message)));
    };
    auto st = platform::stat_path(path, true);
    if (!st) return fail(fmt::format("{}: {}", path, st.error().message));
    auto opened = platform::open_read_no_wait(path, true);
    if (!opened) return fail(fmt::format("{}: {}", path, opened.error().message));
    const bool zip64 = st->size > kZip64Above;
    const DosTime time = dos_time_of(st->mtime.sec);
    TW_TRY(claim(a.name));
    CentralRecord rec;
    rec.needed = zip64 ? 45 : 20;
    rec.flags = is_ascii(a.name) ? 0 : kUtf8Flag;
    rec.method = 8;
    rec.dos_time = time.time;
    rec.dos_date = time.date;
    rec.external_attrs = 0100644u << 16;
    rec.offset = out_.at();
    rec.name = a.name;
    std::string extra;
    if (zip64) {
      put16(extra, kZip64Id);
      put16(extra, 16);
      put64(extra, 0);
      put64(extra, 0);
    }
    std::string header = local_header(rec.needed, rec.flags, rec.method, time, a.name, extra);
    if (zip64) {
      set32(header, 18, kFull32);
      set32(header, 22, kFull32);
    }
    TW_TRY(out_.write(header));
    meter_.progress().current = a.name;

    ProgressFileSource source(opened->file, meter_);
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return path_error(Error("zlib: out of memory"));
    struct End {
      z_stream& z;
      ~End() { deflateEnd(&z); }
    } end{z};
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::uint64_t size = 0, compressed = 0;
    std::vector<char> in(kSourceRead);
    std::vector<unsigned char> out(64 * 1024);
    for (bool last = false; !last;) {
      auto n = source.read(in, meter_.hooks().cancel);
      if (!n) return path_error(n.error());
      last = *n == 0;
      crc = static_cast<std::uint32_t>(
          crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(*n)));
      size += *n;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(*n);
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, last ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR)
          return path_error(Error("zlib: deflate failed"));
        const std::size_t produced = out.size() - z.avail_out;
        compressed += produced;
        if (auto w = out_.write({reinterpret_cast<const char*>(out.data()), produced}); !w)
          return path_error(w.error());
      } while (z.avail_out == 0);
    }
    // A file that grew past what a member begun in the normal form can hold.
    if (!zip64 && (size >= kFull32 || compressed >= kFull32))
      return path_error(Error(std::string(kLargeFileText)));
    std::string sizes;
    put32(sizes, crc);
    if (zip64) {
      TW_TRY(out_.patch(rec.offset + 14, sizes));
      std::string z64;
      put64(z64, size);
      put64(z64, compressed);
      TW_TRY(out_.patch(rec.offset + 30 + a.name.size() + 4, z64));
    } else {
      put32(sizes, static_cast<std::uint32_t>(compressed));
      put32(sizes, static_cast<std::uint32_t>(size));
      TW_TRY(out_.patch(rec.offset + 14, sizes));
    }
    rec.crc = crc;
    rec.size = size;
    rec.compressed = compressed;
    central_.push_back(TW_TRY(rec.bytes()));
    written_.names.push_back(a.name);
    written_.added_files.push_back(a.name);
    meter_.progress().files_done += 1;
    return {};
  }

  Result<void> finish(std::string_view comment) {
    const std::uint64_t cd_at = out_.at();
    for (const auto& rec : central_) TW_TRY(out_.write(rec));
    const std::uint64_t cd_size = out_.at() - cd_at;
    const std::uint64_t count = central_.size();
    if (count >= 0xffff || cd_size >= kFull32 || cd_at >= kFull32) {
      const std::uint64_t z64_at = out_.at();
      std::string e;
      put32(e, kZip64EndSig);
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
      TW_TRY(out_.write(e));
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
    TW_TRY(out_.write(e));
    return out_.flush();
  }

  const RewriteInput& in_;
  const ArchiveChangePlan& plan_;
  WriteMeter& meter_;
  WrittenNames& written_;
  platform::File& old_;
  ZipOut out_;
  std::vector<std::string> central_;
  std::set<std::string> taken_;
  std::vector<char> copy_buf_;
};

}  // namespace

Result<void> rewrite_zip(const RewriteInput& in, WriteMeter& meter, WrittenNames& written) {
  auto old = TW_TRY(platform::open_read_at(*in.folder, last_name(in.archive)));
  auto out = TW_TRY(create_rewrite_temp(in));
  ZipRewriter rewriter(in, meter, written, old, out);
  TW_TRY(rewriter.run());
  return out.close();
}

Result<void> check_zip_additions(const RewriteInput& in, const WrittenNames& written,
                                 const CancelToken& cancel) {
  const std::set<std::string> added(written.added_files.begin(), written.added_files.end());
  if (added.empty()) return {};
  const fs::ArchiveSource source{fs::make_local_backend(), in.temp, in.temp};
  std::shared_ptr<SourceFile> file = TW_TRY(SourceFile::open(source, cancel));
  const ZipDirectory dir = TW_TRY(scan_zip_directory(*file, cancel));
  const auto names = TW_TRY(decode_directory_names(dir, in.options.encoding));
  auto zip = TW_TRY(ZipArchive::open(file, std::nullopt, cancel));
  std::vector<char> buf(kSourceRead);
  for (std::size_t i = 0; i < dir.members.size(); ++i) {
    if (!added.contains(normalize_inner_path(names[i]))) continue;
    if (cancel.cancelled()) return fail(cancelled_error());
    auto bad = [&](const Error& e) {
      return fail(fmt::format(fmt::runtime(kCheckFailedPrefix),
                              fmt::format("{}: {}", names[i], e.message)));
    };
    auto member = zip->open_member(i, cancel);
    if (!member) return bad(member.error());
    for (;;) {
      auto n = (*member)->read(buf, cancel);
      if (!n && is_cancelled(n.error())) return fail(cancelled_error());
      if (!n) return bad(n.error());
      if (*n == 0) break;
    }
  }
  return {};
}

}  // namespace tw::archive
