#pragma once
// `run_search`: a file search as a job. The command reads the query (members left out take
// their defaults) and answers the job id; the job walks the root, streams its hits to the page as
// `search-hits` events in batches (`JobContext::stream`), and ends with the search's counts as
// the data of `job-done`. Its walk workers draw from the budget of the root's device.
// A query that asks for something the search does not do ends the job with a clear text.

#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "core/search/query.h"

namespace tw::app {

template <>
struct ArgValue<search::SearchQuery> {
  static Result<search::SearchQuery> read(const json& value);
};

inline constexpr std::string_view kSftpIgnoreFilesText = "SFTP 搜尋不套用 .gitignore";
inline constexpr std::string_view kSftpSearchNotBuiltText = "這個版本還不能搜尋 SFTP 位置";

std::vector<CommandRow> search_job_command_rows();

}  // namespace tw::app
