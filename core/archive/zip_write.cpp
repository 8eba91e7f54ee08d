#include "core/archive/zip_write.h"

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/archive/zip_target.h"
#include "core/fs/safe_file.h"
#include "platform/open_file.h"

namespace tw::archive {

namespace {

constexpr std::uint32_t kTypeDir = 0040000;
constexpr std::uint32_t kTypeFile = 0100000;

// --- the Zip64 field at its boundary ----------------------------------------------------------

// The zip library writes a size or offset of exactly 0xFFFFFFFF into the 32-bit field of a
// central directory record without putting the value into the record's Zip64 field, where every
// reader then looks for it (and warns of a damaged field). This puts the missing values in: the
// central directory is read back, each record whose Zip64 field holds fewer values than it has
// 0xFFFFFFFF fields is completed (which of those fields the stored values belong to is decided
// by the member's local header), and the directory and the end records are written again in
// place. Archives without such a record are left untouched.

constexpr std::uint32_t kMarker = 0xFFFFFFFFu;

std::uint16_t get16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t get32(std::string_view b, std::size_t at) {
  return get16(b, at) | static_cast<std::uint32_t>(get16(b, at + 2)) << 16;
}
std::uint64_t get64(std::string_view b, std::size_t at) {
  return get32(b, at) | static_cast<std::uint64_t>(get32(b, at + 4)) << 32;
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& b, std::size_t at, std::uint64_t v) {
  put32(b, at, static_cast<std::uint32_t>(v));
  put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
void append64(std::string& b, std::uint64_t v) {
  b.append(8, '\0');
  put64(b, b.size() - 8, v);
}

Result<std::string> read_at(platform::File& file, std::uint64_t at, std::size_t len) {
  TW_TRY(file.seek(at));
  std::string out(len, '\0');
  std::size_t got = 0;
  while (got < len) {
    const std::size_t n = TW_TRY(file.read({out.data() + got, len - got}));
    if (n == 0) return fail("zip: the written archive is shorter than its directory says");
    got += n;
  }
  return out;
}

// The local header at `offset` names `name` and, with its own Zip64 field, holds these sizes.
bool local_header_matches(platform::File& file, std::uint64_t offset, std::string_view name,
                          std::uint64_t uncomp, std::uint64_t comp) {
  auto head = read_at(file, offset, 30);
  if (!head || get32(*head, 0) != 0x04034b50) return false;
  const std::uint16_t n = get16(*head, 26), e = get16(*head, 28);
  auto rest = read_at(file, offset + 30, std::size_t{n} + e);
  if (!rest || std::string_view(*rest).substr(0, n) != name) return false;
  std::uint64_t lu = get32(*head, 22), lc = get32(*head, 18);
  for (std::size_t at = n; at + 4 <= rest->size();) {
    const std::uint16_t id = get16(*rest, at), len = get16(*rest, at + 2);
    if (id == 1 && len >= 16 && at + 4 + len <= rest->size()) {
      if (lu == kMarker) lu = get64(*rest, at + 4);
      if (lc == kMarker) lc = get64(*rest, at + 12);
    }
    at += 4u + len;
  }
  return lu == uncomp && lc == comp;
}

Result<void> repair_zip64_markers(platform::File& file, std::uint64_t size) {
  if (size < 22) return {};
  const std::string eocd = TW_TRY(read_at(file, size - 22, 22));
  if (get32(eocd, 0) != 0x06054b50) return {};
  std::uint64_t cd_offset = get32(eocd, 16), cd_size = get32(eocd, 12);
  std::optional<std::string> z64;  // the Zip64 end record, when there is one
  if (size >= 22 + 20 + 56) {
    const std::string locator = TW_TRY(read_at(file, size - 22 - 20, 20));
    if (get32(locator, 0) == 0x07064b50) {
      z64 = TW_TRY(read_at(file, get64(locator, 8), 56));
      if (get32(*z64, 0) != 0x06064b50) return {};
      cd_size = get64(*z64, 40);
      cd_offset = get64(*z64, 48);
    }
  }
  const std::string cd = TW_TRY(read_at(file, cd_offset, static_cast<std::size_t>(cd_size)));
  std::string out;
  bool changed = false;
  for (std::size_t at = 0; at + 46 <= cd.size();) {
    if (get32(cd, at) != 0x02014b50) return {};
    const std::uint16_t n = get16(cd, at + 28), e = get16(cd, at + 30), c = get16(cd, at + 32);
    const std::size_t end = at + 46 + n + e + c;
    if (end > cd.size()) return {};
    const std::string_view name(cd.data() + at + 46, n);
    const std::uint32_t fields[3] = {get32(cd, at + 24), get32(cd, at + 20), get32(cd, at + 42)};
    // The Zip64 values stored, and the other extra fields as they stand.
    std::vector<std::uint64_t> stored;
    std::string others;
    for (std::size_t x = at + 46 + n; x + 4 <= at + 46 + n + e;) {
      const std::uint16_t id = get16(cd, x), len = get16(cd, x + 2);
      if (id == 1)
        for (std::size_t v = 0; v + 8 <= len; v += 8) stored.push_back(get64(cd, x + 4 + v));
      else
        others.append(cd, x, 4u + len);
      x += 4u + len;
    }
    std::vector<int> marked;
    for (int f = 0; f < 3; ++f)
      if (fields[f] == kMarker) marked.push_back(f);
    std::string record = cd.substr(at, end - at);
    if (stored.size() < marked.size()) {
      // Which marked fields the stored values belong to: the choice the local header confirms.
      std::optional<std::array<std::uint64_t, 3>> found;
      const std::size_t combos = std::size_t{1} << marked.size();
      for (std::size_t mask = 0; mask < combos && !found; ++mask) {
        if (static_cast<std::size_t>(__builtin_popcountll(mask)) != stored.size()) continue;
        std::array<std::uint64_t, 3> v = {fields[0], fields[1], fields[2]};
        std::size_t next = 0;
        for (std::size_t i = 0; i < marked.size(); ++i)
          if (mask & (std::size_t{1} << i)) v[marked[i]] = stored[next++];
        if (local_header_matches(file, v[2], name, v[0], v[1])) found = v;
      }
      if (!found) return {};
      std::string z;
      for (int f : marked) append64(z, (*found)[f]);
      std::string extra = std::string("\x01\x00", 2) + std::string(2, '\0') + z;
      put16(extra, 2, static_cast<std::uint16_t>(z.size()));
      extra += others;
      record = cd.substr(at, 46 + n) + extra + cd.substr(at + 46 + n + e, c);
      put16(record, 30, static_cast<std::uint16_t>(extra.size()));
      changed = true;
    }
    out += record;
    at = end;
  }
  if (!changed) return {};
  // The directory grew: written again where it began, then the end records after it.
  const std::uint64_t new_cd_size = out.size();
  if (z64) {
    std::string rec = *z64;
    put64(rec, 40, new_cd_size);
    std::string locator = std::string("PK\x06\x07", 4) + std::string(16, '\0');
    put64(locator, 8, cd_offset + new_cd_size);
    put32(locator, 16, 1);
    out += rec + locator;
  }
  std::string end = eocd;
  if (get32(eocd, 12) != kMarker)
    put32(end, 12, new_cd_size >= kMarker ? kMarker : static_cast<std::uint32_t>(new_cd_size));
  out += end;
  TW_TRY(file.seek(cd_offset));
  return file.write_all(out);
}

// --- files compressed ahead on the other cores ----------------------------------------------

// Files are independent deflate streams: while the library writes one member, the files after it
// are compressed on the machine's other cores, and the library takes their data as it stands.
// Only files up to kAheadMax bytes go this way, at most kAheadBudget bytes of them at a time;
// larger ones are compressed by the library itself while it writes them.
constexpr std::uint64_t kAheadMax = 16u << 20;
constexpr std::uint64_t kAheadBudget = 256u << 20;

struct Compressed {
  std::string data;  // raw deflate, level 6; dropped once written
  std::uint64_t comp_size = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::optional<Error> error;
};

// Reads the whole file and deflates it.
Compressed compress_file(const std::string& path, const CancelToken& cancel) {
  Compressed out;
  if (cancel.cancelled()) {
    out.error = cancelled_error();
    return out;
  }
  auto opened = platform::open_read_no_wait(path, true);
  if (!opened) {
    out.error = Error(fmt::format("{}: {}", path, opened.error().message));
    return out;
  }
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    out.error = Error("zlib: out of memory");
    return out;
  }
  out.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::vector<char> in(256 * 1024);
  bool end = false;
  while (!end) {
    auto n = opened->file.read(in);
    if (!n && is_broken_pipe(n.error())) n = 0;
    if (!n) {
      out.error = std::move(n.error());
      break;
    }
    end = *n == 0;
    out.crc = static_cast<std::uint32_t>(
        crc32(out.crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(*n)));
    out.size += *n;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(*n);
    do {
      const std::size_t at = out.data.size();
      out.data.resize(at + 64 * 1024);
      z.next_out = reinterpret_cast<Bytef*>(out.data.data() + at);
      z.avail_out = 64 * 1024;
      deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
      out.data.resize(at + 64 * 1024 - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  if (out.error) out.data.clear();
  out.comp_size = out.data.size();
  return out;
}

class AheadCompressor {
 public:
  AheadCompressor(std::vector<std::pair<std::string, std::uint64_t>> files, CancelToken cancel)
      : files_(std::move(files)), slots_(files_.size()), cancel_(std::move(cancel)) {}
  ~AheadCompressor() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    workers_.clear();  // joins
  }

  void start() {
    if (files_.empty()) return;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    const unsigned count =
        std::min<unsigned>({cores - 1, 8u, static_cast<unsigned>(files_.size())});
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
    started_ = true;
  }
  bool started() const { return started_; }

  // The data of file `k`, once it is compressed.
  const Compressed& wait(std::size_t k) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slots_[k].done; });
    return slots_[k].result;
  }
  // File `k` is written: its memory goes back to the budget.
  void release(std::size_t k) {
    {
      std::lock_guard lock(mu_);
      if (slots_[k].released) return;
      slots_[k].released = true;
      in_flight_ -= files_[k].second;
      slots_[k].result.data = std::string();
    }
    cv_.notify_all();
  }

 private:
  struct Slot {
    bool done = false;
    bool released = false;
    Compressed result;
  };

  void work() {
    while (true) {
      std::size_t k;
      {
        std::unique_lock lock(mu_);
        // In list order, and only while the budget holds (one file always may go).
        cv_.wait(lock, [&] {
          return stop_ || next_ >= files_.size() || in_flight_ == 0 ||
                 in_flight_ + files_[next_].second <= kAheadBudget;
        });
        if (stop_ || next_ >= files_.size()) return;
        k = next_++;
        in_flight_ += files_[k].second;
      }
      Compressed result = compress_file(files_[k].first, cancel_);
      {
        std::lock_guard lock(mu_);
        slots_[k].result = std::move(result);
        slots_[k].done = true;
      }
      cv_.notify_all();
    }
  }

  std::vector<std::pair<std::string, std::uint64_t>> files_;
  std::vector<Slot> slots_;
  CancelToken cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t next_ = 0;
  std::uint64_t in_flight_ = 0;
  bool stop_ = false;
  bool started_ = false;
  std::vector<std::jthread> workers_;
};

// --- member data -------------------------------------------------------------------------

// What the member sources share with the writer: the meter, and the first failure of a member,
// whose text the write then ends with (the library's own text says less).
struct Shared {
  WriteMeter& meter;
  std::optional<Error> failure;
  AheadCompressor* ahead = nullptr;
};

// One file's data, read when the library writes the member: opened (links followed) at the
// start of the member, read in the library's pieces with every byte counted.
struct MemberFile {
  Shared& shared;
  InputItem item;
  std::optional<std::uint64_t> size;  // from the metadata read when the member was added
  std::optional<std::int64_t> mtime;
  std::optional<platform::File> file;
  std::uint64_t read = 0;
  // The file's place among the files compressed ahead, when it is one of them.
  std::optional<std::size_t> ahead;
  const Compressed* compressed = nullptr;
  bool open = false;
  zip_error_t error{};

  MemberFile(Shared& s, InputItem i) : shared(s), item(std::move(i)) { zip_error_init(&error); }
  ~MemberFile() { zip_error_fini(&error); }

  zip_int64_t fail_with(Error e) {
    if (!shared.failure) shared.failure = std::move(e);
    zip_error_set(&error, ZIP_ER_READ, 0);
    return -1;
  }
};

zip_int64_t member_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& m = *static_cast<MemberFile*>(state);
  AheadCompressor* ahead = m.ahead ? m.shared.ahead : nullptr;
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // Data compressed ahead is handed over as it stands: deflated, with its CRC.
      if (ahead && ahead->started()) {
        const Compressed& c = ahead->wait(*m.ahead);
        if (!c.error) {
          st->size = c.size;
          st->comp_size = c.comp_size;
          st->crc = c.crc;
          st->comp_method = ZIP_CM_DEFLATE;
          st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
          return sizeof(zip_stat_t);
        }
      }
      if (m.size) {
        st->size = *m.size;
        st->valid |= ZIP_STAT_SIZE;
      }
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&m.error, data, len);
    case ZIP_SOURCE_OPEN: {
      // The cancel is asked before each member; once begun, a file is copied to its end.
      if (m.shared.meter.cancelled()) return m.fail_with(cancelled_error());
      m.read = 0;
      if (ahead) {
        const Compressed& c = ahead->wait(*m.ahead);
        if (c.error) return m.fail_with(*c.error);
        m.compressed = &c;
      } else {
        auto opened = platform::open_read_no_wait(m.item.path, true);
        if (!opened)
          return m.fail_with(Error(fmt::format("{}: {}", m.item.path, opened.error().message)));
        m.file = std::move(opened->file);
      }
      m.open = true;
      m.shared.meter.progress().current = m.item.name;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      if (m.compressed) {
        const auto n = std::min<std::uint64_t>(len, m.compressed->data.size() - m.read);
        std::copy_n(m.compressed->data.data() + m.read, n, static_cast<char*>(data));
        m.read += n;
        return static_cast<zip_int64_t>(n);
      }
      auto n = m.file->read({static_cast<char*>(data), static_cast<std::size_t>(len)});
      if (!n && is_broken_pipe(n.error())) n = 0;
      if (!n) return m.fail_with(std::move(n.error()));
      if (*n == 0) return 0;
      m.read += *n;
      // A member begun in the normal form cannot take 4 GiB or more (the file grew).
      if (m.read >= kZip64From && m.size.value_or(0) < kZip64From)
        return m.fail_with(Error(std::string(kLargeFileText)));
      m.shared.meter.add_bytes(*n);
      return static_cast<zip_int64_t>(*n);
    }
    case ZIP_SOURCE_CLOSE:
      if (m.open) {
        m.open = false;
        if (m.compressed) {
          m.shared.meter.add_bytes(m.compressed->size);
          m.compressed = nullptr;
          ahead->release(*m.ahead);
        }
        m.file.reset();
        m.shared.meter.progress().files_done += 1;
      }
      return 0;
    case ZIP_SOURCE_FREE:
      delete &m;
      return 0;
    default:
      zip_error_set(&m.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string zip_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// The end record of an archive without members (the library writes no file for one).
constexpr char kEmptyZip[22] = {'P', 'K', 5, 6};

struct ZipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};

Result<void> write_zip(const std::vector<InputItem>& items, platform::File& file,
                       const std::optional<std::string>& password, Shared& shared) {
  if (items.empty()) return file.write_all({kEmptyZip, sizeof kEmptyZip});
  ZipTargetFile target(file);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(zip_target_callback, &target, &error);
  if (!src) {
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  std::unique_ptr<zip_t, ZipCloser> za(
      zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!za) {
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(src);
    return fail(text);
  }
  zip_error_fini(&error);
  const bool encrypt = password && !password->empty();
  std::vector<std::pair<std::string, std::uint64_t>> ahead_files;

  for (const auto& item : items) {
    if (shared.meter.cancelled()) return fail(cancelled_error());
    // Links are followed: a link to a folder becomes a folder member.
    const auto st = platform::stat_path(item.path, true);
    const bool is_dir = item.is_dir || (st && st->is_dir());
    const std::uint32_t perms = st ? (st->mode & 0777) : (is_dir ? 0755 : 0644);
    zip_int64_t index;
    if (is_dir) {
      index = zip_dir_add(za.get(), item.name.c_str(), ZIP_FL_ENC_UTF_8);
      if (index < 0) return fail(zip_text(za.get()));
      // Folder members always carry 1980-01-01 00:00:00; the folder's own time is not used.
      zip_file_set_dostime(za.get(), index, 0, DosTime{}.date, 0);
      zip_file_set_external_attributes(za.get(), index, 0, ZIP_OPSYS_UNIX,
                                       ((kTypeDir | perms) << 16) | 0x10);
      continue;
    }
    auto* member = new MemberFile(shared, item);
    if (st) {
      member->size = st->size;
      member->mtime = st->mtime.sec;
      if (st->is_regular() && st->size <= kAheadMax) {
        member->ahead = ahead_files.size();
        ahead_files.emplace_back(item.path, std::max<std::uint64_t>(st->size, 1));
      }
    }
    zip_source_t* data = zip_source_function(za.get(), member_callback, member);
    if (!data) {
      delete member;
      return fail(zip_text(za.get()));
    }
    index = zip_file_add(za.get(), item.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      if (zip_error_code_zip(zip_get_error(za.get())) == ZIP_ER_EXISTS)
        return fail(fmt::format("invalid Zip archive: Duplicate filename: {}", item.name));
      return fail(zip_text(za.get()));
    }
    const DosTime dos = dos_time_of(member->mtime);
    if (zip_set_file_compression(za.get(), index, ZIP_CM_DEFLATE, 6) < 0 ||
        zip_file_set_dostime(za.get(), index, dos.time, dos.date, 0) < 0 ||
        zip_file_set_external_attributes(za.get(), index, 0, ZIP_OPSYS_UNIX,
                                         (kTypeFile | perms) << 16) < 0)
      return fail(zip_text(za.get()));
    if (encrypt && zip_file_set_encryption(za.get(), index, ZIP_EM_AES_256, password->c_str()) < 0)
      return fail(zip_text(za.get()));
  }
  // The members' data is read and written now, in list order.
  AheadCompressor ahead(std::move(ahead_files), shared.meter.hooks().cancel);
  shared.ahead = &ahead;
  ahead.start();
  if (zip_close(za.get()) < 0) {
    if (shared.failure) return fail(*shared.failure);
    if (target.failure) return fail(*target.failure);
    return fail(zip_text(za.get()));
  }
  (void)za.release();
  return repair_zip64_markers(file, target.size);
}

}  // namespace

DosTime dos_time_of(std::optional<std::int64_t> unix_seconds) {
  if (!unix_seconds) return {};
  const std::time_t t = static_cast<std::time_t>(*unix_seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  const int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) return {};
  DosTime out;
  out.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  out.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return out;
}

Result<void> create_zip_archive(std::span<const std::string> sources, std::string_view dest,
                                const std::optional<std::string>& password,
                                const WriteHooks& hooks) {
  // The name must be free now; the rename at the end replaces nothing should it be taken
  // meanwhile.
  if (platform::stat_path(dest, false))
    return fail(
        Error::os(platform::kErrFileExists, fmt::format(fmt::runtime(fs::kNameTakenText), dest)));
  // Walked before the new file exists, so a destination inside a source folder is not read
  // while it is written.
  WriteMeter meter(hooks);
  const auto items = TW_TRY(collect_archive_inputs(sources, meter.progress(), hooks.cancel));
  auto file = TW_TRY(NewArchiveFile::create(dest));
  Shared shared{meter, std::nullopt};
  TW_TRY(write_zip(items, file.file(), password, shared));
  if (auto done = file.commit(); !done) {
    if (done.error().os_code == platform::kErrFileExists)
      return fail(
          Error::os(platform::kErrFileExists, fmt::format(fmt::runtime(fs::kNameTakenText), dest)));
    return done;
  }
  meter.report();
  return {};
}

}  // namespace tw::archive
