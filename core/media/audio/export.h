#pragma once
// Audio export: an audio file written in a chosen format, optionally keeping only some time
// ranges, by the cheapest road that gives that format: a byte copy when nothing changes, a cut
// on MP3 frame boundaries without re-encoding when an MP3 stays MP3, else a full decode and
// encode (decode.h). Callers write to a temporary output, add tags and cover afterwards
// (core/media/tags `write_media_tags`), then place the result with `commit_output`.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/media/audio/decode.h"
#include "core/output/placement.h"

namespace tw::media::audio {

// Output format codes of `export_audio`.
enum class ExportFormat : std::uint8_t { Keep = 0, Mp3 = 1, M4a = 2, Wav = 3 };

// What an export keeps and how it encodes. The page's request also carries the tags and cover,
// which the caller applies after the export.
struct ExportSpec {
  std::vector<TimeRange> ranges;  // ascending, not overlapping; empty: the whole file
  std::uint32_t kbps = 192;       // asked bit rate, see `mp3_kbps` and `aac_kbps`
  // Always decode and encode again, never copy bytes or cut frames: a conversion that lowers an
  // MP3's bit rate asks for this, as a copy would keep the old bit rate.
  bool reencode = false;
};

inline constexpr std::string_view kCannotCopyText = "無法複製:";
inline constexpr std::string_view kNoExportFormatText =
    "無法輸出成 {} 格式;請改存成 MP3、M4A 或 WAV";
inline constexpr std::string_view kNoMp3DataText = "找不到 MP3 音訊資料";
inline constexpr std::string_view kNoSoundInRangeText = "剪裁範圍內沒有聲音";

// The extension of the path's last component, lower-cased (ASCII letters), invalid UTF-8 as
// U+FFFD; empty for a name without ".", one whose only "." leads it (".profile"), one ending in
// "." and for "." and "..".
std::string extension_lower(std::string_view path);

// "mp3", "m4a" or "wav" for those formats, else the source's own extension.
std::string audio_output_ext(ExportFormat format, std::string_view source);

// Writes the export of `source` (which must pass the open gate as audio) to `output`, created or
// emptied. The source is never changed; on failure `output` may hold a partial file.
Result<void> export_audio(std::string_view source, const ExportSpec& spec, ExportFormat format,
                          std::string_view output);

// The MP3 `data` cut to the frames that overlap `ranges` (empty: all frames), without
// re-encoding: the ID3v2 tag, the old Xing/Info frame and any bytes between or after frames are
// left out, and a new Info (constant bit rate) or Xing (variable) frame describing the kept
// frames leads the result. Frame times count from the first frame, the old header frame
// included.
Result<std::string> trim_mp3_frames(std::string_view data, const std::vector<TimeRange>& ranges);

// The file placed by `commit_output`.
struct CommittedOutput {
  std::string path;         // the destination as text (invalid UTF-8 as U+FFFD)
  std::uint64_t bytes = 0;  // its size, 0 when it cannot be read
};

// Moves the finished temporary file over `destination` through the save road's
// `safe_replace_output` (its refusal texts pass through unchanged).
Result<CommittedOutput> commit_output(std::string_view temporary, std::string_view destination,
                                      const output::ConfirmedTarget& replace);

}  // namespace tw::media::audio
