/*
 * Decides whether a command may write to a path, and saves the old file before it is replaced.
 * Nothing is kept between calls: a refusal hands out a digest of path and version, the caller
 * sends it back as `replace`, and the check computes it again from the file as it is now. A match
 * lets the write go on, with the version found returned to the caller. The backup step comes after
 * that and applies its own size rule.
 */
#include "app/editor/save_target.h"

#include <fmt/format.h>

#include "app/media/checked_media.h"
#include "app/state/managed.h"
#include "base/blake3.h"
#include "core/oplog/oplog.h"
#include "core/undo/save_backup.h"
#include "platform/fs.h"

namespace tw::app::editor {

std::string destination_digest(std::string_view path, const journal::Version& version) {
  return blake3_hex(fmt::format("{}:{}", path, version_token(version)));
}

std::string file_exists_marker(std::string_view path, const journal::Version& version,
                               bool with_digest) {
  if (!with_digest) return "EXISTS";
  return "EXISTS:" + destination_digest(path, version);
}

Result<SaveTargetState> check_save_target(std::string_view path, const json& replace) {
  if (auto st = platform::stat_path(path, /*follow_links=*/true); st && st->is_dir())
    return fail(std::string(kDestinationIsFolderText));
  // The version of what the path leads to: a link is followed to its target, which is what a
  // write replaces.
  std::string target(path);
  if (auto resolved = platform::resolve_path(path, /*follow_last=*/true)) target = *resolved;
  auto version = journal::file_version_of_path(target);
  if (!version) return std::unexpected(std::move(version.error()));
  // Null and string callers work with digests; a boolean caller gets the bare "EXISTS" and never a
  // token.
  const bool with_digest = !replace.is_boolean();
  // With no file there, only a token is refused, because it confirmed a version that no longer
  // exists. Even `false` passes, since nothing would be overwritten.
  if (!*version) {
    if (replace.is_string()) return fail(std::string(kDestinationGoneText));
    return SaveTargetState{std::nullopt, with_digest};
  }
  const journal::Version& v = **version;
  if (replace.is_boolean()) {
    if (!replace.get<bool>()) return fail(std::string("EXISTS"));
    return SaveTargetState{v, false};
  }
  // The digest takes `path` as given, not the resolved `target`, so a retry must send the same
  // spelling, while the version comes from the link's target.
  const std::string digest = destination_digest(path, v);
  if (replace.is_string()) {
    if (replace.get_ref<const std::string&>() == digest) return SaveTargetState{v, true};
    return fail("CHANGED:" + digest);
  }
  return fail("EXISTS:" + digest);
}

Result<std::optional<std::string>> backup_before_replace(std::string_view out,
                                                         std::optional<bool> choice, bool replacing,
                                                         BackupRule rule) {
  if (!replacing) return std::nullopt;
  auto st = platform::stat_path(out, /*follow_links=*/true);
  if (!st) return std::nullopt;
  bool back_up = choice.value_or(false);
  if (rule == BackupRule::Document) {
    // The size outranks the choice here: 33554432 bytes are backed up even when the choice is no.
    // One byte more without a choice returns "ASK_BACKUP:33554433", and with a no it goes on
    // without a backup.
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

void note_operation(const Call& call, std::string_view tag, bool destructive, bool ok) {
  if (!call.context) return;
  auto log = call.context->states.get<oplog::OperationLog>();
  if (!log) return;
  (*log)->send(tag, ok ? oplog::Outcome::Ok : oplog::Outcome::Failed, destructive);
}

}  // namespace tw::app::editor
