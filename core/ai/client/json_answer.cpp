#include "core/ai/client/json_answer.h"

#include <optional>
#include <vector>

#include "base/utf8.h"

namespace tw::ai {

namespace {

std::string_view trim(std::string_view text) { return trim_white_space(text); }

// Step 2: the one object among the "```json" blocks; none when no block holds one.
AiResult<std::optional<json>> fenced_object(std::string_view answer) {
  std::vector<std::string_view> lines;
  for (std::size_t from = 0;;) {
    const std::size_t end = answer.find('\n', from);
    std::string_view line = answer.substr(from, end == std::string_view::npos ? end : end - from);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  std::optional<json> candidate;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view opener = trim(lines[i]);
    if (opener.size() != 7 || !ascii_iequal(opener, "```json")) continue;
    std::string block;
    std::size_t j = i + 1;
    for (; j < lines.size() && trim(lines[j]) != "```"; ++j) {
      if (j > i + 1) block += '\n';
      block += lines[j];
    }
    i = j;  // the closing line (or the end) is consumed
    auto value = parse_json(block);
    if (!value || !value->is_object()) continue;
    if (candidate) return parse_fail(std::string(kWrongShapeText));
    candidate = std::move(*value);
  }
  return candidate;
}

// Step 3: the brace spans of the whole answer.
AiResult<json> brace_scan(std::string_view answer) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  bool opened = false;
  std::size_t start = 0;
  std::optional<json> candidate;
  std::optional<Error> remembered;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const char c = answer[i];
    if (depth == 0) {
      if (c == '{') {
        start = i;
        depth = 1;
        opened = true;
      }
      continue;
    }
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      auto value = parse_json(answer.substr(start, i - start + 1));
      if (!value) {
        remembered = std::move(value.error());
      } else {
        if (candidate) return parse_fail(std::string(kWrongShapeText));
        candidate = std::move(*value);
      }
    }
  }
  if (candidate) return std::move(*candidate);
  if (!opened) return parse_fail(std::string(kNoJsonText));
  if (depth == 0 && remembered) return parse_fail(json_reader_detail(*remembered));
  return parse_fail(std::string(kIncompleteJsonText));
}

}  // namespace

AiResult<json> extract_json_object(std::string_view answer) {
  if (auto whole = parse_json(trim(answer))) {
    if (whole->is_object()) return std::move(*whole);
    return parse_fail(std::string(kWrongShapeText));
  }
  auto fenced = fenced_object(answer);
  if (!fenced) return std::unexpected(std::move(fenced.error()));
  if (*fenced) return std::move(**fenced);
  return brace_scan(answer);
}

std::string json_reader_detail(const Error& error) {
  // The library words its syntax errors "[json.exception.parse_error.101] parse error at line
  // 1, column 5: <what>"; the user reads "<what> at line 1 column 5".
  std::string_view text = error.message;
  if (text.starts_with("[json.exception.")) {
    const auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  constexpr std::string_view kAt = "parse error at line ";
  if (!text.starts_with(kAt)) return std::string(text);
  const std::string_view rest = text.substr(kAt.size());
  const auto comma = rest.find(", column ");
  const auto colon = rest.find(": ");
  if (comma == std::string_view::npos || colon == std::string_view::npos || colon < comma)
    return std::string(text);
  const std::string_view line = rest.substr(0, comma);
  const std::string_view column = rest.substr(comma + 9, colon - comma - 9);
  return std::string(rest.substr(colon + 2)) + " at line " + std::string(line) + " column " +
         std::string(column);
}

}  // namespace tw::ai
