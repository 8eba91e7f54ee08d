/*
 * Turns the search results a page sends into the list an AI judge receives, and settles how much
 * file content goes along. The converted list starts without heads; preparing it, the second step,
 * edits that list in place, either stripping snippets and heads or filling heads through the local
 * backend.
 */
#include "app/ai/features/judge_files.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "core/fs/place.h"
#include "core/textlist/text_head.h"

namespace tw::app::ai_features {

std::vector<ai::JudgeFile> de_judge_files(const std::vector<JudgeFileIn>& files) {
  std::vector<ai::JudgeFile> out;
  out.reserve(files.size());
  for (const JudgeFileIn& f : files) {
    ai::JudgeFile file{f.path, f.size, f.modified, {}, std::nullopt};
    file.snippets.reserve(f.snippets.size());
    for (const JudgeSnipIn& s : f.snippets) file.snippets.push_back({s.line, s.text});
    out.push_back(std::move(file));
  }
  return out;
}

std::string too_many_content_files(std::size_t count) {
  return fmt::format(fmt::runtime(kTooManyContentFilesText), kJudgeContentFileLimit, count);
}

std::optional<std::string> judge_file_head(std::string_view path, fs::FileBackend& local,
                                           const CancelToken& cancel) {
  // Only this machine's files are read: a server's would need a connection, an archive's
  // member its reader.
  const fs::Place place = fs::Place::parse(path);
  if (!place.is_local()) return std::nullopt;
  auto head = textlist::read_text_head(local, place.normal, kJudgeHeadBytes, cancel);
  // A failed read, binary data and blank text give the same empty result, so the caller can't tell
  // them apart.
  if (!head || head->binary || trim_white_space(head->text).empty()) return std::nullopt;
  std::string text = std::move(head->text);
  std::size_t pos = 0;
  // Counts characters, not bytes: utf8_next moves pos past one character, so the resize below
  // doesn't split one. A shorter text is kept whole.
  for (std::size_t n = 0; n < kJudgeHeadChars && pos < text.size(); ++n) utf8_next(text, pos);
  text.resize(pos);
  return text;
}

Result<void> prepare_judge_files(std::vector<ai::JudgeFile>& files, bool include_content,
                                 fs::FileBackend& local, const CancelToken& cancel) {
  if (!include_content) {
    for (ai::JudgeFile& file : files) {
      file.snippets.clear();
      file.head.reset();
    }
    return {};
  }
  // With the limit at 50, 49 files pass and 50 are refused before anything is read.
  if (files.size() >= kJudgeContentFileLimit) return fail(too_many_content_files(files.size()));
  for (ai::JudgeFile& file : files) {
    file.head.reset();
    file.head = judge_file_head(file.path, local, cancel);
  }
  return {};
}

}  // namespace tw::app::ai_features
