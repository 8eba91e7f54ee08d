#pragma once
// `run_search`: a file search as a job. The command reads the query (members left out take
// their defaults) and answers the job id; the job walks the root, sends its hits to the page as
// `search-hits` events in batches, and ends with the search's counts as the data of `job-done`.
// A query that asks for something the search does not do ends the job with a clear text.

#include <chrono>
#include <functional>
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

// Collects the hits of one search job and sends them as `search-hits` {id, hits}: at once when
// 200 are waiting or when a hit comes more than 150 ms after the last batch went out; the rest
// waits for `flush` at the end of the search. No timer: only the job's thread touches it.
class SearchHitBatcher {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Send = std::function<void(const json& payload)>;

  static constexpr std::size_t kBatch = 200;
  static constexpr std::chrono::milliseconds kWait{150};

  SearchHitBatcher(JobId id, Send send, Clock now = std::chrono::steady_clock::now);
  void add(search::SearchHit&& hit);
  // Sends the waiting hits, if any.
  void flush();

 private:
  JobId id_;
  Send send_;
  Clock now_;
  std::vector<search::SearchHit> batch_;
  std::chrono::steady_clock::time_point last_;
};

std::vector<CommandRow> search_job_command_rows();

}  // namespace tw::app
