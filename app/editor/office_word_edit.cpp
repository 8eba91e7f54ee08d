/*
 * Binds the Word read and save commands to the Word core. Each handler trims the path and requires
 * a local one before the core is called. Reading returns the blocks directly, and saving goes
 * through save_office_output with a lambda that writes the edits.
 */
#include "app/editor/office_word_edit.h"

#include <fmt/format.h>

#include "app/editor/frame.h"
#include "app/editor/office_save.h"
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
  const std::string path = TW_TRY(require_local_path_text(trim_white_space(args.path)));
  return save_office_output(call, args.out, args.backup, args.replace,
                            [&](const std::string& out, const output::ReplaceArg& consent) {
                              // No separate version is passed, unlike for worksheets: it travels
                              // inside the edits record.
                              return word::word_save_edits(path, args.edits, out, consent);
                            });
}

}  // namespace

std::vector<CommandRow> office_word_rows() {
  return {typed_row<cmd::OfficeWord>(office_word),
          typed_row<cmd::OfficeWordSave>(office_word_save)};
}

}  // namespace tw::app::editor
