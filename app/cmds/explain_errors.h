#pragma once
// The grouping of failure messages that the error lists offer to have explained: each message is
// reduced to a pattern without its paths, equal patterns are counted together, and the most
// frequent ones are kept. `ai_explain_errors_preview` answers the groups, so the user sees
// exactly what an explanation would send; no text leaves the computer here.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/record.h"

namespace tw::app {

// How many distinct patterns a grouping keeps, and how many characters a pattern keeps.
inline constexpr std::size_t kMaxFailureGroups = 30;
inline constexpr std::size_t kMaxPatternChars = 300;
inline constexpr std::string_view kPathPlaceholder = "<path>";

struct FailureGroup {
  std::string pattern;
  std::uint64_t count = 0;
};

inline auto record_fields(const FailureGroup*) {
  return record<FailureGroup>("FailureGroup", field("message", &FailureGroup::pattern),
                              field("count", &FailureGroup::count));
}

// The message without its paths: a leading path with its ": " is cut off (a message that is only
// a path becomes "<path>"), every word that is a path becomes "<path>" (quotes and brackets
// around it stay), white space runs become one blank, control characters are dropped, and at
// most 300 characters are kept. Paths are drive (`C:\`, `C:/`), UNC (`\\server`) and absolute
// POSIX forms (`/home/...`).
std::string failure_pattern(std::string_view message);

// The patterns of `messages` with their counts, most frequent first (equal counts in the order
// first seen), at most 30; empty patterns and "<path>" alone are left out.
std::vector<FailureGroup> group_failures(std::span<const std::string> messages);

}  // namespace tw::app
