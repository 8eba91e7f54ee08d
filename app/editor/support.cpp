#include "app/editor/support.h"

#include <fmt/format.h>

#include "app/editor/frame.h"
#include "base/utf8.h"
#include "core/fs/place.h"
#include "core/textlist/text_head.h"

namespace tw::app::editor {

namespace {

// The first `limit` characters (code points) of UTF-8 text.
std::string first_chars(std::string text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < limit && pos < text.size(); ++n) utf8_next(text, pos);
  text.resize(pos);
  return text;
}

std::optional<std::string> file_head(const std::string& path, fs::FileBackend& local,
                                     const CancelToken& cancel) {
  // Only this machine's files are read: a server's would need a connection, an archive's
  // member its reader.
  const fs::Place place = fs::Place::parse(path);
  if (!place.is_local()) return std::nullopt;
  auto head = textlist::read_text_head(local, place.normal, kJudgeHeadBytes, cancel);
  if (!head || head->binary || trim_white_space(head->text).empty()) return std::nullopt;
  return first_chars(std::move(head->text), kJudgeHeadChars);
}

}  // namespace

Result<void> attach_file_heads(std::vector<JudgeFile>& files, bool include_content,
                               fs::FileBackend& local, const CancelToken& cancel) {
  if (!include_content) {
    for (JudgeFile& file : files) {
      file.snippets.clear();
      file.head.reset();
    }
    return {};
  }
  if (files.size() >= kJudgeContentFileLimit)
    return fail(
        fmt::format(fmt::runtime(kTooManyContentFilesText), kJudgeContentFileLimit, files.size()));
  for (JudgeFile& file : files) {
    file.head.reset();
    file.head = file_head(file.path, local, cancel);
  }
  return {};
}

std::optional<std::string> PlanLocalPaths::next() {
  while (step_ < steps_.size()) {
    const plans::PlanStep& step = steps_[step_];
    const std::optional<std::string>& path = field_ == 0 ? step.source : step.destination;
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
