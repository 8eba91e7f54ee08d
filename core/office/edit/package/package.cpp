/*
 * Loading and saving both start from one central-directory scan and one way of decoding names, so
 * a name the loader hands out is the key the writer later matches. The loader pairs that scan with
 * the zip library by index, puts each entry through a chain of checks and keeps only what passes.
 * The writer walks the source in directory order, copying, replacing or dropping, then appends the
 * new parts and closes with the central directory. Telling the kind from a path and extracting one
 * entry under a cap stand apart from that flow.
 */
#include "core/office/edit/package/package.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "base/utf8.h"
#include "core/archive/zip_copy.h"
#include "core/archive/zip_dir.h"
#include "core/textlist/decode.h"

namespace tw::office::edit {

namespace {

// General purpose bit 11 of a zip entry, by which the name is declared to be UTF-8.
constexpr std::uint16_t kUtf8NameFlag = 0x0800;

// The entry's name as its flag says it is written: UTF-8 (invalid sequences replaced), else
// code page 437.
std::string decoded_name(const archive::ZipMember& m) {
  return (m.flags & kUtf8NameFlag) ? utf8_lossy(m.raw_name) : textlist::decode_cp437(m.raw_name);
}

// Checks the name segment by segment between slashes: "word//b.xml" gives "word" and then an empty
// segment, so it is bad. A single "." is let through, so "word/./document.xml" counts as a name of
// its own.
bool bad_part_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return true;
  for (std::size_t at = 0;;) {
    const std::size_t slash = name.find('/', at);
    const std::string_view segment =
        name.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    // A trailing '/' marks a folder entry, which never reaches here.
    if (segment.empty() || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    at = slash + 1;
  }
}

// A replaced entry keeps its stored name bytes and their flag, so a name in code page 437 reads
// back as the same name; it keeps its time (1980-01-01 when it has none) and attributes.
archive::zipbytes::NewMember replacing(const archive::ZipMember& m) {
  // Only the name bit is carried over, because the other flags describe how the old data was
  // written. A date of 0 means none, since a zip date counts months and days from 1.
  return archive::zipbytes::NewMember{
      .raw_name = m.raw_name,
      .flags = static_cast<std::uint16_t>(m.flags & kUtf8NameFlag),
      .time = m.dos_date != 0 ? archive::DosTime{m.dos_date, m.dos_time} : archive::DosTime{},
      .made_by = m.version_made_by,
      .external_attrs = m.external_attrs,
      .internal_attrs = m.internal_attrs,
      .comment = m.comment};
}

// An added part: its name in UTF-8, flagged so when it is not ASCII, dated 1980-01-01.
archive::zipbytes::NewMember added(const std::string& name) {
  // The high 16 bits of the external attributes hold a Unix mode, here a regular file with
  // rw-r--r--, which fits the Unix made-by value.
  return archive::zipbytes::NewMember{
      .raw_name = name,
      .flags = archive::zipbytes::is_ascii(name) ? std::uint16_t{0} : kUtf8NameFlag,
      .time = archive::DosTime{},
      .made_by = archive::zipbytes::kMadeByUnix,
      .external_attrs = 0100644u << 16,
      .internal_attrs = 0,
      .comment = {}};
}

Result<archive::ZipDirectory> scan(fs::RandomReader& reader) {
  return archive::scan_zip_directory(
      reader.size(), [&](std::uint64_t at, std::span<char> buf) -> Result<std::size_t> {
        return reader.read_at(at, buf, CancelToken{});
      });
}

}  // namespace

std::optional<EditPackage> load_package_parts(fs::RandomReader& reader, ProblemList& problems) {
  auto not_zip = [&](std::string_view why) {
    problems.push_back(fmt::format(fmt::runtime(kNotZipProblem), why));
    return std::nullopt;
  };
  // Our directory scanner gives the stored names and flags; the zip library the data, by the
  // same central-directory index.
  auto dir = scan(reader);
  if (!dir) return not_zip(dir.error().message);
  auto zip = package::ZipPackage::open(reader, false);
  if (!zip) return not_zip(archive::kNotZipText);
  // From here index i must mean the same entry in both views, so differing counts end the load.
  if (zip->entry_count() != dir->members.size()) return not_zip(archive::kZipInconsistentText);

  EditPackage package;
  std::uint64_t total = 0;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < dir->members.size(); ++i) {
    const archive::ZipMember& m = dir->members[i];
    // Tested before the name is decoded, so this problem gives the zero-based index, and a folder
    // entry can be reported here too.
    if (auto opened = zip->open_check(i); !opened) {
      problems.push_back(fmt::format(fmt::runtime(kEntryProblem), i, opened.error().message));
      continue;
    }
    std::string name = decoded_name(m);
    if (name.ends_with('/')) continue;
    if (bad_part_name(name)) {
      problems.push_back(fmt::format(fmt::runtime(kBadNameProblem), name));
      continue;
    }
    // The first spelling wins, and it stays in the set even if that entry is refused further down;
    // a later one is then still a duplicate.
    if (!seen.insert(ascii_lowered(name)).second) {
      problems.push_back(fmt::format(fmt::runtime(kDuplicateProblem), name));
      continue;
    }
    // Subtracting keeps the sum from overflowing, as `total` never passes the package limit. After
    // four parts of 256 MiB nothing is left, so one byte more is refused while an empty part still
    // fits.
    if (m.size > kMaxPartBytes || m.size > kMaxPackageBytes - total) {
      problems.push_back(fmt::format(fmt::runtime(kTooLargeProblem), name));
      continue;
    }
    // Counted before the read, so an entry that then fails has used up its share.
    total += m.size;
    // The buffer grows with what arrives, never past the declared size: an entry that says
    // little and holds much stops there.
    std::string bytes;
    // At most 1 MiB is set aside up front, whatever size is declared.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(m.size, 1u << 20)));
    bool longer = false;
    auto read = zip->read_entry(i, [&](std::string_view piece) {
      // `bytes` never exceeds `m.size`, so the difference cannot wrap. With 4 declared and 3 held,
      // a piece of 2 is more than the 1 left and stops the read.
      if (piece.size() > m.size - bytes.size()) {
        longer = true;
        return false;
      }
      bytes.append(piece);
      return true;
    });
    // Short data is caught by the size comparison, long data by the flag. The library's own error
    // is given when it reports one, the length text otherwise.
    if (!read || longer || bytes.size() != m.size) {
      const std::string why = read ? std::string(kLengthMismatchText) : read.error().message;
      problems.push_back(fmt::format(fmt::runtime(kUnreadableProblem), name, why));
      continue;
    }
    package.parts.emplace(name, std::move(bytes));
    package.names.push_back(std::move(name));
  }
  return package;
}

// Scans `names` because the map is keyed by the exact spelling. The view points into the package,
// so it holds only while that part stays alive and unchanged.
std::optional<std::string_view> package_part(const EditPackage& package, std::string_view name) {
  for (const auto& stored : package.names) {
    if (!ascii_iequal(stored, name)) continue;
    const auto it = package.parts.find(stored);
    if (it == package.parts.end()) return std::nullopt;
    return std::string_view(it->second);
  }
  return std::nullopt;
}

Result<void> write_edited_package(platform::File& source, std::string_view output,
                                  const PackageChanges& changes) {
  using namespace archive::zipbytes;
  // The steps run in a lambda so that every early error comes out at one place, where the save
  // text is put in front once.
  auto run = [&]() -> Result<void> {
    const std::uint64_t size = TW_TRY(source.stat()).size;
    const archive::ZipDirectory dir = TW_TRY(archive::scan_zip_directory(
        size, [&](std::uint64_t at, std::span<char> buf) -> Result<std::size_t> {
          std::size_t got = 0;
          // One read may give less than asked, so it repeats until the buffer is full or the file
          // ends.
          while (got < buf.size()) {
            const std::size_t n = TW_TRY(source.read_at(at + got, buf.subspan(got)));
            if (n == 0) break;
            got += n;
          }
          return got;
        }));
    // Created only after the source's directory has been read, so a source that is no zip leaves
    // an existing output untouched.
    platform::File out = TW_TRY(platform::File::create_or_truncate(output));
    ZipOut zip(out);
    std::vector<std::string> central;
    std::vector<char> buf;
    std::set<std::string, std::less<>> source_names;
    for (const archive::ZipMember& m : dir.members) {
      const std::string name = decoded_name(m);
      // Recorded even for a removed entry; otherwise the second loop would add a name that is both
      // removed and replaced.
      source_names.insert(name);
      if (changes.removed.contains(name)) continue;
      const auto replaced = changes.replaced.find(name);
      if (replaced == changes.replaced.end()) {
        TW_TRY(copy_stored_member(source, dir, m, zip, central, buf));
        continue;
      }
      TW_TRY(add_deflated_member(zip, central, replacing(m), replaced->second));
    }
    // The map's order is byte order, so added parts always come out in the same sequence.
    for (const auto& [name, bytes] : changes.replaced) {
      if (source_names.contains(name)) continue;
      TW_TRY(add_deflated_member(zip, central, added(name), bytes));
    }
    TW_TRY(zip_finish(zip, central, {}));
    // The result of closing counts as part of the save, as a write error may show only then.
    return out.close();
  };
  if (auto done = run(); !done)
    return fail(fmt::format(fmt::runtime(kSaveFailedText), done.error().message));
  return {};
}

Result<void> write_edited_package(std::string_view source_path, std::string_view output,
                                  const PackageChanges& changes) {
  auto source = platform::File::open_read(source_path);
  // The overload below words only its own failures, so a failed open gets the save text here.
  if (!source) return fail(fmt::format(fmt::runtime(kSaveFailedText), source.error().message));
  return write_edited_package(*source, output, changes);
}

std::optional<PackageKind> extension_lower_opt(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "..") return std::nullopt;
  const std::size_t dot = last.rfind('.');
  // A dot at the front starts a hidden file's name, not an extension. "Report.DOCX" has its dot at
  // 6, which leaves "DOCX", lowered to "docx".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = last.substr(dot + 1);
  if (!utf8_valid(ext)) return std::nullopt;
  const std::string lower = ascii_lowered(ext);
  if (lower == "docx") return PackageKind::Word;
  if (lower == "xlsx") return PackageKind::Sheet;
  if (lower == "pptx") return PackageKind::Deck;
  return std::nullopt;
}

Result<std::uint64_t> extract_entry_capped(const package::ZipPackage& archive,
                                           std::string_view entry, std::string_view dest,
                                           std::uint64_t limit) {
  const auto index = archive.find_exact(entry);
  if (!index) return fail(fmt::format("{}: No such file", entry));
  TW_TRY(archive.open_check(*index));
  platform::File file = TW_TRY(platform::File::create_or_truncate(dest));
  // Adding 1 to the largest value would wrap to 0 and stop everything. With a limit of 4, up to 5
  // bytes are written, and an answer of 5 tells the caller the entry is too long.
  const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
  std::uint64_t written = 0;
  std::optional<Error> write_failed;
  auto read = archive.read_entry(*index, [&](std::string_view piece) {
    piece = piece.substr(
        0, static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), most - written)));
    if (auto w = file.write_all(piece); !w) {
      // The callback can only answer false, so the write error is kept aside and looked at before
      // the read result, which would hide the cause.
      write_failed = std::move(w.error());
      return false;
    }
    written += piece.size();
    return written < most;
  });
  if (write_failed) return fail(std::move(*write_failed));
  if (!read) return fail(std::move(read.error()));
  TW_TRY(file.close());
  return written;
}

std::string format_refused() { return std::string(kOpenFormatRefusedText); }
std::string format_refused(const Error&) { return format_refused(); }

}  // namespace tw::office::edit
