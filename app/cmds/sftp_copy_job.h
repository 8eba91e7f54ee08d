#pragma once
// The copy of one file within one SFTP server, its bytes never passing through this computer.
// `sftp_copy_available` {source, dest} answers whether the server can copy that source (the copy
// dialog offers the server copy only then); a copy asked for on the server (`run_copy` or a queued
// copy with `serverCopy` true) runs as an ordinary "copy" job whose work is made here: it settles
// the policy "ask" with the user itself, runs the copy engine asking for a copy on the server (the
// backend's server copy moves the bytes within the server), and leaves the undo record `sftpCopy`.
//
// Both ends must be served by one saved connection (a profile in settings.json that matches
// both locations).

#include <optional>
#include <string_view>
#include <vector>

#include "app/cmds/transfer_jobs.h"
#include "app/dispatch/call.h"
#include "app/jobs/jobs.h"
#include "app/state/managed.h"

namespace tw::app {

inline constexpr std::string_view kServerCopyOneFileText = "伺服器端複製目前只支援單一檔案";
inline constexpr std::string_view kServerCopyNoNewNameText =
    "伺服器端複製不能指定新名稱,請改選其他處理方式";

// The work of a copy asked for on the server, when the program's own SFTP layer serves sftp://
// locations; none otherwise (another backend that stands for a server, as in tests, copies
// through the engine as any copy asked for on the server). A refused request is a work that ends
// at once with its text.
std::optional<JobWork> sftp_server_copy_work(const ManagedStates& states, const JobEnv& env,
                                             const TransferRequest& request);

std::vector<CommandRow> sftp_copy_command_rows();

}  // namespace tw::app
