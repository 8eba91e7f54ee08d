#pragma once
// The records of a batch conversion and their one JSON form, shared by the queue file, the
// results of the conversion commands and the conversion update event; the queue file's reader
// and writer; and the token that names batches and hidden output files.
//
// The queue file lies in the data folder and survives the program, so it is outside input when
// read back: the reader is bounded in size, refuses a repeated key, a missing required key, a
// value of the wrong type and an unknown enumeration text, and never deletes or replaces the
// file. The writer swaps a complete new file in, so a crash leaves the old one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "core/journal/record.h"

namespace tw::media {

// --- enumerations, stored as their lower-case names ------------------------------------------

enum class ConvertGoal : std::uint8_t { Save, Compat };
enum class ConvertMode : std::uint8_t { Immediate, Review };
enum class ConvertKind : std::uint8_t { Image, Audio, Video };
enum class ConvertStatus : std::uint8_t {
  Pending,
  Running,
  Done,
  Applied,
  Failed,
  Skipped,
  Stalled,
  Nogain,
  Discarded,
};

inline constexpr std::array<std::string_view, 2> kConvertGoalNames = {"save", "compat"};
inline constexpr std::array<std::string_view, 2> kConvertModeNames = {"immediate", "review"};
inline constexpr std::array<std::string_view, 3> kConvertKindNames = {"image", "audio", "video"};
inline constexpr std::array<std::string_view, 9> kConvertStatusNames = {
    "pending", "running", "done", "applied", "failed", "skipped", "stalled", "nogain", "discarded"};

std::string_view convert_goal_name(ConvertGoal goal);
std::string_view convert_mode_name(ConvertMode mode);
std::string_view convert_kind_name(ConvertKind kind);
std::string_view convert_status_name(ConvertStatus status);

// The value an exact name stands for; none for any other text.
std::optional<ConvertGoal> convert_goal_of(std::string_view name);
std::optional<ConvertMode> convert_mode_of(std::string_view name);
std::optional<ConvertKind> convert_kind_of(std::string_view name);
std::optional<ConvertStatus> convert_status_of(std::string_view name);

// Pending, running and done items still have work ahead of them; every other status is settled.
inline bool is_open_status(ConvertStatus status) { return status <= ConvertStatus::Done; }

// --- records -----------------------------------------------------------------------------------

struct ConvertSettings {
  ConvertGoal goal = ConvertGoal::Save;
  std::uint8_t image_quality = 85;  // JPEG quality of pictures
  std::string audio_fmt = "m4a";    // "m4a" (AAC) or "mp3": the target format and extension
  std::uint32_t audio_kbps = 192;
  double video_factor = 0.6;  // higher keeps more quality
  bool operator==(const ConvertSettings&) const = default;
};

// The settings every later step relies on: quality 30..100, bit rate 64..320 kbit/s, the audio
// format "mp3" or else "m4a", the video factor 0.2..1.0 (a factor that is no number at all takes
// the default, so that nothing unreadable is ever stored).
ConvertSettings normalize_convert_settings(ConvertSettings settings);

struct ConvertItem {
  std::uint32_t id = 0;  // 1-based position among the batch's accepted files
  std::string src;
  ConvertKind kind = ConvertKind::Image;
  std::string ext;  // the target extension, without the dot
  std::string out;  // the hidden output beside the source
  ConvertStatus status = ConvertStatus::Pending;
  float progress = 0;  // percent of the running conversion
  std::uint64_t in_bytes = 0;
  std::uint64_t out_bytes = 0;
  std::string error;
  bool keep = true;  // review mode: whether the output is to replace its source
  std::string final_path;
  std::optional<journal::Version> source_version;
  std::optional<journal::Version> output_version;
  bool operator==(const ConvertItem&) const = default;
};

struct ConvertQueue {
  std::string session;  // the batch's identifier (a batch_token)
  ConvertSettings settings;
  ConvertMode mode = ConvertMode::Immediate;
  std::vector<ConvertItem> items;
  bool running = false;  // a runner works on the batch
  bool operator==(const ConvertQueue&) const = default;
};

// True while any item has work ahead of it.
bool has_open_items(const ConvertQueue& queue);

using LeftOut = std::pair<std::string, std::string>;  // (path, reason)

// The planner's result: a new batch and the paths that are not converted, with their reasons.
struct ConvertPlan {
  ConvertQueue queue;
  std::vector<LeftOut> left_out;
};

// One entry of the plan preview: what a planned item converts, copied from it.
struct ConvertPlanItem {
  std::string src;
  ConvertKind kind = ConvertKind::Image;
  std::string ext;
  std::uint64_t in_bytes = 0;
};
inline auto record_fields(const ConvertPlanItem*) {
  using P = ConvertPlanItem;
  return record<P>(
      "ConvertPlanItem", field("src", &P::src),
      computed<P>("kind", [](const P& p) { return std::string(convert_kind_name(p.kind)); }),
      field("ext", &P::ext), field("inBytes", &P::in_bytes));
}
ConvertPlanItem convert_plan_item(const ConvertItem& item);

// --- names ---------------------------------------------------------------------------------------

// A new identifier: "<process id>-<nanoseconds since 1970>-<counter>", the counter growing by one
// on every call, so no two tokens of one process are equal.
std::string batch_token();

// The hidden output beside `source`: its file name replaced by ".twconv-" + a new batch_token +
// "." + `ext`, as text (invalid UTF-8 replaced by U+FFFD).
inline constexpr std::string_view kConvertOutputPrefix = ".twconv-";
std::string convert_output_path(std::string_view source, std::string_view ext);

// --- JSON forms (keys in the order of the records above) ----------------------------------------

ojson convert_settings_json(const ConvertSettings& settings);
ojson convert_item_json(const ConvertItem& item);
ojson convert_queue_to_json(const ConvertQueue& queue);
// {"items":[{"src","kind","ext","inBytes"},...],"leftOut":[[path,reason],...]}
ojson convert_plan_json(const ConvertPlan& plan);
// null without a batch; else the queue object with "readOnly" after "running".
ojson convert_state_json(const ConvertQueue* queue, bool read_only);

// The settings object of the queue file and of command arguments: every key may be absent and
// then takes its default; other keys are skipped. Not normalised.
Result<ConvertSettings> convert_settings_from_json(const json& value);

// --- the queue file
// --------------------------------------------------------------------------------

inline constexpr std::string_view kConvertQueueFileName = "convert-queue.json";
// The largest queue file read. A batch holds at most some tens of thousands of files; a file
// beyond this is refused before more of it is read.
inline constexpr std::uint64_t kMaxConvertQueueBytes = 64ull << 20;

// The compact JSON text of a batch, as the queue file holds it.
std::string convert_queue_text(const ConvertQueue& queue);
// A batch from the queue file's text: one JSON value, nothing but white space after it.
Result<ConvertQueue> parse_convert_queue(std::string_view text);

// None when the file does not exist (no batch); the batch; or the reader's message.
Result<std::optional<ConvertQueue>> read_convert_queue_file(std::string_view path);

// Writes the whole batch to `path` through a new temporary file in the same folder, flushed to
// the disk and renamed over the old file; on any failure the old file stays as it was. A batch
// whose text the reader would refuse as too large is not written.
Result<void> convert_queue_json(const ConvertQueue& queue, std::string_view path);

// The queue's lock file: the queue path with its extension replaced by "lock".
std::string convert_queue_lock_path(std::string_view queue_path);

}  // namespace tw::media
