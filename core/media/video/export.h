#pragma once
// Video clip information and the video export: an MP4 (H.264 video, AAC sound) that keeps only
// the given time ranges of a source, joined one after another, optionally cropped to a
// rectangle, with its size and bit rate chosen from the source and its frame rate kept. One
// pipeline over the FFmpeg layer serves both the plain and the cropped export: demux, decode,
// drop what lies outside the ranges, crop, scale, encode, mux. Runs synchronously on a blocking
// worker thread; the encoding itself runs on a thread of its own (transcode.h), so a cancel
// deletes the output within 80 ms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/record.h"
#include "core/media/video/transcode.h"
#include "platform/fs.h"

namespace tw::media::video {

inline constexpr std::string_view kReadVideoText = "無法讀取這個影片(可能需要安裝對應的編解碼器):";
inline constexpr std::string_view kNoDurationText = "讀不到影片長度:";
inline constexpr std::string_view kBadCropText =
    "裁切範圍必須在影片內，寬和高須為至少 16 像素的偶數。";
inline constexpr std::string_view kBadOutputPathText = "輸出路徑不正確";
inline constexpr std::string_view kOpenOutputFolderText = "無法開啟輸出資料夾:";
inline constexpr std::string_view kApplyCropText = "無法套用影片裁切:";

// A kept stretch (start, end) in seconds; lists are ascending and do not overlap.
using TimeRange = std::pair<double, double>;

// A rectangle of the source frame, in pixels.
struct VideoCrop {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

struct ClipInfo {
  double duration = 0;  // seconds
  std::uint32_t width = 0, height = 0;
};
inline auto record_fields(const ClipInfo*) {
  return record<ClipInfo>("ClipInfo", field("duration", &ClipInfo::duration),
                          field("width", &ClipInfo::width), field("height", &ClipInfo::height));
}

// A crop fits when it lies inside the source and its width and height are even and at least 16.
bool crop_is_valid(const VideoCrop& crop, std::uint32_t source_width, std::uint32_t source_height);

// The output's quality level: up to 1920 x 1080 pixels, or above.
enum class VideoProfile : std::uint8_t { Hd1080p, Uhd2160p };

struct VideoOutputPlan {
  VideoProfile profile = VideoProfile::Hd1080p;
  std::uint32_t width = 0, height = 0;  // even
  std::uint32_t bit_rate = 0;           // bit/s
};

// The output size and bit rate: the crop's size (or the source's, shrunk to at most 3840 x 2160
// pixels in area), even; the bit rate the source's (at most 80 Mbit/s) or, when it names none,
// 4 bits per pixel a second (at most 40 Mbit/s), times `quality` (0.1 to 1.0), never below
// 150 kbit/s.
VideoOutputPlan plan_video_output(std::uint32_t source_width, std::uint32_t source_height,
                                  std::uint64_t source_bit_rate,
                                  const std::optional<VideoCrop>& crop, double quality);

// Duration and frame size of a video (the path passes the open gate as video first).
Result<ClipInfo> video_clip_info(std::string_view path);
Result<ClipInfo> video_clip_info(platform::File source);

// Writes the MP4 export of `source` to `output` (created or emptied). `ranges` empty: the whole
// video. Progress in percent of the kept time; a raised `cancel` stops it with the cancelled error
// and the output deleted. The output is also deleted after a failure while encoding; after other
// failures it may remain for the caller (which writes to a temporary file) to remove.
Result<void> video_trim_export(std::string_view source, std::string_view output,
                               const std::vector<TimeRange>& ranges,
                               const std::optional<VideoCrop>& crop, const Progress& progress,
                               const CancelToken& cancel, double quality);
Result<void> video_trim_export(platform::File source, std::string_view output,
                               const std::vector<TimeRange>& ranges,
                               const std::optional<VideoCrop>& crop, const Progress& progress,
                               const CancelToken& cancel, double quality);

}  // namespace tw::media::video
