#pragma once
// Decoding of the first audio stream of a sound or video file: the loudness curve the editor
// draws under its trim timeline, and the re-encoding of kept time ranges into MP3, M4A (AAC) or
// WAV. Both run synchronously on a blocking worker thread; every failure is a finished user text
// ("context:" + the library's error text, see core/media/ff/ff.h). Several calls may run at once;
// nothing is shared between calls.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/fs.h"

namespace tw::media::audio {

// A kept stretch (start, end) in seconds; lists are ascending and do not overlap.
using TimeRange = std::pair<double, double>;

// Output format codes of `decode_audio_mf`.
enum class DecodeFormat : std::uint8_t { Mp3 = 0, Aac = 1, Wav = 2 };

inline constexpr std::string_view kOpenAudioText =
    "無法開啟這個音訊檔(可能需要安裝對應的編解碼器):";
inline constexpr std::string_view kNoAudioStreamText = "找不到音訊串流:";
inline constexpr std::string_view kSetFormatText = "設定格式失敗:";
inline constexpr std::string_view kCannotDecodeText = "無法解碼這個音訊格式:";
inline constexpr std::string_view kCreateOutputText = "無法建立輸出檔:";
inline constexpr std::string_view kNoEncoderText = "這台電腦沒有這個格式的編碼器:";
inline constexpr std::string_view kEncoderInputText = "無法設定編碼輸入:";
inline constexpr std::string_view kStartEncodingText = "無法開始編碼:";
inline constexpr std::string_view kDecodeFailedText = "解碼失敗:";
inline constexpr std::string_view kReadAudioDataText = "讀取聲音資料失敗:";
inline constexpr std::string_view kEncodeFailedText = "編碼失敗:";
inline constexpr std::string_view kFinishOutputText = "無法完成輸出檔:";
inline constexpr std::string_view kCreateFileText = "無法建立檔案:";
// A WAV file's length fields are 32-bit: the export stops before they would overflow.
inline constexpr std::string_view kWavTooLargeText =
    "WAV 檔不能超過 4 GiB,請縮短範圍或改存成 MP3 或 M4A";

// The largest number of data bytes a WAV file written here holds (its RIFF length, data + 36,
// must fit 32 bits).
inline constexpr std::uint64_t kWavDataLimit = 0xFFFFFFFFull - 36;

// "context:" + the library's text for `errnum` (code or CODECNOTFOUND marker included).
std::string mf_error(std::string_view context, int errnum);

// The 44-byte header of a 16-bit PCM WAV file holding `data_length` bytes of samples.
std::string wav_header(std::uint32_t rate, std::uint16_t channels, std::uint32_t data_length);

// A time in seconds as 100-ns ticks: NaN gives 0, values past the 64-bit range saturate.
std::int64_t to_ticks(double seconds);

// The rate PCM is decoded to for `format` from a source at `native` Hz: WAV keeps the native
// rate; MP3 keeps 48,000, 44,100 and 32,000; AAC keeps 48,000 and 44,100; all else becomes 44,100.
std::uint32_t output_rate(DecodeFormat format, std::uint32_t native);
// The MP3 bit rate (kbit/s) for a request: 128 for mono, else the nearest of 128, 160, 192, 256
// and 320 (the lower one on a tie).
std::uint32_t mp3_kbps(std::uint32_t requested, std::uint32_t channels);
// The AAC bit rate (kbit/s) for a request: the nearest of 96, 128, 160 and 192 (lower on a tie).
std::uint32_t aac_kbps(std::uint32_t requested);

// The loudness curve of the file's first audio stream: one byte per 10 ms (rate / 100 frames,
// the rate raised to 8,000 when lower), the loudest sample magnitude of the span shifted right
// by 7 and limited to 255. The file passes the open gate as audio or video first.
Result<std::vector<std::uint8_t>> audio_wave_peaks(std::string_view path);
Result<std::vector<std::uint8_t>> audio_wave_peaks(platform::File source);

// Decodes the first audio stream of `source` to 16-bit PCM (mono or stereo) and writes the kept
// `ranges` (empty: the whole stream) back to back, without gaps, to `output`: MP3 for
// ".mp3", AAC in an M4A file for ".m4a" (the container follows the output's extension), or a
// WAV file of our own writing. Cuts fall on the decoder's buffer boundaries. `output` is created
// or emptied (never through a link); on failure it may hold a partial file that the caller
// removes. The path form passes the source through the open gate (audio or video) first.
Result<void> decode_audio_mf(std::string_view source, std::string_view output, DecodeFormat format,
                             const std::vector<TimeRange>& ranges, std::uint32_t kbps);
Result<void> decode_audio_mf(platform::File source, std::string_view output, DecodeFormat format,
                             const std::vector<TimeRange>& ranges, std::uint32_t kbps);

namespace detail {
// The same with the largest WAV data size as a parameter, so the tests can reach it.
Result<void> decode_audio_mf(platform::File source, std::string_view output, DecodeFormat format,
                             const std::vector<TimeRange>& ranges, std::uint32_t kbps,
                             std::uint64_t wav_data_limit);
}  // namespace detail

}  // namespace tw::media::audio
