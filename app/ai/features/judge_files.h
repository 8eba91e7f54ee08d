#pragma once
// The files of an AI judgement of search results made ready to send: without the content
// option only path, size and date leave the machine; with it, each local file also carries the
// start of its text, read here (never taken from the page).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "contract/ai_judge.h"
#include "core/ai/features/judge.h"
#include "core/fs/backend.h"

namespace tw::app::ai_features {

// The most files a request may carry with their content (it must stay below this).
inline constexpr std::size_t kJudgeContentFileLimit = 50;
// How much of each file is read for its head, and how many characters of its text are kept.
inline constexpr std::uint64_t kJudgeHeadBytes = 8192;
inline constexpr std::size_t kJudgeHeadChars = 1200;
inline constexpr std::string_view kTooManyContentFilesText =
    "要附上檔案內容,檔案數量必須少於 {}(目前 {});請先在結果中再搜、縮小範圍";

// The page's files as the judge takes them (no head: heads are read here).
std::vector<ai::JudgeFile> de_judge_files(const std::vector<JudgeFileIn>& files);

// The refusal of a content request over `count` files.
std::string too_many_content_files(std::size_t count);

// The head of one file: the first kJudgeHeadChars characters of the text of its first
// kJudgeHeadBytes bytes, read through `local`. None for a file on a server or inside an archive,
// one that cannot be read, is no text or holds only white space.
std::optional<std::string> judge_file_head(std::string_view path, fs::FileBackend& local,
                                           const CancelToken& cancel = {});

// Prepares the files in place: without content every file's snippets and head are cleared and
// nothing is read; with content a list of kJudgeContentFileLimit files or more is refused (and
// left as it came), otherwise every head is replaced by judge_file_head's.
Result<void> prepare_judge_files(std::vector<ai::JudgeFile>& files, bool include_content,
                                 fs::FileBackend& local, const CancelToken& cancel = {});

}  // namespace tw::app::ai_features
