#pragma once
// The page's access to the undo journal: `journal_list` (every record, newest first),
// `journal_preview` (what undoing one record would do) and `journal_undo` (undo it). All three
// hold journal.lock while they touch journal.json, so they never see a half-written journal and
// never overlap an append of any program; the undo holds it for its whole run.
//
// A record leaves the journal before its undo touches anything: the journal without it is saved
// first, and the record is put back only when the undo fails. So a journal that cannot be saved
// stops the undo before it starts, and an undo that went through can never be run a second time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/json.h"
#include "contract/journal_commands.h"

namespace tw::oplog {
class OperationLog;
}

namespace tw::app {

// Every readable record of the journal in `data_dir`, newest first, in the page's form.
Result<std::vector<ojson>> journal_list_body(std::string_view data_dir);
// {id, label, at, total, lines} for the record `id` (or the newest undoable one).
Result<JournalPreview> journal_preview_body(std::string_view data_dir,
                                            std::optional<std::uint64_t> id);
// Undoes the record `id` (or the newest undoable one) and answers the message for the user.
// Journal resets and the undo's outcome go to `log` when given.
Result<std::string> journal_undo_run(std::string_view data_dir, std::optional<std::uint64_t> id,
                                     oplog::OperationLog* log);

std::vector<CommandRow> journal_command_rows();

}  // namespace tw::app
