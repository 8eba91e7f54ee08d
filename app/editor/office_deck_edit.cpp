#include "app/editor/office_deck_edit.h"

#include <fmt/format.h>

#include "app/cmds/office_commands.h"
#include "app/editor/frame.h"
#include "app/editor/pdf_commands.h"
#include "contract/office_deck_edit.h"
#include "core/office/edit/deck/deck_save.h"
#include "core/office/edit/deck/outline.h"
#include "core/office/slide/slide.h"

namespace tw::app::editor {

namespace {

// A key given twice anywhere in the body would quietly take one of its values: an edit record
// with a repeated field is refused as its reader would refuse it.
Result<void> refuse_repeated_key(const Call& call) {
  if (!call.repeated_key) return {};
  return fail(
      fmt::format("invalid args `edits` for command `{}`: {}", call.command, *call.repeated_key));
}

Result<office::edit::DeckOutline> office_deck(Call&, const cmd::OfficeDeck::Args& args) {
  const std::string path = TW_TRY(require_local_path_text(args.path));
  return office::edit::read_deck(path);
}

Result<office::SlideSvg> office_deck_slide(Call& call, const cmd::OfficeDeckSlide::Args& args) {
  TW_TRY(refuse_repeated_key(call));
  const std::string path = TW_TRY(require_local_path_text(args.path));
  if (!args.edits) return office::slide_to_svg(path, args.index);
  return office::edit::render_edited_slide(path, *args.edits, args.index);
}

Result<OfficeDeckSaved> office_deck_save(Call& call, const cmd::OfficeDeckSave::Args& args) {
  TW_TRY(refuse_repeated_key(call));
  // The path guard of the command frame has already refused a remote source or output and an
  // output in a settings folder, before anything below may make a backup.
  const std::string path = TW_TRY(require_local_path_text(args.path));
  const std::string out = TW_TRY(check_output_path(args.out));
  const output::ReplaceArg consent = args.replace.value_or(output::ReplaceArg::absent());
  // The frame of write_one_output, kept open here because the answer names the backup made.
  const bool replacing = consent.kind != output::ReplaceArg::Kind::Absent;
  const auto backup_file = TW_TRY(
      output::backup_before_replace(out, args.backup, replacing, output::BackupRule::Document));
  auto saved = office::edit::save_deck_edits(path, args.edits, out, consent);
  note_operation(call, kOfficeSaveTag, replacing, saved.has_value());
  if (saved && !replacing) {
    const std::string created[] = {saved->path};
    journal_exported_files(call, created);
  }
  saved = output::remove_output_on_error(backup_file, std::move(saved));
  if (!saved) return std::unexpected(std::move(saved.error()));
  return OfficeDeckSaved{saved->path, backup_file, saved->size, saved->changed_parts};
}

}  // namespace

std::vector<CommandRow> office_deck_rows() {
  return {typed_row<cmd::OfficeDeck>(office_deck),
          typed_row<cmd::OfficeDeckSlide>(office_deck_slide),
          typed_row<cmd::OfficeDeckSave>(office_deck_save)};
}

}  // namespace tw::app::editor
