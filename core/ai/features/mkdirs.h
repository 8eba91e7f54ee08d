#pragma once
// Folder creation: a request in plain words becomes a checked list of new folder names, from a
// counting pattern the model gives or from its explicit list. The folders are made later, by the
// panel's own folder commands.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"

namespace tw::ai {

struct FolderNames {
  std::vector<std::string> names;
  std::string note;
  std::uint64_t dropped = 0;
  bool operator==(const FolderNames&) const = default;
};

inline constexpr std::size_t kMaxNewFolders = 500;

extern const std::string_view kMkdirsSystemPrompt;

std::vector<ChatMessage> mkdirs_prompt(std::string_view request, std::string_view language);
AiResult<FolderNames> parse_mkdirs_reply(std::string_view reply);

}  // namespace tw::ai
