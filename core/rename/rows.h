#pragma once
// The rows of a batch rename (one per item: old name, new name, status, message), the check of a
// whole batch, and the preview that computes the rows from the rules.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/rename/rules.h"

namespace tw::rename {

enum class RenameStatus : std::uint8_t { Ok, Same, Duplicate, Exists, Invalid };

std::string_view status_text(RenameStatus status);
// Exactly one of the five words; none for anything else.
std::optional<RenameStatus> status_from_text(std::string_view text);

struct RenamePreview {
  std::string path;
  std::string old_name;
  std::string new_name;
  RenameStatus status = RenameStatus::Ok;
  std::string message;
  bool operator==(const RenamePreview&) const = default;
};

// Written with the status as its word. Read only through the command layer's own reader, which
// refuses a row that leaves any key out.
inline auto record_fields(const RenamePreview*) {
  using R = RenamePreview;
  return record<R>("RenamePreview", field("path", &R::path), field("oldName", &R::old_name),
                   field("newName", &R::new_name),
                   computed<R>("status", [](const R& r) { return std::string(status_text(r.status)); }),
                   field("message", &R::message));
}

inline constexpr std::string_view kDuplicateText = "和其他新名稱重複";
inline constexpr std::string_view kExistsText = "資料夾內已有同名檔案";
inline constexpr std::string_view kNoCaptureTimeText = "沒有拍攝時間,不改名";

// The last component of a path (trailing '/' ignored); empty when it has none.
std::string last_component(std::string_view path);
// The folder text that holds the path's item; empty when there is none.
std::string parent_text(std::string_view path);
// The path with its last component replaced by `name`.
std::string sibling_path(std::string_view path, std::string_view name);

// Whether names in a folder compare without regard to letter case; asked of the file system.
using FoldsCase = std::function<bool(std::string_view folder)>;
bool folder_folds_case(std::string_view folder);

// The key of a name in the path's folder: the folder text, U+0001 and the name, both
// lower-cased when the folder ignores letter case. Equal keys name the same item.
std::string rename_key(std::string_view path, std::string_view name, bool fold_case);

// Decides every row's status and message anew; incoming ones are ignored.
void check_rename_batch(std::vector<RenamePreview>& rows,
                        const FoldsCase& folds = folder_folds_case);

struct RenameInput {
  std::string path;
  std::optional<std::int64_t> modified;  // milliseconds since 1970 UTC
  bool is_dir = false;
};

inline auto record_fields(const RenameInput*) {
  using I = RenameInput;
  return record<I>("RenameInput", field("path", &I::path), field("modified", &I::modified),
                   defaulted("isDir", &I::is_dir));
}

// The photo's capture time as an instant in milliseconds, or none.
using CaptureTime = std::function<std::optional<std::int64_t>(std::string_view path)>;
std::optional<std::int64_t> photo_capture_time(std::string_view path);

// The rows for the inputs under the rules, one per input in input order, checked as a batch.
Result<std::vector<RenamePreview>> rename_preview_rows(
    const std::vector<RenameInput>& inputs, const RenameRules& rules,
    const CaptureTime& capture_time = photo_capture_time,
    const FoldsCase& folds = folder_folds_case);

}  // namespace tw::rename
