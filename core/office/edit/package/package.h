#pragma once
// The whole office package held in memory for editing: every part of a docx, xlsx or pptx read
// once, each doubtful entry noted in a list of problems instead of refused, and the writer that
// makes the new package from the source file and the parts a save changed, copying every entry
// it did not change in its stored form, byte for byte.
//
// A save reads the source through one descriptor: the same open file is loaded here and copied
// from by the writer, so the file cannot change between the two.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "core/fs/random_reader.h"
#include "core/package/zip_package.h"
#include "platform/fs.h"

namespace tw::office::edit {

// One doubtful finding a text; callers compare the lists, so the wording is fixed.
using ProblemList = std::vector<std::string>;

struct EditPackage {
  // The part names in central-directory order (only the entries that were read), as stored.
  std::vector<std::string> names;
  // Each part's uncompressed bytes, for exactly the names above.
  std::unordered_map<std::string, std::string> parts;
};

// One part and all parts together, by the sizes the archive declares.
inline constexpr std::uint64_t kMaxPartBytes = 256u << 20;
inline constexpr std::uint64_t kMaxPackageBytes = 1u << 30;

inline constexpr std::string_view kNotZipProblem = "not a zip archive: {}";
inline constexpr std::string_view kEntryProblem = "entry {}: {}";
inline constexpr std::string_view kBadNameProblem = "{}: bad part name";
inline constexpr std::string_view kDuplicateProblem = "{}: duplicate part name";
inline constexpr std::string_view kTooLargeProblem = "{}: too large to check";
inline constexpr std::string_view kUnreadableProblem = "{}: cannot be read ({})";
inline constexpr std::string_view kLengthMismatchText = "its length differs from its declared size";

// Every part of the zip archive `reader` reads (the reader stays the caller's). None only when
// it is not a zip archive (with "not a zip archive: ..." among the problems); any other doubtful
// entry is left out with its problem appended.
std::optional<EditPackage> load_package_parts(fs::RandomReader& reader, ProblemList& problems);

// The bytes of the first part (in archive order) whose name equals `name` with ASCII letter case
// ignored.
std::optional<std::string_view> package_part(const EditPackage& package, std::string_view name);

// What a save changes. Names are matched exactly against the source's entry names.
struct PackageChanges {
  // New bytes of an entry, or of a part to add when no entry has the name.
  std::map<std::string, std::string> replaced;
  // Entries left out (before a replacement of the same name is looked at).
  std::set<std::string> removed;
};

inline constexpr std::string_view kSaveFailedText = "無法存檔:{}";

// Writes the new package at `output` (created or truncated; its folder must exist) from the
// zip archive `source` and the changes: untouched entries copied as stored, replaced ones in
// their place under their stored name bytes and name flag with the entry's time, added ones
// after them in name order. Every failure is "無法存檔:..."; a partly written output is left for
// the caller to remove.
Result<void> write_edited_package(platform::File& source, std::string_view output,
                                  const PackageChanges& changes);
// The same from the file at `source_path`.
Result<void> write_edited_package(std::string_view source_path, std::string_view output,
                                  const PackageChanges& changes);

enum class PackageKind : std::uint8_t { Word, Sheet, Deck };

// The kind by the extension of the path's last component (letter case ignored); none for any
// other extension, a name without one (".docx" included) and a path ending in "..".
std::optional<PackageKind> extension_lower_opt(std::string_view path);

// Copies the entry of exactly this name into `dest` (created or truncated), at most `limit` + 1
// bytes, so that the caller sees an entry longer than it may be; answers the bytes written. On
// a failure the file is left for the caller to remove.
Result<std::uint64_t> extract_entry_capped(const package::ZipPackage& archive,
                                           std::string_view entry, std::string_view dest,
                                           std::uint64_t limit);

// The answer to an archive or entry that cannot be read: the open-refused marker, whatever the
// zip error was.
std::string format_refused();
std::string format_refused(const Error& zip_error);

}  // namespace tw::office::edit
