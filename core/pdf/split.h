#pragma once
// Cutting one PDF into several new files in one folder: by typed ranges, by runs of N pages, or
// one file per page. The source is opened once; before each part its version is compared with
// the one opened, so a file changed meanwhile ends the split. Names never replace a file: a
// taken name gets " (2)", " (3)", ...

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/pdf/document.h"
#include "core/pdf/write.h"

namespace tw::pdf {

inline constexpr std::string_view kSplitSizeZeroText = "每份頁數必須大於 0";
inline constexpr std::string_view kSplitRangesBlankText = "請輸入要分出來的頁碼範圍";
inline constexpr std::string_view kMakeFolderFailedPrefix = "無法建立資料夾:";

struct SplitRanges {
  std::string spec;
};
struct SplitEvery {
  std::uint32_t n = 1;
};
struct SplitEach {};
using SplitMode = std::variant<SplitRanges, SplitEvery, SplitEach>;

// One planned output: the label in its name and its pages in order.
struct SplitGroup {
  std::string label;
  std::vector<std::uint32_t> pages;
};

// The groups of `mode` over `page_count` pages, or the mode's refusal.
Result<std::vector<SplitGroup>> split_groups(const SplitMode& mode, std::uint32_t page_count);

// The file name of `path` without its extension ("split" when it has no name).
std::string split_stem(std::string_view path);

// Writes the parts into `dir` (made when missing); `written` holds every file that landed, also
// when a later part fails.
Result<void> split_pdf(const Source& source, const SplitMode& mode, std::string_view dir,
                       std::vector<Written>& written);

}  // namespace tw::pdf
