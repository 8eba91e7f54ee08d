/*
 * Writes new tar, tar.gz and gz archives and checks a finished archive against its sources.
 * `TarWriter` turns members into 512-byte blocks for a `ByteSink`; `GzipSink` is such a sink too,
 * so the same member loop feeds either the file directly or the compressor in front of it. For
 * each member the header comes first and then exactly the data it promised, and the closing calls
 * run from the inside out: tar end blocks, gzip trailer, file flush, commit. An error or a cancel
 * on the way returns before the commit.
 */
#include "core/archive/tar_write.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/archive/archive_check.h"
#include "core/archive/options.h"
#include "core/archive/reader.h"
#include "core/archive/tar.h"
#include "core/fs/local_backend.h"
#include "platform/open_file.h"

namespace tw::archive {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kCopyBuffer = 8 * 1024;

// A numeric field: octal digits zero-padded to the field's length less one, then a NUL; a value
// too large for that is stored base-256 (the value big-endian at the end, the first byte's top
// bit set).
void put_number(char* block, std::size_t at, std::size_t len, std::uint64_t value) {
  // An 8-byte field holds seven digits, up to 2,097,151; a 12-byte one holds eleven, so a size of
  // 8 GiB is the first to need base-256.
  const std::size_t digits = len - 1;
  // The test for 22 digits comes first because 3 * 22 = 66 would shift past the width of the type.
  if (digits >= 22 || value < (std::uint64_t{1} << (3 * digits))) {
    for (std::size_t i = digits; i-- > 0;) {
      block[at + i] = static_cast<char>('0' + (value & 7));
      value >>= 3;
    }
    block[at + digits] = '\0';
    return;
  }
  std::memset(block + at, 0, len);
  for (std::size_t i = 0; i < 8; ++i)
    block[at + len - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xff);
  block[at] = static_cast<char>(static_cast<unsigned char>(block[at]) | 0x80);
}

// The first bytes of `text` that fit in `len`, cut on a whole UTF-8 character.
std::string_view fit_field(std::string_view text, std::size_t len) {
  if (text.size() <= len) return text;
  // `text[end]` is the first byte left out. While it is a continuation byte the cut lies inside a
  // character, so it moves back: an "é" at bytes 99 and 100 leaves 99 bytes.
  std::size_t end = len;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

// The data of a long-name or long-link record: the text and one NUL, padded to whole blocks.
Result<void> write_long_record(ByteSink& out, char type, std::string_view text) {
  // The record is a small member of its own, with the text as data. It uses `tar_header_block`
  // directly, since `write_header` would apply its own name checks and long records.
  TarMemberHeader rec;
  rec.name = "././@LongLink";
  rec.type = type;
  rec.mode = 0644;
  rec.size = text.size() + 1;
  TW_TRY(out.write(tar_header_block(rec, rec.name, {})));
  std::string data(text);
  data.push_back('\0');
  // The terminating NUL counts toward the size: a text of 511 bytes fills one block, one of 512
  // needs two.
  data.resize((data.size() + kBlock - 1) / kBlock * kBlock, '\0');
  return out.write(data);
}

}  // namespace

std::string tar_header_block(const TarMemberHeader& h, std::string_view name_field,
                             std::string_view link_field) {
  std::string block(kBlock, '\0');
  char* b = block.data();
  // A name of 100 bytes fills the field with no NUL, which `field` in the reader allows for.
  name_field.substr(0, 100).copy(b, 100);
  put_number(b, 100, 8, h.mode & 07777);
  put_number(b, 108, 8, h.uid);
  put_number(b, 116, 8, h.gid);
  put_number(b, 124, 12, h.size);
  // The field is written from an unsigned value, so a time before 1970 is stored as 0.
  put_number(b, 136, 12, static_cast<std::uint64_t>(std::max<std::int64_t>(h.mtime, 0)));
  b[156] = h.type;
  link_field.substr(0, 100).copy(b + 157, 100);
  // This is the GNU magic, with a space where POSIX has a NUL. The reader's ustar test does not
  // match it, so it looks for no name prefix.
  std::memcpy(b + 257, "ustar ", 6);
  std::memcpy(b + 263, " \0", 2);
  put_number(b, 329, 8, 0);
  put_number(b, 337, 8, 0);
  // The checksum counts its own field as eight spaces: six digits, NUL, space.
  std::memset(b + 148, ' ', 8);
  // Summed last, when the other fields are in place; a later change to the block would break the
  // checksum. At most 512 * 255 = 130,560, it fits in six octal digits.
  std::uint32_t sum = 0;
  for (unsigned char c : block) sum += c;
  for (int i = 5; i >= 0; --i) {
    b[148 + i] = static_cast<char>('0' + (sum & 7));
    sum >>= 3;
  }
  b[154] = '\0';
  b[155] = ' ';
  return block;
}

Result<void> TarWriter::write_header(const TarMemberHeader& h) {
  if (h.name.empty() || h.name.starts_with('/'))
    return fail(tar_error_text(fmt::format("member names must be relative: {}", h.name)));
  // The long records must come right before the member's header, because a reader applies them to
  // the next member. The header still carries the shortened text. A name of exactly 100 bytes gets
  // a record too, as it would leave no room for a NUL.
  if (h.name.size() >= 100) TW_TRY(write_long_record(out_, 'L', h.name));
  if (h.link.size() >= 100) TW_TRY(write_long_record(out_, 'K', h.link));
  return out_.write(tar_header_block(h, fit_field(h.name, 100), fit_field(h.link, 100)));
}

// Copies up to `size` bytes and pads to a whole block. When the source ends early it returns the
// smaller count without an error; the header already written then promises too much, so the caller
// must compare the two.
Result<std::uint64_t> TarWriter::write_data(fs::ByteReader& data, std::uint64_t size,
                                            const CancelToken& cancel) {
  std::vector<char> buf(kCopyBuffer);
  std::uint64_t copied = 0;
  while (copied < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - copied));
    const std::size_t n = TW_TRY(data.read({buf.data(), want}, cancel));
    if (n == 0) break;
    TW_TRY(out_.write({buf.data(), n}));
    copied += n;
  }
  // Padding follows the bytes really copied, and a multiple of 512 gets none.
  if (const auto pad = (kBlock - copied % kBlock) % kBlock; pad > 0)
    TW_TRY(out_.write(std::string(pad, '\0')));
  return copied;
}

// Two zero blocks mark the end of the archive.
Result<void> TarWriter::finish() { return out_.write(std::string(2 * kBlock, '\0')); }

// --- gzip ------------------------------------------------------------------------------------

struct GzipSink::State {
  ByteSink& out;
  z_stream z{};
  bool ready = false;
  std::uint32_t crc = 0;
  std::uint32_t length = 0;  // the input size modulo 2^32, as the trailer holds it
  std::vector<unsigned char> buf = std::vector<unsigned char>(32 * 1024);
  bool header_written = false;

  explicit State(ByteSink& o) : out(o) {}
  ~State() {
    // `deflateEnd` may only run on a stream that `deflateInit2` has set up.
    if (ready) deflateEnd(&z);
  }

  // Compresses what `z.next_in` and `z.avail_in` describe and passes the output on; the caller
  // sets both first.
  Result<void> pump(int flush) {
    // Written on first use, where a failure can be returned, which the constructor could not do.
    // `finish` also comes through here, so empty input still gets a header.
    if (!header_written) {
      static constexpr char kHeader[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};
      TW_TRY(out.write({kHeader, sizeof kHeader}));
      header_written = true;
    }
    while (true) {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      const int rc = deflate(&z, flush);
      // `Z_BUF_ERROR` is let through: it only means that this call had nothing to do, as when the
      // previous one filled the buffer exactly.
      if (rc == Z_STREAM_ERROR) return fail("zlib: deflate failed");
      const std::size_t produced = buf.size() - z.avail_out;
      if (produced > 0) TW_TRY(out.write({reinterpret_cast<const char*>(buf.data()), produced}));
      // Without a finish, the input is used up only when room is left in the buffer; a full buffer
      // may mean more output is waiting. A finish goes on until zlib reports the end of the
      // stream.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) return {};
    }
  }
};

GzipSink::GzipSink(ByteSink& out) : state_(std::make_unique<State>(out)) {
  // Raw deflate: the gzip header and trailer are ours, so no name, time or system byte leaks.
  if (deflateInit2(&state_->z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK)
    state_->ready = true;
  state_->crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
}

// Defined here, where `State` is a complete type, as the `unique_ptr` needs. It frees the stream
// but writes nothing, so without `finish` the output has no trailer.
GzipSink::~GzipSink() = default;

Result<void> GzipSink::write(std::string_view bytes) {
  State& s = *state_;
  if (!s.ready) return fail("zlib: out of memory");
  while (!bytes.empty()) {
    // zlib counts input in a `uInt`, which a larger `size_t` could overflow, so long input goes in
    // pieces of at most 1 GiB.
    const auto piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
    // The trailer's checksum and length cover the plain bytes, not the compressed ones.
    s.crc = static_cast<std::uint32_t>(crc32(s.crc, p, static_cast<uInt>(piece)));
    s.length += static_cast<std::uint32_t>(piece);
    s.z.next_in = const_cast<Bytef*>(p);
    s.z.avail_in = static_cast<uInt>(piece);
    TW_TRY(s.pump(Z_NO_FLUSH));
    bytes.remove_prefix(piece);
  }
  return {};
}

Result<void> GzipSink::finish() {
  State& s = *state_;
  if (!s.ready) return fail("zlib: out of memory");
  s.z.next_in = nullptr;
  s.z.avail_in = 0;
  TW_TRY(s.pump(Z_FINISH));
  char trailer[8];
  // Both numbers are stored with the lowest byte first: the checksum, then the length.
  for (int i = 0; i < 4; ++i) {
    trailer[i] = static_cast<char>((s.crc >> (8 * i)) & 0xff);
    trailer[4 + i] = static_cast<char>((s.length >> (8 * i)) & 0xff);
  }
  return s.out.write({trailer, sizeof trailer});
}

// --- new archives --------------------------------------------------------------------------

namespace {

// Writes the members of `items` into `out`.
Result<void> write_tar_members(const std::vector<InputItem>& items, ByteSink& out,
                               WriteMeter& meter) {
  TarWriter tar(out);
  auto& progress = meter.progress();
  for (const auto& item : items) {
    // Looked at once for each item; within a file, the cancel token handed to `write_data` takes
    // over.
    if (meter.cancelled()) return fail(cancelled_error());
    const auto st = TW_TRY(platform::stat_path(item.path, false));
    TarMemberHeader h;
    h.name = item.name;
    h.mode = st.mode & 07777;
    h.mtime = st.mtime.sec;
    if (st.is_symlink()) {
      // Stored as the link it is; its target is not followed.
      h.type = '2';
      h.link = TW_TRY(platform::read_link(item.path));
      progress.current = item.name;
      TW_TRY(tar.write_header(h));
      progress.files_done += 1;
      continue;
    }
    if (st.is_dir()) {
      if (!item.is_dir) continue;  // a file that became a folder meanwhile
      h.type = '5';
      progress.current = item.name;
      TW_TRY(tar.write_header(h));
      continue;
    }
    // Also leaves out devices, sockets and pipes, and a folder that has since become a file.
    if (!st.is_regular() || item.is_dir) continue;
    // Opened without following a link put in the file's place since it was examined; the
    // header is made from what was opened.
    auto opened = TW_TRY(platform::open_read_no_wait(item.path, false));
    // The path may lead to something else by now, so the kind is tested again on the opened file,
    // and its mode, time and size replace the earlier ones.
    if (!opened.stat.is_regular()) continue;
    h.type = '0';
    h.mode = opened.stat.mode & 07777;
    h.mtime = opened.stat.mtime.sec;
    h.size = opened.stat.size;
    progress.current = item.name;
    TW_TRY(tar.write_header(h));
    SizedFileSource data(opened.file, h.size, meter);
    const auto copied = TW_TRY(tar.write_data(data, h.size, meter.hooks().cancel));
    // The header with the old size is already out and cannot be corrected. A file that grew is cut
    // at the size in the header.
    if (copied != h.size) return fail(std::string(kFileShrankText), "unexpected-eof");
    progress.files_done += 1;
  }
  return tar.finish();
}

Result<void> write_gz(const std::vector<InputItem>& items, GzipSink& gz, WriteMeter& meter) {
  // A gz file holds one stream of data and no list of members, so just one plain file will do.
  if (items.size() != 1 || items[0].is_dir) return fail(std::string(kGzOneFileText));
  const auto st = TW_TRY(platform::stat_path(items[0].path, false));
  if (!st.is_regular()) return fail(std::string(kGzOneFileText));
  meter.progress().current = items[0].name;
  auto opened = TW_TRY(platform::open_read_no_wait(items[0].path, false));
  if (!opened.stat.is_regular()) return fail(std::string(kGzOneFileText));
  ProgressFileSource data(opened.file, meter);
  std::vector<char> buf(kCopyBuffer);
  // Reads to the end of the file instead of a fixed size, as gzip states the length only after the
  // data. The caller finishes the stream.
  while (true) {
    const std::size_t n = TW_TRY(data.read(buf, meter.hooks().cancel));
    if (n == 0) break;
    TW_TRY(gz.write({buf.data(), n}));
  }
  meter.progress().files_done = 1;
  return {};
}

Result<void> write_new_tar_family(std::span<const std::string> sources, std::string_view dest,
                                  TarKind kind, WriteMeter& meter) {
  // The sources are gathered before the new file is created, so it cannot turn up among its own
  // inputs.
  const auto items =
      TW_TRY(collect_archive_inputs(sources, meter.progress(), meter.hooks().cancel));
  auto file = TW_TRY(NewArchiveFile::create(dest));
  FileSink sink(file.file(), 64 * 1024);
  if (kind == TarKind::Tar) {
    TW_TRY(write_tar_members(items, sink, meter));
  } else {
    GzipSink gz(sink);
    if (kind == TarKind::Gz)
      TW_TRY(write_gz(items, gz, meter));
    else
      TW_TRY(write_tar_members(items, gz, meter));
    // Must come before the flush, since the last compressed bytes and the trailer still pass
    // through `sink`.
    TW_TRY(gz.finish());
  }
  TW_TRY(sink.flush());
  // A last look before the commit, for a cancel that came after the final read.
  if (meter.cancelled()) return fail(cancelled_error());
  return file.commit();
}

}  // namespace

Result<void> compress_tar_gz(std::span<const std::string> sources, std::string_view dest,
                             TarKind kind, const WriteHooks& hooks) {
  WriteMeter meter(hooks);
  auto done = write_new_tar_family(sources, dest, kind, meter);
  // Runs on failure as well, so the last progress is reported either way.
  meter.report();
  return done;
}

Result<void> zip_job_check(std::string_view archive, std::span<const std::string> sources,
                           const WriteHooks& hooks) {
  // Only fills a parameter; this count is not shown as the job's progress.
  WriteProgress counted;
  const auto items = TW_TRY(collect_archive_inputs(sources, counted, hooks.cancel));
  // The sources are walked again, so a file added or removed since the archive was written makes
  // the counts differ and the check fail.
  const auto expected = static_cast<std::uint64_t>(
      std::count_if(items.begin(), items.end(), [](const InputItem& i) { return !i.is_dir; }));
  const auto report =
      TW_TRY(archive_extract_test(archive, archive_session_options(archive), hooks));
  // Tested before the rest, because a test that was stopped early has an incomplete file count.
  if (report.cancelled) return fail(cancelled_error());
  if (report.fatal) return fail(fmt::format(fmt::runtime(kCheckFailedText), *report.fatal));
  if (!report.bad.empty())
    return fail(fmt::format(fmt::runtime(kCheckBadMemberText), report.bad.front().name,
                            report.bad.front().error));
  if (report.files != expected)
    return fail(fmt::format(fmt::runtime(kCheckCountText), report.files, expected));
  return {};
}

}  // namespace tw::archive
