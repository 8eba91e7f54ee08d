#pragma once
// Where a tool's new file goes and the user's consent to replace what stands there. Every tool
// that writes a file at a place the user names (office saves, PDF tools, exports, conversions)
// follows one road:
//
//   confirm_save_target (or save_target_token)  before any work
//   backup_before_replace                       a ZIP backup of a file about to be replaced
//   temp_output_in                              a scratch folder ".twout-XXXXXX" beside it
//   write the output at TempOutput::output
//     a rewrite of the file the user works on instead takes temp_file_beside, a new file
//     ".tmpXXXXXX" beside it, and writes the output through TempFile::file
//   safe_replace_output                         checks again, then places the output
//   drop the TempOutput (or TempFile)           on success and on every failure
//   remove_output_on_error                      the backup of a failed command goes again
//   journal_created_files                       the undo record of a file that was not there
//
// An existing file is never replaced without consent to exactly that file as it was when the
// user agreed: the refusal "EXISTS:" + token names its state; the page asks and repeats the call
// with the token as `replace`. Placing swaps the output in with one atomic exchange, and only
// then the old file (now in the scratch folder) goes to the trash, so the destination never
// stands empty; on a file system without a trash the old file is deleted (the caller made its
// backup before).
//
// A save that rewrites the file the user works on (the editor's text save) takes the same road
// with its own guard instead of a consent: `ConfirmedTarget::any_file()`, its stamps checked by
// `PlaceOptions::check` right before placing, the old file's mode and owner kept, and the old file
// replaced by one rename (the save keeps its own undo copy of it) rather than put in the trash.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "core/journal/record.h"
#include "platform/fs.h"
#include "platform/trash.h"

namespace tw::oplog {
class OperationLog;
}  // namespace tw::oplog

namespace tw::output {

inline constexpr std::string_view kIsFolderText = "目的地是資料夾";
inline constexpr std::string_view kChangedSinceText = "目的地自確認後已變更，請重新核對後再儲存。";
inline constexpr std::string_view kTrashFailedText = "無法把舊檔移到資源回收筒:{}";
inline constexpr std::string_view kSaveFailedText = "無法存檔:{}";
inline constexpr std::string_view kExistsMarker = "EXISTS";
inline constexpr std::string_view kTempFolderPrefix = ".twout-";
inline constexpr std::string_view kTempFilePrefix = ".tmp";

// The `replace` argument of a save command: absent (or null), a flag, or a consent token.
struct ReplaceArg {
  enum class Kind { Absent, Flag, Token };
  Kind kind = Kind::Absent;
  bool flag = false;
  std::string token;

  static ReplaceArg absent() { return {}; }
  static ReplaceArg with_flag(bool f) { return {Kind::Flag, f, {}}; }
  static ReplaceArg with_token(std::string t) { return {Kind::Token, false, std::move(t)}; }
};

// null / missing -> absent, true / false -> flag, a string -> token; anything else is refused.
Result<ReplaceArg> replace_arg_from_json(const json* value);

// The outcome of a destination check.
struct ConfirmedTarget {
  // The destination's stamp when checked; none when nothing stood there.
  std::optional<journal::Version> confirmed_version;
  // Later refusals name the destination's token ("EXISTS:"/"CHANGED:" + token) or are plain.
  bool token_mode = false;
  // Consent to whatever stands at the destination when the output is placed, or to nothing
  // there: the caller guards the file itself (`PlaceOptions::check`).
  bool any = false;

  static ConfirmedTarget any_file() {
    ConfirmedTarget t;
    t.any = true;
    return t;
  }
};

// 64 lower-case hex digits of BLAKE3 over len (8 bytes), modified_ns (16, signed), change_time
// (8, 0 when none) and, with an id, the volume (8) and the file id (16); all little-endian.
std::string version_fingerprint(const journal::Version& v);
// BLAKE3 hex of "<path as text>:<version_fingerprint>".
std::string destination_token(std::string_view path, const journal::Version& v);
// "EXISTS" without the token flag, else "EXISTS:" + destination_token.
std::string file_exists_marker(std::string_view path, const journal::Version& v, bool token);

// Refusals (folder, EXISTS..., CHANGED..., changed since) are failures with the text above; an
// error reading the destination's stamp is its own text.
Result<ConfirmedTarget> confirm_save_target(std::string_view destination,
                                            const ReplaceArg& replace);
// For tools that never replace a file: an existing destination is refused with "EXISTS".
Result<ConfirmedTarget> save_target_token(std::string_view destination);
// The destination still is what `confirmed` recorded.
Result<void> recheck_target(const ConfirmedTarget& confirmed, std::string_view destination);

// A scratch folder beside the destination and the output's path in it (not created). Dropping
// it removes the folder and whatever is still in it.
class TempOutput {
 public:
  TempOutput(std::string folder, std::string output)
      : folder_(std::move(folder)), output_(std::move(output)) {}
  TempOutput(TempOutput&& o) noexcept;
  TempOutput& operator=(TempOutput&&) = delete;
  TempOutput(const TempOutput&) = delete;
  ~TempOutput();

  const std::string& folder() const { return folder_; }
  const std::string& output() const { return output_; }

 private:
  std::string folder_, output_;
};

// ".twout-XXXXXX" (mode 0700) in the destination's parent folder (the current folder when it
// has none) and "output.<extension>" inside it.
Result<TempOutput> temp_output_in(std::string_view destination, std::string_view extension);

// A new file beside the destination, open for writing, that a rewrite puts in the destination's
// place. Dropping it removes the file unless it was placed: the name is removed only while it
// still names the file made here, in the folder opened when it was made.
class TempFile {
 public:
  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  // The file's path, for the placement.
  const std::string& path() const { return path_; }
  // The open file, to write the output through.
  platform::File& file() { return file_; }

 private:
  friend Result<TempFile> temp_file_beside(std::string_view destination);
  TempFile(platform::File folder, std::string name, std::string path, platform::File file,
           const platform::FileStat& made);

  platform::File folder_;
  std::string name_, path_;
  platform::File file_;
  std::uint64_t dev_ = 0, ino_ = 0;
};

// ".tmp" followed by six random letters and digits, created exclusively (never an existing name,
// nor through a link) in the destination's folder (the current folder when it has none), which is
// opened without following links: the destination is a resolved path, and a link put on the way
// is refused. While a file stands at the destination the new one is readable by its owner only
// (keep_mode_and_owner gives it the old file's mode when it is placed), so a private file's new
// text is never open to others while it is written; for a new name it gets 0666 less the umask,
// the mode it keeps.
Result<TempFile> temp_file_beside(std::string_view destination);

// Rechecks the destination and places the finished `output` there. Over an existing file the
// two are exchanged atomically, the swapped-out file is checked to be the one consented to
// (else it is swapped back and the change refused), and then goes to the trash under the
// destination's name; a file system without a trash deletes it. When the trash fails otherwise,
// the old file is swapped back and the destination is as it was. A missing destination is taken
// by a rename that never replaces anything.
Result<void> safe_replace_output(
    const ConfirmedTarget& confirmed, std::string_view output, std::string_view destination,
    const platform::TrashPlaces& places = platform::default_trash_places());

// What a placement does beyond its consent check.
struct PlaceOptions {
  enum class OldFile {
    // Swapped out, checked to be the consented file, then to the trash (see above).
    Trash,
    // Replaced by one rename and gone: the caller keeps its own copy of it. The destination's
    // folder and the output's scratch folder are opened without following links (the
    // destination is a resolved path): a link put on the way meanwhile is refused with nothing
    // changed. The rename is flushed to the disk with the folder.
    Replace,
  };
  OldFile old_file = OldFile::Trash;
  // The output takes the permission bits and owner of the file standing at the destination
  // (`platform::apply_replace_keep`); nothing standing there, it keeps its own.
  bool keep_mode_and_owner = false;
  // The caller's last check, run after the consent check and the attributes, right before the
  // output is placed; its error is the call's, with the destination as it was.
  std::function<Result<void>()> check;
};

// safe_replace_output with the options above; an error of the last step of a Replace (the
// folder, the rename or its flush) is passed on as it is.
Result<void> safe_replace_output(
    const ConfirmedTarget& confirmed, std::string_view output, std::string_view destination,
    const PlaceOptions& options,
    const platform::TrashPlaces& places = platform::default_trash_places());

// The automatic backup limit of document outputs.
inline constexpr std::uint64_t kAutoBackupLimit = 33'554'432;

// The backup rule of an output-writing command: documents are backed up automatically up to
// 32 MiB, media only when the user asked.
enum class BackupRule { Document, Media };

// The ZIP backup of an output about to be replaced, made before the command's own work: nothing
// when the call is not a confirmed replacement (`replacing` false), when the output cannot be
// examined (gone meanwhile) or when no backup is due; the archive's path when one was made;
// "ASK_BACKUP:<size>" for a large document without a choice, or the archive's failure text.
Result<std::optional<std::string>> backup_before_replace(std::string_view out,
                                                         std::optional<bool> choice, bool replacing,
                                                         BackupRule rule);

// Removes the backup a failed command made before it gave up (the destination was not
// replaced); the command's result is handed back unchanged.
void remove_backup_file(const std::string& path);
template <class T>
Result<T> remove_output_on_error(const std::optional<std::string>& backup, Result<T> result) {
  if (!result && backup) remove_backup_file(*backup);
  return result;
}

// The undo-journal label of a file an export created.
inline constexpr std::string_view kExportedFileLabel = "匯出檔案";

// Records in the undo journal of `data_dir` that a tool created the files `created` (one record
// labelled `label`, whose undo takes the files away again); nothing for an empty list. Runs on the
// caller's thread and blocks on the journal's lock. A journal that cannot be written goes to
// `log` (when given) and is not reported: the files stand either way.
void journal_created_files(std::string_view data_dir, std::string_view label,
                           std::span<const std::string> created,
                           oplog::OperationLog* log = nullptr);

// The same for a tool that made the folder `folder` and wrote `created` into it: one record of a
// batch whose undo takes the files and then the folder away. Nothing for an empty list.
void journal_created_folder(std::string_view data_dir, std::string_view label,
                            std::string_view folder, std::span<const std::string> created,
                            oplog::OperationLog* log = nullptr);

// Writes `bytes` as a new file at `path`: a temporary file in the same folder, flushed to the disk,
// then moved to the name without replacing anything (an existing file, folder or link there is the
// already-exists error). Nothing is left behind on failure.
Result<void> write_new_file(std::string_view path, std::string_view bytes);

// The path with its longest existing prefix resolved through links (realpath) and the rest
// appended as it stands; the path itself when nothing of it can be resolved.
std::string resolve_existing_prefix(std::string_view path);
// True when `path` is one of `folders` or lies inside one, both compared after
// resolve_existing_prefix. Folders made of an empty text are skipped. The path is also compared
// with its "." and ".." applied first, so a ".." after a folder that does not exist cannot lead
// the check past a protected folder.
bool inside_protected_folder(std::string_view path, std::span<const std::string> folders);

// The path made absolute against the current folder (unchanged when that cannot be read), with
// "." names dropped and each ".." taking away the name before it (nothing above the root).
std::string lexically_clean(std::string_view path);
// True when the two paths name the same place or one lies inside the other, each compared by its
// names after lexically_clean and resolve_existing_prefix. Names compare byte for byte (Linux file
// names differ by case). A path with no names left (the root, an empty text) matches nothing.
bool same_or_nested_path(std::string_view a, std::string_view b);

}  // namespace tw::output
