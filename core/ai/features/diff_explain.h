#pragma once
// Diff explanation: the aligned rows of a text compare are cut into numbered hunks that fit a
// prompt, the model explains each hunk, and its answers are joined back to the hunks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"
#include "core/compare/text_diff.h"

namespace tw::ai {

struct ExplainHunk {
  std::uint64_t id = 0;
  std::size_t row = 0;  // the first changed row, for the compare view; not sent
  std::uint32_t left_line = 0;
  std::uint32_t right_line = 0;
  std::vector<std::string> lines;  // "-" removed, "+" added, " " context
  std::uint64_t more_lines = 0;    // lines of the hunk not in `lines`
  std::uint64_t changed = 0;
  bool operator==(const ExplainHunk&) const = default;
};

struct DiffHunks {
  std::vector<ExplainHunk> hunks;
  std::optional<std::string> new_file;  // the whole new version, when small enough to send
  std::uint64_t hunk_count = 0;
  std::uint64_t chars_sent = 0;
  std::uint64_t new_file_chars = 0;
};

struct ExplainChange {
  std::string type;
  std::string importance;
  std::string text;
  std::uint64_t id = 0;
  bool operator==(const ExplainChange&) const = default;
};

struct ExplainReply {
  std::string summary;
  std::vector<ExplainChange> changes;  // in reply order
};

struct ExplainResult {
  std::vector<ExplainChange> changes;  // in hunk order
  std::uint64_t dropped = 0;
  std::uint64_t missing = 0;
};

inline constexpr std::size_t kHunkContextRows = 3;
inline constexpr std::size_t kMaxHunkLineChars = 300;
inline constexpr std::size_t kMaxHunkLines = 60;
inline constexpr std::uint64_t kMaxHunkChars = 300'000;
inline constexpr std::uint64_t kMaxNewFileChars = 400'000;

extern const std::string_view kExplainDiffSystemPrompt;

DiffHunks diff_hunks_for_ai(std::span<const compare::DiffRow> rows);
std::vector<ChatMessage> explain_diff_prompt(std::string_view old_name, std::string_view new_name,
                                             std::span<const ExplainHunk> hunks,
                                             const std::optional<std::string>& new_file,
                                             std::uint64_t new_file_chars,
                                             std::string_view language);
AiResult<ExplainReply> parse_explain_reply(std::string_view reply);
ExplainResult apply_explain_changes(std::span<const ExplainHunk> hunks,
                                    std::span<const ExplainChange> changes);

}  // namespace tw::ai
