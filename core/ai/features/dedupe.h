#pragma once
// Duplicate clean-up: for each group of identical files the model picks the copy worth keeping;
// the other copies become the candidates for deletion that the user reviews.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"

namespace tw::ai {

struct DedupeFileIn {
  std::string path;
  std::optional<std::int64_t> modified;  // milliseconds since 1970-01-01 UTC
};

struct GroupIn {
  std::uint64_t size = 0;  // of each file
  std::vector<DedupeFileIn> files;
};

struct DedupeBatch {
  std::vector<std::size_t> positions;  // group g stands for the caller's group positions[g]
  std::string json;                    // {"groups":[...]}
  std::uint64_t skipped_big = 0;
  std::uint64_t skipped_over_limit = 0;
  std::uint64_t bytes = 0;
};

struct DedupeKeep {
  std::uint64_t g = 0;
  std::uint64_t f = 0;
  std::string why;
  bool operator==(const DedupeKeep&) const = default;
};

struct DedupePick {
  std::size_t position = 0;  // of the group in the caller's list
  std::uint64_t file = 0;
  std::string why;
  bool operator==(const DedupePick&) const = default;
};

struct DedupeOutcome {
  std::vector<DedupePick> picks;  // by group position
  std::uint64_t invalid = 0;
  std::uint64_t missing = 0;
};

inline constexpr std::size_t kMaxDedupeGroupFiles = 12;
inline constexpr std::size_t kMaxDedupeGroups = 150;
inline constexpr std::uint64_t kMaxDedupeBytes = 60'000;

extern const std::string_view kDedupeSystemPrompt;

DedupeBatch build_dedupe_groups(std::span<const GroupIn> groups);
std::vector<ChatMessage> dedupe_prompt(const DedupeBatch& batch, std::string_view language);
AiResult<std::vector<DedupeKeep>> parse_dedupe_reply(std::string_view reply);
DedupeOutcome apply_dedupe_keep(std::span<const std::size_t> positions,
                                std::span<const GroupIn> groups, std::span<const DedupeKeep> keep);

}  // namespace tw::ai
