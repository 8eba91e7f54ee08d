#pragma once
// The jobs that change the members of an existing archive on this machine: deleting items inside
// it (`run_delete`), renaming an item or making a folder inside it (`run_archive_edit`), and
// copying or moving local items into a folder inside it (`run_copy`, `run_move`). Each runs the
// archive engine's change, answers the change's counts, and records the change in the undo
// journal when the engine kept a backup of the old archive; the backups folder is pruned after
// every recorded change.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/cmds/transfer_jobs.h"
#include "app/dispatch/call.h"
#include "app/jobs/jobs.h"

namespace tw::app {

inline constexpr std::string_view kRemoteIntoArchiveText =
    "不能從遠端直接放進壓縮檔,請先複製到本機";
inline constexpr std::string_view kArchiveToArchiveText =
    "不能從壓縮檔直接複製到另一個壓縮檔,請先解壓縮";
inline constexpr std::string_view kUnknownArchiveOpText = "不認得的壓縮檔操作";
inline constexpr std::string_view kSourcesKeptText =
    "有項目略過或失敗,所以原本的檔案都保留,沒有刪除";

// An archive file and a folder inside it ('/'-separated, no leading or trailing '/', empty for
// the archive's top level).
struct ArchiveLocation {
  std::string archive;
  std::string inner;
  bool operator==(const ArchiveLocation&) const = default;
};

// The place cut at its first '>': the archive path as it stands, the inner path with '\' turned
// into '/' and outer '/' removed. None for a place without '>'.
std::optional<ArchiveLocation> split_archive_path(const fs::Place& place);
// A place inside a local archive, from a path the page sent: a place on a server is refused with
// the remote-location message, a place without '>' with kNotInArchiveText.
Result<ArchiveLocation> archive_member_split(const fs::Place& place);

// The undo labels of the three jobs.
std::string archive_delete_label(std::string_view archive, std::uint64_t removed);
std::string archive_add_label(std::uint64_t count, std::string_view archive, bool moved);
std::string archive_rename_label(std::string_view archive, std::string_view old_name,
                                 std::string_view new_name);
std::string archive_mkdir_label(std::string_view archive, std::string_view name);

// The delete of `targets` (items inside one archive) for `run_delete`.
JobWork archive_delete_work(const JobEnv& env, const std::vector<fs::Place>& targets);
// The copy or move of `r` into the archive folder `r.dest`; refusals end the job at once.
JobWork archive_put_work(const JobEnv& env, const TransferRequest& r, bool move,
                         bool destructive);
// The names of `sources` that already exist in the archive folder `dest`, in source order.
Result<std::vector<std::string>> archive_put_conflicts(std::span<const fs::Place> sources,
                                                       const fs::Place& dest);

// `run_archive_edit`.
std::vector<CommandRow> archive_change_command_rows();

}  // namespace tw::app
