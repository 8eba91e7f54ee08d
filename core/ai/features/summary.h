#pragma once
// Two features over the text of one document: a short summary of a file, and questions about a
// document in a running conversation, refused beyond fixed limits.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"

namespace tw::ai {

struct FileSummary {
  std::string what;                   // at most 300 characters
  std::vector<std::string> points;    // at most 8 of at most 400 characters
  std::vector<std::string> keywords;  // at most 8 of at most 40 characters
  bool operator==(const FileSummary&) const = default;
};

struct Turn {
  std::string question;
  std::string answer;
};

inline constexpr std::size_t kMaxDocumentBytes = 980'000;
inline constexpr std::size_t kMaxQuestionBytes = 4096;
inline constexpr std::size_t kMaxEarlierTurns = 39;
inline constexpr std::size_t kMaxConversationBytes = 984'096;

std::vector<ChatMessage> summarize_prompt(std::string_view file_name, std::string_view text,
                                          bool truncated, std::string_view language);
AiResult<FileSummary> parse_summary_reply(std::string_view reply);
// The texts of the array at `key`, each cleaned and cut to `max_chars`, empty ones skipped, at
// most 8.
std::vector<std::string> read_text_list(const json& object, std::string_view key,
                                        std::size_t max_chars);

// The messages of one question about a document, or none when a limit is broken.
std::optional<std::vector<ChatMessage>> ask_document_prompt(std::string_view document,
                                                            std::string_view question, bool partial,
                                                            std::string_view language,
                                                            std::span<const Turn> turns);

}  // namespace tw::ai
