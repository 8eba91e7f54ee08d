/*
 * Assembles the editor program's command table from a fixed list of names. Rows come from the
 * editor's own areas first, then from the main program, and a listed name that neither supplies
 * gets a row with an empty handler. The list decides what the editor offers: a row whose name is
 * not in it is dropped without an error. The chosen rows then go through CommandTable::build,
 * which sorts and checks them, and a failure there ends the process.
 */
#include "app/editor/editor_table.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "app/cmds/main_table.h"
#include "app/editor/binary_rows.h"
#include "app/editor/frame.h"
#include "app/editor/image_edit_commands.h"
#include "app/editor/media_commands.h"
#include "app/editor/office_deck_edit.h"
#include "app/editor/office_sheet_edit.h"
#include "app/editor/office_word_edit.h"
#include "app/editor/pdf_commands.h"
#include "app/editor/pdf_pictures.h"
#include "app/editor/text_commands.h"
#include "app/editor/window_args.h"

namespace tw::app::editor {

namespace {

// One command the editor answers to.
struct Name {
  std::string_view name;
  // The handler kind of a command whose area is not built (its row answers "not built").
  HandlerKind kind;
};

constexpr auto kI = HandlerKind::Immediate;
constexpr auto kT = HandlerKind::Task;
constexpr auto kB = HandlerKind::Blocking;

// Each name may stand here only once, since its row is moved out of the maps at the first match
// and the table refuses repeats. The order is free because build sorts by length and then bytes:
// pick_file (9 characters) ends up before hdr_preview (11), though it is listed after it.
constexpr Name kNames[] = {
    // Application shell
    {"about_info", kI},
    {"about_license", kI},
    {"about_open_website", kI},
    {"confirm_answer", kI},
    {"confirm_ready", kI},
    {"confirm_show", kI},
    {"lang_pack", kB},
    {"lang_packs", kB},
    {"reveal_path", kI},
    {"sys_open_tool", kI},
    // Desktop integration
    {"list_fonts", kB},
    // Panels and pickers
    {"hdr_preview", kB},
    {"pick_file", kT},
    {"pick_files", kT},
    {"pick_folder", kT},
    {"pick_save", kT},
    // Viewers
    {"checked_open", kB},
    {"video_audio_chunk", kB},
    {"video_audio_sources", kB},
    {"video_subtitle_cancel", kI},
    {"video_subtitle_export", kB},
    {"video_subtitle_load", kB},
    {"video_subtitle_prepare", kB},
    {"video_subtitle_prepare_cancel", kI},
    {"video_subtitle_sources", kB},
    // PDF tools
    {"ocr_text_diff", kB},
    {"pdf_assemble", kB},
    {"pdf_images", kB},
    {"pdf_images_begin", kB},
    {"pdf_images_finish", kT},
    {"pdf_images_page", kB},
    {"pdf_info", kB},
    {"pdf_merge", kB},
    {"pdf_number", kB},
    {"pdf_ocr_capabilities", kB},
    {"pdf_ocr_page", kB},
    {"pdf_optimize", kB},
    {"pdf_overlay", kB},
    {"pdf_protect", kB},
    {"pdf_save_markdown", kB},
    {"pdf_set_info", kB},
    {"pdf_split", kT},
    {"pdf_stamp", kB},
    {"pdf_unlock", kB},
    // Document editor
    {"audio_export", kB},
    {"audio_meta", kB},
    {"audio_wave", kB},
    {"bin_find", kB},
    {"bin_info", kT},
    {"bin_read", kB},
    {"bin_write", kB},
    {"ed_ai_explain", kB},
    {"ed_ai_explain_preview", kB},
    {"ed_arg_theme", kI},
    {"ed_args", kI},
    {"ed_compare_args", kI},
    {"ed_diff_binary", kB},
    {"ed_diff_cancel", kI},
    {"ed_diff_text", kB},
    {"ed_image_styles", kB},
    {"ed_image_styles_save", kB},
    {"ed_lang", kI},
    {"ed_open", kB},
    {"ed_remote_info", kI},
    {"ed_remote_title", kI},
    {"ed_save", kB},
    {"hdr_probe", kB},
    {"img_detect", kB},
    {"img_document_detect", kB},
    {"img_edit_preview", kB},
    {"img_exif", kB},
    {"img_export", kB},
    {"img_info", kB},
    {"office_deck", kB},
    {"office_deck_save", kB},
    {"office_deck_slide", kB},
    {"office_sheet_grid", kB},
    {"office_sheet_save", kB},
    {"office_word", kB},
    {"office_word_save", kB},
    {"video_audio_cancel", kI},
    {"video_audio_export", kB},
    {"video_cancel", kI},
    {"video_export", kB},
    {"video_info", kB},
    // AI commands
    {"ai_ask_document", kB},
    {"ai_document_target", kB},
    {"ai_guess_key", kB},
    {"ai_ocr_correct", kB},
    {"ai_ocr_image", kB},
    {"ai_providers", kB},
    {"ai_set_key", kB},
    {"ai_status", kB},
    {"ai_subtitle_batch", kB},
    {"ai_subtitle_reference", kB},
    {"ai_topup", kB},
    // The editor program's own
    {"ed_theme", kB},
};

// Holds the names in static storage, in list order, so the span handed out below stays valid for
// the whole run.
constexpr auto kNameViews = [] {
  std::array<std::string_view, std::size(kNames)> views{};
  for (std::size_t i = 0; i < std::size(kNames); ++i) views[i] = kNames[i].name;
  return views;
}();

}  // namespace

std::span<const std::string_view> editor_command_names() { return kNameViews; }

std::vector<CommandRow> editor_command_rows() {
  // The editor's own areas first: a name they declare is theirs.
  std::map<std::string_view, CommandRow> chosen;
  // The first area to declare a name keeps it, so the order of this list settles clashes silently.
  // Each area is copied because the elements of an initializer list are const and their rows could
  // not be moved out. The map keys are views, so a row's name must point at text that outlives
  // these vectors.
  for (auto area : {window_arg_rows(), text_document_rows(), editor_binary_rows(), pdf_tool_rows(),
                    pdf_picture_rows(), image_edit_rows(), office_word_rows(), office_sheet_rows(),
                    office_deck_rows(), media_rows()})
    for (auto& row : area) chosen.try_emplace(row.name, std::move(row));
  std::map<std::string_view, CommandRow> shared;
  for (auto& row : main_command_rows()) shared.try_emplace(row.name, std::move(row));

  std::vector<CommandRow> rows;
  rows.reserve(std::size(kNames));
  for (const auto& n : kNames) {
    // The listed kind lasts only if both lookups miss. A row found in either map replaces this one
    // whole, with its own kind, first step and job check.
    CommandRow row{n.name, n.kind, {}};
    if (auto own = chosen.find(n.name); own != chosen.end())
      row = std::move(own->second);
    else if (auto main = shared.find(n.name); main != shared.end())
      row = std::move(main->second);
    // Placeholders and found rows alike pass through here, whichever source they came from.
    rows.push_back(guarded_row(std::move(row)));
  }
  return rows;
}

CommandTable editor_command_table() {
  auto table = CommandTable::build(editor_command_rows());
  // Build fails on an empty name, one over 63 bytes or a repeat. These depend on the declared rows
  // and not on user input, so the program stops with the reason on stderr instead of running
  // without a table.
  if (!table) {
    std::fprintf(stderr, "editor command table: %s\n", table.error().message.c_str());
    std::abort();
  }
  return std::move(*table);
}

}  // namespace tw::app::editor
