/*
 * Lists and decodes RAR 4 and RAR 5 archives through libarchive, and hands over to the user's RAR
 * tool for encrypted headers, encrypted members and volume sets that libarchive cannot list in
 * full. Work starts with a load step that finds the volumes, checks the signature, scans the raw
 * headers for encryption marks and CRCs, and joins these by name to libarchive's entries. Later
 * libarchive passes reopen the volumes and filter headers the same way, so that positions agree
 * with the list. The list and the tool object are cached without a lock, so calls on one reader
 * must not overlap.
 */
#include "core/archive/rar_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "base/io_kind.h"
#include "core/archive/tar.h"
#include "core/archive/rar_tool.h"
#include "core/archive/rar_volumes.h"
#include "core/archive/streams.h"
#include "core/archive/zip_data.h"

namespace tw::archive {

namespace {

constexpr std::size_t kFeedBuffer = 64 * 1024;
// A RAR 5 header is at most 2 MiB long by the format.
constexpr std::uint64_t kMaxRar5Header = 2u << 20;

// libarchive turns RAR names into the thread's locale; reading them as UTF-8 needs a UTF-8
// locale on this thread while it works, whatever the program's own locale is.
class Utf8Locale {
 public:
  Utf8Locale() {
    // Created once and never freed, since threads may have it installed at any time. When the
    // system lacks this locale the result is null, and the guard then leaves the thread's locale
    // alone.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8) old_ = uselocale(utf8);
  }
  ~Utf8Locale() {
    if (old_) uselocale(old_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t old_ = static_cast<locale_t>(0);
};

// One libarchive reading pass over the volumes of an archive.
class Session {
 public:
  struct Volume {
    Session* session = nullptr;
    std::unique_ptr<SourceFile> file;
    std::uint64_t pos = 0;
  };

  // The destructor's body runs before the members are destroyed, so libarchive is closed while the
  // volumes and the buffer its callbacks use still exist.
  ~Session() {
    if (a_) archive_read_free(a_);
  }

  static Result<std::unique_ptr<Session>> open(const fs::ArchiveSource& source,
                                               const std::vector<std::string>& volumes,
                                               const CancelToken& cancel) {
    auto s = std::unique_ptr<Session>(new Session());
    s->cancel_ = cancel;
    // Sized once, before any address is taken: libarchive is given pointers to these elements, and
    // a later resize would leave them dangling. The session itself lives on the heap so that the
    // back pointers stay valid when its owner is moved.
    s->volumes_.resize(volumes.size());
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      fs::ArchiveSource part{source.outer, volumes[i], source.text};
      s->volumes_[i].session = s.get();
      s->volumes_[i].file = TW_TRY(SourceFile::open(part, cancel));
    }
    Utf8Locale utf8;
    s->a_ = archive_read_new();
    archive_read_support_format_rar(s->a_);
    archive_read_support_format_rar5(s->a_);
    archive_read_set_read_callback(s->a_, &Session::on_read);
    archive_read_set_skip_callback(s->a_, &Session::on_skip);
    archive_read_set_seek_callback(s->a_, &Session::on_seek);
    archive_read_set_switch_callback(s->a_, &Session::on_switch);
    archive_read_set_callback_data(s->a_, &s->volumes_[0]);
    // The first volume was set above as the initial callback data; the others are appended in
    // order, and libarchive moves on to the next when one reports its end.
    for (std::size_t i = 1; i < s->volumes_.size(); ++i)
      archive_read_append_callback_data(s->a_, &s->volumes_[i]);
    if (archive_read_open1(s->a_) != ARCHIVE_OK) return fail(s->error(false));
    return s;
  }

  struct archive* handle() { return a_; }

  // The error of the last failed call: what the feed met (a read error, a cancel) as it is,
  // else libarchive's text as a RAR error.
  Error error(bool password_given) {
    if (feed_error_) return *feed_error_;
    const char* text = archive_error_string(a_);
    return Error(rar_error_text(text ? text : "Unknown error", password_given),
                 std::string(io_kind::kInvalidData));
  }


 private:
  using buf_type = std::vector<char>;
  Session() : buf_(kFeedBuffer) {}

  static la_ssize_t on_read(struct archive* a, void* data, const void** out) {
    auto* v = static_cast<Volume*>(data);
    Session& s = *v->session;
    // All volumes share one buffer, so the bytes handed out hold only until the next read. A count
    // of 0 tells libarchive that this volume is at its end.
    auto n = v->file->read_at(v->pos, s.buf_, s.cancel_);
    if (!n) {
      // Kept beside libarchive's own error, which carries just a number and a text, so that
      // error() can return the original with its kind, for example a cancel.
      s.feed_error_ = std::move(n.error());
      archive_set_error(a, EIO, "%s", s.feed_error_->message.c_str());
      return -1;
    }
    v->pos += *n;
    *out = s.buf_.data();
    return static_cast<la_ssize_t>(*n);
  }
  static la_int64_t on_skip(struct archive*, void* data, la_int64_t request) {
    auto* v = static_cast<Volume*>(data);
    // The position may lie past the end after a seek, so it is clamped before the subtraction,
    // which would otherwise wrap. The step is cut to what is left: at 100 of 150 bytes, a request
    // for 80 skips 50 and reports 50.
    const std::uint64_t left = v->file->size() - std::min(v->pos, v->file->size());
    const std::uint64_t step = std::min<std::uint64_t>(static_cast<std::uint64_t>(request), left);
    v->pos += step;
    return static_cast<la_int64_t>(step);
  }
  static la_int64_t on_seek(struct archive* a, void* data, la_int64_t offset, int whence) {
    auto* v = static_cast<Volume*>(data);
    const auto size = static_cast<la_int64_t>(v->file->size());
    // An offset with SEEK_SET is already absolute and passes through unchanged. Positions beyond
    // the end are accepted here; only negative ones are refused.
    la_int64_t to = offset;
    if (whence == SEEK_CUR) to = static_cast<la_int64_t>(v->pos) + offset;
    if (whence == SEEK_END) to = size + offset;
    if (to < 0) {
      archive_set_error(a, EINVAL, "seek before the start of the volume");
      return ARCHIVE_FATAL;
    }
    v->pos = static_cast<std::uint64_t>(to);
    return to;
  }
  static int on_switch(struct archive*, void*, void* next) {
    // A volume may have been read before libarchive switches to it, so each switch starts it from
    // its first byte.
    if (next) static_cast<Volume*>(next)->pos = 0;
    return ARCHIVE_OK;
  }

  struct archive* a_ = nullptr;
  std::vector<Volume> volumes_;
  CancelToken cancel_;
  std::optional<Error> feed_error_;
  buf_type buf_;
};

// The entry of the flat list a libarchive header gives, or none for what is left out: links,
// devices and other special members, and empty names.
std::optional<ArchiveEntry> entry_of(struct archive_entry* e) {
  const char* utf8 = archive_entry_pathname_utf8(e);
  const char* raw = utf8 ? utf8 : archive_entry_pathname(e);
  if (!raw) return std::nullopt;
  const auto type = archive_entry_filetype(e);
  if (archive_entry_hardlink(e) || (type != AE_IFREG && type != AE_IFDIR)) return std::nullopt;
  ArchiveEntry out;
  out.name = raw;
  std::ranges::replace(out.name, '\\', '/');
  // Names that climb out with ".." stay in the list: browsing leaves them out, and extraction
  // counts them as unsafe and never writes them.
  if (out.name.empty()) return std::nullopt;
  out.is_dir = type == AE_IFDIR;
  // Folders end in a slash here, while the names from the raw header scan are looked up without
  // one, so the listing strips it again before comparing.
  if (out.is_dir && !out.name.ends_with('/')) out.name += '/';
  // Negative sizes become 0 before the cast, which would otherwise turn them into huge unsigned
  // values.
  out.size = out.is_dir ? 0 : static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e)));
  if (archive_entry_mtime_is_set(e))
    out.modified = static_cast<std::int64_t>(archive_entry_mtime(e)) * 1000 +
                   archive_entry_mtime_nsec(e) / 1'000'000;
  out.encrypted = archive_entry_is_data_encrypted(e) || archive_entry_is_metadata_encrypted(e);
  return out;
}

// A member's data as libarchive decodes it, checked at its end against the CRC-32 its headers
// give (libarchive does not check stored members).
class RarData final : public fs::ByteReader {
 public:
  // This form owns its session, so the member can outlive the call that opened it. The other form
  // borrows the session of a running pass, which must stay open and on this member while the data
  // is read.
  RarData(std::unique_ptr<Session> session, bool password, std::optional<std::uint32_t> crc)
      : session_(std::move(session)), password_(password), expected_(crc) {}
  RarData(Session* borrowed, bool password, std::optional<std::uint32_t> crc)
      : borrowed_(borrowed), password_(password), expected_(crc) {}

  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    if (buf.empty() || ended_) return 0;
    Session& s = session_ ? *session_ : *borrowed_;
    // Set again for each read, because the guard of the function that opened the member has ended
    // by then, and the reader may be used on another thread.
    Utf8Locale utf8;
    const la_ssize_t n = archive_read_data(s.handle(), buf.data(), buf.size());
    if (n < 0) return fail(s.error(password_));
    if (n == 0) {
      ended_ = true;
      // The check happens only when the data is read to its end; a caller that stops early gets no
      // CRC verdict. Without an expected value the end is accepted as it is.
      if (expected_ && crc_ != *expected_)
        return fail(rar_error_text("File CRC error", password_), std::string(io_kind::kInvalidData));
      return 0;
    }
    // The running value starts at 0, which is zlib's initial CRC, so chunks of any size add up to
    // the CRC of the whole member.
    crc_ = static_cast<std::uint32_t>(
        ::crc32(crc_, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n)));
    return static_cast<std::size_t>(n);
  }

 private:
  std::unique_ptr<Session> session_;
  Session* borrowed_ = nullptr;
  bool password_;
  std::optional<std::uint32_t> expected_;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
};

// Every public operation that needs the list calls load() first, which fills the state once and
// decides between libarchive and the tool. The flags and vectors below mean nothing until it has
// succeeded.
class RarReader final : public ArchiveReader, public ToolExtraction {
 public:
  RarReader(fs::ArchiveSource source, ArchiveOptions options)
      : source_(std::move(source)), options_(std::move(options)) {
    password_given_ = options_.password && !options_.password->empty();
  }
  ArchiveKind kind() const override { return ArchiveKind::Rar; }

  Result<std::vector<ArchiveEntry>> entries(const CancelToken& cancel) override {
    TW_TRY(load(cancel));
    return entries_;
  }

  Result<std::unique_ptr<fs::ByteReader>> open_member(std::size_t index,
                                                      const CancelToken& cancel) override {
    TW_TRY(load(cancel));
    TW_TRY(check_member_index(entries_, index));
    if (tool_only_ || entries_[index].encrypted) return tool_member(index, cancel);
    auto session = TW_TRY(Session::open(source_, volumes_, cancel));
    std::size_t at = 0;
    Utf8Locale utf8;
    struct archive_entry* e = nullptr;
    for (;;) {
      if (cancel.cancelled()) return fail(cancelled_error());
      const int r = archive_read_next_header(session->handle(), &e);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return fail(session->error(password_given_));
      if (!entry_of(e)) continue;
      // Counts kept entries only, so the number matches the list's index. The walk starts at the
      // first header on every call, which makes opening many members one by one much slower than a
      // single for_each pass. The session moves into the returned reader, positioned at this
      // member's data.
      if (at++ == index)
        return std::unique_ptr<fs::ByteReader>(
            std::make_unique<RarData>(std::move(session), password_given_, crcs_[index]));
    }
    // Reached when this pass yields fewer entries than the listing did, for example because the
    // archive changed in between.
    return fail("壓縮檔內找不到這個檔案", std::string(io_kind::kNotFound));
  }

  Result<void> check_password(const CancelToken& cancel) {
    TW_TRY(load(cancel));  // headers only the tool reads were listed with the password
    if (tool_only_ || !any_encrypted_) return {};
    return tool().password_test(entries_);
  }

  std::optional<Result<std::vector<std::string>>> extract_with_tool(
      const std::vector<std::string>& selection, const Select& select, std::string_view dest,
      const CancelToken& cancel, const std::function<void(int percent)>& percent) override {
    if (auto loaded = load(cancel); !loaded) return Result<std::vector<std::string>>(fail(loaded.error()));
    // An empty optional says that the tool is not needed for this archive, which differs from a
    // failed Result. That is why errors here are wrapped in the Result type explicitly.
    if (!tool_only_ && !any_encrypted_) return std::nullopt;
    if (!password_given_)
      return Result<std::vector<std::string>>(
          fail(std::string(kNeedPasswordText), std::string(io_kind::kPermissionDenied)));
    return tool().extract(
        selection, [&](const ArchiveEntry& e) { return select(e.name); }, dest, entries_, cancel,
        [&](const RarToolProgress& p) {
          if (p.percent && percent) percent(*p.percent);
        });
  }

  Result<void> for_each(const Visitor& visit, const CancelToken& cancel) override {
    TW_TRY(load(cancel));
    if (tool_only_ || any_encrypted_) return tool_for_each(visit, cancel);
    auto session = TW_TRY(Session::open(source_, volumes_, cancel));
    std::size_t at = 0;
    struct archive_entry* e = nullptr;
    for (;;) {
      if (cancel.cancelled()) return fail(cancelled_error());
      int r;
      {
        // The guard covers the header call alone, so the visitor runs under the caller's own
        // locale; RarData sets the UTF-8 locale itself for each read.
        Utf8Locale utf8;
        r = archive_read_next_header(session->handle(), &e);
      }
      if (r == ARCHIVE_EOF) return {};
      if (r < ARCHIVE_WARN) return fail(session->error(password_given_));
      if (!entry_of(e)) continue;
      if (at >= entries_.size()) return {};
      // Advanced before the folder branch, so folders take up an index just as they do in the
      // list.
      const std::size_t index = at++;
      if (entries_[index].is_dir) {
        // A folder has no data to decode.
        struct Empty final : fs::ByteReader {
          Result<std::size_t> read(std::span<char>, const CancelToken&) override { return 0; }
        } empty;
        if (!TW_TRY(visit(index, entries_[index], empty))) return {};
        continue;
      }
      // Borrows the session, so the visitor must not keep the reader after it returns. Data left
      // unread is skipped by libarchive when the next header is asked for.
      RarData data(session.get(), password_given_, crcs_[index]);
      if (!TW_TRY(visit(index, entries_[index], data))) return {};
    }
  }

 private:
  Result<void> load(const CancelToken& cancel) {
    if (loaded_) return {};
    const auto set = rar_volume_set(source_.path, backend_volume_folder(*source_.outer, cancel));
    if (!set.missing.empty())
      return fail(missing_volumes_text(set.missing), std::string(io_kind::kNotFound));
    volumes_ = set.volumes;
    if (cancel.cancelled()) return fail(cancelled_error());

    // The first bytes tell an archive whose headers only the tool can read.
    auto first = TW_TRY(SourceFile::open({source_.outer, volumes_[0], source_.text}, cancel));
    std::string head(64, '\0');
    // Cut to the bytes really read, so that a file shorter than 64 bytes is not judged by the
    // padding zeros.
    head.resize(TW_TRY(first->read_at(0, head, cancel)));
    const RarSignature sig = read_rar_signature(head);
    if (sig.headers_encrypted) {
      if (!password_given_)
        return fail(std::string(kNeedPasswordText), std::string(io_kind::kPermissionDenied));
      tool_only_ = true;
      entries_ = TW_TRY(tool().list(cancel));
      loaded_ = true;
      return {};
    }

    // What libarchive of this build leaves out: RAR 5 encryption marks, whole-file CRCs.
    struct Facts {
      bool encrypted = false;
      std::optional<std::uint32_t> crc;
    };
    std::unordered_map<std::string, Facts> facts;
    std::set<std::string> started_names;  // of files whose data starts in one of the volumes
    if (sig.rar) {
      for (const auto& v : volumes_) {
        auto file = TW_TRY(SourceFile::open({source_.outer, v, source_.text}, cancel));
        const auto found = TW_TRY(rar_file_facts(
            file->size(), sig.rar5,
            [&](std::uint64_t at, std::span<char> buf) -> Result<std::size_t> {
              return file->read_at(at, buf, cancel);
            }));
        for (const auto& f : found) {
          // A file split over volumes has a header in each, and these are merged by name: one
          // encrypted part marks the whole file, and the CRC comes from the part that carries one,
          // its last.
          Facts& kept = facts[f.name];
          kept.encrypted = kept.encrypted || f.encrypted;
          if (f.crc) kept.crc = f.crc;
          // Parts continued from an earlier volume are left out, as are files whose name the scan
          // could not tell. Neither can be demanded of libarchive's listing.
          if (!f.continued && !f.name.empty()) {
            std::string bare = f.name;
            while (bare.ends_with('/')) bare.pop_back();
            started_names.insert(bare);
          }
        }
      }
    }

    // The result is held back instead of returned on failure, because for a volume set an error
    // here may just mean that the tool has to take over.
    auto listed = list_with_libarchive(facts, cancel);
    if (volumes_.size() > 1) {
      // libarchive reads a volume set only where files run on from one volume into the next:
      // it stops early, quietly or with a header error, where a volume ends between two files.
      // Every file the headers name must be listed, else the user's tool reads the set.
      bool complete = static_cast<bool>(listed);
      for (const auto& name : started_names)
        complete = complete && listed_names_.contains(name);
      if (!complete) {
        // A cancelled listing looks incomplete too, so the cancel is reported before the lack of a
        // tool could be blamed.
        if (cancel.cancelled()) return fail(cancelled_error());
        if (!find_rar_tool()) return fail(std::string(kRarSetToolNeededText));
        // Drops libarchive's partial list, so that indexes refer to the tool's entries alone. The
        // CRC list stays empty in this mode, as it serves only the libarchive paths.
        entries_.clear();
        crcs_.clear();
        tool_only_ = true;
        entries_ = TW_TRY(tool().list(cancel));
        loaded_ = true;
        return {};
      }
    }
    TW_TRY(std::move(listed));
    loaded_ = true;
    return {};
  }

  // A template because the facts type is local to load() and cannot be named here.
  template <class Facts>
  Result<void> list_with_libarchive(const std::unordered_map<std::string, Facts>& facts,
                                    const CancelToken& cancel) {
    auto session = TW_TRY(Session::open(source_, volumes_, cancel));
    Utf8Locale utf8;
    struct archive_entry* e = nullptr;
    for (;;) {
      if (cancel.cancelled()) return fail(cancelled_error());
      const int r = archive_read_next_header(session->handle(), &e);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return fail(session->error(password_given_));
      // Recorded before entry_of filters, so a link that is left out of the entries still counts
      // as listed and does not make a volume set look incomplete.
      if (const char* raw = archive_entry_pathname_utf8(e)) {
        std::string seen = raw;
        std::ranges::replace(seen, '\\', '/');
        while (seen.ends_with('/')) seen.pop_back();
        listed_names_.insert(seen);
      }
      auto entry = entry_of(e);
      if (!entry) continue;
      std::string bare = entry->name;
      while (bare.ends_with('/')) bare.pop_back();
      std::optional<std::uint32_t> crc;
      if (auto it = facts.find(bare); it != facts.end()) {
        entry->encrypted = entry->encrypted || it->second.encrypted;
        crc = it->second.crc;
      }
      any_encrypted_ = any_encrypted_ || entry->encrypted;
      entries_.push_back(std::move(*entry));
      // Pushed together with the entry, folders included, so that both vectors keep the same
      // length and share one index.
      crcs_.push_back(entries_.back().is_dir ? std::nullopt : crc);
    }
    return {};
  }

  // Built on first use, which must come after load() has set the volumes, since they are passed to
  // the constructor.
  RarToolArchive& tool() {
    if (!tool_)
      tool_ = std::make_unique<RarToolArchive>(source_, volumes_, options_.password);
    return *tool_;
  }

  Result<std::unique_ptr<fs::ByteReader>> tool_member(std::size_t index,
                                                      const CancelToken& cancel) {
    if (!password_given_)
      return fail(std::string(kNeedPasswordText), std::string(io_kind::kPermissionDenied));
    return tool().member(entries_, index, cancel);
  }

  Result<void> tool_for_each(const Visitor& visit, const CancelToken& cancel) {
    if (!password_given_)
      return fail(std::string(kNeedPasswordText), std::string(io_kind::kPermissionDenied));
    return tool().for_each(entries_, visit, cancel);
  }

  fs::ArchiveSource source_;
  ArchiveOptions options_;
  bool password_given_ = false;
  bool loaded_ = false;
  bool tool_only_ = false;
  bool any_encrypted_ = false;
  std::vector<std::string> volumes_;
  std::vector<ArchiveEntry> entries_;
  std::vector<std::optional<std::uint32_t>> crcs_;  // of each entry, where its headers give one
  std::set<std::string> listed_names_;  // every name libarchive listed, '/'-separated
  std::unique_ptr<RarToolArchive> tool_;
};

// A vint of RAR 5 at `at` in `buf`; none when it runs past the end or beyond 64 bits.
std::optional<std::uint64_t> vint_at(std::string_view buf, std::size_t& at) {
  // Each byte gives seven bits, lowest first, and its top bit says that more follow: 0x96 0x01
  // gives 22 + (1 << 7) = 150. The position moves past the bytes read even when the result is
  // none.
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= buf.size()) return std::nullopt;
    const auto b = static_cast<std::uint8_t>(buf[at++]);
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string rar_error_text(std::string_view reader_text, bool password_given) {
  std::string lower(reader_text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // Only the wording tells a password problem from other faults, so the match ignores case.
  // "Encrypted file is unsupported" gives the wrong-password text when a password was given and
  // the need-password text when not.
  if (lower.find("password") != std::string::npos || lower.find("encrypt") != std::string::npos)
    return std::string(password_given ? kWrongPasswordText : kNeedPasswordText);
  return "RAR 錯誤:" + std::string(reader_text);
}

RarSignature read_rar_signature(std::string_view head) {
  RarSignature sig;
  // The explicit length keeps the zero byte at the end, which a plain literal conversion would cut
  // off. The two signatures differ in their seventh byte, so no input matches both.
  static constexpr std::string_view kRar4("Rar!\x1a\x07\x00", 7);
  static constexpr std::string_view kRar5("Rar!\x1a\x07\x01\x00", 8);
  if (head.starts_with(kRar5)) {
    sig.rar = sig.rar5 = true;
    // The first header after the signature: CRC-32, size, type; type 4 encrypts the rest.
    std::size_t at = 8 + 4;
    // The header size is read just to step over it. If the input ends before the type, the flag
    // for encrypted headers stays false.
    if (vint_at(head, at)) {
      const auto type = vint_at(head, at);
      sig.headers_encrypted = type && *type == 4;
    }
  } else if (head.starts_with(kRar4)) {
    sig.rar = true;
    // The main header: CRC (2), type 0x73, flags (2), whose 0x0080 encrypts every header.
    if (head.size() >= 7 + 5 && static_cast<std::uint8_t>(head[9]) == 0x73)
      sig.headers_encrypted = static_cast<std::uint8_t>(head[10]) & 0x80;
  }
  return sig;
}

namespace {

// Walks the headers without reading file data. A malformed or cut-off header ends the walk and
// keeps what was found so far; only a failure of the read callback becomes an error.
Result<std::vector<RarFileFacts>> rar5_facts(std::uint64_t size, const RarHeaderRead& read) {
  std::vector<RarFileFacts> out;
  std::uint64_t offset = 8;
  std::string buf;
  while (offset + 5 < size) {
    // CRC-32, then the header size as a vint of at most 3 bytes (2 MiB).
    char prefix[7];
    const std::size_t got = TW_TRY(read(offset, prefix));
    std::string_view p(prefix, got);
    std::size_t at = 4;
    const auto header_size = vint_at(p, at);
    if (!header_size || *header_size == 0 || *header_size > kMaxRar5Header) break;
    // With offset 8 and a one-byte size vint, the body starts at 13. A header size of 10 and a
    // data size of 100 then put the next header at 13 + 10 + 100 = 123.
    const std::uint64_t body_at = offset + at;
    if (body_at + *header_size > size) break;
    buf.resize(static_cast<std::size_t>(*header_size));
    if (TW_TRY(read(body_at, buf)) != buf.size()) break;
    std::string_view h(buf);
    std::size_t i = 0;
    const auto type = vint_at(h, i);
    const auto flags = vint_at(h, i);
    if (!type || !flags) break;
    std::uint64_t extra_size = 0, data_size = 0;
    if (*flags & 0x0001) {
      const auto v = vint_at(h, i);
      if (!v) break;
      extra_size = *v;
    }
    if (*flags & 0x0002) {
      const auto v = vint_at(h, i);
      if (!v) break;
      data_size = *v;
    }
    if (*type == 4 || *type == 5) break;  // encrypted headers follow, or the end
    // The bound on the extra size also keeps the subtraction that locates the extra area from
    // wrapping below zero.
    if (*type == 2 && extra_size <= h.size()) {
      const auto file_flags = vint_at(h, i);
      const bool ok = file_flags && vint_at(h, i) && vint_at(h, i);  // unpacked size, attributes
      if (!ok) break;
      RarFileFacts f;
      // Skips the modification time. This may step past the header's end, which the CRC bound or
      // the next vint read then catches.
      if (*file_flags & 0x0002) i += 4;
      if (*file_flags & 0x0004) {
        if (i + 4 > h.size()) break;
        std::uint32_t crc = 0;
        // Stored lowest byte first, so it is built from the last byte down: 78 56 34 12 becomes
        // 0x12345678.
        for (int b = 3; b >= 0; --b) crc = (crc << 8) | static_cast<std::uint8_t>(h[i + b]);
        // A part that runs on into the next volume carries the CRC of its own packed bytes, not of
        // the file, so it must not be compared with decoded data.
        if (!(*flags & 0x0010)) f.crc = crc;
        i += 4;
      }
      const bool more = vint_at(h, i) && vint_at(h, i);  // compression, host system
      const auto name_size = more ? vint_at(h, i) : std::nullopt;
      // The position is tested first, because the subtraction after it would wrap if it lay beyond
      // the header.
      if (!name_size || i > h.size() || *name_size > h.size() - i) break;
      f.name = std::string(h.substr(i, static_cast<std::size_t>(*name_size)));
      // The extra area is the header's last `extra_size` bytes: records of size, type, data.
      std::size_t x = h.size() - static_cast<std::size_t>(extra_size);
      while (x < h.size()) {
        const auto rec_size = vint_at(h, x);
        if (!rec_size || *rec_size == 0 || *rec_size > h.size() - x) break;
        // A second cursor reads the type, since the record's size counts from the type field and
        // the main cursor must jump from there.
        std::size_t r = x;
        const auto rec_type = vint_at(h, r);
        if (rec_type && *rec_type == 0x01) f.encrypted = true;
        x += static_cast<std::size_t>(*rec_size);
      }
      std::ranges::replace(f.name, '\\', '/');
      f.continued = *flags & 0x0008;
      out.push_back(std::move(f));
    }
    const std::uint64_t next = body_at + *header_size;
    // Compared by subtraction because a 64-bit data size from the file could overflow an addition.
    // The header size is at least 1, so the offset grows on every round and the loop ends.
    if (data_size > size - next) break;
    offset = next + data_size;
  }
  return out;
}

Result<std::vector<RarFileFacts>> rar4_facts(std::uint64_t size, const RarHeaderRead& read) {
  std::vector<RarFileFacts> out;
  std::uint64_t offset = 7;
  std::string buf;
  // Reads n bytes, lowest first, without a bounds check; callers make sure beforehand that the
  // bytes are there.
  auto le = [](std::string_view b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
  };
  while (offset + 7 <= size) {
    // Seven bytes are common to all blocks, and the other four hold the added data size when flag
    // 0x8000 is set. Near the end of the file fewer than 11 may arrive, which is fine without that
    // flag.
    char fixed[11];
    const std::size_t got = TW_TRY(read(offset, fixed));
    if (got < 7) break;
    const std::string_view b(fixed, got);
    const auto type = static_cast<std::uint8_t>(b[2]);
    const auto flags = le(b, 3, 2);
    const auto head_size = le(b, 5, 2);
    // A size below the fixed seven bytes is malformed, and a size of 0 with no added data would
    // keep the loop at the same offset forever.
    if (head_size < 7 || offset + head_size > size) break;
    std::uint64_t add = 0;
    if (flags & 0x8000) {
      if (got < 11) break;
      add = le(b, 7, 4);
    }
    if (type == 0x7b) break;  // the end of the archive
    // A file header has 32 bytes of fixed fields before the name, or 40 when flag 0x100 adds the
    // high halves of both sizes.
    if (type == 0x74 && head_size >= 32) {
      buf.resize(static_cast<std::size_t>(head_size));
      if (TW_TRY(read(offset, buf)) != buf.size()) break;
      const std::string_view h(buf);
      const auto name_size = le(h, 26, 2);
      std::size_t name_at = 32;
      if (flags & 0x100) {
        if (h.size() < 40) break;
        add |= le(h, 36, 4) << 32;  // the high 32 bits of the packed size
        name_at = 40;
      }
      if (name_at + name_size > h.size()) break;
      RarFileFacts f;
      f.name = std::string(h.substr(name_at, static_cast<std::size_t>(name_size)));
      // A name with a Unicode part after a zero byte is decoded by libarchive alone: unknown here.
      if (f.name.find('\0') != std::string::npos) f.name.clear();
      std::ranges::replace(f.name, '\\', '/');
      f.encrypted = flags & 0x04;
      f.continued = flags & 0x01;
      // Flag 0x02 marks a file that goes on in the next volume, so just its last part supplies the
      // CRC of the whole file.
      if (!(flags & 0x02)) f.crc = static_cast<std::uint32_t>(le(h, 16, 4));
      out.push_back(std::move(f));
    }
    // The subtraction cannot wrap, since the header was found to fit above, and it keeps a large
    // packed size from overflowing the offset.
    if (add > size - offset - head_size) break;
    offset += head_size + add;
  }
  return out;
}

}  // namespace

// The caller must pass the format from the signature: the scans do not check it themselves and
// start after 8 bytes for RAR 5 and 7 for RAR 4.
Result<std::vector<RarFileFacts>> rar_file_facts(std::uint64_t size, bool rar5,
                                                  const RarHeaderRead& read) {
  return rar5 ? rar5_facts(size, read) : rar4_facts(size, read);
}

Result<void> check_rar_password(const fs::ArchiveSource& source, std::string_view password,
                                const CancelToken& cancel) {
  // A fresh reader is used so that the password under test touches no other reader's cached list
  // or tool.
  RarReader reader(source, ArchiveOptions{.password = std::string(password), .encoding = {}});
  return reader.check_password(cancel);
}

Result<ArchiveReaderPtr> open_rar_archive(const fs::ArchiveSource& source, ArchiveOptions options,
                                          const CancelToken& cancel) {
  if (cancel.cancelled()) return fail(cancelled_error());
  // No volume is opened yet. A missing volume, a needed password or a damaged header therefore
  // shows up at the first call that loads the list, not here.
  return ArchiveReaderPtr(std::make_unique<RarReader>(source, std::move(options)));
}

}  // namespace tw::archive
