/*
 * Picks an external viewer for a file name and prepares its argument words. The lookup parses each
 * rule's extension list anew and hands back the rule's argument text unexpanded; the template
 * routine takes text of that form together with the path. Nothing is cached between calls.
 */
#include "core/viewer_rules/viewer_rules.h"

#include "base/utf8.h"
#include "core/vpath/unicase.h"

namespace tw::viewer_rules {

std::vector<std::string> parse_extension_list(std::string_view text) {
  std::vector<std::string> out;
  // Stars go before dots, so "*.txt" gives "txt" but ".*txt" keeps its star.
  auto take = [&](std::string_view piece) {
    piece = trim_white_space(piece);
    while (piece.starts_with('*')) piece.remove_prefix(1);
    while (piece.starts_with('.')) piece.remove_prefix(1);
    if (!piece.empty()) out.push_back(vpath::unicode_lower(piece));
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The separators are ASCII, so a cut never falls inside a UTF-8 sequence.
    if (c == ';' || c == ',' || c == ' ' || c == '|') {
      take(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece has no separator behind it; after a trailing one, start equals the size and the
  // piece is empty.
  take(text.substr(start));
  return out;
}

std::vector<std::string> expand_argument_template(std::string_view templ, std::string_view path) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty() so that "" still yields an argument.
  bool in_word = false;
  bool quoted = false;
  for (std::size_t pos = 0; pos < templ.size();) {
    const std::size_t begin = pos;
    const char32_t cp = utf8_next(templ, pos);
    if (cp == U'"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && is_white_space(cp)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      // The bytes as written: ill-formed text passes through unchanged.
      word.append(templ.substr(begin, pos - begin));
      in_word = true;
    }
  }
  // An unclosed quote simply runs to the end of the template.
  if (in_word) words.push_back(std::move(word));

  bool has_marker = false;
  // Quotes are already gone, so %"1" counts as a marker too.
  for (const auto& w : words) has_marker = has_marker || w.find("%1") != std::string::npos;
  if (!has_marker) {
    words.emplace_back(path);
    return words;
  }
  for (auto& w : words) {
    // Building a new string keeps a "%1" inside the path itself from being expanded again.
    std::string replaced;
    for (std::size_t i = 0; i < w.size();) {
      if (w.compare(i, 2, "%1") == 0) {
        replaced.append(path);
        i += 2;
      } else {
        replaced.push_back(w[i++]);
      }
    }
    w = std::move(replaced);
  }
  return words;
}

bool is_exe_name(std::string_view path) {
  const auto sep = path.find_last_of("\\/");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (name.empty() || name == "..") return false;
  const auto dot = name.rfind('.');
  // A trailing dot, as in "a.exe.", leaves an empty extension and is refused below.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return lower(ext[0]) == 'e' && lower(ext[1]) == 'x' && lower(ext[2]) == 'e';
}

std::optional<ViewerChoice> viewer_rule_for_name(std::span<const ViewerRule> rules,
                                                 std::string_view name) {
  const auto sep = name.find_last_of("\\/");
  if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  // Uses the same lower-casing as the list entries, so plain comparison suffices.
  const std::string lowered = vpath::unicode_lower(name);
  const std::string ext = vpath::unicode_lower(name.substr(dot + 1));
  // An entry with a dot of its own ("tar.gz") names the end of the name, after a dot that
  // something comes before; any other entry the text after the last dot.
  auto matches = [&](const std::string& piece) {
    if (piece.find('.') == std::string::npos) return piece == ext;
    const std::string tail = "." + piece;
    // Strictly longer: "a.tar.gz" matches "tar.gz", ".tar.gz" does not.
    return lowered.size() > tail.size() && lowered.ends_with(tail);
  };
  for (const auto& rule : rules) {
    if (rule.program.empty()) continue;
    for (const auto& piece : parse_extension_list(rule.exts))
      if (matches(piece)) return ViewerChoice{rule.program, rule.args};
  }
  return std::nullopt;
}

}  // namespace tw::viewer_rules
