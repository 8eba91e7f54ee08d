#pragma once
// AI batch rename: one instruction gives a proposed new name for every file of a list, sent in
// parts that carry their position in the whole list. Nothing here renames a file.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/client/ai_error.h"
#include "core/ai/client/chat_body.h"
#include "core/ai/features/ai_entry.h"

namespace tw::ai {

struct RenameProposal {
  std::uint64_t id = 0;
  std::string name;  // the complete new name, as the model wrote it
  bool operator==(const RenameProposal&) const = default;
};

extern const std::string_view kRenameSystemPrompt;

// `files` is the part sent, `offset` the position of its first file in the whole list of
// `total` files.
std::vector<ChatMessage> rename_prompt(std::string_view instruction, std::string_view folder,
                                       std::span<const AiEntry> files, std::uint64_t offset,
                                       std::uint64_t total);
AiResult<std::vector<RenameProposal>> parse_rename_reply(std::string_view reply);
// One proposal per file of the part, in its order: the model's name (the last one given for the
// id) or the file's current name.
std::vector<RenameProposal> apply_renames(std::span<const AiEntry> files,
                                          std::span<const RenameProposal> proposals);

}  // namespace tw::ai
