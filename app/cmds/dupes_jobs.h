#pragma once
// The duplicate finder's commands: `run_duplicates` (job kind "duplicates") groups the files of
// local folders with identical contents and answers {groups, wasted}; `dup_recheck` confirms,
// just before a delete, that each file marked for deletion is still identical to a kept file of
// its group, and answers {confirmed, refused}.

#include <string_view>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

inline constexpr std::string_view kRemoteDuplicatesText = "遠端位置尚不支援找重複檔";

std::vector<CommandRow> dupes_command_rows();

}  // namespace tw::app
