#pragma once
// The text of a local file as an AI summary would send it: plain text files through the text
// reader, Word documents from their body, presentations slide by slide in the order the
// presentation lists them, workbooks as the text of their cells. Only words, tabs and line
// breaks are kept, the lines are tidied and the result is cut to the caller's number of
// characters. Every refusal is a short sentence shown to the user as it is.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/package/zip_package.h"

namespace tw::office {

// Plain files are read through this many bytes, a package part through this many.
inline constexpr std::uint64_t kSummaryTextBytes = 4u << 20;
inline constexpr std::uint64_t kSummaryPartBytes = 16u << 20;
inline constexpr std::size_t kSummaryMaxSlides = 400;

inline constexpr std::string_view kNotAFileText = "這不是檔案";
inline constexpr std::string_view kPdfText =
    "目前還不能讀 PDF 的文字(只支援文字檔、Word .docx、PowerPoint .pptx)";
inline constexpr std::string_view kLegacyOfficeText =
    "舊版 Office 格式(.doc / .xls / .ppt)無法讀取,請先另存成 .docx / .pptx";
inline constexpr std::string_view kNotZipText = "這個檔案不是有效的 Office 文件(可能已加密或損壞)";
inline constexpr std::string_view kMissingPartText = "這個檔案不是有效的 Office 文件";
inline constexpr std::string_view kUnreadableXmlText = "這個 Office 文件的內容讀不出來";
inline constexpr std::string_view kUnsafeXmlText = "這個 Office 文件含不安全的 XML,已拒絕讀取";
inline constexpr std::string_view kBinaryText = "這看起來是二進位檔案,沒有可摘要的文字";
inline constexpr std::string_view kNoTextText = "這個檔案裡沒有可讀的文字";
inline constexpr std::string_view kWorkbookTooLargeText = "這個活頁簿超過可讀取的範圍";

struct SummaryText {
  std::string kind;  // "text", "docx", "pptx" or "xlsx": the reader that produced the text
  std::string text;
  std::uint64_t chars = 0;  // Unicode scalar values in `text`
  std::uint64_t size = 0;   // the file's size in bytes
  bool truncated = false;   // `text` is only the beginning of the file's text
};

// The text of the local file `path`, tidied and cut to `max_chars` characters.
Result<SummaryText> read_summary_text(std::string_view path, std::size_t max_chars);

// The first kSummaryPartBytes bytes of the entry of exactly this name, and whether there was
// more.
struct EntryText {
  std::string bytes;
  bool cut = false;
};
std::expected<EntryText, std::string> read_entry_text(const package::ZipPackage& archive,
                                                      std::string_view name);

// The text runs of one WordprocessingML or PresentationML part; extraction stops once the text
// holds more than twice `max_chars` characters (`cut` set). A part that was itself cut short
// (`complete` false) ends where its bytes end, with `cut` set, instead of counting as malformed.
struct RunsText {
  std::string text;
  bool cut = false;
};
std::expected<RunsText, std::string> ooxml_runs_text(std::string_view bytes, std::size_t max_chars,
                                                     bool complete = true);

// Lines split at line feeds (a CR before one goes with it), white space dropped at their ends,
// runs of blank lines made one, the whole trimmed.
std::string tidy_summary_text(std::string_view text);

}  // namespace tw::office
