#pragma once
// The cues of a subtitle track as the viewer shows them: text, or a picture (PNG) with its box on
// the video frame. Every reader here answers a finished message text on failure.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::media {

inline constexpr std::string_view kSubtitleInvalidText = "字幕格式不正確或讀取失敗。";
inline constexpr std::string_view kSubtitleTooLargeText = "字幕資料太大，無法在檢視器載入。";
inline constexpr std::string_view kSubtitleUnsupportedText =
    "這條內嵌字幕使用目前不支援的格式。";

// Limits shared by the readers and the writer.
inline constexpr std::size_t kSubtitleTextBytes = 8388608;
inline constexpr std::size_t kSubtitleMaxCues = 60000;

struct TextCueBody {
  std::string text;  // UTF-8, lines separated by a single line feed
};

// A picture in Base64 PNG and its box as fractions of the video frame.
struct BitmapCueBody {
  std::string png;
  double x = 0, y = 0, width = 0, height = 0;
};

struct SubtitleCue {
  double start = 0;
  double end = 0;
  std::variant<TextCueBody, BitmapCueBody> body;

  bool is_text() const { return std::holds_alternative<TextCueBody>(body); }
  const std::string& text() const { return std::get<TextCueBody>(body).text; }
};

using SubtitleCues = std::vector<SubtitleCue>;

// Sorts by start, keeping the order of equal starts (the total order of doubles).
void sort_cues_by_start(SubtitleCues& cues);

}  // namespace tw::media
