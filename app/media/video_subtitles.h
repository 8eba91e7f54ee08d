#pragma once
// `video_subtitle_sources`, `video_subtitle_load`, `video_subtitle_prepare` and
// `video_subtitle_export`: the video view's subtitles. One load runs at a time (a newer one stops
// the one before it); up to four preparations run at once, each stopped by its job id.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

inline constexpr std::string_view kTooManySubtitleJobsText = "字幕處理作業過多。";
inline constexpr std::string_view kSubtitleOcrFailedText = "文字辨識無法完成字幕辨識。";
inline constexpr std::string_view kSubtitleSourceChangedText = "讀取期間字幕來源已變更。";
inline constexpr std::string_view kSrtExtensionText = "請使用 .srt 作為字幕檔案副檔名。";
inline constexpr std::string_view kSubtitleExportTag = "subtitle-export";

std::vector<CommandRow> video_subtitle_command_rows();

}  // namespace tw::app
