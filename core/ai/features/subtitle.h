#pragma once
// Subtitle batches: up to 80 lines translated, or their OCR errors corrected, per request. The
// reply is checked strictly against the lines sent: one non-empty text per line, same ids, same
// order, or nothing at all.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/client/chat_body.h"

namespace tw::ai {

struct SubtitleLine {
  std::uint32_t id = 0;
  std::string text;
  bool operator==(const SubtitleLine&) const = default;
};

inline constexpr std::size_t kMaxSubtitleLines = 80;
inline constexpr std::size_t kMaxSubtitleBytes = 16'000;
inline constexpr std::size_t kMaxTargetLanguageBytes = 128;
inline constexpr std::size_t kMaxFilmTitleBytes = 512;
inline constexpr std::size_t kMaxReferenceBytes = 4096;

// `correct` asks for OCR correction instead of translation (no target language needed).
std::optional<std::vector<ChatMessage>> subtitle_prompt(std::span<const SubtitleLine> lines,
                                                        std::string_view target_language,
                                                        std::string_view film_title,
                                                        std::string_view reference, bool correct);
std::optional<std::vector<SubtitleLine>> parse_subtitle_reply(std::string_view reply,
                                                              std::span<const SubtitleLine> sent);

}  // namespace tw::ai
