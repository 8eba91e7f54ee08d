#pragma once
// The conversion planner: for every file the user picked, whether it is converted and into what,
// and a reason for every file it leaves alone. It reads each file's metadata and, where the
// choice depends on it, a picture's header or an MP3's audio facts; it writes nothing and
// never fails as a whole. Blocks on file I/O: run it on the blocking pool.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/media/convert/records.h"

namespace tw::media {

// The reasons a file is left out, as the page's message table knows them.
inline constexpr std::string_view kNotAFileReason = "不是檔案";
inline constexpr std::string_view kNotMediaReason = "不是圖片、音樂或影片";
inline constexpr std::string_view kAlreadyCommonReason = "已經是通用格式";
inline constexpr std::string_view kHasTransparencyReason = "有透明部分,轉成 JPEG 會失去透明";
inline constexpr std::string_view kCompressedMp3Reason = "已經是壓縮過的 MP3,再壓縮的好處很小";
inline constexpr std::string_view kNothingToConvertReason = "沒有需要轉換";
inline constexpr std::string_view kNoAudioInfoReason = "讀不到音訊資訊";

// The extension of the path's file name: the text after its last dot, A to Z lowered; empty for
// a name without a dot, one whose only dot is its first character, and for "." and "..".
std::string convert_extension(std::string_view path);

// The kind of a media file by its extension alone; none for any other file.
std::optional<ConvertKind> convert_media_kind(std::string_view path);

struct ConvertTarget {
  ConvertKind kind = ConvertKind::Image;
  std::string ext;  // "jpg", "mp4", "m4a" or "mp3"
  bool operator==(const ConvertTarget&) const = default;
};

// What a file becomes under `settings` (taken as they are), or why it stays as it is.
std::expected<ConvertTarget, std::string> classify_convert_source(std::string_view path,
                                                                  const ConvertSettings& settings);

// The plan for `files` (in the order given) under the normalised `settings`, stored with `mode`.
ConvertPlan plan_conversion(std::span<const std::string> files, const ConvertSettings& settings,
                            ConvertMode mode);

}  // namespace tw::media
