#pragma once
// The undo journal's records: what an undoable operation changed, in the form the undo needs,
// and their JSON forms in journal.json. Records and every object inside them are written as JSON
// objects whose keys stand in byte order; they are read from that form or from an array of the
// fields in declared order, unknown keys skipped.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "platform/fs.h"

namespace tw::journal {

// --- Version: the stamp that proves a file is still the one recorded ------------------------

struct FileId {
  std::uint64_t volume = 0;           // the device of the file system
  std::array<std::uint8_t, 16> id{};  // the inode number, little-endian, zero-padded
  bool operator==(const FileId&) const = default;
};

// Two stamps are equal when every member is; an absent id or change time equals only an absent
// one. There is no ordering.
struct Version {
  std::optional<FileId> id;
  std::uint64_t len = 0;
  __int128 modified_ns = 0;                 // last write, nanoseconds since 1970
  std::optional<std::int64_t> change_time;  // last change of data or metadata, ns since 1970
  bool operator==(const Version&) const = default;
};

// Written as {id, len, modified_ns, change_time}: id as [volume, [16 bytes]] or null,
// modified_ns clamped to 64 bits.
inline auto record_fields(const Version*) {
  return record<Version>(
      "Version",
      computed<Version>("id",
                        [](const Version& v) {
                          using Id = std::pair<std::uint64_t, std::array<std::uint8_t, 16>>;
                          return v.id ? std::optional<Id>(Id(v.id->volume, v.id->id))
                                      : std::nullopt;
                        }),
      field("len", &Version::len),
      // Nanoseconds since 1970 fit 64 bits for every date a file system gives; beyond, clamped.
      computed<Version>(
          "modified_ns",
          [](const Version& v) {
            const __int128 lo = std::numeric_limits<std::int64_t>::min();
            const __int128 hi = std::numeric_limits<std::int64_t>::max();
            return std::int64_t(v.modified_ns < lo ? lo : v.modified_ns > hi ? hi : v.modified_ns);
          }),
      field("change_time", &Version::change_time));
}

// The object form (keys change_time, id, len, modified_ns).
json version_to_json(const Version& v);
// The object form (members in any order, others skipped) or the array form of four elements.
Result<Version> version_from_json(const json& value);
// The stamp of the item at `path` (a folder too, the link itself when it is one): none when
// nothing is there, an error when it cannot be examined. Only the item's attributes are read.
Result<std::optional<Version>> file_version_of_path(std::string_view path);
// The stamp of an open file.
Result<Version> file_version_of_handle(const platform::File& file);
// The stamp that this metadata gives.
Version version_of_stat(const platform::FileStat& st);

// --- actions -------------------------------------------------------------------------------

using PathPair = std::pair<std::string, std::string>;
using Digest = std::array<std::uint8_t, 32>;

struct Identity {
  std::uint32_t volume = 0, high = 0, low = 0;
};
struct Backup {
  std::string path;
  Digest digest{};
};
struct Receipt {
  std::string path;
  Identity identity;
  Digest digest{};
  std::optional<Backup> backup;
};
struct Kept {
  std::string path;
  std::string backup;
  bool ranges = false;
  std::string before;
  std::optional<Version> after;
};

inline auto record_fields(const Identity*) {
  return record<Identity>("Identity", field("volume", &Identity::volume),
                          field("high", &Identity::high), field("low", &Identity::low));
}
inline auto record_fields(const Backup*) {
  return record<Backup>("Backup", field("path", &Backup::path), field("digest", &Backup::digest));
}
inline auto record_fields(const Receipt*) {
  return record<Receipt>("Receipt", field("path", &Receipt::path),
                         field("identity", &Receipt::identity), field("digest", &Receipt::digest),
                         field("backup", &Receipt::backup));
}
inline auto record_fields(const Kept*) {
  return record<Kept>("Kept", field("path", &Kept::path), field("backup", &Kept::backup),
                      field("ranges", &Kept::ranges), field("before", &Kept::before),
                      field("after", &Kept::after));
}

struct Action;

namespace act {
struct Rename {
  std::vector<PathPair> pairs;
};
struct Move {
  std::vector<PathPair> pairs;
};
struct Copy {
  std::vector<std::string> created;
};
struct Mkdir {
  std::string path;
};
struct Trash {
  std::vector<std::string> paths;
};
struct ReplaceFromTrash {
  std::vector<std::string> paths;
};
struct SftpPermissions {
  std::vector<std::string> paths;
};
struct SftpCopy {
  std::string source, destination;
};
struct SftpArchive {
  std::vector<std::string> sources;
  std::string destination;
};
struct SftpTextEdit {
  std::string path;
  std::optional<std::string> backup;
};
struct AiTextEdit {
  Receipt receipt;
};
struct ArchiveRewrite {
  std::string archive, backup;
  Version after;
};
struct FileRewrite {
  Kept kept;
};
struct Batch {
  std::vector<Action> steps;
};

inline auto record_fields(const Rename*) {
  return record<Rename>("Rename", field("pairs", &Rename::pairs));
}
inline auto record_fields(const Move*) {
  return record<Move>("Move", field("pairs", &Move::pairs));
}
inline auto record_fields(const Copy*) {
  return record<Copy>("Copy", field("created", &Copy::created));
}
inline auto record_fields(const Mkdir*) {
  return record<Mkdir>("Mkdir", field("path", &Mkdir::path));
}
inline auto record_fields(const Trash*) {
  return record<Trash>("Trash", field("paths", &Trash::paths));
}
inline auto record_fields(const ReplaceFromTrash*) {
  return record<ReplaceFromTrash>("ReplaceFromTrash", field("paths", &ReplaceFromTrash::paths));
}
inline auto record_fields(const SftpPermissions*) {
  return record<SftpPermissions>("SftpPermissions", field("paths", &SftpPermissions::paths));
}
inline auto record_fields(const SftpCopy*) {
  return record<SftpCopy>("SftpCopy", field("source", &SftpCopy::source),
                          field("destination", &SftpCopy::destination));
}
inline auto record_fields(const SftpArchive*) {
  return record<SftpArchive>("SftpArchive", field("sources", &SftpArchive::sources),
                             field("destination", &SftpArchive::destination));
}
inline auto record_fields(const SftpTextEdit*) {
  return record<SftpTextEdit>("SftpTextEdit", field("path", &SftpTextEdit::path),
                              field("backup", &SftpTextEdit::backup));
}
inline auto record_fields(const AiTextEdit*) {
  return record<AiTextEdit>("AiTextEdit", field("receipt", &AiTextEdit::receipt));
}
inline auto record_fields(const ArchiveRewrite*) {
  return record<ArchiveRewrite>("ArchiveRewrite", field("archive", &ArchiveRewrite::archive),
                                field("backup", &ArchiveRewrite::backup),
                                field("after", &ArchiveRewrite::after));
}
inline auto record_fields(const FileRewrite*) {
  return record<FileRewrite>("FileRewrite", field("kept", &FileRewrite::kept));
}
inline auto record_fields(const Batch*) {
  return record<Batch>("Batch", field("steps", &Batch::steps));
}
}  // namespace act

// The kinds in their declared order; the index is the variant's index.
struct Action {
  std::variant<act::Rename, act::Move, act::Copy, act::Mkdir, act::Trash, act::ReplaceFromTrash,
               act::SftpPermissions, act::SftpCopy, act::SftpArchive, act::SftpTextEdit,
               act::AiTextEdit, act::ArchiveRewrite, act::FileRewrite, act::Batch>
      kind;
};

inline constexpr std::array<std::string_view, 14> kActionKinds = {
    "rename",          "move",     "copy",        "mkdir",        "trash",      "replaceFromTrash",
    "sftpPermissions", "sftpCopy", "sftpArchive", "sftpTextEdit", "aiTextEdit", "archiveRewrite",
    "fileRewrite",     "batch"};

// Written as one object: `kind` first, then the kind's members in declared order.
inline auto record_fields(const Action*) {
  return tagged<Action>("Action", "kind", &Action::kind, kActionKinds);
}

inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

// The journal form of an action; a text that is not UTF-8 fails the whole conversion.
Result<json> action_to_json(const Action& action);
// The page's form of an action: `kind` first, then the kind's members in declared order; bytes
// that are no UTF-8 become U+FFFD. Written by the same writer as the journal form.
ojson action_for_page(const Action& action);
// Reads an action. `kind` must be one of the names; inside a batch's steps it may also be the
// kind's index (`allow_index`).
Result<Action> action_from_json(const json& value, bool allow_index = false);

// --- records -------------------------------------------------------------------------------

using CreatedVersions = std::vector<std::pair<std::string, std::optional<Version>>>;

struct Record {
  std::uint64_t id = 0;
  std::int64_t at = 0;  // milliseconds since 1970
  std::string label;
  Action action;
  CreatedVersions created_versions;
  bool move_layout_recorded = false;
};

inline auto record_fields(const Record*) {
  return record<Record>("Record", field("id", &Record::id), field("label", &Record::label),
                        field("at", &Record::at), field("action", &Record::action),
                        field("createdVersions", &Record::created_versions, Absent::omit_empty),
                        field("moveLayoutRecorded", &Record::move_layout_recorded));
}

// The record as a JSON object: createdVersions only when not empty, moveLayoutRecorded always.
Result<json> record_to_json(const Record& record);
// The page's form of a record: members in declared order (id, label, at, action,
// createdVersions, moveLayoutRecorded), texts made valid UTF-8.
ojson record_for_page(const Record& record);
Result<Record> record_from_json(const json& value);
// The records of a parsed `records` array in order, or the first error met.
Result<std::vector<Record>> journal_records_from_json(const json& records);

}  // namespace tw::journal
