#pragma once
// The job commands that copy, move and delete the items of a panel: `run_copy`, `run_move` and
// `run_delete`. Each reads its arguments, picks the work from the locations involved (local,
// remote, inside an archive), makes the checks that must hold before anything is touched (the
// settings folders, production connections) and answers the job id; a refused request becomes a
// job that ends at once with the refusal text. Local transfers leave an undo record in the
// journal; every job leaves one line in the operation log (through the job frame).

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "app/state/managed.h"
#include "core/transfer/context.h"

namespace tw::oplog {
class OperationLog;
}

namespace tw::app {

template <>
struct ArgValue<transfer::Policy> {
  static Result<transfer::Policy> read(const json& value);
};

// The mask text of `mask`: include masks, then after the first '|' exclude masks, each list split
// at spaces, tabs and ';' outside double quotes; "*" or "*.*" among the includes includes all; an
// exclude mask ending in '/' or '\' names folders.
transfer::ItemFilter parse_name_filter(std::string_view text);
// None for no text and for a text that filters nothing.
std::optional<transfer::ItemFilter> name_filter_from_mask(const std::optional<std::string>& mask);

// What the works of a job need besides their arguments: where the journal lives, the log its
// failures go to, the calling window, the program's backends.
struct JobEnv {
  std::string data_dir;
  std::shared_ptr<oplog::OperationLog> log;
  std::string window;
  std::shared_ptr<const fs::BackendRegistry> registry;
};
Result<JobEnv> job_env(const Call& call);
// The same for work started on behalf of `window` outside a call (the transfer queue).
Result<JobEnv> job_env(ManagedStates& states, std::string window);

// The report as the page reads it, with the journal's keys added by the caller; null when a path
// in it is not valid UTF-8.
json transfer_report_value(const transfer::TransferReport& report);

// A run that the job's cancel stopped before it began (cancelled before it started, or while a
// server was being opened) did nothing: its report says so as a cancelled run's does, so the
// page still gets the work's result. Any other failure stays the job's error.
Result<json> stopped_before_start(Error error);

// Progress and cancel of the engines, through the job.
transfer::ProgressSink job_progress_sink(JobContext& ctx);

// The last name of a path as the labels show it.
std::string label_name(std::string_view path);
// The undo labels of a local copy and move (n items done, m left half done).
std::string copy_label(std::size_t pairs, std::size_t interrupted, std::string_view first_source);
std::string move_label(std::size_t moved, std::size_t interrupted, std::string_view first_source);
std::string delete_label(std::size_t deleted, std::string_view first_path);

inline constexpr std::string_view kNoItemsText = "沒有項目";
inline constexpr std::string_view kNotOneLocationText = "選取的項目必須在同一個位置";
inline constexpr std::string_view kNotInArchiveText = "不是壓縮檔內的位置";
inline constexpr std::string_view kTwoArchivesText = "一次只能刪除同一個壓縮檔內的項目";
inline constexpr std::string_view kRemoteRefusalText =
    "這個功能尚不支援遠端位置(請先把遠端檔案複製到本機;F3 檢視與 F4 編輯遠端檔案可直接使用)";

// The backend of the first place and every place's path inside it; all must be on one location.
struct SameBackend {
  fs::FileBackendPtr backend;
  std::vector<std::string> paths;
  // Where the seam found them (a server: its budget counts the job's workers).
  fs::LocationKind kind = fs::LocationKind::Local;
};
Result<SameBackend> resolve_same_backend(std::span<const fs::Place> places, fs::OpContext& ctx);

// A copy or move as its job command reads it.
struct TransferRequest {
  std::vector<fs::Place> sources;
  fs::Place dest;
  transfer::Policy policy = transfer::Policy::Skip;
  bool confirm_prod = false;
  bool server_copy = false;
  std::optional<transfer::ItemFilter> filter;
};

// The work of `run_copy` and `run_move` for a request that was read already: the admission
// checks (settings folders, production connections, what this build cannot do yet) are made
// here, and a refusal becomes a work that ends at once with its text. The transfer queue runs
// the same works inside its own jobs.
JobWork copy_transfer_work(const ManagedStates& states, const JobEnv& env,
                           const TransferRequest& request);
JobWork move_transfer_work(const ManagedStates& states, const JobEnv& env,
                           const TransferRequest& request);

std::vector<CommandRow> transfer_job_command_rows();

}  // namespace tw::app
