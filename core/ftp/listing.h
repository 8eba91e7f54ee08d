#pragma once
// One folder of an FTP server listed over a data connection (MLSD when the server offers it,
// else CWD and LIST), cut into lines for the parsers, within bounds on lines, bytes, line length
// and time; and the status of one item by the best method the server offers (MLST; CWD, SIZE
// and MDTM; a listing of the parent folder). Server paths are absolute and encoded in the
// connection's file-name encoding.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/ftp/listing_parse.h"
#include "core/ftp/reply.h"

namespace tw::ftp {

struct FtpListLimits {
  std::size_t max_lines = 200000;
  std::size_t max_bytes = 67108864;
  std::size_t max_line = 16384;
  std::chrono::milliseconds time_limit{600000};
};

std::string ftp_path_text(const std::vector<std::string>& segments);
Result<std::string> ftp_path_bytes(const std::optional<std::string>& encoding,
                                   const std::vector<std::string>& segments);

// Lists one folder. Entries and error items in the order read; a limit or time-out stands last
// after the entries read before it. With a cancel flag (shared with the connection's streams),
// a raised flag ends the listing with the cancelled error and no entries.
Result<std::vector<FtpListItem>> ftp_list_folder(FtpConnection& c,
                                                 const std::vector<std::string>& segments,
                                                 const FtpListLimits& limits,
                                                 const CancelToken& cancel = {});

// The listing with `cancel` installed on the control connection and its data streams; once the
// flag is raised the answer is the cancelled error, never a partial listing.
Result<std::vector<FtpListItem>> ftp_list_with_cancel(FtpConnection& c,
                                                      const std::vector<std::string>& segments,
                                                      const FtpListLimits& limits,
                                                      const CancelToken& cancel);

struct FtpStat {
  bool is_dir = false;
  bool is_symlink = false;
  std::optional<std::uint64_t> size;
  std::optional<FileTime> modified;
  bool hidden = false;
  int source = 1;  // 0 MLST facts, 1 CWD / SIZE / MDTM probes, 2 the parent's listing
  std::optional<std::string> link_target;
};

Result<FtpStat> ftp_stat(FtpConnection& c, const std::vector<std::string>& segments, bool follow);
Result<FtpStat> ftp_stat_by_listing(FtpConnection& c, const std::vector<std::string>& segments);

}  // namespace tw::ftp
