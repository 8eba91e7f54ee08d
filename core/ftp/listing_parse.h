#pragma once
// One line of an FTP folder listing to one entry, a silent skip or an error item: the facts of
// MLSD and MLST, and the free text of LIST in its Unix and DOS forms. A line the parser cannot
// read becomes an error item and the listing goes on. Every name passes three gates: it decodes
// in the connection's file-name encoding, it is safe to use as a Windows name, and it was not
// listed before in the same listing. Also the FTP time forms of MDTM, MLSD and MFMT.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/ftp/reply.h"
#include "core/vpath/names.h"

namespace tw::ftp {

// 100-ns ticks since 1601-01-01 UTC.
using FileTime = std::int64_t;
inline constexpr FileTime kUnixEpochTicks = 116444736000000000;

struct FtpListEntry {
  std::string name;
  bool is_dir = false;  // a directory that is not also a symbolic link
  bool is_symlink = false;
  std::optional<std::uint64_t> size;  // 0 for directories; none for links and unknown sizes
  std::optional<FileTime> modified;
  bool hidden = false;
  std::optional<std::string> link_target;  // what a link points to, where the line says
  bool operator==(const FtpListEntry&) const = default;
};

using FtpListItem = std::variant<FtpListEntry, Error>;

struct FtpListContext {
  bool mlsd = false;
  FileTime now = 0;                          // wall clock at the start of the listing
  std::optional<std::string> name_encoding;  // none: UTF-8
  std::set<std::string> seen;                // names produced so far (bytes)
};

// The raw result of one line, before its name passes the gates.
struct FtpLineResult {
  enum class Kind : std::uint8_t { Entry, SizedEntry, Skip, Unreadable, NameUndetermined };
  Kind kind = Kind::Skip;
  std::string name;  // bytes as received (for NameUndetermined: the text to report)
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
  bool is_dir = false;
  bool is_symlink = false;
  std::optional<std::string> link_target;  // bytes as received
};

inline constexpr std::string_view kSkipPrefix = "略過伺服器上無法在 Windows 安全使用的名稱";

void ftp_parse_list_line(FtpListContext& ctx, std::string_view line, std::vector<FtpListItem>& out);
FtpLineResult ftp_parse_facts(std::string_view line);
FtpLineResult ftp_parse_unix_line(std::string_view line, FileTime now);
FtpLineResult ftp_parse_dos_line(std::string_view line);

std::optional<FileTime> ftp_parse_time(std::string_view text);
std::optional<FileTime> ftp_mdtm_time(const FtpReply& reply);
std::optional<FileTime> ftp_time_from_parts(std::int64_t year, std::uint32_t month,
                                            std::uint32_t day, std::uint32_t hour,
                                            std::uint32_t minute, std::uint32_t second,
                                            std::uint64_t nanoseconds);
std::optional<std::string> ftp_format_time(FileTime time);
// Whether " -> " occurs, and where first.
std::optional<std::size_t> ftp_find_arrow(std::string_view text);
std::optional<std::uint32_t> ftp_parse_decimal(std::string_view text, std::size_t start,
                                               std::size_t end);

// Server bytes to text in the connection's file-name encoding (strict UTF-8 without one).
Result<std::string> ftp_decode_name(const std::optional<std::string>& encoding,
                                    std::string_view bytes);
// Text to server bytes in that encoding; a character it cannot hold fails.
Result<std::string> ftp_encode_name(const std::optional<std::string>& encoding,
                                    std::string_view text);
// A name a server returned that can be used safely as a Windows file name. Inline, so that a
// client using only this check does not link the listing parser and its text decoders.
inline bool is_safe_windows_name(std::string_view name) {
  return vpath::is_safe_windows_name(name);
}

}  // namespace tw::ftp
