/*
 * Gathers the command rows of all areas into one list and builds from it the table that requests
 * are looked up in. The areas' rows go in first, then the pending rows whose names no area has
 * declared, so an area wins over the pending list. Building the table is also the check for
 * repeated names: a failure there ends the process instead of giving back a table with an unclear
 * owner for a name. A new area needs its header included here and its function called in the list.
 */
#include "app/cmds/main_table.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "app/ai/features/feature_commands.h"
#include "app/ai/settings/ai_settings_commands.h"
#include "app/cmds/about.h"
#include "app/cmds/ai_explain.h"
#include "app/cmds/archive_change_jobs.h"
#include "app/cmds/archive_commands.h"
#include "app/cmds/archive_test_job.h"
#include "app/cmds/cert_probe_commands.h"
#include "app/cmds/checked_open.h"
#include "app/cmds/checksum_jobs.h"
#include "app/cmds/cleanup_commands.h"
#include "app/cmds/clipboard.h"
#include "app/cmds/compare_commands.h"
#include "app/cmds/compress.h"
#include "app/cmds/convert_commands.h"
#include "app/cmds/copy_as.h"
#include "app/cmds/dupes_jobs.h"
#include "app/cmds/epub_commands.h"
#include "app/cmds/extract_commands.h"
#include "app/cmds/hex_commands.h"
#include "app/cmds/image_commands.h"
#include "app/cmds/image_detect_commands.h"
#include "app/cmds/job_control.h"
#include "app/cmds/journal_commands.h"
#include "app/cmds/kdbx_commands.h"
#include "app/cmds/native_preview.h"
#include "app/cmds/office_commands.h"
#include "app/cmds/open_edit.h"
#include "app/cmds/panel_drives.h"
#include "app/cmds/panel_items.h"
#include "app/cmds/panel_listing.h"
#include "app/cmds/panel_settings.h"
#include "app/cmds/panel_small.h"
#include "app/cmds/panel_watch.h"
#include "app/cmds/pending.h"
#include "app/cmds/photo_clean_job.h"
#include "app/cmds/pickers.h"
#include "app/cmds/plan_commands.h"
#include "app/cmds/plan_make.h"
#include "app/cmds/queue_commands.h"
#include "app/cmds/rar_tool_commands.h"
#include "app/cmds/read_text.h"
#include "app/cmds/remote_commands.h"
#include "app/cmds/remote_edit.h"
#include "app/cmds/rename_commands.h"
#include "app/cmds/run_command.h"
#include "app/cmds/scan_jobs.h"
#include "app/cmds/screen_capture.h"
#include "app/cmds/search_job.h"
#include "app/cmds/settings/settings_commands.h"
#include "app/cmds/sftp_archive_job.h"
#include "app/cmds/sftp_copy_job.h"
#include "app/cmds/sftp_tool_jobs.h"
#include "app/cmds/shell/shell_commands.h"
#include "app/cmds/size_jobs.h"
#include "app/cmds/start_request.h"
#include "app/cmds/terminal_commands.h"
#include "app/cmds/transfer_jobs.h"
#include "app/cmds/view_commands.h"
#include "app/cmds/view_copies.h"
#include "app/cmds/view_external.h"
#include "app/cmds/viewer_windows.h"
#include "app/confirm/confirm.h"
#include "app/media/video_audio.h"
#include "app/media/video_subtitles.h"
#include "app/prompts/host_key_commands.h"
#include "app/prompts/prompt_commands.h"

namespace tw::app {

// Joins the rows in the order of the list below, each area's own order kept. Only a clash between
// an area and the pending list is settled here. If two areas declare the same name, both rows stay
// in the result, so that the table's build can report it.
std::vector<CommandRow> main_command_rows() {
  std::vector<CommandRow> rows;
  // The braces make an initializer list, so all the functions have run before the first pass of
  // the loop, and each must return exactly the same vector type for `auto` to be deduced. The
  // list's elements are const; `area` is therefore a copy, and its rows can be moved out, which a
  // reference to the element would not allow.
  for (auto area : {dispatcher_command_rows(),
                    listing_command_rows(),
                    panel_drives_command_rows(),
                    folder_watch_command_rows(),
                    settings_command_rows(),
                    panel_listing_command_rows(),
                    panel_items_command_rows(),
                    panel_settings_command_rows(),
                    panel_small_command_rows(),
                    run_command_rows(),
                    terminal_command_rows(),
                    confirm_command_rows(),
                    start_request_command_rows(),
                    open_edit_command_rows(),
                    checked_open_command_rows(),
                    picker_command_rows(),
                    about_command_rows(),
                    job_control_command_rows(),
                    transfer_job_command_rows(),
                    copy_as_command_rows(),
                    journal_command_rows(),
                    queue_command_rows(),
                    size_job_command_rows(),
                    plan_command_rows(),
                    rename_command_rows(),
                    read_text_command_rows(),
                    view_command_rows(),
                    search_job_command_rows(),
                    clipboard_command_rows(),
                    prompt_command_rows(),
                    host_key_command_rows(),
                    scan_job_command_rows(),
                    cleanup_command_rows(),
                    photo_clean_command_rows(),
                    checksum_job_command_rows(),
                    dupes_command_rows(),
                    archive_command_rows(),
                    archive_change_command_rows(),
                    extract_command_rows(),
                    compare_command_rows(),
                    rar_tool_command_rows(),
                    compress_command_rows(),
                    archive_test_command_rows(),
                    viewer_window_command_rows(),
                    view_external_command_rows(),
                    remote_command_rows(),
                    cert_probe_command_rows(),
                    hex_command_rows(),
                    sftp_tool_command_rows(),
                    sftp_archive_command_rows(),
                    view_copy_command_rows(),
                    sftp_copy_command_rows(),
                    remote_edit_command_rows(),
                    office_command_rows(),
                    epub_command_rows(),
                    kdbx_command_rows(),
                    image_command_rows(),
                    image_detect_command_rows(),
                    convert_command_rows(),
                    ai_settings_command_rows(),
                    video_audio_command_rows(),
                    video_subtitle_command_rows(),
                    plan_make_rows(),
                    ai_explain_rows(),
                    ai_feature_command_rows(),
                    native_preview_command_rows(),
                    screen_capture_command_rows()})
    for (auto& row : area) rows.push_back(std::move(row));
  // A name still listed as pending while its area already declares it keeps the area's row, so
  // areas can land before their names leave the pending list.
  std::set<std::string_view> declared;
  // Must be filled after the last area and before the first pending row. The set holds views and
  // does not own the names, so their text has to stay in place while `rows` grows below. Pending
  // rows are not added to it: with "a" declared by an area and "a" and "b" pending, only "b" is
  // appended, but a "b" listed twice as pending would be appended twice and left to the table's
  // build.
  for (const auto& row : rows) declared.insert(row.name);
  for (auto& row : pending_command_rows())
    if (!declared.contains(row.name)) rows.push_back(std::move(row));
  return rows;
}

// Makes the table for one program. Only Program::tarnwright gets the rows above; for another value
// `rows` stays empty and the table is built without commands. Each call collects the rows again,
// so the caller owns the table it receives.
CommandTable command_table(Program program) {
  std::vector<CommandRow> rows;
  if (program == Program::tarnwright) rows = main_command_rows();
  auto table = CommandTable::build(std::move(rows));
  if (!table) {
    // The rows are fixed in the source: a repeated name is a programming error.
    std::fprintf(stderr, "command table: %s\n", table.error().message.c_str());
    // There is no table to return at this point, and no caller is given an error to handle. The
    // message printed before it carries the build's own error text.
    std::abort();
  }
  // `table` is a Result, so the table is moved out of it, which is allowed only after the check
  // above has passed.
  return std::move(*table);
}

}  // namespace tw::app
