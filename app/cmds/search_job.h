#pragma once
// `run_search`: a file search as a job. The command reads the query (members left out take
// their defaults) and answers the job id; the job walks the root, streams its hits to the page as
// `search-hits` events in batches (`JobContext::stream`), and ends with the search's counts as
// the data of `job-done`. A local root is searched on several walk workers drawn from the budget
// of its device; any other root (a server, an archive) through the backend the location seam
// resolves, its files' content read through that backend. A query that asks for something the
// search does not do ends the job with a clear text.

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
