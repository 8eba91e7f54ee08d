#pragma once
// Reading archives by format: the one way every archive feature (browsing, extraction, test,
// one member as a temporary copy) gets at an archive's member list and at one member's bytes.
//
// An archive is read through the backend that holds its file (`fs::ArchiveSource`): the local
// disk, a server or an outer archive, always by `open_read`, never by a local path. zip, tar,
// tar.gz, gz and 7z are read here; RAR answers that it is not read by this build.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/archive.h"
#include "core/fs/backend.h"

namespace tw::archive {

// The format of an archive, decided from its name alone (codes fixed: pages and records use them).
enum class ArchiveKind : std::uint8_t { Zip = 0, Rar = 1, SevenZip = 2, Tar = 3, TarGz = 4, Gz = 5 };

// By the name (ASCII case ignored): ".7z.001" and ".7z" 7z, ".rar"/".cbr" RAR, ".tar" tar,
// ".tgz"/".tar.gz" tar.gz, other ".gz" gz; everything else zip. Never touches the file.
ArchiveKind archive_kind_by_name(std::string_view path);
// tar, tar.gz and gz.
bool is_tar_family(ArchiveKind kind);

// One member of an archive's flat list, in the archive's own order.
struct ArchiveEntry {
  // Milliseconds since 1970-01-01 UTC; absent when the archive stores none or an invalid one.
  std::optional<std::int64_t> modified;
  // The path inside the archive, decoded to text, '\' turned into '/'; a folder may end in '/'.
  std::string name;
  std::uint64_t size = 0;  // uncompressed
  bool is_dir = false;
  bool encrypted = false;
};

// What a reader is given for one archive: a password (used only when not empty), a name
// encoding label (zip names; absent or "auto" for detection), and for a caller that must stay
// within a memory bound the most its multi-threaded decoders may hold (7z LZMA2; 0: their own
// budget; never remembered with the archive).
struct ArchiveOptions {
  std::optional<std::string> password;
  std::optional<std::string> encoding;
  std::uint64_t decoder_memory = 0;
};

// One opened archive. Readers are used by one thread at a time; open one per thread.
class ArchiveReader {
 public:
  virtual ~ArchiveReader() = default;
  virtual ArchiveKind kind() const = 0;

  // The flat member list in archive order. Members whose names are unsafe or empty, links,
  // devices and other special tar members are left out; an index below is an index into this
  // list. A tar listing stops with `cancelled_error()` once `cancel` is raised.
  virtual Result<std::vector<ArchiveEntry>> entries(const CancelToken& cancel) = 0;

  // What `entries()` left out, so that an extraction can count and report it rather than drop it
  // silently: each such member's name as text ('\' read as '/'), in archive order. Members that
  // name only the archive's top folder ("./") are not reported. Empty for formats that list
  // every member.
  virtual Result<std::vector<std::string>> left_out(const CancelToken& cancel) {
    if (cancel.cancelled()) return fail(cancelled_error());
    return std::vector<std::string>{};
  }

  // The data of member `index` of `entries()`: a stream of its uncompressed bytes, checked
  // against the archive's own checks (CRC, gzip trailer) at its end, each `read` stopping with
  // `cancelled_error()` once its token is raised. Folders have no data. For a tar this reads
  // the archive from its start up to the member: use `for_each` to read many members.
  virtual Result<std::unique_ptr<fs::ByteReader>> open_member(std::size_t index,
                                                              const CancelToken& cancel) = 0;

  // Every member of `entries()` in archive order with its data (nothing to read for a folder).
  // The data reader is valid only during the call; what the visitor leaves unread is skipped.
  // The visitor answers false to stop, or an error that ends the walk with it.
  using Visitor =
      std::function<Result<bool>(std::size_t index, const ArchiveEntry& entry, fs::ByteReader& data)>;
  virtual Result<void> for_each(const Visitor& visit, const CancelToken& cancel) = 0;
};
using ArchiveReaderPtr = std::unique_ptr<ArchiveReader>;

// Opens `source` as `kind` with `options`. Nothing is read yet beyond what tells the format:
// errors of the archive's contents come from `entries`, `open_member` and `for_each`.
// Kinds this build does not read (RAR) fail with kind io_kind::kUnsupported.
Result<ArchiveReaderPtr> open_archive(const fs::ArchiveSource& source, ArchiveKind kind,
                                      ArchiveOptions options, const CancelToken& cancel);
// The same, with the kind decided from `source.text`.
Result<ArchiveReaderPtr> open_archive(const fs::ArchiveSource& source, ArchiveOptions options,
                                      const CancelToken& cancel);

// Drops the cached tar listing of the archive `key` (its options key, after it was rewritten).
void forget_tar_listing(std::string_view key);

// Checks that `index` names a member of `entries` that has data: an error of kind
// io_kind::kNotFound past the list's end, io_kind::kInvalidInput for a folder.
Result<void> check_member_index(const std::vector<ArchiveEntry>& entries, std::size_t index);

// The index of the member named `name` ('/'-separated, leading and trailing '/' ignored) in
// `entries`: the first one of that name, or none.
std::optional<std::size_t> find_member(const std::vector<ArchiveEntry>& entries,
                                       std::string_view name);

}  // namespace tw::archive
