// The 7z branch of the archive rewrite. A 7z block may hold many members (a solid archive), so a
// kept member cannot be copied as it stands: every block of the old archive is decoded in order
// and each kept member with data is compressed again into a block of its own by the 7z writer.
// Members that are left out are still decoded, to reach the members behind them and to check
// every block's sizes and CRCs. Members without data follow, then the plan's additions.
//
// Memory stays within a fixed budget (kSevenZipChangeMemory) whatever the members' sizes: a
// member streams from its decoded block into the writer's pieces, the old blocks' decoders hold
// a small share (and the dictionaries the old archive asks for, which no writer can avoid), and
// the writer gets the rest for its encoders and the pieces on their way.

#include "core/archive/rewrite_7z.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/path_names.h"
#include "core/archive/sevenz.h"
#include "core/archive/sevenz_format.h"
#include "core/archive/sevenz_write.h"
#include "core/fs/local_backend.h"
#include "core/fs/random_reader.h"
#include "platform/file_times.h"
#include "platform/open_file.h"

namespace tw::archive {

namespace {

using sevenz::damaged;

constexpr std::string_view kTimeText = "time";

// The old blocks' multi-threaded decoders hold at most this much (pieces written with
// dictionary resets), besides the old dictionaries; the writer has the rest of
// kSevenZipChangeMemory, and at least its minimum whatever the old archive's decoders take.
constexpr std::uint64_t kOldBlockMemory = 32u << 20;
constexpr std::uint64_t kWriterMemoryMin = 64u << 20;
// The new blocks' largest LZMA2 dictionary: small tables per encoder, so that several encoders
// fit into the writer's share and the members are still compressed on several cores.
constexpr std::uint32_t kRewriteDictionary = 1u << 20;

// The most memory the decoders of one block of `s` take: LZMA dictionaries (never larger than
// the coder's output) and PPMd models; the other coders hold small buffers.
std::uint64_t decoder_memory(const sevenz::StreamsInfo& s) {
  std::uint64_t most = 0;
  for (const auto& f : s.folders) {
    std::uint64_t sum = 0, out = 0;
    for (const auto& c : f.coders) {
      const std::uint64_t size = out < f.unpack_sizes.size() ? f.unpack_sizes[out] : 0;
      out += c.num_out;
      const auto& p = c.props;
      std::uint64_t m = 0;
      if (c.id == std::vector<std::uint8_t>{0x21} && p.size() == 1) {
        m = p[0] >= 40 ? 0xFFFFFFFFu : std::uint64_t{2u | (p[0] & 1u)} << (p[0] / 2 + 11);
        m = std::min(m, size);
      } else if ((c.id == std::vector<std::uint8_t>{0x03, 0x01, 0x01} ||
                  c.id == std::vector<std::uint8_t>{0x03, 0x04, 0x01}) &&
                 p.size() == 5) {
        m = p[1] | (p[2] << 8) | (p[3] << 16) | (std::uint64_t{p[4]} << 24);
        if (c.id[1] == 0x01) m = std::min(m, size);  // LZMA; PPMd takes its model whole
      }
      sum += m;
    }
    most = std::max(most, sum);
  }
  return most;
}


// A 7z error of the reader or of the writer as the user reads it; others as they are.
Error user_error(Error e) {
  if (is_cancelled(e)) return e;
  if (e.kind == sevenz::kReaderKind || e.kind == kSevenZipEncodeKind)
    return Error(sevenz_error_text(e, false));
  return e;
}

// One member's bytes out of its decoded block, its CRC checked at its end.
class MemberData final : public fs::ByteReader {
 public:
  MemberData(fs::ByteReader& block, std::uint64_t& at, std::uint64_t size,
             std::optional<std::uint32_t> crc)
      : block_(block), at_(at), left_(size), crc_(crc) {}
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    if (left_ == 0) {
      if (crc_ && *crc_ != running_) return damaged("CRC error");
      return 0;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left_));
    const std::size_t n = TW_TRY(block_.read(buf.first(want), cancel));
    if (n == 0) return damaged("unexpected end of data");
    running_ = static_cast<std::uint32_t>(
        crc32(running_, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n)));
    left_ -= n;
    at_ += n;
    return n;
  }

 private:
  fs::ByteReader& block_;
  std::uint64_t& at_;
  std::uint64_t left_;
  std::optional<std::uint32_t> crc_;
  std::uint32_t running_ = 0;
};

// Reads `r` to its end, CRC checked as MemberData does.
Result<void> drain(fs::ByteReader& r, const CancelToken& cancel) {
  char buf[64 * 1024];
  while (TW_TRY(r.read(buf, cancel)) > 0) {
  }
  return {};
}

std::optional<std::uint64_t> now_time() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return sevenz_time_of(
      platform::Timestamp{ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)});
}

// The members of the new archive in writing order (see the top of the file).
class Walk {
 public:
  Walk(const RewriteInput& in, std::shared_ptr<fs::RandomReader> volumes, sevenz::Archive archive,
       WrittenNames& written, const CancelToken& cancel)
      : plan_(*in.plan),
        volumes_(std::move(volumes)),
        a_(std::move(archive)),
        written_(written),
        cancel_(cancel) {
    by_folder_.resize(a_.streams.folders.size());
    for (std::size_t i = 0; i < a_.files.size(); ++i)
      if (a_.files[i].has_stream && a_.files[i].folder < by_folder_.size())
        by_folder_[a_.files[i].folder].push_back(i);
  }

  Result<std::optional<SevenZipInput>> next() {
    if (cancel_.cancelled()) return fail(cancelled_error());
    while (folder_ < by_folder_.size()) {
      if (!block_) {
        block_ = TW_TRY(
            sevenz::open_folder(volumes_, a_.streams, folder_, std::nullopt, kOldBlockMemory));
        at_ = 0;
        member_ = 0;
        member_start_ = 0;
      }
      // The member handed out last is read by now; the rest of it (after a failure) is passed.
      TW_TRY(pass_to(member_start_));
      const auto& members = by_folder_[folder_];
      while (member_ < members.size()) {
        const sevenz::FileRecord& f = a_.files[members[member_++]];
        const std::uint64_t start = member_start_;
        member_start_ += f.size;
        auto input = kept(f);
        if (!input) {
          TW_TRY(pass_member(f));
          continue;
        }
        TW_TRY(pass_to(start));
        input->member.has_data = true;
        input->open = [this, size = f.size,
                       crc = f.crc](SevenZipMember&) -> Result<std::unique_ptr<fs::ByteReader>> {
          return std::unique_ptr<fs::ByteReader>(
              std::make_unique<MemberData>(*block_, at_, size, crc));
        };
        return input;
      }
      TW_TRY(pass_to(member_start_));
      // The block to its end: its size and CRC are checked there.
      TW_TRY(drain(*block_, cancel_));
      block_.reset();
      ++folder_;
    }
    while (empty_ < a_.files.size()) {
      const sevenz::FileRecord& f = a_.files[empty_++];
      if (f.has_stream || f.anti) continue;
      if (auto input = kept(f)) return input;
    }
    if (addition_ < plan_.additions.size()) return addition(plan_.additions[addition_++]);
    return std::nullopt;
  }

 private:
  // The record of a kept member under its new name; none for a member left out.
  std::optional<SevenZipInput> kept(const sevenz::FileRecord& f) {
    const std::string key = normalize_inner_path(f.name);
    if (key.empty() || !plan_.keep(key)) return std::nullopt;
    SevenZipInput input;
    input.member.name = plan_.renamed_name(key);
    input.member.is_dir = f.is_dir;
    input.member.ctime = f.ctime;
    input.member.atime = f.atime;
    input.member.mtime = f.mtime;
    input.member.attrib = f.attrib;
    written_.names.push_back(input.member.name);
    return input;
  }

  // Decodes a member that is left out, checking its CRC.
  Result<void> pass_member(const sevenz::FileRecord& f) {
    MemberData data(*block_, at_, f.size, f.crc);
    return drain(data, cancel_);
  }
  // Decodes and drops the block's bytes up to `offset`.
  Result<void> pass_to(std::uint64_t offset) {
    char buf[64 * 1024];
    while (at_ < offset) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, offset - at_));
      const std::size_t n = TW_TRY(block_->read(std::span(buf, want), cancel_));
      if (n == 0) return damaged("unexpected end of data");
      at_ += n;
    }
    return {};
  }

  Result<std::optional<SevenZipInput>> addition(const PlannedAddition& a) {
    SevenZipInput input;
    input.member.name = a.name;
    written_.names.push_back(a.name);
    std::optional<platform::FileStat> st;
    if (a.source)
      if (auto s = platform::stat_path(*a.source, true)) st = *s;
    // Folders count as written members too, as the totals of the rewrite count them.
    if (!a.source || a.is_dir || (st && st->is_dir())) {
      input.member.is_dir = true;
      if (!a.source) {
        input.member.mtime = now_time();
        if (!input.member.mtime) return fail(std::string(kTimeText));
      } else if (st) {
        fill_times(input.member, *st, std::nullopt, a.name);
      }
      return input;
    }
    written_.added_files.push_back(a.name);
    input.member.has_data = true;
    const std::string path = *a.source;
    input.open = [path,
                  name = a.name](SevenZipMember& m) -> Result<std::unique_ptr<fs::ByteReader>> {
      auto opened = platform::open_read_no_wait(path, true);
      if (!opened) return fail(fmt::format("{}: {}", path, opened.error().message));
      fill_times(m, opened->stat, platform::access_time(opened->file), name);
      return std::unique_ptr<fs::ByteReader>(std::make_unique<SourceFile>(std::move(opened->file)));
    };
    input.describe_failure = [path](const Error& e) {
      return Error(fmt::format("{}: {}", path, sevenz_error_text(e, false)));
    };
    return input;
  }

  static void fill_times(SevenZipMember& m, const platform::FileStat& st,
                         std::optional<platform::Timestamp> atime, std::string_view name) {
    if (st.btime) m.ctime = sevenz_time_of(*st.btime);
    if (atime) m.atime = sevenz_time_of(*atime);
    m.mtime = sevenz_time_of(st.mtime);
    m.attrib = platform::windows_attributes(st, last_name(name));
  }

  // A local file read to its end; a closed pipe ends it.
  class SourceFile final : public fs::ByteReader {
   public:
    explicit SourceFile(platform::File file) : file_(std::move(file)) {}
    Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
      if (cancel.cancelled()) return fail(cancelled_error());
      auto n = file_.read(buf);
      if (!n && is_broken_pipe(n.error())) return 0;
      return n;
    }

   private:
    platform::File file_;
  };

  const ArchiveChangePlan& plan_;
  std::shared_ptr<fs::RandomReader> volumes_;
  sevenz::Archive a_;
  WrittenNames& written_;
  const CancelToken& cancel_;
  std::vector<std::vector<std::size_t>> by_folder_;
  std::size_t folder_ = 0, member_ = 0, empty_ = 0, addition_ = 0;
  std::unique_ptr<fs::ByteReader> block_;
  std::uint64_t at_ = 0, member_start_ = 0;
};

}  // namespace

Result<void> rewrite_7z(const RewriteInput& in, WriteMeter& meter, WrittenNames& written) {
  auto out = TW_TRY(create_rewrite_temp(in));
  TW_TRY(rewrite_7z_into(in, out, meter, written));
  return out.close();
}

Result<void> rewrite_7z_into(const RewriteInput& in, platform::File& out, WriteMeter& meter,
                             WrittenNames& written) {
  const CancelToken& cancel = meter.hooks().cancel;
  auto old = TW_TRY(platform::open_read_at(*in.folder, last_name(in.archive)));
  const auto st = TW_TRY(old.stat());
  // The old archive is read through its open file, never by its name again; it is read mostly
  // in order, so a small cache serves, within the change's memory budget. The decoders may read
  // from several threads: the reader serialises them.
  fs::ItemMeta meta;
  meta.size = st.size;
  meta.size_known = true;
  std::shared_ptr<fs::RandomReader> volumes = fs::RandomReader::over(
      fs::local_positioned_file(std::move(old)), std::move(meta), {.cache_bytes = 0});
  auto archive = sevenz::read_archive(volumes, std::nullopt, cancel);
  if (!archive) return fail(user_error(std::move(archive.error())));

  SevenZipWriteOptions options;
  options.dictionary = kRewriteDictionary;
  // A parallel decoder that meets a block too large for its share hands it to a decoder of the
  // old dictionary while its share is still held: both count.
  const std::uint64_t decoders = kOldBlockMemory + decoder_memory(archive->streams);
  options.memory = decoders < kSevenZipChangeMemory
                       ? std::max(kWriterMemoryMin, kSevenZipChangeMemory - decoders)
                       : kWriterMemoryMin;
  Walk walk(in, volumes, std::move(*archive), written, cancel);
  const SevenZipInputs next = [&walk] { return walk.next(); };
  if (auto r = write_7z_archive(out, next, options, meter); !r) return fail(user_error(r.error()));
  return {};
}

}  // namespace tw::archive
