#pragma once
// The conversion worker: the program started with "--tw-convert" and a job converts exactly one
// file, reports its progress and its answer on its standard output, and ends. Decoders that hang
// or crash on a damaged file therefore take down only this process, never the program's main
// one.
//
// Answer lines, each written and flushed whole: "P <percent>" any number of times, then
// "OK <size of the produced file>" or "ERR <message>". The exit code is 0 after "OK", 1 after a
// failure or a bad job, 2 after an internal error.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "core/media/convert/worker_job.h"

namespace tw::media {

// + the job reader's message.
inline constexpr std::string_view kBadJobPrefix = "內部錯誤:";
inline constexpr std::string_view kWorkerInternalErrorText = "轉檔程式發生內部錯誤";

// Music and videos are converted by Debian's ffmpeg, found on PATH.
inline constexpr std::string_view kMediaToolMissingText = "找不到 FFmpeg，無法轉換音樂與影片";
// + ffmpeg's own reason.
inline constexpr std::string_view kAudioFailedPrefix = "無法轉換音樂檔:";
inline constexpr std::string_view kVideoFailedPrefix = "無法轉換影片:";

// What test builds may ask of a worker; the shipped program never sets them.
struct WorkerSwitches {
  // Write "P 1" and then wait an hour before converting (TW_CONVERT_TEST=hang).
  bool hang = false;
};

// Reads the job, converts, writes the answer lines to the standard output; the exit code.
int convert_worker_main(std::string_view job_text, const WorkerSwitches& switches = {});

using WorkerProgressFn = std::function<void(double percent)>;

// The conversion's result: the produced file's size, a failure text, or nothing at all (an
// internal failure).
struct WorkerInternalError {};
using ConvertOneResult = std::variant<std::uint64_t, std::string, WorkerInternalError>;
ConvertOneResult convert_one(const WorkerJob& job, const WorkerProgressFn& progress);

// The progress line of a percentage: rounded half away from zero, saturated to 64 bits, NaN 0.
std::string progress_line(double percent);

// Inserts the source's EXIF segment right after the output's start-of-image marker, with its
// orientation set to 1 (the pixels were already turned). Nothing when either is not a JPEG or
// the source has no EXIF segment before its image data.
void copy_jpeg_exif(std::string_view source, std::string& output);

// Inserts the source's colour profile into the output JPEG: the ICC_PROFILE segments of a JPEG
// source, or the profile of a PNG source (its iCCP chunk), split into segments. Nothing when
// the source has none or the output is not a JPEG.
void copy_icc_profile(std::string_view source, std::string& output);

}  // namespace tw::media
