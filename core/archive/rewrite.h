#pragma once
// The writer behind every change to an existing archive. It writes a complete new archive into a
// temporary file beside the old one with the plan applied, reads it back, makes sure nobody
// changed the old archive meanwhile, keeps the old archive as a backup and puts the new file in
// its place. Until that last step the old archive is only read, so every failure before it
// leaves the archive exactly as it was.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/archive/change_plan.h"
#include "core/archive/modify.h"
#include "core/archive/reader.h"
#include "core/archive/sources.h"
#include "core/journal/record.h"
#include "platform/fs.h"

namespace tw::archive {

inline constexpr std::string_view kCheckFailedPrefix = "寫入後的檢查失敗,原壓縮檔沒有改變:{}";
inline constexpr std::string_view kCountMismatchText = "項目數 {} / 應有 {}";
inline constexpr std::string_view kChangedMeanwhileText =
    "壓縮檔在寫入期間被其他程式修改,原壓縮檔沒有被取代";
inline constexpr std::string_view kStampUnreadableText = "無法確認壓縮檔的版本,沒有寫入:{}";
inline constexpr std::string_view kBackupDirText = "無法建立備份資料夾:{}";
inline constexpr std::string_view kBackupFailedText = "無法備份原壓縮檔,沒有寫入:{}";
inline constexpr std::string_view kBackupSizeText = "大小不符";
inline constexpr std::string_view kSwapFailedText =
    "無法取代原壓縮檔(可能正被其他程式使用或是唯讀),原壓縮檔沒有改變:{}";
inline constexpr std::string_view kNewStampText = "壓縮檔已寫入,但讀不到新版本(無法復原):{}";

// The memory a 7z change holds besides the program itself, whatever the members' sizes: the
// old blocks' decoders and the writer's encoders and pieces while the new file is written, the
// test's decoders while it is read back.
inline constexpr std::uint64_t kSevenZipChangeMemory = 192u << 20;

// What one rewrite is given.
struct RewriteInput {
  WriteKind kind = WriteKind::Zip;
  std::string archive;  // the local archive
  std::string temp;     // `temp_sibling_path(archive, "new")`: same folder, same file name ending
  // The archive's folder, opened without links: the temporary file is made, the old archive
  // linked or copied and the new one swapped in through it, never by resolving the path again.
  std::shared_ptr<const platform::File> folder;
  const ArchiveChangePlan* plan = nullptr;
  ArchiveOptions options;  // remembered for the archive: for reading it and checking the new file
  std::string backup_dir;  // where the old archive is kept
  journal::Version stamp;  // the archive's stamp taken before planning
};

// What a format's writer hands back to the frame.
struct WrittenNames {
  // Every member written under a name that normalises to something, as written (new names of
  // renamed members, the plan's names of additions), without a trailing '/'.
  std::vector<std::string> names;
  // The members written from local files (zip: read back by the check), in writing order.
  std::vector<std::string> added_files;
};

struct RewriteResult {
  std::string backup;
  std::uint64_t entries = 0;  // the number of written names
  journal::Version version;   // the archive's stamp after the swap
};

// Writes, checks, backs up and swaps (see the top of the file). `meter` holds the job's progress
// record with the totals already set; the rewrite adds to it and reports through its hooks.
// On failure the temporary file (if made) is left to the caller.
Result<RewriteResult> archive_rewrite(const RewriteInput& in, WriteMeter& meter);

// Nothing when the archive still has `stamp`; else the changed-meanwhile text, or the
// stamp-unreadable text with the reason (a missing archive gives a not-found reason).
Result<void> check_archive_unchanged(std::string_view archive, const journal::Version& stamp);

// The new temporary file `in.temp` of a rewrite, made exclusively in `in.folder` (never through a
// link) with mode 0600, open for reading and writing. Every format's writer creates its output
// through this.
Result<platform::File> create_rewrite_temp(const RewriteInput& in);

// The format writers behind `archive_rewrite`; each writes `in.temp` from `in.archive` with the
// plan applied and fills `written`.
Result<void> rewrite_zip(const RewriteInput& in, WriteMeter& meter, WrittenNames& written);
Result<void> rewrite_tar(const RewriteInput& in, WriteMeter& meter, WrittenNames& written);
// The check of the zip writer after the common name check: every added file of the new zip is
// read back to its end (CRC and size checked).
Result<void> check_zip_additions(const RewriteInput& in, const WrittenNames& written,
                                 const CancelToken& cancel);

}  // namespace tw::archive
