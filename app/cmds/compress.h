#pragma once
// Compress: `run_zip` packs local items into a new zip, 7z, tar, tar.gz or gz archive, with a
// password for zip and 7z, and optionally moves them into it: once the new archive has been read back
// and holds as many files as the sources, the sources go to the recycle bin. Every refusal is a
// job that ends at once with its text. The undo journal records the archive as created and, for
// a move, the items sent to the recycle bin.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cmds/transfer_jobs.h"
#include "app/dispatch/call.h"
#include "core/archive/sources.h"

namespace tw::app {

inline constexpr std::string_view kArchiveMemberSourceText =
    "壓縮檔內的項目不能再壓縮;要放進壓縮檔請用 F5";
inline constexpr std::string_view kPasswordRuleText =
    "只有 ZIP 和 7z 可以設密碼,且不能同時刪除原檔";
inline constexpr std::string_view kTooLongForTrashText =
    "{} 個項目的路徑太長,無法放入資源回收筒,已保留沒有刪除";
// {} is the format's name in capitals.
inline constexpr std::string_view kNameFormatMismatchText = "壓縮檔名稱的副檔名與 {} 格式不符";

// A compress request as `run_zip` reads it, paths normalised.
struct CompressRequest {
  std::vector<std::string> sources;
  std::string dest;
  std::optional<std::string> format;
  std::optional<std::string> password;
  bool move_sources = false;
};

// Writes the archive of the format named exactly by `format` ("gz", "7z", "tar", "tar.gz"; a zip
// for any other name and for none), without a password.
Result<void> create_archive_by_format(const std::vector<std::string>& sources,
                                      std::string_view dest,
                                      const std::optional<std::string>& format,
                                      const archive::WriteHooks& hooks);

// Whether the name of `dest` stands for the kind of archive `format` writes (the format name read
// as `create_archive_by_format` reads it). Archives are opened by their names, so a zip written
// under ".7z" could not be read back: a zip's name must not end in another archive's extension
// (".7z", ".rar", ".tar", ".tgz", ".gz", ...); a 7z's ends in ".7z" (or ".7z.001"), a tar's in
// ".tar", a tar.gz's in ".tar.gz" or ".tgz", and a gz's in ".gz" or, for one packed tar, in
// ".tar.gz" or ".tgz".
bool archive_name_fits_format(std::string_view dest, const std::optional<std::string>& format);

// The work of a compress job.
Result<json> compress_work(JobContext& ctx, const JobEnv& env, const CompressRequest& request);

std::vector<CommandRow> compress_command_rows();

}  // namespace tw::app
