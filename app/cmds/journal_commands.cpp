#include "app/cmds/journal_commands.h"

#include <fmt/format.h>

#include "app/cmds/panel_guard.h"
#include "app/cmds/transfer_jobs.h"
#include "base/utf8.h"
#include "core/journal/journal.h"
#include "core/oplog/oplog.h"
#include "core/undo/checks.h"
#include "core/undo/engine.h"
#include "core/undo/preview.h"
#include "core/undo/texts.h"

namespace tw::app {

using namespace journal;

namespace {

constexpr std::size_t kMaxPreviewLines = 300;

// The record an undo or preview takes: with an id the first undoable record that has it, else
// the newest undoable one. Records undone on a server are never taken.
std::optional<std::size_t> select_record(const Journal& journal, std::optional<std::uint64_t> id) {
  const auto& records = journal.records;
  if (id) {
    for (std::size_t i = 0; i < records.size(); ++i)
      if (records[i].id == *id && !undo::is_remote_kind(records[i].action)) return i;
    return std::nullopt;
  }
  for (std::size_t i = records.size(); i-- > 0;)
    if (!undo::is_remote_kind(records[i].action)) return i;
  return std::nullopt;
}

// Reads the journal under its lock, which is released when the caller's copy is made.
Result<Journal> read_locked(std::string_view data_dir) {
  auto lock = TW_TRY(journal_lock(data_dir));
  return journal_read(journal_path(data_dir));
}

void log_entry(oplog::OperationLog* log, std::string_view operation, oplog::Outcome outcome) {
  if (log) log->send(operation, outcome, true);
}

Result<std::vector<ojson>> list_command(Call& call, const cmd::JournalList::Args&) {
  auto env = TW_TRY(job_env(call));
  return journal_list_body(env.data_dir);
}

Result<JournalPreview> preview_command(Call& call, const cmd::JournalPreview::Args& args) {
  auto env = TW_TRY(job_env(call));
  return journal_preview_body(env.data_dir, args.id);
}

Result<std::string> undo_command(Call& call, const cmd::JournalUndo::Args& args) {
  auto env = TW_TRY(job_env(call));
  return journal_undo_run(env.data_dir, args.id, env.log.get());
}

}  // namespace

Result<std::vector<ojson>> journal_list_body(std::string_view data_dir) {
  const Journal journal = TW_TRY(read_locked(data_dir));
  std::vector<ojson> out;
  for (auto it = journal.records.rbegin(); it != journal.records.rend(); ++it)
    out.push_back(record_for_page(*it));
  return out;
}

Result<JournalPreview> journal_preview_body(std::string_view data_dir,
                                            std::optional<std::uint64_t> id) {
  Record record;
  {
    Journal journal = TW_TRY(read_locked(data_dir));
    auto at = select_record(journal, id);
    if (!at) return fail(std::string(undo::kNothingToUndoText));
    record = std::move(journal.records[*at]);
  }
  if (auto warning = undo::undo_merge_warning(record)) return fail(std::move(*warning));
  auto lines = undo::undo_preview_lines(record.action);
  JournalPreview preview{record.id, utf8_lossy(record.label), record.at, lines.size(), {}};
  lines.resize(std::min(lines.size(), kMaxPreviewLines));
  preview.lines = std::move(lines);
  return preview;
}

Result<std::string> journal_undo_run(std::string_view data_dir, std::optional<std::uint64_t> id,
                                     oplog::OperationLog* log) {
  // Held until the end: no append and no other undo runs meanwhile.
  auto lock = TW_TRY(journal_lock(data_dir));
  const std::string path = journal_path(data_dir);
  auto loaded = TW_TRY(journal_load(path));
  if (loaded.set_aside) log_entry(log, "journal-reset", oplog::Outcome::Failed);
  Journal& journal = loaded.journal;

  auto at = select_record(journal, id);
  if (!at) return fail(std::string(undo::kNothingToUndoText));
  const Record& chosen = journal.records[*at];
  for (const auto& p : undo::action_local_paths(chosen.action))
    if (auto refusal = refuse_settings_folder(fs::Place::parse(p)))
      return fail(std::string(*refusal));
  if (auto warning = undo::undo_merge_warning(chosen)) return fail(std::move(*warning));
  if (auto changed = undo::check_created_versions(chosen.created_versions))
    return fail(std::move(*changed));

  // The record leaves the journal on disk before anything is undone: an undo that went through
  // must not be offered again because a later save failed. A journal that cannot be saved stops
  // here, with nothing changed.
  Record record = std::move(journal.records[*at]);
  journal.records.erase(journal.records.begin() + std::ptrdiff_t(*at));
  TW_TRY(journal_save(journal, path));

  auto undone = undo::undo_record(record.action, record.at);
  if (!undone) {
    log_entry(log, "undo", oplog::Outcome::Failed);
    // A failed undo keeps its record, so the user can try again once the cause is fixed; what
    // it already put back stays put back, and a second run passes over it.
    journal.records.insert(journal.records.begin() + std::ptrdiff_t(*at), std::move(record));
    if (!journal_save(journal, path)) log_entry(log, "journal-write", oplog::Outcome::Failed);
    return fail(std::move(undone.error()));
  }
  log_entry(log, "undo", oplog::Outcome::Ok);
  return fmt::format("{}:{}", record.label, undone->message);
}

std::vector<CommandRow> journal_command_rows() {
  return {
      typed_row<cmd::JournalList>(list_command),
      typed_row<cmd::JournalPreview>(preview_command),
      typed_row<cmd::JournalUndo>(undo_command),
  };
}

}  // namespace tw::app
