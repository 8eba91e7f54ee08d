#pragma once
// A video's audio streams as ffprobe reports them, and one 16-second stretch of one stream as
// ffmpeg decodes it: two interleaved channels of signed 16-bit little-endian samples at 48 kHz.
// Nothing is decoded here; both programs are started from an argument vector, read the file by
// its absolute name ("file:" only, no other protocol) and run in a process group of their own,
// which is killed on a time limit or when the caller's token is raised.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"

namespace tw::media {

inline constexpr std::string_view kAudioTracksUnreadableText = "無法讀取影片音軌。";
inline constexpr std::string_view kAudioChunkFailedText = "無法解碼這條音軌。";
inline constexpr std::string_view kAudioToolsMissingText =
    "找不到 FFmpeg 與 FFprobe，無法使用相容音訊。";

// At most this many tracks are listed.
inline constexpr std::size_t kMaxAudioTracks = 128;
// One chunk: 16 s of 48,000 frames of two 16-bit samples.
inline constexpr std::uint32_t kAudioChunkSeconds = 16;
inline constexpr std::size_t kAudioChunkBytes = 16 * 48000 * 2 * 2;
// What is kept of ffprobe's report.
inline constexpr std::size_t kProbeOutputKept = 65536;

struct AudioTrackTags {
  std::string title;
  std::string language;
};

struct AudioTrackDisposition {
  std::uint32_t is_default = 0;
};

// One audio stream; `index` counts every stream of the file (what ffprobe and ffmpeg select it
// by), not the position in the list.
struct AudioTrack {
  std::uint32_t index = 0;
  std::string codec_name;
  std::string profile;
  std::uint32_t channels = 0;
  AudioTrackTags tags;
  AudioTrackDisposition disposition;
};

struct AudioTrackList {
  // ffmpeg is there to decode a chosen track.
  bool compatible = false;
  std::vector<AudioTrack> tracks;
};

// ffprobe's JSON report (-of json) read strictly: one value, a top-level object with "streams"
// exactly once, each stream with "index"; a repeated key, a value of the wrong type or a number
// that is no unsigned 32-bit integer refuses the whole report. Records are also taken in array
// form (their values in the order above). Other keys are ignored.
Result<std::vector<AudioTrack>> de_ffprobe_output(std::string_view bytes);

// The container format forced on both programs by the MIME type the open gate gives a video:
// "mov" for MP4 and QuickTime, "matroska" for WebM and Matroska, none for any other.
std::optional<std::string_view> input_format_for_mime(std::string_view mime);

// The input format of the video at `path` (absolute, local) as the open gate finds it; its
// refusal passes through unchanged.
Result<std::optional<std::string>> video_container_format(std::string_view path);

// The executable `name` ("ffmpeg", "ffprobe") in the folders of `path_value` in order: the first
// regular file (not a link) that can be run and that neither it nor its folder can be written by
// others than its owner, which must be root or this user. None when absent.
std::optional<std::string> find_media_tool(std::string_view name,
                                           std::optional<std::string_view> path_value);
// The same over this process's PATH as it is now.
std::optional<std::string> find_media_tool(std::string_view name);

// Where the programs are looked for; none: this process's PATH.
struct MediaTools {
  std::optional<std::string> path_value;
};

// The file's audio tracks (the first 128); {false, []} when the container has no input format
// or ffprobe is missing. ffprobe runs at most 10 s and never is cancelled.
Result<AudioTrackList> probe_audio_tracks(std::string_view path, const MediaTools& tools = {});

// The argument vectors, open to the tests and the benchmark.
std::vector<std::string> ffprobe_arguments(std::string_view tool, std::string_view format,
                                           std::string_view path);
std::vector<std::string> ffmpeg_chunk_arguments(std::string_view tool, std::string_view format,
                                                std::string_view path, std::uint32_t track,
                                                std::uint32_t start);

// The samples of audio stream number `track` (0-based among the audio streams) from second
// `start` (a multiple of 16) for 16 s; empty past the end of the audio. ffmpeg runs at most 15 s
// and is killed with its group as soon as `cancel` is raised.
Result<std::string> decode_audio_chunk(std::string_view path, std::uint32_t track,
                                       std::uint32_t start, const CancelToken& cancel,
                                       const MediaTools& tools = {});

// One run of a tool: its exit code and up to `kept` + 1 bytes of its standard output (so a
// caller sees when it printed more than `kept`). Fails when it cannot start, passes `limit` or
// is cancelled; then its group is killed and it is reaped before the answer.
struct ToolRun {
  int code = -1;
  std::string output;
};
Result<ToolRun> run_media_tool(const std::vector<std::string>& argv,
                               std::chrono::milliseconds limit, std::size_t kept,
                               const CancelToken& cancel);

}  // namespace tw::media
