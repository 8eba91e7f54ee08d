/*
 * Binds three presentation commands to the office core. Each handler first resolves the path
 * argument to a local path and returns the error at once if that fails. Reading and drawing then
 * go straight to the core, while saving hands a lambda to save_office_output, which runs it
 * between the backup and the log line. office_deck_rows pairs each command type with its handler.
 */
#include "app/editor/office_deck_edit.h"

#include <fmt/format.h>

#include "app/cmds/office_commands.h"
#include "app/editor/frame.h"
#include "app/editor/office_save.h"
#include "app/editor/pdf_commands.h"
#include "contract/office_deck_edit.h"
#include "core/office/edit/deck/deck_save.h"
#include "core/office/edit/deck/outline.h"
#include "core/office/slide/slide.h"

namespace tw::app::editor {

namespace {

Result<office::edit::DeckOutline> office_deck(Call&, const cmd::OfficeDeck::Args& args) {
  const std::string path = TW_TRY(require_local_path_text(args.path));
  return office::edit::read_deck(path);
}

Result<office::SlideSvg> office_deck_slide(Call& call, const cmd::OfficeDeckSlide::Args& args) {
  // Drawing does not pass through save_office_output, where a save gets this check, so it is made
  // here.
  TW_TRY(refuse_repeated_edit_key(call));
  const std::string path = TW_TRY(require_local_path_text(args.path));
  if (!args.edits) return office::slide_to_svg(path, args.index);
  // An edits record with only a version still takes this route and not the stored one above.
  return office::edit::render_edited_slide(path, *args.edits, args.index);
}

Result<OfficeSaveResult> office_deck_save(Call& call, const cmd::OfficeDeckSave::Args& args) {
  // The path guard of the command frame has already refused a remote source or output and an
  // output in a settings folder, before anything below may make a backup.
  const std::string path = TW_TRY(require_local_path_text(args.path));
  return save_office_output(call, args.out, args.backup, args.replace,
                            [&](const std::string& out, const output::ReplaceArg& consent) {
                              return office::edit::save_deck_edits(path, args.edits, out, consent);
                            });
}

}  // namespace

std::vector<CommandRow> office_deck_rows() {
  return {typed_row<cmd::OfficeDeck>(office_deck),
          typed_row<cmd::OfficeDeckSlide>(office_deck_slide),
          typed_row<cmd::OfficeDeckSave>(office_deck_save)};
}

}  // namespace tw::app::editor
