#pragma once
// Renaming on an FTP server (RNFR, RNTO), and a rename that replaces an existing file safely: a
// refused rename over a file moves the file to a backup name beside it first, and puts it back
// when the rename still fails. Every outcome that leaves the file's whereabouts uncertain names
// the backup's path.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/ftp/reply.h"
#include "core/remote_common/commit_error.h"

namespace tw::ftp {

// The kind of an error after which the outcome of a replacement could not be confirmed.
using remote::kUncertainCommitKind;

// Success (nothing), the refusing reply of RNFR or RNTO, or a connection error.
using FtpRenameResult = Result<std::optional<FtpReply>>;
FtpRenameResult ftp_rename(FtpConnection& c, std::string_view from, std::string_view to);

// The backup name of the target name `name` (".name.twold<pid>-<n>", or ".tw-<16 hex>.twold..."
// for a name over 180 bytes).
std::string ftp_backup_name(std::string_view name);

Result<void> ftp_replace_by_rename(FtpConnection& c, const std::vector<std::string>& from,
                                   const std::vector<std::string>& to);
Error ftp_root_replace_error();

}  // namespace tw::ftp
