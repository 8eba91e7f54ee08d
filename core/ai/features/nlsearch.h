#pragma once
// Search conditions from a description: the model fills the fields of the file search form,
// every value is validated and bounded here, and the user reviews the form before searching.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"

namespace tw::ai {

struct SearchConditions {
  std::string name;
  bool name_regex = false;
  std::string content;
  bool content_regex = false;
  bool case_sensitive = false;
  bool whole_word = false;
  std::optional<std::uint64_t> min_size;
  std::optional<std::uint64_t> max_size;
  std::optional<std::string> modified_after;   // "YYYY-MM-DD", inclusive
  std::optional<std::string> modified_before;  // "YYYY-MM-DD", inclusive
  std::string note;
  bool operator==(const SearchConditions&) const = default;
};

extern const std::string_view kNlsearchSystemPrompt;

// `today` is the local date as "YYYY-MM-DD".
std::vector<ChatMessage> nlsearch_prompt(std::string_view description, std::string_view today,
                                         std::string_view language);
AiResult<SearchConditions> parse_nlsearch_reply(std::string_view reply);

// A calendar day "YYYY-MM-DD" from 1970-01-01 to 2100-12-31.
bool is_valid_date(std::string_view text);

// The reader's steps.
std::optional<std::uint64_t> read_size_field(const json& object, std::string_view key);
std::optional<std::string> read_date_field(const json& object, std::string_view key);
std::string clean_condition_text(std::string_view text);

}  // namespace tw::ai
