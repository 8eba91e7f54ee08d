#pragma once
// PGS (the bitmap subtitles of Blu-ray discs) decoded into cues: each composed subtitle picture
// becomes a PNG with its box on the video frame, or, with a recogniser, the text recognised in
// it. Sources are ".sup" files (a 13-byte header before every segment) and Matroska blocks (the
// segments of one display set without those headers).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/media/subtitle/cue.h"

namespace tw::media {

// An RGBA picture: 4 bytes a pixel, rows top to bottom without padding.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Turns a picture into its text (possibly empty), or a message that ends the read.
using BitmapRecogniser = std::function<Result<std::string>(const RgbaPicture&)>;

struct SubtitleWindow {
  double start = 0;
  double end = 0;
};

struct PgsObject {
  std::vector<std::uint8_t> data;
  std::uint64_t expected = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PgsCompositionObject {
  std::uint16_t object = 0;
  bool cropped = false;
  std::uint32_t x = 0, y = 0;
  std::uint32_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
};

struct PgsComposition {
  std::vector<PgsCompositionObject> objects;
  double start = 0;
  double end = 0;
  std::uint32_t video_width = 0, video_height = 0;
  std::uint8_t palette = 0;
};

// The decoder's state for one read, kept across segments and blocks.
struct PgsState {
  std::optional<SubtitleWindow> window;
  std::map<std::uint8_t, std::array<std::uint8_t, 1024>> palettes;
  std::map<std::uint16_t, PgsObject> objects;
  std::optional<PgsComposition> pending;
  std::optional<SubtitleCue> shown;
  SubtitleCues cues;
  std::uint64_t produced = 0;
};

// Every segment of `bytes` (type, 16-bit size, payload, one after another) in order. `time` is
// the display set's start in seconds; `duration` its length when the container knows it.
Result<void> pgs_decode_display_set(PgsState& state, double time, std::optional<double> duration,
                                    std::span<const std::uint8_t> bytes,
                                    const BitmapRecogniser* recogniser);

// The cues of the read: the open cue closed (4 s when it has no end), sorted by start.
SubtitleCues finish_pgs_cues(PgsState& state);

// The cues of a ".sup" file; with a window and no recogniser only compositions inside it are
// drawn. A raised token gives an empty list.
Result<SubtitleCues> load_sup_subtitles(std::string_view path, std::optional<SubtitleWindow> window,
                                        const BitmapRecogniser* recogniser,
                                        const CancelToken& cancel);

// BT.709 limited-range YCrCb to RGB, each rounded and clamped (open to the tests).
std::array<std::uint8_t, 3> pgs_ycrcb_to_rgb(std::uint8_t y, std::uint8_t cr, std::uint8_t cb);

}  // namespace tw::media
