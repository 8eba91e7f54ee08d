#pragma once
// Changes to an existing zip, 7z, tar or tar.gz archive, turned into a plan before anything is
// written: which members are dropped, which one takes a new name and which new members are
// written from which local items. Planning reads the archive but never writes it; the rewriter
// (core/archive/rewrite.h) streams the old members through the plan into a new file.
//
// Member names are '/'-separated paths inside the archive. Existing names are looked up by their
// key, the Unicode lower case of the normalised name, while the text written keeps the case the
// user or the archive gave.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ask.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "core/archive/reader.h"
#include "core/fs/place.h"
#include "core/journal/record.h"
#include "core/transfer/context.h"

namespace tw::archive {

// --- requests ----------------------------------------------------------------------------------

// Local files and folders copied into the archive folder `dest` ('/'-separated, empty for the
// root). `mask` filters by the last name component; `policy` settles names that exist already.
struct AddRequest {
  // Places on this machine, read where the request was taken.
  std::vector<fs::Place> sources;
  std::string dest;
  std::optional<transfer::ItemFilter> mask;
  transfer::Policy policy = transfer::Policy::Skip;
};
// Members (files or folders with everything below them) to drop.
struct DeleteRequest {
  std::vector<std::string> names;
};
// A new, empty folder.
struct MkdirRequest {
  std::string path;
};
// One member (a folder with everything below it) under a new last name component.
struct RenameRequest {
  std::string old_path;
  std::string new_name;
};
using ArchiveChangeRequest = std::variant<AddRequest, DeleteRequest, MkdirRequest, RenameRequest>;

// --- the plan and its report ------------------------------------------------------------------

// What one change did, for the page and the job; counters and warnings come from planning, the
// rest from the rewrite.
struct ArchiveEditReport {
  std::uint64_t added = 0;  // written under a name that did not exist
  std::uint64_t replaced = 0;
  std::uint64_t skipped = 0;
  std::uint64_t removed = 0;
  std::uint64_t renamed = 0;
  std::vector<std::string> errors;    // warnings of items that did not stop the request
  std::uint64_t entries = 0;          // members of the new archive; 0 when nothing was written
  bool changed = false;               // the archive was rewritten
  std::optional<std::string> backup;  // the old archive's backup, once made
  std::optional<journal::Version> version;  // the archive's stamp after the swap
  std::vector<std::string> sources;         // the local files that went into the archive

  // {added, replaced, skipped, removed, renamed, errors, entries, changed, backup} in that
  // order; a backup path that is not valid UTF-8 fails.
  Result<ojson> to_json() const;
};

inline auto record_fields(const ArchiveEditReport*) {
  using R = ArchiveEditReport;
  return record<R>("ArchiveEditReport", field("added", &R::added), field("replaced", &R::replaced),
                   field("skipped", &R::skipped), field("removed", &R::removed),
                   field("renamed", &R::renamed), field("errors", &R::errors),
                   field("entries", &R::entries), field("changed", &R::changed),
                   field("backup", &R::backup));
}

// One member written from outside the archive.
struct PlannedAddition {
  std::string name;                   // member path in the case it is written
  std::optional<std::string> source;  // local path; none for a folder made by a mkdir request
  std::uint64_t size = 0;             // from the source's metadata at planning time
  bool is_dir = false;
};

struct RenamePair {
  std::string old_path;  // full path of the item as stored
  std::string new_path;  // its full new path
};

struct ArchiveChangePlan {
  std::optional<RenamePair> rename;
  std::set<std::string> removed_names;       // keys of members to drop
  std::vector<std::string> removed_folders;  // keys of folders dropped with everything below
  std::vector<PlannedAddition> additions;    // in writing order
  ArchiveEditReport report;

  // False for a member whose key is dropped, or lies below a dropped folder.
  bool keep(std::string_view key) const;
  // The name a kept member is written under: the rename applied to the item itself or to
  // anything below it, every other name unchanged.
  std::string renamed_name(std::string_view name) const;
  // True when applying the plan would change nothing.
  bool writes_nothing() const;
};

// --- names and the archive's index -------------------------------------------------------------

// '\' read as '/', empty and "." components dropped ("/a//./b/" gives "a/b", "." gives "").
std::string normalize_inner_path(std::string_view path);
// The look-up key of a normalised name: its Unicode lower case.
std::string member_key(std::string_view normalized);

struct IndexedFile {
  std::optional<std::int64_t> modified;  // ms since 1970
  std::uint64_t size = 0;
  std::string name;  // normalised, in its own case
};

// The archive's names by key: files, and folders (folder members and every proper parent of a
// member, in their own case).
struct ArchiveNameIndex {
  std::map<std::string, IndexedFile> files;
  std::map<std::string, std::string> folders;
  bool contains(const std::string& key) const {
    return files.contains(key) || folders.contains(key);
  }
};

// The flat member list of a local archive read with `options`; a failure is the listing's text.
Result<std::vector<ArchiveEntry>> list_local_archive(std::string_view archive,
                                                     const ArchiveOptions& options,
                                                     const CancelToken& cancel);

// The index of the archive, listed with the options remembered for it.
Result<ArchiveNameIndex> archive_name_index(std::string_view archive, const CancelToken& cancel);

// A free "stem (n).ext" member path for `target` (n from 2), free of the index and of `planned`
// (keys); the target itself when all up to 99999 are taken.
std::string unique_member_name(std::string_view target, const ArchiveNameIndex& index,
                               const std::set<std::string>& planned);

// True when both local paths resolve (links followed) to the same canonical path.
bool is_same_file(std::string_view a, std::string_view b);

// --- planning ----------------------------------------------------------------------------------

// Plans `request` against the archive. `asker` puts conflict questions (add requests run as
// jobs only); `cancel` stops a question. Fails with one text and no plan; nothing is written.
Result<ArchiveChangePlan> plan_archive_changes(std::string_view archive,
                                               const ArchiveChangeRequest& request,
                                               AskDelegate* asker, const CancelToken& cancel);

}  // namespace tw::archive
