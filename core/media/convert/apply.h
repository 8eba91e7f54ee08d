#pragma once
// Putting finished conversions in their sources' places. A converted file first lies hidden
// beside its source (".twconv-..."); applying it sends the source to the Trash and gives the
// converted file the source's name with the target extension. A file is only replaced, or
// deleted, when it is still exactly the file the batch recorded (its version stamp), and nothing
// is deleted outright: the source goes to the Trash, where the undo record finds it again.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "core/journal/record.h"
#include "core/media/convert/records.h"
#include "core/media/convert/runner.h"

namespace tw::media {

inline constexpr std::string_view kSourceChangedText = "原檔在轉檔後已變更，請重試後再替換。";
inline constexpr std::string_view kOutputUnconfirmedText =
    "無法確認轉檔結果的版本，請重試後再替換。";
inline constexpr std::string_view kSourceGoneText = "原檔不見了(被移動或刪除)";
inline constexpr std::string_view kOutputGoneText =
    "轉好的檔案不見了或被改動了(可能被刪掉了),請按「重試」重新轉";

// "無法把原檔移到資源回收筒:" + the Trash's error text.
std::string recycle_failed_text(std::string_view error);

// Where the converted file of `source` ends: the source's name with its extension replaced by
// `ext` (added when it has none); when something is already there, "stem (n).ext" with the
// first free n. Only the source's own name counts as free without a look.
std::string converted_final_path(std::string_view source, std::string_view ext);

// Replaces the item's source by its output: both must still carry their recorded stamps; the
// source goes to the Trash, the output is renamed to converted_final_path without replacing
// anything. On success the item is "applied" with its finalPath set, and (source, final path)
// is answered for the undo record; on failure the item is unchanged and the text answered.
Result<std::pair<std::string, std::string>> apply_converted_item(ConvertItem& item);

enum class DeleteOutcome : std::uint8_t { Deleted, NotDeleted };

// Deletes the file at `path` only when it is a regular file (not a link, not a folder) whose
// stamp equals `expected` in every field. An expected stamp without a file id never deletes.
// A missing file is not deleted, not an error; only system errors are errors. The file is first
// renamed to a private ".tw-del-" name beside it and checked once more there, so the file that
// was compared is the file that is unlinked.
Result<DeleteOutcome> delete_if_unchanged(std::string_view path, const journal::Version& expected);

// Fails pending and done items whose source is gone, and done items whose output is gone or
// changed. Whether any item changed.
bool check_convert_item(ConvertQueue& queue);

// Removes the outputs of a batch that is cleared or replaced, each only while it still matches
// its recorded stamp; outputs of failed, skipped and stalled items only while their source is
// still there. Failures are ignored.
void discard_convert_output(ConvertQueue& queue);

// The apply pass of a reviewed batch: every done item is applied when ticked, its output
// discarded when not.
void apply_reviewed_conversions(LiveConvertQueue& live, const ConvertJournalSink& sink,
                                const ConvertNotifier& notify);

}  // namespace tw::media
