#pragma once
// TAR archives on an SFTP server as a job: `run_sftp_tar` {directory, format, request} starts the
// job "sftp-archive", which previews, packs or unpacks an archive with the server's own tools
// (core/sftp/server_archive.h), so that no file content crosses the network.
//
// `directory` is the panel's SFTP folder and names the connection; `format` is "tar" or
// "tar.gz"; `request` is one of
//   {kind: "preview", source}                 the archive's member count, sizes and version,
//   {kind: "pack", sources, dest}             the items `sources` of `directory` into the new
//                                             archive `dest`,
//   {kind: "unpack", source, dest, version}   the archive `source` into the new folder `dest`,
//                                             provided it still has the version a preview gave,
// every path on the connection of `directory`. The job's result is {preview: {count, bytes,
// entries, version}} for a preview and {directory, destination} for a pack or unpack
// (`directory`: the folder that holds the destination, null at the server's root); a pack or
// unpack also leaves an undo record naming its sources and what it made. A refused request still
// starts a job, which fails at once with the refusal.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "core/vpath/vpath.h"

namespace tw::app {

inline constexpr std::string_view kTarPackLabel = "伺服器端 TAR 壓縮";
inline constexpr std::string_view kTarUnpackLabel = "伺服器端 TAR 解壓";

std::vector<CommandRow> sftp_archive_command_rows();

// The text form of the folder that holds `destination`; none for the server's root itself.
std::optional<std::string> sftp_parent_text(const vpath::RemoteUrl& destination);

}  // namespace tw::app
