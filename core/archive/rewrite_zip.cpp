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
#include "core/archive/zip_copy.h"
#include "core/archive/zip_dir.h"
#include "core/archive/zip_write.h"
#include "core/fs/local_backend.h"
#include "platform/open_file.h"

namespace tw::archive {

namespace {

using namespace zipbytes;

// Block size for reading an added file while it is compressed, and for reading it again in the
// check.
constexpr std::size_t kSourceRead = 8 * 1024;
// Added files larger than this are written in the Zip64 form.
constexpr std::uint64_t kZip64Above = 4294967294ull;
constexpr std::string_view kDuplicateText = "invalid Zip archive: Duplicate filename: {}";

// Writes one archive from front to back: run() copies the members that stay, appends the additions
// and ends with the central directory. Each member passes through claim(), is written at the
// current end of the output, and leaves its central record in `central_`, so the directory has the
// order of the data. An object serves for a single run.
class ZipRewriter {
 public:
  ZipRewriter(const RewriteInput& in, WriteMeter& meter, WrittenNames& written, platform::File& old,
              platform::File& out)
      : in_(in), plan_(*in.plan), meter_(meter), written_(written), old_(old), out_(out) {}

  Result<void> run() {
    const auto size = TW_TRY(old_.stat()).size;
    const ZipDirectory dir = TW_TRY(
        scan_zip_directory(size, [&](std::uint64_t at, std::span<char> buf) -> Result<std::size_t> {
          // The scan asks for ranges in its own order, so each request sets the position first.
          TW_TRY(old_.seek(at));
          std::size_t got = 0;
          // A read may return less than was asked for; the loop goes on until the buffer is full
          // or the file ends, so a short count means the end of the file.
          while (got < buf.size()) {
            const std::size_t n = TW_TRY(old_.read(buf.subspan(got)));
            if (n == 0) break;
            got += n;
          }
          return got;
        }));
    // Runs parallel to dir.members: names[i] belongs to members[i].
    const auto names = TW_TRY(decode_directory_names(dir, in_.options.encoding));
    for (std::size_t i = 0; i < dir.members.size(); ++i) {
      // Cancellation is looked at between members, so a large one still delays it until its copy
      // is complete.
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
  // Reserves a name before its header is written. The length field of a zip has 16 bits, hence the
  // limit of 65535 bytes. Kept, renamed and added members share one set, so renaming a.txt to
  // b.txt fails if b.txt stays in the archive.
  Result<void> claim(const std::string& name) {
    if (name.size() > 0xffff)
      return fail(fmt::format("invalid Zip archive: file name too long: {}", name.substr(0, 200)));
    if (!taken_.insert(name).second) return fail(fmt::format(fmt::runtime(kDuplicateText), name));
    return {};
  }

  Result<void> copy_member(const ZipDirectory& dir, const ZipMember& m,
                           const std::string& decoded) {
    const std::string key = normalize_inner_path(decoded);
    // A member whose normalised name is empty cannot be addressed by the plan, so it is kept, and
    // below it counts as unchanged. A dropped member ends here, before its local header is read.
    if (!key.empty() && !plan_.keep(key)) return {};
    const StoredHeader stored = TW_TRY(read_stored_header(old_, dir, m));
    const std::string& head = stored.head;
    const std::string& rest = stored.rest;
    const std::string_view local_extra = stored.local_extra();
    const std::uint64_t data_at = stored.data_at;

    const std::string new_name = key.empty() ? std::string() : plan_.renamed_name(key);
    meter_.progress().current = new_name.empty() ? decoded : new_name;
    // The position must be taken before the header is written, as the central record has to point
    // to the start of that header.
    CentralRecord rec = stored_record(m, out_.at());
    std::string header;
    if (new_name == key) {
      // Unchanged: the stored name in its stored encoding, the local header as it stands.
      TW_TRY(claim(decoded));
      rec.name = m.raw_name;
      // The Zip64 field of the old central record can hold the old offset, which is wrong once an
      // earlier member is gone or has a header of another length.
      rec.extra = without_fields(m.extra, {kZip64Id});
      header = head + rest;
    } else {
      // Renamed (itself or below a renamed folder): the new name in UTF-8; an Info-ZIP Unicode
      // path field would still carry the old name, so it goes.
      std::string name = new_name;
      // The plan works on names without the final slash, so it is put back for folders: docs/ is
      // looked up as docs, becomes papers and is stored as papers/.
      if (m.is_dir || decoded.ends_with('/')) name += '/';
      TW_TRY(claim(name));
      rec.name = name;
      rec.flags |= kUtf8Flag;
      rec.extra = without_fields(m.extra, {kZip64Id, kUnicodePathId});
      // The first 26 bytes of a local header run from the signature to the sizes. The lengths of
      // name and extra field follow at 26 and 28 and are written anew, since both can change.
      header = head.substr(0, 26);
      set16(header, 6, static_cast<std::uint16_t>(get16(head, 6) | kUtf8Flag));
      // A local Zip64 field stays, because it describes the sizes of the data, which is copied
      // unchanged.
      const std::string extra = without_fields(local_extra, {kUnicodePathId});
      put16(header, static_cast<std::uint16_t>(name.size()));
      put16(header, static_cast<std::uint16_t>(extra.size()));
      header += name;
      header += extra;
    }
    TW_TRY(out_.write(header));
    TW_TRY(copy_data(data_at, m.compressed_size));
    // The descriptor after the data, in the width the local header announces.
    TW_TRY(out_.write(stored_descriptor(m, local_extra)));
    central_.push_back(TW_TRY(rec.bytes()));
    if (!new_name.empty()) written_.names.push_back(new_name);
    meter_.progress().files_done += 1;
    // Progress counts the member's uncompressed size, although its compressed bytes are what was
    // copied.
    meter_.add_bytes(m.size);
    return {};
  }

  // Copies stored data of the old archive; a member is copied to its end once begun.
  Result<void> copy_data(std::uint64_t from, std::uint64_t len) {
    return copy_stored_data(old_, out_, from, len, copy_buf_);
  }

  Result<void> add_folder(const PlannedAddition& a) {
    std::string name = a.name;
    if (!name.ends_with('/') && !name.ends_with('\\')) name += '/';
    std::optional<std::int64_t> mtime;
    // A folder taken from the disk keeps its own time. One that is merely created, or whose source
    // cannot be read, gets the current time.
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
    // The upper 16 bits hold the Unix mode, a folder with rwxr-xr-x, and 0x10 is the DOS folder
    // bit for readers that ignore the mode.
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
    // Once cancelled, any failure here is reported as the cancellation, so that the user does not
    // see a file error that is just its consequence.
    auto path_error = [&](const Error& e) {
      return fail(meter_.cancelled() ? cancelled_error()
                                     : Error(fmt::format("{}: {}", path, e.message)));
    };
    auto st = platform::stat_path(path, true);
    if (!st) return fail(fmt::format("{}: {}", path, st.error().message));
    auto opened = platform::open_read_no_wait(path, true);
    if (!opened) return fail(fmt::format("{}: {}", path, opened.error().message));
    // Decided from the size before reading, because the header's form cannot change later.
    // 4294967294 bytes still take the normal form; one more equals the 32-bit value that marks a
    // size as stored elsewhere.
    const bool zip64 = st->size > kZip64Above;
    const DosTime time = dos_time_of(st->mtime.sec);
    TW_TRY(claim(a.name));
    CentralRecord rec;
    rec.needed = zip64 ? 45 : 20;
    rec.flags = is_ascii(a.name) ? 0 : kUtf8Flag;
    rec.method = 8;
    rec.dos_time = time.time;
    rec.dos_date = time.date;
    // A regular file with rw-r--r--, whatever permissions the source has.
    rec.external_attrs = 0100644u << 16;
    rec.offset = out_.at();
    rec.name = a.name;
    std::string extra;
    // Reserves the Zip64 field: its id, a length of 16 and two zero sizes, filled in when the data
    // has been written.
    if (zip64) {
      put16(extra, kZip64Id);
      put16(extra, 16);
      put64(extra, 0);
      put64(extra, 0);
    }
    std::string header = local_header(rec.needed, rec.flags, rec.method, time, a.name, extra);
    // The full 32-bit values tell a reader to take both sizes from the Zip64 field.
    if (zip64) {
      set32(header, 18, kFull32);
      set32(header, 22, kFull32);
    }
    TW_TRY(out_.write(header));
    meter_.progress().current = a.name;

    ProgressFileSource source(opened->file, meter_);
    z_stream z{};
    // Negative window bits give a raw deflate stream without zlib's header and checksum, which is
    // what a zip member holds.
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
    // An empty read marks the end and triggers one last pass with Z_FINISH. An empty file thus
    // goes through once and still gets a valid deflate stream.
    for (bool last = false; !last;) {
      auto n = source.read(in, meter_.hooks().cancel);
      if (!n) return path_error(n.error());
      last = *n == 0;
      crc = static_cast<std::uint32_t>(
          crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(*n)));
      size += *n;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(*n);
      // A full output buffer means that deflate may hold more, so it is called again until it
      // leaves room; stopping early would lose data.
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
    // The CRC sits at offset 14 of the local header, followed by the compressed and then the
    // uncompressed size. The Zip64 field has them the other way round, hence the different order
    // in the two branches.
    if (zip64) {
      TW_TRY(out_.patch(rec.offset + 14, sizes));
      std::string z64;
      put64(z64, size);
      put64(z64, compressed);
      // Skips the 30 fixed bytes, the name, and the id and length of the field: for a header at
      // 1000 and a name of 7 bytes, the sizes start at 1041.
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
    // Only files are listed here, and this list is what check_zip_additions reads back; folders
    // have no data to check.
    written_.added_files.push_back(a.name);
    meter_.progress().files_done += 1;
    return {};
  }

  Result<void> finish(std::string_view comment) {
    return zip_finish(out_, central_, comment);
  }

  const RewriteInput& in_;
  const ArchiveChangePlan& plan_;
  WriteMeter& meter_;
  WrittenNames& written_;
  platform::File& old_;
  ZipOut out_;
  std::vector<std::string> central_;
  std::set<std::string> taken_;
  // Kept between members, so that copying many small ones does not need a new buffer each time.
  std::vector<char> copy_buf_;
};

}  // namespace

Result<void> rewrite_zip(const RewriteInput& in, WriteMeter& meter, WrittenNames& written) {
  // Opened before the temporary file is created, so an archive that cannot be opened leaves
  // nothing new on the disk.
  auto old = TW_TRY(platform::open_read_at(*in.folder, last_name(in.archive)));
  auto out = TW_TRY(create_rewrite_temp(in));
  ZipRewriter rewriter(in, meter, written, old, out);
  TW_TRY(rewriter.run());
  // The result of closing is passed on, since a write error can show up as late as this.
  return out.close();
}

// Reads the added files back from the temporary file to their end. The content is dropped; what
// counts is whether the reader reports an error. Kept members are not unpacked here.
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
    // The written names have no normalised twin from a kept member, as folders and files are
    // compared in the same form as in the plan. The index is shared with open_member, so both must
    // see the directory in the same order.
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
      // Tested before the general case, so that a cancellation is not reported as a damaged
      // member.
      if (!n && is_cancelled(n.error())) return fail(cancelled_error());
      if (!n) return bad(n.error());
      if (*n == 0) break;
    }
  }
  return {};
}

}  // namespace tw::archive
