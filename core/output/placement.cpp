/*
 * Puts a finished output file in the place of its destination without losing a file nobody agreed
 * to replace. `confirm_save_target` turns the caller's consent into a `ConfirmedTarget`, the
 * output is written beside the destination, and `safe_replace_output` rechecks the destination and
 * then exchanges or renames. Consent can travel as a token, a hash of path and file version, so a
 * refusal can hand out the token a second try needs. Scratch files sit in the destination's folder
 * because a rename cannot cross file systems. Helpers make backups, record created files in the
 * journal and compare paths.
 */
#include "core/output/placement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/blake3.h"
#include "base/io_kind.h"
#include "base/path_names.h"
#include "base/utf8.h"
#include "core/journal/journal.h"
#include "core/undo/save_backup.h"
#include "platform/fs.h"
#include "platform/replace_file.h"
#include "platform/temp_folders.h"

namespace tw::output {

namespace {

void put_le(std::string& out, unsigned __int128 v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>(static_cast<unsigned char>(v >> (8 * i)));
}

std::unexpected<Error> refuse(std::string_view text) { return fail(std::string(text)); }

std::string exists_or_changed(std::string_view path, const journal::Version& v, bool token,
                              std::string_view marker) {
  if (!token) return std::string(kExistsMarker);
  return fmt::format("{}:{}", marker, destination_token(path, v));
}

// Compares text only, by whole names: `/a/b/c` lies in `/a/b`, but `/a/bc` does not, since the
// character after the folder's length must be a slash.
bool within(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (path == folder) return true;
  if (folder == "/") return !path.empty() && path.front() == '/';
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
         path[folder.size()] == '/';
}

// The names of a '/'-separated path, without the empty ones that repeated slashes give.
std::vector<std::string_view> names_of(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t slash = std::min(path.find('/', pos), path.size());
    if (slash > pos) names.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return names;
}

}  // namespace

Result<ReplaceArg> replace_arg_from_json(const json* value) {
  if (!value || value->is_null()) return ReplaceArg::absent();
  if (value->is_boolean()) return ReplaceArg::with_flag(value->get<bool>());
  if (value->is_string()) return ReplaceArg::with_token(value->get<std::string>());
  return fail("invalid type for `replace`, expected null, a boolean or a token");
}

// Length, last write and change time take 8, 16 and 8 bytes, followed by 8 for the volume and the
// file id when there is one. Changing the order or a width makes tokens already handed out stop
// matching. An absent change time counts as 0.
std::string version_fingerprint(const journal::Version& v) {
  std::string bytes;
  put_le(bytes, v.len, 8);
  put_le(bytes, static_cast<unsigned __int128>(v.modified_ns), 16);
  put_le(bytes, static_cast<std::uint64_t>(v.change_time.value_or(0)), 8);
  if (v.id) {
    put_le(bytes, v.id->volume, 8);
    bytes.append(reinterpret_cast<const char*>(v.id->id.data()), v.id->id.size());
  }
  return blake3_hex(bytes);
}

// The path goes into the hash as it is spelled, so a token serves only that spelling: `/a/x` and
// `/a//x` give different ones for the same file.
std::string destination_token(std::string_view path, const journal::Version& v) {
  return blake3_hex(fmt::format("{}:{}", utf8_lossy(path), version_fingerprint(v)));
}

std::string file_exists_marker(std::string_view path, const journal::Version& v, bool token) {
  return exists_or_changed(path, v, token, kExistsMarker);
}

namespace {

// Step 1 and 2 of both checks: a folder (links followed) is refused; the stamp of what stands
// there, or none.
Result<std::optional<journal::Version>> destination_state(std::string_view destination) {
  if (auto st = platform::stat_path(destination, true); st && st->is_dir())
    return refuse(kIsFolderText);
  return journal::file_version_of_path(destination);
}

}  // namespace

// With nothing at the destination, an absent argument or a flag passes, and a token is refused
// because the file it named is gone. With a file there, only a true flag or the matching token
// passes. The result holds the version seen now, which `recheck_target` compares again when the
// output is placed.
Result<ConfirmedTarget> confirm_save_target(std::string_view destination,
                                            const ReplaceArg& replace) {
  const auto current = TW_TRY(destination_state(destination));
  using K = ReplaceArg::Kind;
  if (!current) {
    if (replace.kind == K::Token) return refuse(kChangedSinceText);
    // Token mode is on for a caller that sent nothing, so a file appearing later is reported with
    // its token; a caller using flags gets the plain marker.
    return ConfirmedTarget{std::nullopt, replace.kind == K::Absent};
  }
  switch (replace.kind) {
    case K::Absent:
      return fail(file_exists_marker(destination, *current, true));
    case K::Flag:
      if (!replace.flag) return refuse(kExistsMarker);
      return ConfirmedTarget{current, false};
    case K::Token: {
      const std::string now = file_exists_marker(destination, *current, true);
      if (now == fmt::format("{}:{}", kExistsMarker, replace.token))
        return ConfirmedTarget{current, true};
      // The file differs from the one agreed to, so the answer is `CHANGED:` with a new token for
      // a fresh consent.
      return fail(exists_or_changed(destination, *current, true, "CHANGED"));
    }
  }
  return refuse(kExistsMarker);
}

// Takes no consent at all: only a free destination passes, and a file that turns up later is
// refused with the plain marker.
Result<ConfirmedTarget> save_target_token(std::string_view destination) {
  const auto current = TW_TRY(destination_state(destination));
  if (current) return refuse(kExistsMarker);
  return ConfirmedTarget{std::nullopt, false};
}

// Covers the time in which the output was written. Nothing before and nothing now passes; a file
// that went, appeared or changed is refused. In token mode the last two refusals carry the present
// file's token.
Result<void> recheck_target(const ConfirmedTarget& confirmed, std::string_view destination) {
  if (confirmed.any) return {};
  const auto current = TW_TRY(journal::file_version_of_path(destination));
  if (!current) {
    if (!confirmed.confirmed_version) return {};
    return refuse(kChangedSinceText);
  }
  if (!confirmed.confirmed_version)
    return fail(file_exists_marker(destination, *current, confirmed.token_mode));
  if (*current == *confirmed.confirmed_version) return {};
  if (confirmed.token_mode) return fail(exists_or_changed(destination, *current, true, "CHANGED"));
  return refuse(kChangedSinceText);
}

// A plain string move need not empty its source; the exchange does, so the destructor of the
// moved-from object deletes nothing.
TempOutput::TempOutput(TempOutput&& o) noexcept
    : folder_(std::exchange(o.folder_, {})), output_(std::exchange(o.output_, {})) {}

TempOutput::~TempOutput() {
  if (!folder_.empty()) (void)platform::remove_tree(folder_);
}

Result<TempOutput> temp_output_in(std::string_view destination, std::string_view extension) {
  std::string base(platform::parent_of(destination));
  if (base.empty()) base = ".";
  auto folder = TW_TRY(platform::make_temp_folder_in(base, kTempFolderPrefix));
  std::string output = folder + "/output." + std::string(extension);
  return TempOutput(std::move(folder), std::move(output));
}

TempFile::TempFile(platform::File folder, std::string name, std::string path, platform::File file,
                   const platform::FileStat& made)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      path_(std::move(path)),
      file_(std::move(file)),
      dev_(made.dev),
      ino_(made.ino) {}

TempFile::TempFile(TempFile&& o) noexcept
    : folder_(std::move(o.folder_)),
      name_(std::exchange(o.name_, {})),
      path_(std::exchange(o.path_, {})),
      file_(std::move(o.file_)),
      dev_(o.dev_),
      ino_(o.ino_) {}

TempFile::~TempFile() {
  if (!folder_.is_open() || name_.empty()) return;
  // Once placed, the name is gone, or names whatever someone made there since: not ours.
  auto now = platform::stat_at(folder_.fd(), name_);
  if (now && now->dev == dev_ && now->ino == ino_) (void)platform::remove_file_at(folder_, name_);
}

Result<TempFile> temp_file_beside(std::string_view destination) {
  const std::string base(platform::parent_of(destination));
  auto folder = TW_TRY(platform::open_folder_without_links(base));
  const bool replacing = platform::stat_at(folder.fd(), last_name(destination)).has_value();
  // While replacing, the old file may be open to fewer people than a new one would be, so the copy
  // starts readable by its owner alone.
  const std::uint32_t perms = replacing ? 0600 : 0666;
  // Another name is drawn while one is taken; a taken name is never opened.
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = std::string(kTempFilePrefix) + platform::random_name(6);
    auto file = platform::create_file_at(folder, name, perms);
    if (!file) {
      if (file.error().is(io_kind::kAlreadyExists)) continue;
      return fail(file.error());
    }
    auto made = platform::stat_fd(file->fd());
    if (!made) {
      // Without device and inode no `TempFile` can be made, so no destructor will remove the file
      // and it has to be done here.
      const Error error = made.error();
      (void)platform::remove_file_at(folder, name);
      return fail(error);
    }
    std::string path = (base == "/" ? std::string() : base) + "/" + name;
    return TempFile(std::move(folder), std::move(name), std::move(path), std::move(*file), *made);
  }
  return fail(platform::os_error(EEXIST));
}

namespace {

// The destination as an absolute path whose folder holds no links: the trash names it so.
std::string absolute_destination(std::string_view destination) {
  const std::string parent = resolve_existing_prefix(platform::parent_of(destination));
  const auto name = last_name(destination);
  return parent == "/" ? "/" + std::string(name) : parent + "/" + std::string(name);
}

// The old file, now at `swapped` after the exchange, goes to the trash under the destination's
// name; without a trash on that file system it is deleted.
Result<void> discard_old(std::string_view swapped, std::string_view destination,
                         const platform::TrashPlaces& places) {
  const std::string scratch =
      resolve_existing_prefix(platform::parent_of(swapped)) + "/" + std::string(last_name(swapped));
  auto trashed = platform::trash_item_as(scratch, absolute_destination(destination), places);
  if (trashed) return {};
  // Here the old file is gone for good. Other trash errors go back to the caller, which then
  // undoes the exchange.
  if (trashed.error().is(io_kind::kUnsupported)) return platform::remove_file(swapped);
  return fail(trashed.error());
}

// The permission bits and owner of the file at `destination` given to the output; nothing when
// no file stands there.
Result<void> keep_mode_and_owner(std::string_view output, std::string_view destination) {
  auto st = platform::stat_path(destination, /*follow_links=*/true);
  if (!st) {
    if (st.error().is(io_kind::kNotFound)) return {};
    return fail(st.error());
  }
  auto file = TW_TRY(platform::File::open_write(output));
  TW_TRY(platform::apply_replace_keep(file, {st->mode & 07777, st->uid, st->gid}));
  return file.sync();
}

// The output put in the destination's place by one rename between folders opened without links.
Result<void> replace_by_rename(std::string_view output, std::string_view destination,
                               const PlaceOptions& options) {
  auto dir = TW_TRY(platform::open_folder_without_links(platform::parent_of(destination)));
  auto scratch = TW_TRY(platform::open_folder_without_links(platform::parent_of(output)));
  // Mode and owner have to be read while the old file still stands. The caller's check comes after
  // that, to leave as little time as possible between it and the rename.
  if (options.keep_mode_and_owner) TW_TRY(keep_mode_and_owner(output, destination));
  if (options.check) TW_TRY(options.check());
  TW_TRY(platform::rename_replace_at(scratch, last_name(output), dir, last_name(destination)));
  // The new name must survive a crash as the data does.
  return dir.sync();
}

}  // namespace

Result<void> safe_replace_output(const ConfirmedTarget& confirmed, std::string_view output,
                                 std::string_view destination,
                                 const platform::TrashPlaces& places) {
  return safe_replace_output(confirmed, output, destination, PlaceOptions{}, places);
}

// Three ways lead to the destination: one replacing rename without exchange or trash, an exchange
// when a file stands there, and a rename that refuses an existing name when none does. In the last
// two, a file that turns up after the checks is not simply overwritten: it is swapped out or
// blocks the rename.
Result<void> safe_replace_output(const ConfirmedTarget& confirmed, std::string_view output,
                                 std::string_view destination, const PlaceOptions& options,
                                 const platform::TrashPlaces& places) {
  TW_TRY(recheck_target(confirmed, destination));
  if (options.old_file == PlaceOptions::OldFile::Replace)
    return replace_by_rename(output, destination, options);
  if (options.keep_mode_and_owner) TW_TRY(keep_mode_and_owner(output, destination));
  if (options.check) TW_TRY(options.check());
  // With consent to any file, whatever stands there now is swapped out.
  bool stands = confirmed.confirmed_version.has_value();
  if (confirmed.any) {
    auto now = TW_TRY(journal::file_version_of_path(destination));
    stands = now.has_value();
  }
  if (stands) {
    // After this the old file lies at `output` and the new one at the destination, so a second
    // exchange can undo the step until the old file is discarded.
    if (auto swapped = platform::rename_exchange(output, destination); !swapped) {
      // Gone between the check and the swap: the file the user agreed to replace is not there.
      if (swapped.error().is(io_kind::kNotFound)) {
        // Not found may also mean that the output is missing. Only a look that succeeds and finds
        // no file shows that the destination is gone; otherwise the general save error is
        // returned.
        if (auto now = journal::file_version_of_path(destination); now && !*now)
          return refuse(kChangedSinceText);
      }
      return fail(fmt::format(kSaveFailedText, swapped.error().message));
    }
    // The exchange took whatever stood there at that moment: it must be the consented file.
    // The move itself changed its change time; identity, size and last write must hold.
    if (!confirmed.any) {
      auto old = journal::file_version_of_path(output);
      const auto& want = *confirmed.confirmed_version;
      if (!old || !*old || (*old)->id != want.id || (*old)->len != want.len ||
          (*old)->modified_ns != want.modified_ns) {
        (void)platform::rename_exchange(output, destination);
        // After the swap back, `recheck_target` words the refusal, with a new token in token mode.
        // Should it find nothing wrong, the plain text below still reports that the output was not
        // placed.
        TW_TRY(recheck_target(confirmed, destination));
        return refuse(kChangedSinceText);
      }
    }
    if (auto gone = discard_old(output, destination, places); !gone) {
      // The destination is put back as it was; the output stays in the scratch folder.
      (void)platform::rename_exchange(output, destination);
      return fail(fmt::format(kTrashFailedText, gone.error().message));
    }
    return {};
  }
  auto placed = platform::rename_no_replace(output, destination);
  if (placed) return {};
  if (placed.error().is(io_kind::kAlreadyExists)) {
    if (auto now = journal::file_version_of_path(destination); now && *now)
      return fail(file_exists_marker(destination, **now, confirmed.token_mode));
  }
  return fail(fmt::format(kSaveFailedText, placed.error().message));
}

// Returns nothing when there is nothing to replace or no backup is wanted, otherwise what
// `save_with_backup` gave. A failed backup is an error, so the caller can stop while the old file
// is still there.
Result<std::optional<std::string>> backup_before_replace(std::string_view out,
                                                         std::optional<bool> choice, bool replacing,
                                                         BackupRule rule) {
  if (!replacing) return std::nullopt;
  auto st = platform::stat_path(out, /*follow_links=*/true);
  if (!st) return std::nullopt;
  bool back_up = choice.value_or(false);
  if (rule == BackupRule::Document) {
    // Up to the limit a document is backed up even if `choice` is false. Above it the choice
    // decides, and without one the error asks for it, with the size in bytes after the colon.
    if (st->size <= kAutoBackupLimit)
      back_up = true;
    else if (!choice)
      return fail(fmt::format("ASK_BACKUP:{}", st->size));
  }
  if (!back_up) return std::nullopt;
  auto archive = undo::save_with_backup(out);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return std::optional<std::string>(std::move(*archive));
}

void remove_backup_file(const std::string& path) { (void)platform::remove_file(path); }

void journal_created_files(std::string_view data_dir, std::string_view label,
                           std::span<const std::string> created, oplog::OperationLog* log) {
  if (created.empty() || data_dir.empty()) return;
  journal::act::Copy copy;
  copy.created.assign(created.begin(), created.end());
  (void)journal::journal_append(data_dir, label, journal::Action{std::move(copy)}, log);
}

void journal_created_folder(std::string_view data_dir, std::string_view label,
                            std::string_view folder, std::span<const std::string> created,
                            oplog::OperationLog* log) {
  if (created.empty() || data_dir.empty()) return;
  journal::act::Copy copy;
  copy.created.assign(created.begin(), created.end());
  journal::act::Batch batch;
  batch.steps.push_back(journal::Action{journal::act::Mkdir{std::string(folder)}});
  batch.steps.push_back(journal::Action{std::move(copy)});
  (void)journal::journal_append(data_dir, label, journal::Action{std::move(batch)}, log);
}

Result<void> write_new_file(std::string_view path, std::string_view bytes) {
  // The content is written under a temporary name, so the destination's name never shows a
  // half-written file, and a file already there makes the final rename fail instead of being
  // overwritten.
  auto temp = TW_TRY(temp_file_beside(path));
  TW_TRY(temp.file().write_all(bytes));
  TW_TRY(temp.file().sync());
  // The temporary file is removed when `temp` goes, unless the rename took it.
  return platform::rename_no_replace(temp.path(), path);
}

// Names are cut off the end until the rest exists, and are then put back behind its real path. If
// `/d/link` points to `/real`, `/d/link/new/x` fails twice and then gives `/real/new/x`. Missing
// names are not cleaned, so a `..` among them stays.
std::string resolve_existing_prefix(std::string_view path) {
  std::string head(path);
  std::string tail;
  for (;;) {
    if (auto real = platform::canonical_path(head.empty() ? "." : head)) {
      if (tail.empty()) return *real;
      return (*real == "/" ? "" : *real) + tail;
    }
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    const auto slash = head.rfind('/');
    if (slash == std::string::npos) {
      // A relative path none of whose parts exist: relative to the current folder.
      tail = "/" + head + tail;
      head.clear();
      if (auto cwd = platform::canonical_path(".")) return (*cwd == "/" ? "" : *cwd) + tail;
      return std::string(path);
    }
    if (slash == 0) {
      // Nothing below the root exists.
      return std::string(path);
    }
    tail = head.substr(slash) + tail;
    head.resize(slash);
  }
}

bool inside_protected_folder(std::string_view path, std::span<const std::string> folders) {
  const std::string real = resolve_existing_prefix(path);
  // The two readings differ where `..` follows a link: the first goes up from the link's target,
  // the second just drops the link's name. Either one inside the folder is enough, as is the path
  // as written.
  const std::string cleaned = resolve_existing_prefix(lexically_clean(path));
  for (const auto& folder : folders) {
    // An empty name would resolve to the current folder and, in `within`, match any absolute path.
    if (folder.empty()) continue;
    const std::string real_folder = resolve_existing_prefix(folder);
    if (within(real, real_folder) || within(cleaned, real_folder) || within(path, folder))
      return true;
  }
  return false;
}

// Works on the text and follows no links in it: `/a/./b/../c` gives `/a/c`. A `..` at the root is
// dropped. A relative path is put behind the current folder, and if that cannot be found the text
// comes back uncleaned.
std::string lexically_clean(std::string_view path) {
  std::string absolute(path);
  if (absolute.empty() || absolute.front() != '/') {
    auto cwd = platform::canonical_path(".");
    if (!cwd) return absolute;
    absolute = *cwd + "/" + absolute;
  }
  std::vector<std::string_view> names;
  for (auto name : names_of(absolute)) {
    if (name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  std::string out;
  for (auto name : names) {
    out += '/';
    out += name;
  }
  return out.empty() ? std::string("/") : out;
}

// The order of the arguments does not matter: the shorter path's names must open the longer one,
// so `/a/b` matches `/a/b/c` but not `/a/bc`. Links are resolved after cleaning, so a link and its
// target agree.
bool same_or_nested_path(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  const std::string left = resolve_existing_prefix(lexically_clean(a));
  const std::string right = resolve_existing_prefix(lexically_clean(b));
  const auto left_names = names_of(left);
  const auto right_names = names_of(right);
  const std::size_t n = std::min(left_names.size(), right_names.size());
  // The root has no names, so a pair that includes it gives false.
  if (n == 0) return false;
  return std::equal(left_names.begin(), left_names.begin() + static_cast<std::ptrdiff_t>(n),
                    right_names.begin());
}

}  // namespace tw::output
