#pragma once
// The subtitle tracks inside Matroska files: the track list, and the cues of one track either for
// a window of play time around a position (through the file's cue index where it has a usable
// one, else by reading the clusters in order) or for the whole track. Text and ASS blocks become
// text cues; PGS blocks go to the PGS decoder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/media/subtitle/cue.h"
#include "core/media/subtitle/pgs.h"
#include "core/media/subtitle/sidecar.h"

namespace tw::media {

enum class SubtitleCodec { Text, Ass, Pgs, Unsupported };

// By the exact CodecID: S_TEXT/UTF8, S_TEXT/ASCII and S_TEXT/WEBVTT are text; S_ASS, S_SSA,
// S_TEXT/ASS and S_TEXT/SSA are ASS; S_HDMV/PGS is PGS.
SubtitleCodec subtitle_codec_class(std::string_view codec_id);

struct EmbeddedSubtitleTrack {
  std::string id;  // the track number in decimal
  std::string name;
  std::string language;  // LanguageBCP47 when not empty, else Language
  std::string codec;
  bool supported = false;
  bool forced = false;
  // Blocks are zlib-compressed (the one content encoding read).
  bool compressed = false;
  std::uint64_t number = 0;
  SubtitleCodec codec_class = SubtitleCodec::Unsupported;
};

struct SubtitleSources {
  std::vector<EmbeddedSubtitleTrack> embedded;
  std::vector<SidecarSubtitle> sidecars;
  // Why a Matroska file lists no tracks (its header is unreadable); none otherwise.
  std::optional<std::string> embedded_error;
};

// The tracks of a Matroska video (other videos list none) and, when asked, the subtitle files
// beside it. The open gate's refusal passes through.
Result<SubtitleSources> list_subtitle_sources(std::string_view path, bool sidecars);

// The cues of track `track` (its id text). `position`, when usable (zero or a positive finite
// number), selects the window from position − 15 to position + 150 seconds; a PGS track without a
// recogniser always reads such a window (from 0 without a position). `whole_track` reads the
// whole track (a PGS track then needs a recogniser). A raised token gives an empty list.
Result<SubtitleCues> load_mkv_subtitles(std::string_view path, std::string_view track,
                                        std::optional<double> position,
                                        const BitmapRecogniser* recogniser, bool whole_track,
                                        const CancelToken& cancel);

// --- the block-to-cue step, open to the tests and the fuzz target ------------------------------

struct ProvisionalTextCue {
  SubtitleCue cue;
  bool end_guessed = false;
};

// The state of one track being read.
struct SubtitleTrackReader {
  std::optional<SubtitleWindow> window;
  double tick_seconds = 0.001;
  bool compressed = false;
  SubtitleCodec codec = SubtitleCodec::Text;
  std::vector<ProvisionalTextCue> cues;
  std::uint64_t text_bytes = 0;
  PgsState pgs;
  const BitmapRecogniser* recogniser = nullptr;
};

// One block of the track at `timestamp` ticks (absolute), with its duration in ticks when the
// container gives one: inflated when the track is compressed, then a text cue or PGS segments.
Result<void> pgs_from_blocks(SubtitleTrackReader& reader, double timestamp,
                             std::vector<std::uint8_t> payload, std::optional<std::uint64_t> duration);

// The collected cues in order; guessed ends trimmed to the next cue's start.
SubtitleCues finish_subtitle_cues(SubtitleTrackReader& reader);

// The text of one Matroska ASS event (after its eighth comma), override blocks removed and the
// line-break and hard-space escapes applied; none with fewer than eight commas.
std::optional<std::string> ass_event_text(std::string_view event);

// The track list of the Matroska bytes `data`, for the fuzz target.
Result<std::vector<EmbeddedSubtitleTrack>> mkv_subtitle_tracks_of_bytes(std::string_view data);

}  // namespace tw::media

namespace tw::media {

// The cues of track number `track` of the Matroska bytes `data`, for the fuzz target.
Result<SubtitleCues> mkv_subtitle_cues_of_bytes(std::string_view data, std::uint64_t track,
                                                std::optional<double> position, bool whole_track);

}  // namespace tw::media
