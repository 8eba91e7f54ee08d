#pragma once
// Search-result judging: the files a search found are judged, one by one, against what the
// person is looking for ("yes", "maybe", "no" with a short reason). The model sees paths, sizes
// and dates, and the matching lines and file starts only when the person allowed it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"

namespace tw::ai {

struct SnipIn {
  std::optional<std::uint32_t> line;
  std::string text;
};

struct JudgeFile {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // milliseconds since 1970-01-01 UTC
  std::vector<SnipIn> snippets;
  std::optional<std::string> head;
};

struct JudgeItems {
  std::vector<std::size_t> positions;  // item n stands for the file at positions[n]
  std::vector<json> items;             // item objects, keys in ascending order
  std::uint64_t skipped = 0;
  std::uint64_t bytes = 0;  // compact JSON length of the items taken
};

struct JudgeVerdict {
  std::uint64_t n = 0;
  std::string v;    // "yes", "maybe" or "no"
  std::string why;  // at most 120 characters
  bool operator==(const JudgeVerdict&) const = default;
};

struct PlacedVerdict {
  std::size_t position = 0;  // in the caller's list of files
  std::string v;
  std::string why;
  bool operator==(const PlacedVerdict&) const = default;
};

struct JudgeOutcome {
  std::vector<PlacedVerdict> verdicts;  // by position
  std::uint64_t invalid = 0;
  std::uint64_t missing = 0;
};

inline constexpr std::size_t kMaxJudgeItems = 2000;
inline constexpr std::uint64_t kMaxJudgeBytes = 1'000'000;

extern const std::string_view kJudgeSystemPrompt;

// The UTC date of a time in milliseconds since 1970 ("2024-03-05"), 1970-01-01 before 1970.
std::string date_of_millis(std::int64_t ms);

JudgeItems build_judge_items(std::span<const JudgeFile> files);
std::vector<ChatMessage> judge_prompt(std::span<const json> items, std::string_view keyword,
                                      std::string_view description, bool content_sent,
                                      std::string_view language);
AiResult<std::vector<JudgeVerdict>> parse_judge_reply(std::string_view reply);
JudgeOutcome apply_judge_verdicts(std::span<const std::size_t> positions,
                                  std::span<const JudgeVerdict> verdicts);

// The snapshot of a batch: the lower-case hexadecimal SHA-256 of the compact JSON text
// {"sent":[positions],"skipped":n,"chars":bytes,"rows":[items]}. A confirmed preview carries it
// so the send can tell whether the data about to leave still is what the user saw.
std::string judge_snapshot_digest(const JudgeItems& items);

// Reads a verdict's "why": a text trimmed and cut to 120 characters, else empty.
std::string reason_text(const json& element);

}  // namespace tw::ai
