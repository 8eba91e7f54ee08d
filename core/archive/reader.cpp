/*
 * Opens archives of several kinds behind one reader interface. open_archive takes the kind from
 * the caller or from the file name, builds the zip, tar and gz readers defined here, and hands RAR
 * and 7z to their own modules. These three readers keep only the source when made and read the
 * archive on the first call that needs it. A member's index is its position in entries(), so
 * listing, open_member and for_each have to skip the same members. Tar listings are kept in a
 * cache shared by all tar readers; zip directories also come through a cache.
 */
#include "core/archive/reader.h"

#include <algorithm>

#include "base/io_kind.h"
#include "core/archive/cache.h"
#include "core/archive/member_names.h"
#include "core/archive/options.h"
#include "core/archive/rar_reader.h"
#include "core/archive/sevenz.h"
#include "core/archive/streams.h"
#include "core/archive/tar.h"
#include "core/archive/zip_data.h"
#include "core/archive/zip_dir.h"

namespace tw::archive {

namespace {

constexpr std::size_t kListBuffer = 128 * 1024;

// Only `text` is folded to lower case, so `suffix` must be given in lower case or it cannot match.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(text.end() - suffix.size(), text.end(), suffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
  });
}

// --- zip ---------------------------------------------------------------------------------------

class ZipReader final : public ArchiveReader {
 public:
  ZipReader(fs::ArchiveSource source, ArchiveOptions options)
      : source_(std::move(source)), options_(std::move(options)) {}
  ArchiveKind kind() const override { return ArchiveKind::Zip; }

  Result<std::vector<ArchiveEntry>> entries(const CancelToken& cancel) override {
    TW_TRY(load(cancel));
    return entries_;
  }

  Result<std::unique_ptr<fs::ByteReader>> open_member(std::size_t index,
                                                      const CancelToken& cancel) override {
    TW_TRY(load(cancel));
    // Comes before directory_index_ is used below: it turns away an index out of range and also a
    // folder, which has no data to open.
    TW_TRY(check_member_index(entries_, index));
    // Opened on the first member read and kept for later ones, so a reader that only lists never
    // gets here.
    if (!zip_) {
      auto file = std::shared_ptr<SourceFile>(TW_TRY(SourceFile::open(source_, cancel)));
      zip_ = TW_TRY(ZipArchive::open(std::move(file), options_.password, cancel));
    }
    // The index counts listed entries, while the archive counts all directory members. If member 1
    // has an empty name, entry 1 is member 2.
    return zip_->open_member(directory_index_[index], cancel);
  }

  Result<void> for_each(const Visitor& visit, const CancelToken& cancel) override {
    TW_TRY(load(cancel));
    // What a folder's data reads: nothing.
    struct Empty final : fs::ByteReader {
      Result<std::size_t> read(std::span<char>, const CancelToken&) override { return 0; }
    } empty;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (cancel.cancelled()) return fail(cancelled_error());
      if (entries_[i].is_dir) {
        // A visitor that returns false ends the walk early, and that counts as success; an error
        // from it is passed on.
        if (!TW_TRY(visit(i, entries_[i], empty))) return {};
        continue;
      }
      auto data = TW_TRY(open_member(i, cancel));
      if (!TW_TRY(visit(i, entries_[i], *data))) return {};
    }
    return {};
  }

 private:
  // Fills the entries once per reader. Everything that can fail with an error comes before the
  // loop, so a failed call leaves both lists empty and the next call can start afresh.
  Result<void> load(const CancelToken& cancel) {
    if (loaded_) return {};
    const auto dir =
        TW_TRY(zip_directory_cached(source_, archive_options_key(source_.text), cancel));
    const auto names = TW_TRY(decode_directory_names(*dir, options_.encoding));
    for (std::size_t i = 0; i < dir->members.size(); ++i) {
      if (names[i].empty()) continue;  // nothing to show it by
      const ZipMember& m = dir->members[i];
      ArchiveEntry e;
      e.name = names[i];
      e.size = m.size;
      // A folder is known by the directory's flag or by a name ending in a slash.
      e.is_dir = m.is_dir || e.name.ends_with('/');
      e.encrypted = m.encrypted;
      e.modified = zip_member_time(m);
      entries_.push_back(std::move(e));
      // Grows in step with entries_; a member skipped above must be absent from both lists.
      directory_index_.push_back(i);
    }
    loaded_ = true;
    return {};
  }

  fs::ArchiveSource source_;
  ArchiveOptions options_;
  bool loaded_ = false;
  std::vector<ArchiveEntry> entries_;
  std::vector<std::size_t> directory_index_;  // of each entry, in the central directory
  std::shared_ptr<ZipArchive> zip_;
};

// --- tar, tar.gz -------------------------------------------------------------------------------

// A tar listing: the listed members and the names of those left out.
struct TarListing {
  std::vector<ArchiveEntry> entries;
  std::vector<std::string> left_out;
};

StampedCache<TarListing>& tar_cache() {
  // Made on first use and shared by the whole process, so a new reader can use a listing that an
  // earlier one stored.
  static StampedCache<TarListing> cache(8);
  return cache;
}

// The archive's bytes from the start through the buffer, the gzip decoder for tar.gz, and the
// tar codec, owned together.
struct TarStream {
  std::unique_ptr<fs::ByteReader> bytes;
  // Reads from *bytes, so it is declared after it and destroyed before it.
  std::unique_ptr<TarReader> tar;

  static Result<std::unique_ptr<TarStream>> open(const fs::ArchiveSource& source, bool gz,
                                                 const CancelToken& cancel) {
    auto opened = TW_TRY(source.outer->open_read(source.path, 0, cancel));
    auto out = std::make_unique<TarStream>();
    out->bytes = std::make_unique<BufferedReader>(std::move(opened.reader), kListBuffer);
    // The decoder takes over the buffered reader, so the bytes run from file to buffer to gzip to
    // tar. This has to be settled before the tar reader is tied to *out->bytes on the next line.
    if (gz) out->bytes = std::make_unique<GzipReader>(std::move(out->bytes));
    out->tar = std::make_unique<TarReader>(*out->bytes);
    return out;
  }
};

class TarFamilyReader final : public ArchiveReader {
 public:
  TarFamilyReader(fs::ArchiveSource source, bool gz) : source_(std::move(source)), gz_(gz) {}
  ArchiveKind kind() const override { return gz_ ? ArchiveKind::TarGz : ArchiveKind::Tar; }

  Result<std::vector<ArchiveEntry>> entries(const CancelToken& cancel) override {
    return TW_TRY(cached_listing(cancel))->entries;
  }

  Result<std::vector<std::string>> left_out(const CancelToken& cancel) override {
    return TW_TRY(cached_listing(cancel))->left_out;
  }

  Result<std::unique_ptr<fs::ByteReader>> open_member(std::size_t index,
                                                      const CancelToken& cancel) override {
    // A tar has no index, so each call starts a new stream at the beginning and walks the headers
    // up to the wanted member. For tar.gz, everything before it is decoded as well.
    auto stream = TW_TRY(TarStream::open(source_, gz_, cancel));
    std::size_t at = 0;
    while (auto h = TW_TRY(stream->tar->next(cancel))) {
      auto e = tar_entry_record(*h);
      if (!e) continue;
      // `at` moves only for records that are listed. With records A, a left-out X and B, index 1
      // is B.
      if (at++ != index) continue;
      if (e->is_dir) return fail("這是資料夾,不是檔案", std::string(io_kind::kInvalidInput));
      // The reader owns the whole chain and reads the member's data from where it stands.
      struct Member final : fs::ByteReader {
        std::unique_ptr<TarStream> stream;
        Result<std::size_t> read(std::span<char> buf, const CancelToken& c) override {
          return stream->tar->data().read(buf, c);
        }
      };
      auto out = std::make_unique<Member>();
      out->stream = std::move(stream);
      return std::unique_ptr<fs::ByteReader>(std::move(out));
    }
    return fail("壓縮檔內找不到這個檔案", std::string(io_kind::kNotFound));
  }

  Result<void> for_each(const Visitor& visit, const CancelToken& cancel) override {
    auto stream = TW_TRY(TarStream::open(source_, gz_, cancel));
    std::size_t at = 0;
    while (auto h = TW_TRY(stream->tar->next(cancel))) {
      auto e = tar_entry_record(*h);
      if (!e) continue;
      // The data is the live stream, good only during the visit, because the next header moves it
      // on. Stopping early returns here and skips the trailer check below.
      if (!TW_TRY(visit(at++, *e, stream->tar->data()))) return {};
    }
    if (gz_) {
      // The rest of the stream is read so that the gzip trailer is checked.
      char buf[8192];
      while (TW_TRY(stream->bytes->read(buf, cancel)) > 0) {
      }
    }
    return {};
  }

 private:
  Result<std::shared_ptr<const TarListing>> cached_listing(const CancelToken& cancel) {
    const std::string key = archive_options_key(source_.text);
    // Taken before the archive is read. If the file changes during the reading, the listing is
    // stored under the old stamp, and a later lookup with the new one does not match it.
    auto stamp = fs::archive_stamp(source_, cancel);
    if (!stamp) return fail(std::move(stamp.error()));
    if (auto hit = tar_cache().find(key, *stamp)) return hit;
    auto stream = TW_TRY(TarStream::open(source_, gz_, cancel));
    TarListing list;
    while (auto h = TW_TRY(stream->tar->next(cancel))) {
      // A record is either listed or, if it has a left-out name, noted there; one with neither is
      // dropped.
      if (auto e = tar_entry_record(*h))
        list.entries.push_back(std::move(*e));
      else if (auto name = tar_left_out_name(*h))
        list.left_out.push_back(std::move(*name));
    }
    auto shared = std::make_shared<const TarListing>(std::move(list));
    tar_cache().store(key, std::move(*stamp), shared);
    return shared;
  }

  fs::ArchiveSource source_;
  bool gz_;
};

// --- gz ----------------------------------------------------------------------------------------

class GzFileReader final : public ArchiveReader {
 public:
  explicit GzFileReader(fs::ArchiveSource source) : source_(std::move(source)) {
    // The single member's name is made from the archive's own path, so it is known before anything
    // is read.
    entry_.name = gz_member_name(source_.text);
  }
  ArchiveKind kind() const override { return ArchiveKind::Gz; }
  Result<std::vector<ArchiveEntry>> entries(const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    TW_TRY(load_size(cancel));
    return std::vector<ArchiveEntry>{entry_};
  }
  Result<std::unique_ptr<fs::ByteReader>> open_member(std::size_t index,
                                                      const CancelToken& cancel) override {
    // There is exactly one member, so any other index is not found.
    if (index != 0) return fail("壓縮檔內找不到這個檔案", std::string(io_kind::kNotFound));
    auto opened = TW_TRY(source_.outer->open_read(source_.path, 0, cancel));
    return std::unique_ptr<fs::ByteReader>(std::make_unique<GzipReader>(
        std::make_unique<BufferedReader>(std::move(opened.reader), kListBuffer)));
  }
  Result<void> for_each(const Visitor& visit, const CancelToken& cancel) override {
    // Loaded before the visit so that the entry handed over already carries its size.
    TW_TRY(load_size(cancel));
    auto data = TW_TRY(open_member(0, cancel));
    TW_TRY(visit(0, entry_, *data));
    return {};
  }

 private:
  // The member's size comes from the gzip trailer, so that the free-space check before an
  // extraction has a size to weigh; 0 where the trailer gives none that the file can hold.
  Result<void> load_size(const CancelToken& cancel) {
    if (sized_) return {};
    auto file = TW_TRY(SourceFile::open(source_, cancel));
    const std::uint64_t length = file->size();
    // A gzip file has at least a 10-byte header and an 8-byte trailer. Anything shorter keeps size
    // 0 and is not an error here.
    if (length >= 18) {
      unsigned char head[2], tail[4];
      TW_TRY(file->read_exact_at(0, {reinterpret_cast<char*>(head), 2}, cancel));
      TW_TRY(file->read_exact_at(length - 4, {reinterpret_cast<char*>(tail), 4}, cancel));
      // The last four bytes hold the unpacked length with the low byte first, so 00 01 00 00 is
      // 256. It is the length modulo 2^32, which is why the file's own length goes along to
      // gz_trailer_size.
      const std::uint32_t isize = std::uint32_t{tail[0]} | std::uint32_t{tail[1]} << 8 |
                                  std::uint32_t{tail[2]} << 16 | std::uint32_t{tail[3]} << 24;
      if (head[0] == 0x1F && head[1] == 0x8B) entry_.size = gz_trailer_size(length, isize);
    }
    // Also set when no size was found, so the file is not looked at again. A failed read returns
    // earlier and leaves it unset, so the next call tries once more.
    sized_ = true;
    return {};
  }

  fs::ArchiveSource source_;
  ArchiveEntry entry_;
  bool sized_ = false;
};

}  // namespace

ArchiveKind archive_kind_by_name(std::string_view path) {
  // Has to come before the split at the last dot, which would see only "001" and fall through to
  // zip.
  if (path.size() > 6 && ends_with_ci(path, ".7z.001")) return ArchiveKind::SevenZip;
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == path.size()) return ArchiveKind::Zip;
  const std::string_view ext = path.substr(dot + 1);
  // With the lengths equal, ends_with_ci compares the whole extension, so "xrar" does not pass for
  // "rar". An unknown, empty or absent extension means zip.
  if (ext.size() == 3) {
    if (ends_with_ci(ext, "rar") || ends_with_ci(ext, "cbr")) return ArchiveKind::Rar;
    if (ends_with_ci(ext, "tar")) return ArchiveKind::Tar;
    if (ends_with_ci(ext, "tgz")) return ArchiveKind::TarGz;
  } else if (ext.size() == 2) {
    if (ends_with_ci(ext, "7z")) return ArchiveKind::SevenZip;
    if (ends_with_ci(ext, "gz"))
      return path.size() > 6 && ends_with_ci(path, ".tar.gz") ? ArchiveKind::TarGz
                                                               : ArchiveKind::Gz;
  }
  return ArchiveKind::Zip;
}

bool is_tar_family(ArchiveKind kind) {
  return kind == ArchiveKind::Tar || kind == ArchiveKind::TarGz || kind == ArchiveKind::Gz;
}

Result<ArchiveReaderPtr> open_archive(const fs::ArchiveSource& source, ArchiveKind kind,
                                      ArchiveOptions options, const CancelToken& cancel) {
  // For zip, tar and gz nothing is read here, so a missing or damaged file shows only at the first
  // listing or read.
  if (cancel.cancelled()) return fail(cancelled_error());
  switch (kind) {
    case ArchiveKind::Zip:
      return ArchiveReaderPtr(std::make_unique<ZipReader>(source, std::move(options)));
    case ArchiveKind::Tar:
    case ArchiveKind::TarGz:
      return ArchiveReaderPtr(
          std::make_unique<TarFamilyReader>(source, kind == ArchiveKind::TarGz));
    case ArchiveKind::Gz:
      return ArchiveReaderPtr(std::make_unique<GzFileReader>(source));
    case ArchiveKind::Rar:
      return open_rar_archive(source, std::move(options), cancel);
    case ArchiveKind::SevenZip:
      return make_sevenz_reader(source, std::move(options));
  }
  return fail("這個版本還不能讀取 RAR 和 7z 壓縮檔", std::string(io_kind::kUnsupported));
}

Result<ArchiveReaderPtr> open_archive(const fs::ArchiveSource& source, ArchiveOptions options,
                                      const CancelToken& cancel) {
  return open_archive(source, archive_kind_by_name(source.text), std::move(options), cancel);
}

// `key` must be in the form that archive_options_key gives, since cached_listing stores under it.
void forget_tar_listing(std::string_view key) { tar_cache().forget(key); }

Result<void> check_member_index(const std::vector<ArchiveEntry>& entries, std::size_t index) {
  // The range is tested first because the folder test reads entries[index].
  if (index >= entries.size())
    return fail("壓縮檔內找不到這個檔案", std::string(io_kind::kNotFound));
  if (entries[index].is_dir)
    return fail("這是資料夾,不是檔案", std::string(io_kind::kInvalidInput));
  return {};
}

std::optional<std::size_t> find_member(const std::vector<ArchiveEntry>& entries,
                                       std::string_view name) {
  while (name.starts_with('/')) name.remove_prefix(1);
  while (name.ends_with('/')) name.remove_suffix(1);
  // Trailing slashes are ignored on both sides, so "docs" and "/docs/" both find "docs/". Case
  // matters, and of several entries with the same name the first is returned.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string_view n = entries[i].name;
    while (n.ends_with('/')) n.remove_suffix(1);
    if (n == name) return i;
  }
  return std::nullopt;
}

}  // namespace tw::archive
