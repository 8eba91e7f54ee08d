#pragma once
// The texts a video conversion shows when this computer lacks the decoder of a source: a failure
// text that carries a missing-codec code is replaced by one that names the source's codec, read
// from the first video track of an ISO base media file (MP4, MOV). Other texts pass unchanged.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace tw::media::video {

inline constexpr std::string_view kNoDecoderForText =
    "這台電腦沒有「{}」影片的解碼器，無法轉檔。請安裝對應的解碼器後再試，或改用其他程式轉成 "
    "H.264。";
inline constexpr std::string_view kNoDecoderText =
    "這台電腦沒有這種影片的解碼器，無法轉檔。請安裝對應的解碼器後再試，或改用其他程式轉成 H.264。";

// What a failure text carries when a decoder is missing (the FFmpeg layer writes it in place of
// the library's error number; a failure of the ffmpeg program gets it added).
inline constexpr std::string_view kCodecMissingMarker = "CODECNOTFOUND";

// The largest part of a moov box that is read.
inline constexpr std::uint64_t kMoovReadLimit = 64ull << 20;

// The text to show for the failure `text` of a conversion of `source`.
std::string video_codec_error_text(std::string_view text, std::string_view source);

// The four-character code of the first sample entry of the first video track, or none.
std::optional<std::string> mp4_video_fourcc(std::string_view path);
std::optional<std::string> mp4_video_fourcc(const platform::File& file);

// Reads up to `buf.size()` bytes at `offset`; fewer only at the end. None on a read failure.
using ReadAt = std::function<std::optional<std::size_t>(std::uint64_t offset, std::span<char> buf)>;
// The same walk over any reader of `size` bytes (the fuzz target reads memory).
std::optional<std::string> mp4_video_fourcc(const ReadAt& read_at, std::uint64_t size);

// The codec's common name ("H.264", "HEVC (H.265)", ...), else the code itself as text.
std::string codec_display_name(std::string_view fourcc);

}  // namespace tw::media::video
