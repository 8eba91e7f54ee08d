#pragma once
// Prompts for reading scanned pages: transcription of one page picture by a vision model, told
// how the text runs, and copy-editing of one page's machine OCR text. A refused input gives no
// messages.

#include <optional>
#include <string_view>
#include <vector>

#include "core/ai/client/chat_body.h"

namespace tw::ai {

inline constexpr std::size_t kMaxLanguageTagBytes = 35;
inline constexpr std::size_t kMaxOcrTextBytes = 12'000;

// `layout` is "", "vertical-ltr" or "vertical-rtl"; `language_tag` a BCP 47 tag or "".
std::optional<std::vector<ChatMessage>> ocr_prompt(std::string_view language_tag,
                                                   std::string_view layout, bool ignore_red);
std::optional<std::vector<ChatMessage>> ocr_correct_prompt(std::string_view text);

}  // namespace tw::ai
