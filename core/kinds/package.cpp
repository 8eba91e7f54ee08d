/*
 * Opens a zip archive through the zip library on top of a random-access probe source, and finds
 * and reads its entries with limits on size. The library pulls its bytes through source_callback,
 * whose state holds the position in the source. Opening can also build a map from lower-cased
 * names to the library's own names, which resolve_name and read_named use when the exact name is
 * missing. find_ci needs no map: it walks the entries and charges a budget shared by its caller's
 * reads.
 */
#include "core/kinds/package.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <zip.h>

#include <algorithm>

#include "base/utf8.h"
#include "core/textlist/decode.h"

namespace tw::kinds {

namespace {

// What the zip library's source callback works with: the probe source and where the library
// stands in it.
struct SourceState {
  // Borrowed, so the source must outlive the archive that reads through it.
  ProbeSource* source = nullptr;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  // Keeps the last failure until the library asks for it with ZIP_SOURCE_ERROR.
  zip_error_t error;
  SourceState() { zip_error_init(&error); }
  ~SourceState() { zip_error_fini(&error); }
};

// The library drives this with one command at a time. The meaning of data, len and the returned
// number depends on the command; -1 reports a failure whose details are in s.error.
zip_int64_t source_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& s = *static_cast<SourceState*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s.pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (s.pos >= s.size) return 0;
      // Never asks for bytes past the stated size: at position 90 of 100, a request for 64 becomes
      // one for 10.
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len, s.size - s.pos));
      auto n = s.source->read_at(s.pos, {static_cast<char*>(data), want});
      if (!n) {
        zip_error_set(&s.error, ZIP_ER_READ, 0);
        return -1;
      }
      // Advances by what was really read, so after a short read the library goes on at the right
      // place.
      s.pos += *n;
      return static_cast<zip_int64_t>(*n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s.size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_FREE:
      // Sent when the library lets go of the source. From the moment a source exists this is the
      // only place that deletes the state, and s must not be touched afterwards.
      delete &s;
      return 0;
    case ZIP_SOURCE_SEEK: {
      // Works out the new position from the offset and origin in data; a target outside 0 to size
      // gives a negative result and fills s.error.
      const zip_int64_t at = zip_source_seek_compute_offset(s.pos, s.size, data, len, &s.error);
      if (at < 0) return -1;
      s.pos = static_cast<std::uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s.pos);
    case ZIP_SOURCE_SUPPORTS:
      // The list must name the commands handled above, and -1 ends it.
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Full Unicode lower case (ICU's root locale); never ASCII-only folding.
std::string unicode_lower(std::string_view utf8) {
  // The root locale keeps the result independent of the system language; under Turkish rules "I"
  // would not become "i" and keys would stop matching.
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Bytes outside A-Z must match exactly, so accented letters that differ in case count as
// different.
bool ascii_equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

struct CiZipArchive::Impl {
  std::unique_ptr<ProbeSource> owned;  // declared first: dropped after the archive
  zip_t* archive = nullptr;
  std::unordered_map<std::string, std::string> lower;
  // A destructor's body runs before the members are destroyed, so zip_discard can still use the
  // owned source.
  ~Impl() {
    if (archive) zip_discard(archive);
  }
};

CiZipArchive::CiZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CiZipArchive::~CiZipArchive() = default;
CiZipArchive::CiZipArchive(CiZipArchive&&) noexcept = default;
CiZipArchive& CiZipArchive::operator=(CiZipArchive&&) noexcept = default;

std::optional<CiZipArchive> CiZipArchive::open(ProbeSource& source, std::uint64_t size,
                                               bool lowercase_map) {
  auto* state = new SourceState;
  state->source = &source;
  state->size = size;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(source_callback, state, &error);
  // Without a source the library never took over the state, so it is deleted here by hand.
  if (!src) {
    delete state;
    zip_error_fini(&error);
    return std::nullopt;
  }
  // On success the archive takes over src, and discarding the archive later frees the source and
  // its state. On failure src still belongs to this function.
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(src);  // frees the state too
    return std::nullopt;
  }
  auto impl = std::make_unique<Impl>();
  impl->archive = archive;
  if (lowercase_map) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (!raw) continue;
      const std::string_view stored = raw;
      // A raw name that is not valid UTF-8 is read as code page 437, the traditional encoding of
      // zip names.
      const std::string text =
          utf8_valid(stored) ? std::string(stored) : textlist::decode_cp437(stored);
      // The library's own name of the entry (what it is opened by).
      const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
      // Names that differ only in case share one key and the later entry wins: after "A.txt" and
      // "a.TXT", the key "a.txt" leads to "a.TXT".
      if (name) impl->lower[unicode_lower(text)] = name;
    }
  }
  return CiZipArchive(std::move(impl));
}

std::optional<CiZipArchive> CiZipArchive::open(std::unique_ptr<ProbeSource> source,
                                               std::uint64_t size, bool lowercase_map) {
  auto archive = open(*source, size, lowercase_map);
  // Moving the pointer does not move the reader itself, so the address stored in the callback
  // state stays valid. If opening failed, the reader is destroyed on return.
  if (archive) archive->impl_->owned = std::move(source);
  return archive;
}

bool CiZipArchive::has_entry(std::string_view name) const {
  // The copy supplies the terminating zero that a string_view need not have.
  return zip_name_locate(impl_->archive, std::string(name).c_str(), 0) >= 0;
}

std::optional<std::string> CiZipArchive::resolve_name(std::string_view name) const {
  if (has_entry(name)) return std::string(name);
  // The map is empty when it was not requested at opening; then only exact names are found.
  if (impl_->lower.empty()) return std::nullopt;
  const auto it = impl_->lower.find(unicode_lower(name));
  if (it == impl_->lower.end()) return std::nullopt;
  return it->second;
}

std::expected<std::string, EntryFailure> CiZipArchive::read_index(std::uint64_t index,
                                                                  std::uint64_t limit) const {
  zip_stat_t st;
  if (zip_stat_index(impl_->archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return std::unexpected(EntryFailure::ReadFailure);
  // The size stated in the archive is checked before memory is reserved for it.
  if (st.size > limit) return std::unexpected(EntryFailure::TooLarge);
  zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
  if (!file) return std::unexpected(EntryFailure::ReadFailure);
  // The spare byte exposes an entry that unpacks to more than its stated size. With 10 stated, the
  // buffer holds 11: a sound entry stops at 10, a longer one reaches 11 and fails the comparison
  // below.
  std::string out(static_cast<std::size_t>(st.size) + 1, '\0');
  std::size_t got = 0;
  bool failed = false;
  while (got < out.size()) {
    const zip_int64_t n = zip_fread(file, out.data() + got, out.size() - got);
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  zip_fclose(file);
  if (failed || got != st.size) return std::unexpected(EntryFailure::ReadFailure);
  out.resize(got);
  return out;
}

std::expected<std::string, EntryFailure> CiZipArchive::read_named(std::string_view name,
                                                                  std::uint64_t limit) const {
  const auto actual = resolve_name(name);
  if (!actual) return std::unexpected(EntryFailure::NoEntry);
  const zip_int64_t index = zip_name_locate(impl_->archive, actual->c_str(), 0);
  if (index < 0) return std::unexpected(EntryFailure::ReadFailure);
  return read_index(static_cast<std::uint64_t>(index), limit);
}

std::optional<std::string> CiZipArchive::read_head(std::string_view name, std::size_t max) const {
  // Unlike read_named this takes the library's exact name and does not try the map. An entry
  // shorter than max is returned whole and is no failure.
  zip_file_t* file = zip_fopen(impl_->archive, std::string(name).c_str(), 0);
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
  if (failed) return std::nullopt;
  out.resize(got);
  return out;
}

std::expected<std::string, EntryFailure> CiZipArchive::find_ci(std::string_view name,
                                                               std::uint64_t& budget) const {
  zip_int64_t index = zip_name_locate(impl_->archive, std::string(name).c_str(), 0);
  if (index < 0) {
    // The walk stops after kPackageCaseWalk entries, so a later entry is found only by its exact
    // name. Among names equal but for case, the first wins.
    const zip_int64_t count = std::min<zip_int64_t>(zip_get_num_entries(impl_->archive, 0),
                                                    static_cast<zip_int64_t>(kPackageCaseWalk));
    for (zip_int64_t i = 0; i < count && index < 0; ++i) {
      const char* entry = zip_get_name(impl_->archive, static_cast<zip_uint64_t>(i), 0);
      if (entry && ascii_equal_folded(entry, name)) index = i;
    }
  }
  if (index < 0) return std::unexpected(EntryFailure::NoEntry);
  zip_stat_t st;
  if (zip_stat_index(impl_->archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      !(st.valid & ZIP_STAT_SIZE))
    return std::unexpected(EntryFailure::NoEntry);
  if (st.size > kPackagePartBytes || st.size > budget)
    return std::unexpected(EntryFailure::TooLarge);
  // Charged before reading and not given back if the read fails. With a budget of 100, an entry of
  // 60 leaves 40; a second one of 60 is then TooLarge and the 40 remain.
  budget -= st.size;
  auto bytes = read_index(static_cast<std::uint64_t>(index), st.size);
  // A damaged entry is reported like a missing one, so callers can't tell the two apart.
  if (!bytes) return std::unexpected(EntryFailure::NoEntry);
  return bytes;
}

}  // namespace tw::kinds
