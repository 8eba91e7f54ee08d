#pragma once
// The editor's audio and video commands: the facts, tags and waveform its media views show, and
// the three exports (an audio file trimmed and re-tagged, a video trimmed and cropped, the sound
// of a video), each written through the save road inside the editor's output frame, with a
// video export's progress events and its cancel by job id.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatch/args.h"
#include "app/dispatch/call.h"
#include "core/media/audio/export.h"
#include "core/media/tags/audio_meta.h"
#include "core/media/video/export.h"

namespace tw::app::editor {

inline constexpr std::string_view kAudioExportTag = "audio-export";
inline constexpr std::string_view kVideoExportTag = "video-export";
inline constexpr std::string_view kVideoAudioExportTag = "video-audio-export";
inline constexpr std::string_view kVideoExportRunningText = "影片正在匯出";

// Kept stretches of a recording, each (start, end) in seconds, in playing order.
struct MediaRanges {
  std::vector<std::pair<double, double>> ranges;
};

// What an audio export keeps, the tags the written file carries and what becomes of its cover.
struct AudioExportSpec {
  std::vector<std::pair<double, double>> ranges;
  media::Tags tags;
  media::CoverEdit cover = media::CoverEdit::keep();
  std::uint32_t kbps = 192;
};

// The format a page asks an export for: "same" keeps the source's.
struct AudioOutputFormat {
  media::audio::ExportFormat format = media::audio::ExportFormat::Keep;
};

std::vector<CommandRow> media_rows();

// Raises the cancel flag of the running video export `job_id`; false when none runs under it.
bool cancel_video_export(std::string_view job_id);

}  // namespace tw::app::editor

namespace tw::app {

template <>
struct ArgValue<editor::MediaRanges> {
  static Result<editor::MediaRanges> read(const json& v);
};
template <>
struct ArgValue<editor::AudioExportSpec> {
  static Result<editor::AudioExportSpec> read(const json& v);
};
template <>
struct ArgValue<editor::AudioOutputFormat> {
  static Result<editor::AudioOutputFormat> read(const json& v);
};
template <>
struct ArgValue<media::video::VideoCrop> {
  static Result<media::video::VideoCrop> read(const json& v);
};

}  // namespace tw::app
