#pragma once
// Changing an existing archive in place: the single entry the archive write jobs call, the check
// that tells whether an archive can be written at all, and the small pieces the write path and
// its callers share (the sibling temporary name, forgetting cached indexes after a write, the
// conflict pre-check of a copy into an archive).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ask.h"
#include "base/cancel.h"
#include "base/error.h"
#include "core/archive/archive_check.h"
#include "core/archive/change_plan.h"
#include "core/archive/sources.h"

namespace tw::archive {

// How an archive is written (codes fixed: the page and the rewriter use them).
enum class WriteKind : std::uint8_t { Tar = 0, TarGz = 1, Zip = 2, SevenZip = 3 };

inline constexpr std::string_view kRarReadOnlyText =
    "RAR 壓縮檔只能解壓縮,不能寫入(RAR 的授權只允許解壓縮)";
inline constexpr std::string_view kGzReadOnlyText = "單一檔案的 .gz 只能裝一個檔案,不能寫入";
inline constexpr std::string_view kSplit7zReadOnlyText = "分卷 7z 只能解壓縮,不能寫入";
inline constexpr std::string_view kProtectedItemsText =
    "這個壓縮檔有密碼保護的項目,不能寫入(無法安全地重新加密)";
inline constexpr std::string_view kArchiveUnreadableText = "無法讀取壓縮檔:{}";

// The write kind of the archive, or the reason it cannot be written (RAR, single .gz, split 7z,
// not a file, content not of its kind, encrypted members or headers).
Result<WriteKind> check_archive_writable(std::string_view archive);

// ".tw-<tag>-<process id>-<ns since 1970>-<file name>" beside `path`.
std::string temp_sibling_path(std::string_view path, std::string_view tag);

// Drops the cached zip directory and tar listing of the archive (after it was rewritten).
void forget_archive_caches(std::string_view archive);

// The names of `sources` (last components, in source order, repeats kept) that exist already in
// the archive folder `dest`; the refusal of `check_archive_writable` for an archive that cannot
// be written.
Result<std::vector<std::string>> archive_copy_conflicts(std::string_view archive,
                                                        std::span<const std::string> sources,
                                                        std::string_view dest,
                                                        const CancelToken& cancel);

// Checks, stamps, plans and rewrites the archive: the old archive is kept as a backup in
// `backup_dir` and replaced by the new one, or left exactly as it was on any failure. `hooks`
// hears the totals once before writing and the progress while writing; `asker` puts conflict
// questions (copies and moves only).
Result<ArchiveEditReport> archive_modify(std::string_view archive,
                                         const ArchiveChangeRequest& request,
                                         std::string_view backup_dir, const WriteHooks& hooks,
                                         AskDelegate* asker);

}  // namespace tw::archive
