#pragma once
// The editor's picture and text outputs of a PDF, whose pictures and text the page makes itself
// with its PDF renderer: the page images export (a batch of three calls that writes numbered
// pictures into a new folder and notes one undo record for them), a page picture read by the
// OCR worker with the worker's languages, and the Markdown the page made saved as a new file.
// None of them opens a PDF file.

#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/error.h"
#include "contract/pdf_pictures.h"
#include "core/ocr/launch/launch.h"

namespace tw::app::editor {

inline constexpr std::string_view kPageImagesLabel = "PDF 轉圖片";
inline constexpr std::string_view kPdfMarkdownLabel = "PDF 轉 Markdown";
inline constexpr std::string_view kImageMarkdownLabel = "圖片轉 Markdown";

inline constexpr std::string_view kChoosePictureFolderText = "請選擇存放圖片的資料夾";
inline constexpr std::string_view kNoPagesText = "沒有要轉換的頁面";
inline constexpr std::string_view kBatchEndedText = "這批轉換已經結束";
inline constexpr std::string_view kPageOutOfRangeText = "頁碼超出範圍";
inline constexpr std::string_view kChooseMarkdownPathText = "請選擇 .md 存檔路徑";

// True when the last name of `path` is "<something>.md" in any letter case.
bool is_markdown_file_name(std::string_view path);

// The page picture of `request` read by an OCR worker started with `options`: the lines in the
// worker's order, or the error text the page recognises ("unavailable", "languageUnavailable",
// "invalidImage", "recognitionFailed").
Result<std::vector<PdfOcrLine>> recognise_page(const ocr::PageRequest& request,
                                               const CancelToken& cancel = {},
                                               const ocr::OcrLaunchOptions& options = {});
// The worker's languages and largest picture side, or its error text.
Result<PdfOcrCapabilities> ocr_capabilities(const ocr::OcrLaunchOptions& options = {});

std::vector<CommandRow> pdf_picture_rows();
// What the main program's viewer windows share with the editor: the page images export (its
// three calls), since they save a PDF's pages as pictures too, and the OCR worker's languages,
// which the video view's subtitle dialog offers for a picture track.
std::vector<CommandRow> viewer_shared_rows();

}  // namespace tw::app::editor
