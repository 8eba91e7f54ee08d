/*
 * Wraps a libzip archive so that entries can be found by name and read whole, in part or in
 * chunks. Opening yields an Impl that holds the archive, the cancel token and, on request, a
 * lower-case name map. Names turn into entry indexes in three ways: exactly, by ASCII folding, or
 * through that map, and the readers then work by index. Each read opens the entry inside a
 * CancelScope made from the stored token and closes it before returning. Failures come back as
 * values, so callers must test the result before using the data.
 */
#include "core/package/zip_package.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <zip.h>

#include <algorithm>

#include "base/utf8.h"
#include "core/textlist/decode.h"

namespace tw::package {

namespace {

// Full Unicode lower case (ICU's root locale); never ASCII-only folding.
std::string unicode_lower(std::string_view utf8) {
  std::string out;
  // Text passes through UTF-16 and back, so the result may differ in byte length from the input.
  // toUTF8String appends, which is why out starts empty.
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Bytes outside A to Z are copied as they are. The bytes of a multi-byte UTF-8 character are all
// 0x80 or above, so folding cannot damage one, and the length stays the same.
std::string ascii_folded(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

struct ZipPackage::Impl {
  std::shared_ptr<fs::RandomReader> owned;  // declared first: dropped after the archive
  std::optional<OpenedZip> zip;
  CancelToken cancel;
  // Lower-cased decoded name to the name libzip knows the entry by. Stays empty unless open was
  // asked for the map.
  std::unordered_map<std::string, std::string> lower;
  // ASCII-folded name to the first entry of that name, built on the first lookup that needs it.
  mutable std::optional<std::unordered_map<std::string, std::uint64_t>> folded;

  zip_t* archive() const { return zip->get(); }
};

ZipPackage::ZipPackage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, after Impl is complete, because destroying a unique_ptr<Impl> needs the full
// type.
ZipPackage::~ZipPackage() = default;
ZipPackage::ZipPackage(ZipPackage&&) noexcept = default;
ZipPackage& ZipPackage::operator=(ZipPackage&&) noexcept = default;

// The reader is only borrowed in this overload, so the caller must keep it alive as long as the
// package. Any failure to open gives nullopt, without the reason.
std::optional<ZipPackage> ZipPackage::open(fs::RandomReader& reader, bool lowercase_map,
                                           CancelToken cancel) {
  auto zip = open_zip(reader, nullptr, cancel);
  if (!zip) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->zip.emplace(std::move(*zip));
  impl->cancel = std::move(cancel);
  if (lowercase_map) {
    zip_t* archive = impl->archive();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // A negative count, libzip's sign of an error, skips the loop and leaves the map empty.
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (!raw) continue;
      const std::string_view stored = raw;
      // Bytes that are not valid UTF-8 are read as code page 437. A lone 0x99, for example,
      // becomes Ö and is keyed as ö.
      const std::string text =
          utf8_valid(stored) ? std::string(stored) : textlist::decode_cp437(stored);
      // The library's own name of the entry (what it is opened by).
      const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
      // Assignment lets the later entry win: with "A.txt" then "a.TXT", the key "a.txt" leads to
      // "a.TXT". The folded index does the opposite and keeps the first.
      if (name) impl->lower[unicode_lower(text)] = name;
    }
  }
  return ZipPackage(std::move(impl));
}

std::optional<ZipPackage> ZipPackage::open(std::shared_ptr<fs::RandomReader> reader,
                                           bool lowercase_map, CancelToken cancel) {
  auto package = open(*reader, lowercase_map, std::move(cancel));
  // The archive was opened on *reader, and moving the shared_ptr does not move the reader itself,
  // so that reference stays good.
  if (package) package->impl_->owned = std::move(reader);
  return package;
}

std::uint64_t ZipPackage::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(impl_->archive(), 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::string> ZipPackage::entry_name(std::uint64_t index) const {
  const char* raw = zip_get_name(impl_->archive(), index, ZIP_FL_ENC_RAW);
  if (!raw) return std::nullopt;
  const std::string_view stored = raw;
  return utf8_valid(stored) ? std::string(stored) : textlist::decode_cp437(stored);
}

std::optional<std::uint64_t> ZipPackage::find_exact(std::string_view name) const {
  // The library's lookup compares its decoded names (UTF-8 as stored, code page 437 turned into
  // UTF-8), which are the stored bytes read the same way.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  // The copy supplies the terminating NUL that a string_view lacks. A NUL inside the name was
  // refused above, since "a\0b" would otherwise match the entry "a".
  const zip_int64_t index = zip_name_locate(impl_->archive(), std::string(name).c_str(), 0);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

// An exact match wins over a folded one. With "A.xml" at 0 and "a.XML" at 3, asking for "a.XML"
// gives 3, while "a.xml" has no exact match and gives 0. Although const, the first exact miss
// fills the cached index.
std::optional<std::uint64_t> ZipPackage::find_folded(std::string_view name) const {
  if (auto exact = find_exact(name)) return exact;
  if (!impl_->folded) {
    auto& index = impl_->folded.emplace();
    // Entries from kFoldedEntries onward are left out of the index and can be found by exact name
    // only.
    const std::uint64_t count = std::min<std::uint64_t>(entry_count(), kFoldedEntries);
    for (std::uint64_t i = 0; i < count; ++i)
      if (const char* entry = zip_get_name(impl_->archive(), i, 0))
        index.try_emplace(ascii_folded(entry), i);
  }
  const auto it = impl_->folded->find(ascii_folded(name));
  if (it == impl_->folded->end()) return std::nullopt;
  return it->second;
}

// An existing name is returned as given. Otherwise the map supplies the stored spelling, so the
// result can be passed to find_exact.
std::optional<std::string> ZipPackage::resolve_name(std::string_view name) const {
  if (has_entry(name)) return std::string(name);
  if (impl_->lower.empty()) return std::nullopt;
  const auto it = impl_->lower.find(unicode_lower(name));
  if (it == impl_->lower.end()) return std::nullopt;
  return it->second;
}

namespace {

// The whole of an opened entry of `size` declared bytes, closed after. One byte more than
// declared is asked for, so a member longer than it says shows.
std::expected<std::string, EntryFailure> read_opened(OpenedZip& zip, zip_file_t* file,
                                                     std::uint64_t size) {
  // With a declared size of 5 the buffer holds 6 bytes. A 5-byte member stops at got 5 and passes,
  // a 7-byte one fills all 6 and fails, and a 3-byte one ends at 3 and fails too.
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got = 0;
  bool failed = false;
  while (got < out.size()) {
    // One call may deliver less than was asked for, so reading goes on until the buffer is full,
    // the data ends (0) or an error occurs (negative).
    const zip_int64_t n = zip_fread(file, out.data() + got, out.size() - got);
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  zip_fclose(file);
  (void)zip.take_failure();
  if (failed || got != size) return std::unexpected(EntryFailure::ReadFailure);
  out.resize(got);
  return out;
}

}  // namespace

std::expected<std::string, EntryFailure> ZipPackage::read_index(std::uint64_t index,
                                                                std::uint64_t limit) const {
  // Must stay in place until read_opened has returned, so that the cancel token covers the reading
  // as well as the opening.
  OpenedZip::CancelScope scope(*impl_->zip, impl_->cancel);
  zip_stat_t st;
  if (zip_stat_index(impl_->archive(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return std::unexpected(EntryFailure::ReadFailure);
  // The declared size is checked before anything is allocated for it.
  if (st.size > limit) return std::unexpected(EntryFailure::TooLarge);
  zip_file_t* file = zip_fopen_index(impl_->archive(), index, 0);
  if (!file) return std::unexpected(EntryFailure::ReadFailure);
  return read_opened(*impl_->zip, file, st.size);
}

// NoEntry means that the name resolved to nothing; a resolved name that cannot be located counts
// as ReadFailure.
std::expected<std::string, EntryFailure> ZipPackage::read_named(std::string_view name,
                                                                std::uint64_t limit) const {
  const auto actual = resolve_name(name);
  if (!actual) return std::unexpected(EntryFailure::NoEntry);
  const auto index = find_exact(*actual);
  if (!index) return std::unexpected(EntryFailure::ReadFailure);
  return read_index(*index, limit);
}

// Matches the exact name only, without the map or folding. An entry shorter than max gives a
// shorter string, and nullopt covers both a missing entry and a failed read.
std::optional<std::string> ZipPackage::read_head(std::string_view name, std::size_t max) const {
  const auto index = find_exact(name);
  if (!index) return std::nullopt;
  OpenedZip::CancelScope scope(*impl_->zip, impl_->cancel);
  zip_file_t* file = zip_fopen_index(impl_->archive(), *index, 0);
  if (!file) return std::nullopt;
  std::string out(max, '\0');
  std::size_t got = 0;
  bool failed = false;
  while (got < max) {
    const zip_int64_t n = zip_fread(file, out.data() + got, max - got);
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  zip_fclose(file);
  (void)impl_->zip->take_failure();
  if (failed) return std::nullopt;
  out.resize(got);
  return out;
}

std::optional<std::uint64_t> ZipPackage::declared_size(std::uint64_t index) const {
  zip_stat_t st;
  if (zip_stat_index(impl_->archive(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return std::nullopt;
  return st.size;
}

// Hands the entry to sink in pieces of up to 1 MiB, each view valid only during the call because
// the buffer is reused. The returned count is not compared with the declared size here.
std::expected<std::uint64_t, EntryFailure> ZipPackage::stream_index(
    std::uint64_t index, const std::function<bool(std::string_view)>& sink) const {
  const auto size = declared_size(index);
  if (!size) return std::unexpected(EntryFailure::ReadFailure);
  OpenedZip::CancelScope scope(*impl_->zip, impl_->cancel);
  zip_file_t* file = zip_fopen_index(impl_->archive(), index, 0);
  if (!file) return std::unexpected(EntryFailure::ReadFailure);
  std::string buffer(std::size_t{1} << 20, '\0');
  const std::uint64_t most = *size + 1;
  std::uint64_t got = 0;
  bool failed = false;
  while (got < most) {
    // Caps the total at one byte past the declared size. For 1,048,576 declared bytes, a full
    // first read is followed by a request for just 1 more.
    const auto ask = static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), most - got));
    const zip_int64_t n = zip_fread(file, buffer.data(), ask);
    if (n < 0) failed = true;
    if (n <= 0) break;
    // A refusal by the sink is reported as ReadFailure, unlike in read_entry, where it ends the
    // read successfully.
    if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      failed = true;
      break;
    }
    got += static_cast<std::uint64_t>(n);
  }
  zip_fclose(file);
  (void)impl_->zip->take_failure();
  if (failed) return std::unexpected(EntryFailure::ReadFailure);
  return got;
}

// Opens and closes the entry without reading data, so success says nothing about whether its
// contents can be read.
Result<void> ZipPackage::open_check(std::uint64_t index) const {
  OpenedZip::CancelScope scope(*impl_->zip, impl_->cancel);
  zip_file_t* file = zip_fopen_index(impl_->archive(), index, 0);
  if (!file) {
    std::optional<Error> ours = impl_->zip->take_failure();
    return tw::fail(
        ours ? ours->message : std::string(zip_error_strerror(zip_get_error(impl_->archive()))),
        std::string(kEntryOpenFailed));
  }
  zip_fclose(file);
  (void)impl_->zip->take_failure();
  return {};
}

Result<std::uint64_t> ZipPackage::read_entry(
    std::uint64_t index, const std::function<bool(std::string_view)>& sink) const {
  OpenedZip::CancelScope scope(*impl_->zip, impl_->cancel);
  // Our own reader's error (a file that ended early, a cancel) tells more than the library's.
  auto failure = [&](zip_error_t* error, std::string_view kind) {
    std::optional<Error> ours = impl_->zip->take_failure();
    std::string text = ours ? ours->message : std::string(zip_error_strerror(error));
    return tw::fail(std::move(text), std::string(kind));
  };
  zip_file_t* file = zip_fopen_index(impl_->archive(), index, 0);
  if (!file) return failure(zip_get_error(impl_->archive()), kEntryOpenFailed);
  std::string buffer(std::size_t{64} << 10, '\0');
  std::uint64_t got = 0;
  for (;;) {
    // Reads to the end of the data without consulting the declared size.
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      // The message is built before zip_fclose, because the error object belongs to the open file
      // and goes away with it.
      auto failed = failure(zip_file_get_error(file), kEntryReadFailed);
      zip_fclose(file);
      return failed;
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
    // The chunk is counted before the sink sees it, so a refused chunk is part of the returned
    // total.
    if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
  }
  zip_fclose(file);
  (void)impl_->zip->take_failure();
  return got;
}

std::expected<std::string, EntryFailure> ZipPackage::read_budgeted(std::string_view name,
                                                                   std::uint64_t part_limit,
                                                                   std::uint64_t& budget) const {
  const auto index = find_folded(name);
  if (!index) return std::unexpected(EntryFailure::NoEntry);
  OpenedZip::CancelScope scope(*impl_->zip, impl_->cancel);
  zip_stat_t st;
  if (zip_stat_index(impl_->archive(), *index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return std::unexpected(EntryFailure::ReadFailure);
  // An entry that cannot be opened (encrypted, an unknown method) costs nothing.
  zip_file_t* file = zip_fopen_index(impl_->archive(), *index, 0);
  if (!file) return std::unexpected(EntryFailure::ReadFailure);
  // Both limits are inclusive. With a budget of 100, a 60-byte entry leaves 40; a second 60-byte
  // entry is then TooLarge and the 40 remains.
  if (st.size > part_limit || st.size > budget) {
    zip_fclose(file);
    return std::unexpected(EntryFailure::TooLarge);
  }
  // Charged before reading, so an entry that opens but fails while being read still uses up its
  // declared size.
  budget -= st.size;
  return read_opened(*impl_->zip, file, st.size);
}

}  // namespace tw::package
