#pragma once
// The conversion worker's job and answer lines: what the runner hands a worker on its command
// line, and the bound on one answer line the runner reads back.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/media/convert/records.h"

namespace tw::media {

// The switch that starts the program as a conversion worker; the job follows as one argument.
inline constexpr std::string_view kConvertWorkerSwitch = "--tw-convert";

// The longest answer line taken in; the rest of a longer line is dropped. Answers are a number
// or a message, so this is only reached by a misbehaving worker.
inline constexpr std::size_t kMaxWorkerLineBytes = 64 * 1024;

struct WorkerJob {
  ConvertKind kind = ConvertKind::Image;
  std::string src;  // the source file
  std::string out;  // the file to produce; it does not exist yet
  ConvertSettings settings;
  bool operator==(const WorkerJob&) const = default;
};

// {"kind":…,"src":…,"out":…,"settings":{goal,imageQuality,audioFmt,audioKbps,videoFactor}}.
std::string worker_job_text(const WorkerJob& job);

// The job from its text: an object with the four keys (others skipped, none twice), or an
// array of the four values in that order; white space around it and nothing else. Absent
// settings keys take their defaults. The error is the reader's message.
Result<WorkerJob> parse_worker_job(std::string_view text);

}  // namespace tw::media
