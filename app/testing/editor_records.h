#pragma once
// What an editor command left in the program's records, for the command tests: the undo journal
// of the data folder, and the operation log's lines as "operation outcome" with " destructive"
// after the ones that replaced something.

#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/journal/journal.h"
#include "core/oplog/oplog.h"

namespace tw::app::testing {

inline std::vector<journal::Record> journal_records(const std::string& data_dir) {
  auto j = journal::journal_read(journal::journal_path(data_dir));
  return j ? j->records : std::vector<journal::Record>{};
}

// `states` is the composed program's state registry; its operation log is flushed first.
template <class States>
std::vector<std::string> operation_log_lines(States& states, const std::string& data_dir) {
  if (auto log = states.template get<oplog::OperationLog>()) (*log)->flush();
  std::vector<std::string> out;
  std::ifstream in(data_dir + "/logs/operations.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto entry = json::parse(line);
    out.push_back(entry["operation"].get<std::string>() + " " +
                  entry["outcome"].get<std::string>() +
                  (entry["destructive"].get<bool>() ? " destructive" : ""));
  }
  return out;
}

}  // namespace tw::app::testing
