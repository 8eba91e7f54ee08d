#pragma once
// The keys a command adds to the result an engine wrote (the transfer report, the archive change
// report): each is left out when the command has nothing to add under it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace tw::app {

struct AddedResultKeys {
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::optional<std::uint64_t> journal_id;  // the undo record's id
  std::optional<std::uint64_t> undo_moved;  // a move: how many pairs its undo moves back
  bool server_copy = false;                 // the copy was asked for on the server
  std::vector<std::string> new_conflicts;   // a queued transfer: conflicts not seen when queued
};

inline auto record_fields(const AddedResultKeys*) {
  using K = AddedResultKeys;
  return record<K>("AddedResultKeys", field("warnings", &K::warnings, Absent::omit_empty),
                   field("errors", &K::errors, Absent::omit_empty),
                   field("journalId", &K::journal_id, Absent::omit),
                   field("undoMoved", &K::undo_moved, Absent::omit),
                   field("serverCopy", &K::server_copy, Absent::omit_empty),
                   field("newConflicts", &K::new_conflicts, Absent::omit_empty));
}

}  // namespace tw::app
