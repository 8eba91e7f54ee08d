#pragma once
// Routines of the editor's command layer that commands of other tools stand on: the file heads
// sent with an AI judgement of search results, the local paths of a file plan's steps, and the
// refusal of an image format the page images export does not know.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/features/judge_files.h"
#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/backend.h"
#include "core/plans/plan.h"

namespace tw::app::editor {

// One file of an AI judgement request: its path, the snippets its search found, and the start
// of its text when the request asks for the files' content.
struct JudgeFile {
  std::string path;
  std::vector<std::string> snippets;
  std::optional<std::string> head;
};

// The limits are those of the AI judge commands, which read the heads the same way.
using ai_features::kJudgeContentFileLimit;
using ai_features::kJudgeHeadBytes;
using ai_features::kJudgeHeadChars;

// Prepares the files of a judgement request in place. Without content, every file's snippets
// and head are cleared and nothing is read. With content, a list of kJudgeContentFileLimit
// files or more is refused; otherwise each local file gets as its head the first
// kJudgeHeadChars characters of the text of its first kJudgeHeadBytes bytes, read through
// `local`. A file on a server or inside an archive, a file that cannot be read, is no text or
// holds only white space gets no head, which is no error.
Result<void> attach_file_heads(std::vector<JudgeFile>& files, bool include_content,
                               fs::FileBackend& local, const CancelToken& cancel = {});

// The local paths a plan's resolved steps name, in normalised form, made one at a time as they
// are asked for: for each step in order its source, then its destination, where it has them.
// Paths on a server are passed over. The steps must outlive the sequence.
class PlanLocalPaths {
 public:
  explicit PlanLocalPaths(std::span<const plans::PlanStep> steps) : steps_(steps) {}
  // The next local path; none at the end of the steps.
  std::optional<std::string> next();

 private:
  std::span<const plans::PlanStep> steps_;
  std::size_t step_ = 0;
  int field_ = 0;  // 0: the source of steps_[step_] comes next, 1: its destination
};
inline PlanLocalPaths plan_local_paths(std::span<const plans::PlanStep> steps) {
  return PlanLocalPaths(steps);
}

// The refusal of an image format the page images export does not know.
inline constexpr std::string_view kUnsupportedImageFormatText = "不支援的圖片格式";
std::string unsupported_image_format();

// The picture formats of the page images export, by the names the page sends: "png", "jpg"
// and "jpeg" in any letter case; any other name is refused with unsupported_image_format().
enum class PageImageFormat { Png, Jpeg };
Result<PageImageFormat> page_image_format(std::string_view name);

}  // namespace tw::app::editor
