#pragma once
// `run_search`: a file search as a job. The command reads the query (members left out take
// their defaults) and answers the job id; the job walks the root, streams its hits to the page as
// `search-hits` events in batches (`JobContext::stream`), and ends with the search's counts as
// the data of `job-done`. The search itself is core/search (search.h); the job gives a local
// search its walk workers from the budget of the root's device, keeps server searches to SFTP
// without ignore files, and ends with a clear text a query that asks for something the search
// does not do.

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

std::vector<CommandRow> search_job_command_rows();

}  // namespace tw::app
