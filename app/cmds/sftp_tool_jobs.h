#pragma once
// The server-side SFTP tools as commands, each asking the backend of its place for the feature
// (core/fs/backend.h), so the protocol stays below the location seam. `run_sftp_sha256` {directory,
// paths} starts the job "sftp-sha256": the SHA-256 of each named file (1 to 64 of one folder),
// computed by the server itself, one file after the other; its result is {report: [{path, sha256} |
// {path, error}], errors}. `sftp_space` {path, refresh} answers {total, used, available, readOnly}
// of the file system that holds an SFTP folder.
//
// Permissions: `sftp_permissions` {directory, paths} reads {production, rows: [{path, attrs} |
// {path, error}]}; `sftp_account_names` {directory, uids, gids} answers {users, groups} (id text
// to name; empty when the server gives none); `run_sftp_permissions` {directory, targets: [{path,
// expected}], patch: {mode, uid, gid}, confirmed, confirmProd} starts the job "sftp-permissions"
// (destructive): each item changed only while it still matches what the dialog showed, its result
// {directory, report, errors}, and an undo record naming the items it changed or could not
// confirm.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "app/state/managed.h"
#include "base/error.h"
#include "core/fs/backend.h"
#include "core/vpath/vpath.h"

namespace tw::settings {
class SettingsStore;
}

namespace tw::app {

inline constexpr std::string_view kServerToolsOffText = "設定已停用 SFTP 伺服器端輔助功能";

std::vector<CommandRow> sftp_tool_command_rows();

// The refusal text when settings.json switches the server-side tools off (`sftpServerTools`
// false); none for any other value, no value or no readable settings.
std::optional<std::string> check_sftp_server_tools(const ManagedStates& states);
// The same for the settings store a job holds (none: no refusal).
std::optional<std::string> check_sftp_server_tools(
    const std::shared_ptr<settings::SettingsStore>& store);

// The server's absolute form of a location's path: "/" and its segments joined with "/" (the
// path the seam hands the location's backend).
std::string sftp_absolute_path(const vpath::RemoteUrl& url);

}  // namespace tw::app
