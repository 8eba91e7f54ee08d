#pragma once
// What the item commands leave behind besides their effect: a line in the operation log and,
// for local changes, an undo record in the journal. Both writers belong to their own areas and
// reach the commands as managed state (`ItemRecords`); while none is registered, nothing is
// recorded and the commands work as before.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatch/call.h"
#include "base/json.h"
#include "base/record.h"
#include "core/oplog/oplog.h"

namespace tw::app {

enum class OperationOutcome : std::uint8_t { Ok, Partial, Failed, Cancelled };

struct OperationNote {
  std::string operation;  // "rename", "mkdir", "mkdir-batch", ...
  OperationOutcome outcome = OperationOutcome::Ok;
  bool destructive = false;
  std::optional<std::uint64_t> items;
};

// The undo actions the panels' item commands append, written in this key order.
// {kind: "rename", pairs: [[from, to], ...]}
struct RenameUndo {
  std::vector<std::pair<std::string, std::string>> pairs;
};
inline auto record_fields(const RenameUndo*) {
  return record<RenameUndo>(
      "RenameUndo", computed<RenameUndo>("kind", [](const RenameUndo&) { return "rename"; }),
      field("pairs", &RenameUndo::pairs));
}

// {kind: "mkdir", path}: the folder made (the topmost of those made).
struct MkdirUndo {
  std::string path;
};
inline auto record_fields(const MkdirUndo*) {
  return record<MkdirUndo>("MkdirUndo",
                           computed<MkdirUndo>("kind", [](const MkdirUndo&) { return "mkdir"; }),
                           field("path", &MkdirUndo::path));
}

// {kind: "batch", steps: [mkdir action, ...]}
struct MkdirBatchUndo {
  std::vector<MkdirUndo> steps;
};
inline auto record_fields(const MkdirBatchUndo*) {
  return record<MkdirBatchUndo>(
      "MkdirBatchUndo",
      computed<MkdirBatchUndo>("kind", [](const MkdirBatchUndo&) { return "batch"; }),
      field("steps", &MkdirBatchUndo::steps));
}

class ItemRecords {
 public:
  virtual ~ItemRecords() = default;
  // Hands one entry to the operation log; never waits for it to be written.
  virtual void note_operation(const OperationNote& note) = 0;
  // Appends an undo record with `label` and `action` (an action object of the journal); the
  // new record's id, or 0 when it could not be written.
  virtual std::uint64_t journal_append(std::string_view label, const ojson& action) = 0;
};

// The registered ItemRecords of the call's program, or null.
ItemRecords* item_records(const Call& call);

// The records kept for real: undo records in the journal of the data folder `data_dir` (under
// its lock, shared with the other programs) and entries handed to `log`, which also takes the
// journal's own failures ("journal-write", "journal-reset"). A failed append leaves the
// command's answer as it is; the log line is the trace it leaves.
std::shared_ptr<ItemRecords> journal_item_records(std::string data_dir,
                                                  std::shared_ptr<oplog::OperationLog> log);

}  // namespace tw::app
