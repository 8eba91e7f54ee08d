#include "app/cmds/panel_records.h"

#include <utility>

#include "core/journal/journal.h"
#include "core/journal/record.h"

namespace tw::app {
namespace {

class JournalItemRecords : public ItemRecords {
 public:
  JournalItemRecords(std::string data_dir, std::shared_ptr<oplog::OperationLog> log)
      : data_dir_(std::move(data_dir)), log_(std::move(log)) {}

  void note_operation(const OperationNote& note) override {
    log_->send(note.operation, static_cast<oplog::Outcome>(note.outcome), note.destructive,
               std::nullopt, note.items);
  }

  std::uint64_t journal_append(std::string_view label, const ojson& action) override {
    // The commands build their actions themselves; one the journal cannot read is a record
    // that could not be written, and is logged as such.
    auto typed = journal::action_from_json(json(action));
    if (!typed) {
      log_->send("journal-write", oplog::Outcome::Failed, true);
      return 0;
    }
    return journal::journal_append(data_dir_, label, std::move(*typed), log_.get());
  }

 private:
  std::string data_dir_;
  std::shared_ptr<oplog::OperationLog> log_;
};

}  // namespace

std::shared_ptr<ItemRecords> journal_item_records(std::string data_dir,
                                                  std::shared_ptr<oplog::OperationLog> log) {
  return std::make_shared<JournalItemRecords>(std::move(data_dir), std::move(log));
}

}  // namespace tw::app
