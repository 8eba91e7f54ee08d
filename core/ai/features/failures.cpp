/*
 * Boils failure messages down to path-free patterns, numbers them for a chat model and ties its
 * explanations back to them. The flow is group_failures, which calls failure_pattern per message,
 * then format_failure_list, then parse_failexplain_reply. The last two are linked by the groups
 * alone: a line's number is a position in that list, so both need the same list in the same order.
 * Masking works on decoded characters, so the length limit cannot split a UTF-8 sequence.
 */
#include "core/ai/features/failures.h"

#include <algorithm>
#include <unordered_map>

#include "base/utf8.h"
#include "core/ai/client/json_answer.h"
#include "core/ai/features/reply_text.h"

namespace tw::ai {

namespace {

// Tabs and line feeds fall in these ranges too, which is why failure_pattern turns white space
// into blanks before it applies this filter.
bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) out.push_back(utf8_next(text, at));
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) utf8_append(out, c);
  return out;
}

bool ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

enum class PathStart : std::uint8_t { None, Windows, Posix };

// Whether `text` begins with a path: a drive ("C:\" or "C:/"), a UNC text ("\\"), an absolute
// POSIX path ("/" and then something other than white space) or a path in the home folder ("~/").
PathStart path_start(std::u32string_view text) {
  // The slash after the colon is required: "C: drive is full" has a blank there and stays ordinary
  // text.
  if (text.size() >= 3 && ascii_letter(text[0]) && text[1] == U':' &&
      (text[2] == U'\\' || text[2] == U'/'))
    return PathStart::Windows;
  if (text.starts_with(U"\\\\")) return PathStart::Windows;
  if (text.size() >= 2 && text[0] == U'/' && !is_white_space(text[1])) return PathStart::Posix;
  if (text.starts_with(U"~/")) return PathStart::Posix;
  return PathStart::None;
}

bool is_wrapper(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'(' || c == U')' || c == U',' || c == U':' || c == U';' ||
         c == U'「' || c == U'」';
}

// The word with every occurrence of its core replaced by the placeholder, when the core (the
// word without wrapping quotes, brackets and punctuation) is a path.
std::u32string mask_word(std::u32string_view word) {
  std::size_t begin = 0, end = word.size();
  while (begin < end && is_wrapper(word[begin])) ++begin;
  while (end > begin && is_wrapper(word[end - 1])) --end;
  const std::u32string_view core = word.substr(begin, end - begin);
  // A word of wrappers alone, such as "()", has an empty core, which is no path, and returns here.
  // The loop below relies on that: an empty core would match everywhere and never move `at` on.
  if (path_start(core) == PathStart::None) return std::u32string(word);
  static const std::u32string placeholder = decode(kPathPlaceholder);
  std::u32string out;
  for (std::size_t at = 0; at < word.size();) {
    if (word.substr(at).starts_with(core)) {
      out += placeholder;
      at += core.size();
    } else {
      out.push_back(word[at++]);
    }
  }
  return out;
}

}  // namespace

std::string failure_pattern(std::string_view message) {
  std::u32string text = decode(trim_white_space(message));
  if (const PathStart start = path_start(text); start != PathStart::None) {
    // The path runs to the first ": " (a drive or UNC path has at least two characters first).
    const std::size_t colon = text.find(U": ", start == PathStart::Posix ? 1 : 2);
    // Without ": " nothing marks the end of the path, so the whole text counts as path and none of
    // it is kept.
    if (colon == std::u32string::npos) return std::string(kPathPlaceholder);
    // In "C:\a: in use" the ": " is found at 4, so six characters go and "in use" stays. The rest
    // is still masked word by word below, which catches a second path later in the message.
    text.erase(0, colon + 2);
    std::size_t lead = 0;
    while (lead < text.size() && is_white_space(text[lead])) ++lead;
    text.erase(0, lead);
  }

  std::u32string joined;
  for (std::size_t at = 0; at < text.size();) {
    while (at < text.size() && is_white_space(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_white_space(text[end])) ++end;
    if (end == at) break;
    if (!joined.empty()) joined.push_back(U' ');
    joined += mask_word(std::u32string_view(text).substr(at, end - at));
    at = end;
  }

  std::u32string out;
  for (char32_t c : joined) {
    // Dropped characters are skipped before the length test, so they use up none of the 300
    // places.
    if (is_control_char(c)) continue;
    if (out.size() == kMaxPatternChars) break;
    out.push_back(c);
  }
  return encode(out);
}

std::vector<FailureGroup> group_failures(std::span<const std::string> messages) {
  std::vector<FailureGroup> groups;
  // Maps a pattern to its place in `groups`. A place stays valid when push_back moves the vector's
  // storage; a pointer would not.
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& message : messages) {
    std::string pattern = failure_pattern(message);
    if (pattern.empty() || pattern == kPathPlaceholder) continue;
    auto [it, added] = index.try_emplace(pattern, groups.size());
    if (added) groups.push_back({std::move(pattern), 0});
    ++groups[it->second].count;
  }
  // Sorting makes the places in `index` stale, so it must follow the counting. It precedes the cut
  // so that the rarest patterns are the ones lost.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const FailureGroup& a, const FailureGroup& b) { return a.count > b.count; });
  if (groups.size() > kMaxFailureGroups) groups.resize(kMaxFailureGroups);
  return groups;
}

std::vector<ChatMessage> format_failure_list(std::span<const FailureGroup> groups,
                                             std::string_view language) {
  std::string list;
  for (std::size_t n = 0; n < groups.size(); ++n)
    list +=
        std::to_string(n) + "|" + std::to_string(groups[n].count) + "x|" + groups[n].pattern + "\n";
  std::string system =
      "You help a non-technical user of a Linux file manager understand why a file operation "
      "(copy, "
      "move, delete, compress, extract, rename) failed for some items. You get a list of DISTINCT "
      "error "
      "messages, one per line as `number|how many items failed|message`. File paths were removed "
      "on "
      "purpose; never ask for them. For each line explain in plain words what the message means "
      "and "
      "what the user can try next (one concrete step, such as closing a program, choosing another "
      "folder, "
      "freeing space, checking permissions, shortening the name). Be honest: if the message is "
      "unclear, "
      "say you are not sure instead of guessing. Never tell the user to run commands that delete "
      "or "
      "overwrite data. Reply with JSON only: {\"items\":[{\"n\":<number>,\"meaning\":\"<one or two "
      "short sentences in ";
  system += language;
  system += ">\",\"fix\":\"<one short sentence in ";
  system += language;
  system += ">\"}]}.";
  return {{"system", std::move(system)}, {"user", "Error messages:\n" + list}};
}

AiResult<std::vector<FailureExplanation>> parse_failexplain_reply(
    std::string_view reply, std::span<const FailureGroup> groups) {
  const json object = TW_TRY(extract_json_object(reply));
  const auto it = object.find("items");
  if (it == object.end() || !it->is_array()) return parse_fail("缺少 items 陣列");
  std::vector<char> explained(groups.size(), 0);
  std::vector<FailureExplanation> out;
  for (const json& element : *it) {
    const auto n = reply_index_at(element, "n", DigitText::Trimmed);
    // Besides unknown and repeated numbers, this turns away elements without a usable number
    // before value() is called on them.
    if (!n || *n >= groups.size() || explained[*n]) continue;
    std::string meaning = clean_reply_text(element.value("meaning", json()), 400);
    // A blank meaning leaves the number open, so a later element can still explain the same group.
    if (meaning.empty()) continue;
    explained[*n] = 1;
    // Message and count come from the group, not from the reply, so the model cannot alter them.
    out.push_back({groups[*n].pattern, std::move(meaning),
                   clean_reply_text(element.value("fix", json()), 400), groups[*n].count});
  }
  std::stable_sort(
      out.begin(), out.end(),
      [](const FailureExplanation& a, const FailureExplanation& b) { return a.count > b.count; });
  return out;
}

}  // namespace tw::ai
