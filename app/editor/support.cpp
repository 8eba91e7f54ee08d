/*
 * Prepares what editor commands hand on: the text heads of files to be judged, the local paths of
 * a plan and the image format of an export. Heads are filled into the caller's list in place,
 * while the paths come one per call from a cursor of step and field.
 */
#include "app/editor/support.h"

#include "app/ai/features/judge_files.h"
#include "app/editor/frame.h"
#include "base/utf8.h"
#include "core/fs/place.h"

namespace tw::app::editor {

Result<void> attach_file_heads(std::vector<JudgeFile>& files, bool include_content,
                               fs::FileBackend& local, const CancelToken& cancel) {
  if (!include_content) {
    for (JudgeFile& file : files) {
      file.snippets.clear();
      file.head.reset();
    }
    return {};
  }
  // Tested before a head is touched, so a refused list keeps its old contents.
  if (files.size() >= kJudgeContentFileLimit)
    return fail(ai_features::too_many_content_files(files.size()));
  for (JudgeFile& file : files) {
    file.head.reset();
    file.head = ai_features::judge_file_head(file.path, local, cancel);
  }
  return {};
}

std::optional<std::string> PlanLocalPaths::next() {
  while (step_ < steps_.size()) {
    const plans::PlanStep& step = steps_[step_];
    const std::optional<std::string>& path = field_ == 0 ? step.source : step.destination;
    // The cursor moves before the path is tested, so a skipped path still makes progress. After a
    // destination it wraps to the source of the next step.
    if (++field_ == 2) {
      field_ = 0;
      ++step_;
    }
    if (!path || is_remote_path_text(*path)) continue;
    return fs::Place::parse(*path).normal;
  }
  return std::nullopt;
}

std::string unsupported_image_format() { return std::string(kUnsupportedImageFormatText); }

Result<PageImageFormat> page_image_format(std::string_view name) {
  const std::string lower = ascii_lowered(name);
  if (lower == "png") return PageImageFormat::Png;
  if (lower == "jpg" || lower == "jpeg") return PageImageFormat::Jpeg;
  return fail(unsupported_image_format());
}

}  // namespace tw::app::editor
