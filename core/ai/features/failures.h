#pragma once
// Failure explanation: failed operations' messages are reduced to patterns without paths
// (paths never leave the computer), counted, and the most frequent ones explained by the model
// in the answer language.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"

namespace tw::ai {

// How many distinct patterns a grouping keeps, and how many characters a pattern keeps.
inline constexpr std::size_t kMaxFailureGroups = 30;
inline constexpr std::size_t kMaxPatternChars = 300;
inline constexpr std::string_view kPathPlaceholder = "<path>";

struct FailureGroup {
  std::string pattern;
  std::uint64_t count = 0;
  bool operator==(const FailureGroup&) const = default;
};

inline auto record_fields(const FailureGroup*) {
  return record<FailureGroup>("FailureGroup", field("message", &FailureGroup::pattern),
                              field("count", &FailureGroup::count));
}

struct FailureExplanation {
  std::string message;  // the group's pattern
  std::string meaning;
  std::string fix;
  std::uint64_t count = 0;
  bool operator==(const FailureExplanation&) const = default;
};

// The message without its paths: a leading path with its ": " is cut off (a message that is only
// a path becomes "<path>"), every word that is a path becomes "<path>" (quotes and brackets
// around it stay), white space runs become one blank, control characters are dropped, and at
// most 300 characters are kept. Paths are drive (`C:\`, `C:/`), UNC (`\\server`), absolute
// POSIX (`/home/...`) and home (`~/...`) forms.
std::string failure_pattern(std::string_view message);

// The patterns of `messages` with their counts, most frequent first (equal counts in the order
// first seen), at most 30; empty patterns and "<path>" alone are left out.
std::vector<FailureGroup> group_failures(std::span<const std::string> messages);

std::vector<ChatMessage> format_failure_list(std::span<const FailureGroup> groups,
                                             std::string_view language);
// The explanations tied to `groups` (the list that was sent), most frequent first.
AiResult<std::vector<FailureExplanation>> parse_failexplain_reply(
    std::string_view reply, std::span<const FailureGroup> groups);

}  // namespace tw::ai
