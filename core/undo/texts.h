#pragma once
// The texts the undo shows the user, in one place: the engine's messages and refusals, the
// pre-checks' refusals and the preview lines. Placeholders are fmt's "{}".

#include <string_view>

namespace tw::undo {

inline constexpr std::string_view kNothingToUndoText = "沒有可以復原的操作";
inline constexpr std::string_view kMergeWarningText =
    "這筆舊紀錄無法確認資料夾是否曾合併，請手動移回需要的檔案。";
inline constexpr std::string_view kChangedAfterText = "項目在操作後已變更，停止復原：{}";
// The kinds whose undo belongs to a part of the program that this build does not have yet.
inline constexpr std::string_view kKindNotAvailableText = "這類操作的復原在這個版本還不能使用";

// Moving back renamed and moved items.
inline constexpr std::string_view kCannotUndoItemText = "無法復原 {}：{}";
inline constexpr std::string_view kRestoredItemsText = "已還原 {} 個項目";
inline constexpr std::string_view kCannotMoveBackText = "無法移回 {}，項目留在 {}：{}";
inline constexpr std::string_view kIncompleteCopyText = "無法完整複製要復原的項目";
inline constexpr std::string_view kRestoredButNotClearedText =
    "已還原至 {}，無法清除目前位置的項目：{}";

// Copies, new folders, plans.
inline constexpr std::string_view kCopiesRecycledText = "已把 {} 個複製出來的項目移到資源回收筒";
inline constexpr std::string_view kFolderHasFilesText = "資料夾裡已經有檔案,不自動移除";
inline constexpr std::string_view kFolderRemovedText = "已移除資料夾";
inline constexpr std::string_view kPlanUndoneText = "已復原整份計畫({} 個步驟)";
inline constexpr std::string_view kPlanPartlyUndoneText = "復原了 {} 個步驟,其餘失敗:{}";

// The recycle bin.
inline constexpr std::string_view kNotInRecycleBinText = "在資源回收筒找不到這些項目(可能已被清空)";
inline constexpr std::string_view kRestoredFromRecycleBinText = "已從資源回收筒還原 {} 個項目";

// Preview lines.
inline constexpr std::string_view kLineMoveBack = "改回原位:{}  →  {}";
inline constexpr std::string_view kLineSkipped = "(略過,現在找不到:{})";
inline constexpr std::string_view kLineRecycleCopy = "把複製出來的項目移到資源回收筒:{}";
inline constexpr std::string_view kLineRemoveFolder = "移除新建的資料夾(裡面有檔案就不移除):{}";
inline constexpr std::string_view kLineRestoreFromBin = "從資源回收筒還原:{}";
inline constexpr std::string_view kLineRemoveAiFile = "移除 AI 編修新增的檔案：{}";
inline constexpr std::string_view kLineRestoreAiFile = "還原 AI 編修前的檔案：{}";
inline constexpr std::string_view kLineRestoreArchive = "把壓縮檔還原成修改前的版本:{}";
inline constexpr std::string_view kLineArchiveBackupGone = "(無法還原,修改前的備份已清除:{})";
inline constexpr std::string_view kLineRestoreFile = "把檔案還原成存檔前的版本:{}";
inline constexpr std::string_view kLineFileBackupGone = "(無法還原,存檔前的備份已過期清除:{})";

// Restoring a file rewritten in place.
inline constexpr std::string_view kFileBackupGoneText =
    "找不到存檔前的備份(可能已過期清除),無法還原:{}";
inline constexpr std::string_view kCannotReadFileText = "無法讀取 {}:{}";
inline constexpr std::string_view kFileMissingText = "找不到 {},無法還原";
inline constexpr std::string_view kFileChangedSinceText = "{} 存檔後又被修改過,為了安全不自動還原";
inline constexpr std::string_view kCannotRestoreFileText = "無法還原 {}:{}";
inline constexpr std::string_view kCannotVerifyText = "還原後無法核對 {}:{}";
inline constexpr std::string_view kFileRestoredText = "已還原成存檔前的版本(內容核對一致):{}";
inline constexpr std::string_view kMismatchCopyKeptText =
    "還原後的內容和存檔前不一致,還原前的版本在 {}";
inline constexpr std::string_view kMismatchPutBackText =
    "還原後的內容和存檔前不一致,已放回還原前的版本:{}";
inline constexpr std::string_view kCannotRestoreText = "無法還原:{}";
inline constexpr std::string_view kBackupDamagedText = "備份檔損壞,無法還原";
inline constexpr std::string_view kRestoreInUseText = "無法還原(可能正被其他程式使用):{}";

// Restoring an archive from its backup.
inline constexpr std::string_view kArchiveBackupGoneText =
    "找不到壓縮檔修改前的備份(可能已被清除),無法還原";
inline constexpr std::string_view kCannotReadArchiveText = "無法讀取壓縮檔:{}";
inline constexpr std::string_view kArchiveChangedSinceText = "{} 之後又被修改過,為了安全不自動還原";
inline constexpr std::string_view kCannotRestoreArchiveText = "無法還原壓縮檔:{}";
inline constexpr std::string_view kArchiveRestoreInUseText =
    "無法還原壓縮檔(可能正被其他程式使用):{}";
inline constexpr std::string_view kArchiveRestoredText = "已把壓縮檔還原成修改前的版本";

}  // namespace tw::undo
