#pragma once
// What the OCR worker process does with one request: the capabilities of the installed engine, a
// page picture's lines (horizontal, or vertical columns through the glyph strips), and the
// refusals of the subtitle requests. The process around it (standard input and output, the exit
// code) is ocr_worker_main, the program's own `--tw-ocr` mode.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ocr/engine/engine.h"
#include "core/ocr/protocol/protocol.h"

namespace tw::ocr {

// The texts a subtitle answer carries to the user.
inline constexpr std::string_view kOcrLanguageRefusedText = "文字辨識無法使用選定的語言。";
inline constexpr std::string_view kSubtitleFormatText = "字幕格式不正確或讀取失敗。";
// The engine failed on a subtitle picture.
inline constexpr std::string_view kOcrRecognitionFailedText = "文字辨識無法完成字幕辨識。";

// The largest decoded page picture in bytes.
inline constexpr std::uint64_t kOcrPictureMemoryLimit = 67'108'864;

struct WorkerOptions {
  // The folder of the engine's trained data.
  std::string tessdata = tessdata_folder();
  // The language the capabilities name the languages in (a tag; empty: each in its own).
  std::string display_language;
};

// The picture of a page request: 1 to kOcrPictureTextLimit characters of strict Base64, a
// picture whose format shows in its bytes (PNG, JPEG, GIF, WebP, TIFF or BMP), neither side 0 or
// above `max_dimension`, within the memory limit; its size is checked from its header before any
// pixel is decoded. Anything else is kInvalidImage.
OcrResult<RgbaPicture> decode_ocr_image(std::string_view text, std::uint32_t max_dimension);

OcrResult<OcrCapabilities> ocr_capabilities(const WorkerOptions& options);
OcrResult<PageOutput> ocr_page(const PageRequest& request, const WorkerOptions& options);

// The reply to one request.
OcrReply perform_ocr_request(const OcrRequest& request, const WorkerOptions& options);

// The worker process: reads one request from standard input (at most kOcrInputLimit bytes),
// writes its reply to standard output and answers the exit code: 0 when a reply was written, 1
// when the request could not be read (nothing is written; standard error says why) or the reply
// could not be written.
int ocr_worker_main();

}  // namespace tw::ocr
