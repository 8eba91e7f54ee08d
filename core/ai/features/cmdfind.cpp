/*
 * Builds the question that lets a model choose commands for a wish, and turns its answer back into
 * command ids. The two halves are tied together by position: the prompt numbers the commands from
 * 0, and the reply's n indexes the same span. Elements that do not fit are skipped one by one;
 * only a reply without a usable object or hits array fails as a whole.
 */
#include "core/ai/features/cmdfind.h"

#include <unordered_set>

#include "base/utf8.h"
#include "core/ai/client/json_answer.h"
#include "core/ai/features/reply_text.h"

namespace tw::ai {

std::vector<ChatMessage> cmdfind_prompt(std::string_view wish,
                                        std::span<const CommandInfo> commands,
                                        std::string_view language) {
  std::string system =
      "You help a user find a function inside a Linux dual-pane file manager. You get the user's "
      "wish (any language) and the complete list of the app's commands, one per line as "
      "`number|group|title`. "
      "Pick the 1 to 6 commands that best do what the user wants, best first. Never invent a "
      "command "
      "and never answer with anything that is not in the list. Reply with JSON only: "
      "{\"hits\":[{\"n\":<number>,\"why\":\"<one "
      "short sentence in ";
  system += language;
  system += ": why this fits>\"}]}. If nothing fits, reply {\"hits\":[]}.";
  std::string user = "User's wish: ";
  user += wish;
  user += "\n\nCommands:\n";
  for (std::size_t n = 0; n < commands.size(); ++n)
    user += std::to_string(n) + "|" + commands[n].group + "|" + commands[n].title + "\n";
  return {{"system", std::move(system)}, {"user", std::move(user)}};
}

AiResult<std::vector<CommandHit>> parse_cmdfind_reply(std::string_view reply,
                                                      std::span<const CommandInfo> commands) {
  const json object = TW_TRY(extract_json_object(reply));
  const auto it = object.find("hits");
  if (it == object.end() || !it->is_array()) return parse_fail("缺少 hits 陣列");
  std::vector<CommandHit> out;
  std::unordered_set<std::uint64_t> chosen;
  for (const json& element : *it) {
    if (out.size() == kMaxCommandHits) break;
    const auto n = reply_index_at(element, "n", DigitText::Trimmed);
    // The insert comes last, so only numbers within the list are remembered. A repeated number is
    // dropped and the first mention keeps its place in the order.
    if (!n || *n >= commands.size() || !chosen.insert(*n).second) continue;
    std::string why;
    // Control characters go before the cut, so they use up none of the 80 characters. A missing
    // reason leaves the text empty and the hit still counts.
    if (const std::string* text = string_at(element, "why"))
      why = std::string(trim_white_space(first_chars(drop_control_chars(*text), 80)));
    out.push_back({commands[*n].id, std::move(why)});
  }
  return out;
}

}  // namespace tw::ai
