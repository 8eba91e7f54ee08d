#include "app/editor/office_word_edit.h"

#include <fmt/format.h>

#include "app/editor/frame.h"
#include "app/editor/pdf_commands.h"
#include "base/utf8.h"
#include "contract/office_word_edit.h"
#include "core/office/edit/word/word_edit.h"

namespace tw::app::editor {

namespace {

namespace word = office::edit::word;

Result<word::WordEditDoc> office_word(Call&, const cmd::OfficeWord::Args& args) {
  const std::string path = TW_TRY(require_local_path_text(trim_white_space(args.path)));
  return word::word_blocks_read(path);
}

Result<OfficeSaveResult> office_word_save(Call& call, const cmd::OfficeWordSave::Args& args) {
  // The edits are read as the page sent them: a key given twice is refused, not the last one
  // taken.
  if (call.repeated_key)
    return fail(fmt::format("invalid args `edits` for command `{}`: {}", call.command,
                            *call.repeated_key));
  const std::string path = TW_TRY(require_local_path_text(trim_white_space(args.path)));
  const std::string out = TW_TRY(check_output_path(args.out));
  const output::ReplaceArg consent = args.replace.value_or(output::ReplaceArg::absent());
  const bool replacing = consent.kind != output::ReplaceArg::Kind::Absent;

  const auto backup = TW_TRY(output::backup_before_replace(out, args.backup, replacing,
                                                          output::BackupRule::Document));
  auto saved = word::word_save_edits(path, args.edits, out, consent);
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

}  // namespace

std::vector<CommandRow> office_word_rows() {
  return {typed_row<cmd::OfficeWord>(office_word),
          typed_row<cmd::OfficeWordSave>(office_word_save)};
}

}  // namespace tw::app::editor
