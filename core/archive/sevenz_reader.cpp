// The 7z archive as an `ArchiveReader`: its file table as the member list, and member data from
// the folders decoded in order, every member checked against its CRC.

#include <algorithm>
#include <cctype>

#include "base/io_kind.h"
#include "core/archive/sevenz_format.h"
#include "core/archive/streams.h"
#include "core/archive/zip_data.h"

namespace tw::archive {

namespace {

using namespace sevenz;

// An empty password counts as none, which decides whether the user is told to enter one or that
// theirs is wrong.
bool password_given(const ArchiveOptions& o) { return o.password && !o.password->empty(); }

// A reader error becomes the user's text; others (cancelled, a missing volume, the backend's
// own errors) pass as they are.
Error user_error(Error e, bool password) {
  if (e.kind != kReaderKind) return e;
  return Error(sevenz_error_text(e, password), std::string(io_kind::kInvalidData));
}

// FILETIME (100 ns since 1601) to milliseconds since 1970.
std::optional<std::int64_t> unix_ms(std::optional<std::uint64_t> ft) {
  // Zero means no time was recorded. Otherwise 116444736000000000 divides to 11644473600000 ms and
  // gives 0, the start of 1970; fractions of a millisecond are dropped.
  if (!ft || *ft == 0) return std::nullopt;
  return static_cast<std::int64_t>(*ft / 10000) - 11644473600000LL;
}

// Bit 0x8000 says that the upper 16 bits carry a Unix mode, whose file type is then compared with
// that of a symbolic link. Attributes 0xA1FF8000 hold mode 0120777 and so count as a link.
bool is_link(const FileRecord& f) {
  return f.attrib && (*f.attrib & 0x8000) && ((*f.attrib >> 16) & 0170000) == 0120000;
}

// One member's bytes out of its folder's stream, checked against its CRC at the end.
class MemberReader final : public fs::ByteReader {
 public:
  // `folder` must already stand at the member's first byte. It is used through the reference
  // either way: `owned` keeps it alive for a reader handed out alone, and is null when for_each
  // lends one folder to several members in turn.
  MemberReader(fs::ByteReader& folder, std::unique_ptr<fs::ByteReader> owned, std::uint64_t size,
               std::optional<std::uint32_t> crc, bool encrypted, bool password)
      : folder_(folder),
        owned_(std::move(owned)),
        left_(size),
        crc_(crc),
        encrypted_(encrypted),
        password_(password) {}
  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    auto r = step(out, cancel);
    if (!r) return fail(user_error(std::move(r.error()), password_));
    return r;
  }
  bool finished() const { return left_ == 0 && checked_; }

 private:
  Result<std::size_t> step(std::span<char> out, const CancelToken& cancel) {
    if (cancel.cancelled()) return fail(cancelled_error());
    if (left_ == 0) {
      if (!checked_) {
        checked_ = true;
        // Decrypting with a wrong key yields garbage that shows up only here, so a mismatch in an
        // encrypted member is reported as a wrong password.
        if (crc_ && *crc_ != running_)
          return damaged(encrypted_ ? std::string(kWrongPassword) : "CRC error");
      }
      return 0;
    }
    // Without this, a zero-length request would get 0 from the folder and be taken for a premature
    // end.
    if (out.empty()) return 0;
    // The folder stream runs on into the next member, so a read is capped at what is left of this
    // one.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
    const std::size_t n = TW_TRY(folder_.read(out.first(want), cancel));
    if (n == 0) return damaged("unexpected end of data");
    if (crc_) running_ = crc32_update(running_, out.first(n));
    left_ -= n;
    if (left_ == 0) {
      char none;
      // With left_ at 0 this call only compares the CRC. A mismatch therefore fails the very read
      // that brings the last bytes, and a caller that stops at the expected size still sees it.
      TW_TRY(step(std::span(&none, 0), cancel));
      checked_ = true;
      if (crc_ && *crc_ != running_)
        return damaged(encrypted_ ? std::string(kWrongPassword) : "CRC error");
    }
    return n;
  }

  fs::ByteReader& folder_;
  std::unique_ptr<fs::ByteReader> owned_;
  std::uint64_t left_;
  std::optional<std::uint32_t> crc_;
  std::uint32_t running_ = 0;
  bool encrypted_, password_, checked_ = false;
};

struct Empty final : fs::ByteReader {
  Result<std::size_t> read(std::span<char>, const CancelToken&) override { return 0; }
};

// Reads to the end for the side effects: the folder moves past the member and the member's CRC
// gets compared.
Result<void> drain(fs::ByteReader& r, const CancelToken& cancel) {
  char buf[8192];
  while (TW_TRY(r.read(buf, cancel)) > 0) {
  }
  return {};
}

class SevenZipReader final : public ArchiveReader {
 public:
  // Nothing is opened here; load() opens the volumes on first use, so failures surface from
  // entries(), open_member() or for_each().
  SevenZipReader(fs::ArchiveSource source, ArchiveOptions options)
      : source_(std::move(source)), options_(std::move(options)) {}
  SevenZipReader(std::unique_ptr<fs::RandomReader> volumes, ArchiveOptions options)
      : volumes_(std::move(volumes)), options_(std::move(options)) {}
  ArchiveKind kind() const override { return ArchiveKind::SevenZip; }

  Result<std::vector<ArchiveEntry>> entries(const CancelToken& cancel) override {
    TW_TRY(load(cancel));
    return entries_;
  }

  // Each call opens the folder anew and decodes and discards everything before the member, so
  // reaching a late member costs the whole stretch ahead of it. for_each avoids this when many
  // members are wanted.
  Result<std::unique_ptr<fs::ByteReader>> open_member(std::size_t index,
                                                      const CancelToken& cancel) override {
    TW_TRY(load(cancel));
    TW_TRY(check_member_index(entries_, index));
    const FileRecord& f = archive_.files[file_of_[index]];
    if (!f.has_stream) return std::unique_ptr<fs::ByteReader>(std::make_unique<Empty>());
    auto folder = mapped(open_folder(volumes_, archive_.streams, f.folder, options_.password,
                                     options_.decoder_memory));
    if (!folder) return fail(std::move(folder.error()));
    auto skipped = skip_bytes(**folder, offset_[file_of_[index]], cancel);
    if (!skipped) return fail(user_error(std::move(skipped.error()), password_given(options_)));
    // Taken before the pointer is moved in the same call; the move changes the owner, not the
    // reader's address.
    fs::ByteReader& ref = **folder;
    return std::unique_ptr<fs::ByteReader>(std::make_unique<MemberReader>(
        ref, std::move(*folder), f.size, f.crc, entries_[index].encrypted,
        password_given(options_)));
  }

  // Walks the file records, not the entries, because hidden records still occupy bytes in their
  // folder. One folder stays open across consecutive files, and a visitor returning false ends the
  // walk as a success.
  Result<void> for_each(const Visitor& visit, const CancelToken& cancel) override {
    TW_TRY(load(cancel));
    std::unique_ptr<fs::ByteReader> folder;
    std::size_t folder_index = 0;
    std::uint64_t at = 0;  // bytes taken from the open folder
    Empty empty;
    for (std::size_t i = 0; i < archive_.files.size(); ++i) {
      if (cancel.cancelled()) return fail(cancelled_error());
      const FileRecord& f = archive_.files[i];
      const std::optional<std::size_t> entry = entry_of_[i];
      if (!f.has_stream) {
        if (entry && !TW_TRY(visit(*entry, entries_[*entry], empty))) return {};
        continue;
      }
      if (!folder || folder_index != f.folder) {
        folder = TW_TRY(mapped(open_folder(volumes_, archive_.streams, f.folder, options_.password,
                                           options_.decoder_memory)));
        folder_index = f.folder;
        at = 0;
      }
      // Files of one folder must follow each other. If a 100-byte file of folder 0 is followed by
      // one of folder 1 and then another of folder 0, the reopened folder stands at 0 while the
      // offset says 100, and the walk fails.
      if (offset_[i] != at) return fail(user_error(damaged("damaged archive header").error(), false));
      const bool encrypted = archive_.streams.folders[f.folder].encrypted();
      MemberReader data(*folder, nullptr, f.size, f.crc, encrypted, password_given(options_));
      if (entry && !TW_TRY(visit(*entry, entries_[*entry], data))) return {};
      // The visitor may have read only part or nothing, and records without an entry are not
      // visited at all. Draining puts the folder at the next file's first byte and checks the CRC
      // in each case.
      TW_TRY(drain(data, cancel));
      at += f.size;
    }
    return {};
  }

 private:
  template <class T>
  Result<T> mapped(Result<T> r) {
    if (!r) return fail(user_error(std::move(r.error()), password_given(options_)));
    return r;
  }

  // Runs once: loaded_ is set only at the end, so a call after a failed one tries again, reusing
  // volumes that did open.
  Result<void> load(const CancelToken& cancel) {
    if (loaded_) return {};
    if (!volumes_) volumes_ = TW_TRY(sevenz_open_volumes(source_, cancel));
    archive_ = TW_TRY(mapped(read_archive(volumes_, options_.password, cancel)));
    offset_.assign(archive_.files.size(), 0);
    entry_of_.assign(archive_.files.size(), std::nullopt);
    std::vector<std::uint64_t> used(archive_.streams.folders.size(), 0);
    for (std::size_t i = 0; i < archive_.files.size(); ++i) {
      FileRecord& f = archive_.files[i];
      if (f.has_stream) {
        // Offsets are summed before hidden records are skipped below, since their bytes count too:
        // sizes 100, 50 and 30 in one folder give 0, 100 and 150.
        offset_[i] = used[f.folder];
        used[f.folder] += f.size;
      }
      std::ranges::replace(f.name, '\\', '/');
      // Deletion marks of update archives and links are never members to list or write.
      if (f.anti || is_link(f) || f.name.empty()) continue;
      ArchiveEntry e;
      e.name = f.name;
      e.size = f.size;
      e.is_dir = f.is_dir;
      e.encrypted = f.has_stream && archive_.streams.folders[f.folder].encrypted();
      e.modified = unix_ms(f.mtime);
      // Must precede the push_back, while the size still equals the index the new entry will get.
      // file_of_ grows in step with entries_, so the two maps stay inverse.
      entry_of_[i] = entries_.size();
      file_of_.push_back(i);
      entries_.push_back(std::move(e));
    }
    loaded_ = true;
    return {};
  }

  fs::ArchiveSource source_;
  std::shared_ptr<fs::RandomReader> volumes_;
  ArchiveOptions options_;
  bool loaded_ = false;
  Archive archive_;
  std::vector<ArchiveEntry> entries_;
  std::vector<std::size_t> file_of_;                   // file record of each entry
  std::vector<std::optional<std::size_t>> entry_of_;   // entry of each file record
  std::vector<std::uint64_t> offset_;                  // of each file within its folder
};

}  // namespace

std::string sevenz_error_text(const Error& error, bool password_given) {
  std::string lower = error.message;
  // Lowercased so that "password" is found in any casing; the unsigned char parameter keeps bytes
  // above 127 valid for std::tolower.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (error.message == kPasswordRequired || error.message == kWrongPassword ||
      lower.find("password") != std::string::npos)
    return std::string(password_given ? kWrongPasswordText : kNeedPasswordText);
  return "7z 錯誤:" + error.message;
}

ArchiveReaderPtr make_sevenz_reader(fs::ArchiveSource source, ArchiveOptions options) {
  return std::make_unique<SevenZipReader>(std::move(source), std::move(options));
}

// For volumes that are already open; load() then skips opening them and goes straight to the
// archive header.
ArchiveReaderPtr make_sevenz_reader(std::unique_ptr<fs::RandomReader> volumes,
                                    ArchiveOptions options) {
  return std::make_unique<SevenZipReader>(std::move(volumes), std::move(options));
}

}  // namespace tw::archive
