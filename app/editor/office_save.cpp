/*
 * Wraps any office save in one fixed sequence, with the format's own writer passed in as a
 * callback. Checks come first, then the backup, the write, the log line, and last either the
 * journal entry or the removal of the backup. Whether `replace` was sent decides if the call
 * counts as replacing.
 */
#include "app/editor/office_save.h"

#include <fmt/format.h>

#include "app/editor/frame.h"
#include "app/editor/pdf_commands.h"

namespace tw::app::editor {

Result<void> refuse_repeated_edit_key(const Call& call) {
  if (!call.repeated_key) return {};
  return fail(
      fmt::format("invalid args `edits` for command `{}`: {}", call.command, *call.repeated_key));
}

Result<OfficeSaveResult> save_office_output(
    Call& call, std::string_view out_arg, std::optional<bool> backup_wanted,
    const std::optional<output::ReplaceArg>& replace,
    const std::function<Result<office::edit::SavedOfficeFile>(
        const std::string& out, const output::ReplaceArg& consent)>& save) {
  TW_TRY(refuse_repeated_edit_key(call));
  const std::string out = TW_TRY(check_output_path(out_arg));
  const output::ReplaceArg consent = replace.value_or(output::ReplaceArg::absent());
  // The frame of write_one_output, kept open here because the answer names the backup made.
  const bool replacing = consent.kind != output::ReplaceArg::Kind::Absent;
  // This has to precede the save, which overwrites the file the backup is taken from.
  const auto backup = TW_TRY(
      output::backup_before_replace(out, backup_wanted, replacing, output::BackupRule::Document));
  auto saved = save(out, consent);
  // Noted before the error is returned, so that a failed save leaves a line as well.
  note_operation(call, kOfficeSaveTag, replacing, saved.has_value());
  if (saved && !replacing) {
    const std::string created[] = {saved->path};
    journal_exported_files(call, created);
  }
  saved = output::remove_output_on_error(backup, std::move(saved));
  if (!saved) return std::unexpected(std::move(saved.error()));
  OfficeSaveResult result;
  result.path = saved->path;
  result.backup = backup;
  result.bytes = saved->size;
  result.parts = saved->changed_parts;
  return result;
}

}  // namespace tw::app::editor
