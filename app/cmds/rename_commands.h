#pragma once
// The batch rename commands: rename_preview (rows from rules), rename_check (the rows checked
// again after the page edited names) and rename_apply (the rows carried out, all or nothing,
// with one undo record and one operation-log line).

#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "core/rename/rows.h"

namespace tw::app {

template <>
struct ArgValue<rename::RenamePreview> {
  static Result<rename::RenamePreview> read(const json& value);
};
// The rules' letter-case change by its name (rename::RenameRules and RenameInput are read by
// their declared fields).
template <>
struct ArgValue<rename::CaseMode> {
  static Result<rename::CaseMode> read(const json& value);
};

inline constexpr std::string_view kBatchRenameLabel = "批次重新命名 {} 個項目";
// The renames were made but cannot be undone: the page must not offer an undo for them.
inline constexpr std::string_view kRenamedWithoutUndoText =
    "已重新命名 {} 個項目，但復原紀錄無法寫入，這次改名無法復原";
inline constexpr std::string_view kNameNotOfPathText = "「{}」不是這個項目目前的名稱";

std::vector<CommandRow> rename_command_rows();

}  // namespace tw::app
