// The end state of a slide's animations: shapes and paragraphs that an exit effect leaves
// hidden, and where the last motion path of a shape ends.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "core/office/slide/render.h"

namespace tw::office::slide {

namespace {

constexpr std::size_t kMaxTimeNodes = 20'000;
constexpr std::int64_t kMaxParagraphSpan = 500;

bool path_char(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// A whole text as a signed decimal: an optional sign, then digits only.
std::optional<std::int64_t> strict_i64(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    at = 1;
  }
  if (at == text.size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return std::nullopt;
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > limit + 1) return std::nullopt;
    return magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > limit) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> target_spid(const Node& ctn, const Node** target) {
  const Node* sp = xml::xml_find_descendant(ctn, "spTgt");
  if (!sp) return std::nullopt;
  *target = sp;
  const auto spid = attr(*sp, "spid");
  if (!spid) return std::nullopt;
  return strict_i64(*spid);
}

}  // namespace

std::vector<double> path_numbers(std::string_view text) {
  std::vector<double> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !path_char(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && path_char(text[end])) ++end;
    std::string_view piece = text.substr(at, end - at);
    at = end;
    // A piece may hold more than one number where the writer left out the separators ("1-2"),
    // and a path's closing "E" may stick to the last number ("0.5E"): read numbers off the
    // front of the piece for as long as they read.
    while (!piece.empty()) {
      std::string_view rest = piece;
      if (rest[0] == '+' && rest.size() > 1) rest.remove_prefix(1);
      double value = 0;
      const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
      if (ec == std::errc() && ptr != rest.data()) {
        if (std::isfinite(value)) out.push_back(value);
        piece.remove_prefix(static_cast<std::size_t>(ptr - piece.data()));
      } else {
        piece.remove_prefix(1);
      }
    }
  }
  return out;
}

AnimationState slide_animation_state(std::span<const Node> slide_children) {
  AnimationState state;
  const Node* timing = xml::xml_find_child(slide_children, "timing");
  if (!timing) return state;
  std::vector<const Node*> nodes;
  xml::xml_collect_descendants(*timing, "cTn", nodes);
  if (nodes.size() > kMaxTimeNodes) nodes.resize(kMaxTimeNodes);

  // (shape id, paragraph index or -1 for the whole shape) to shown; the last effect decides.
  std::map<std::pair<std::int64_t, std::int64_t>, bool> visibility;
  for (const Node* ctn : nodes) {
    const auto preset = attr(*ctn, "presetClass");
    if (!preset) continue;
    const Node* target = nullptr;
    if (*preset == "path") {
      const auto spid = target_spid(*ctn, &target);
      const Node* motion = xml::xml_find_descendant(*ctn, "animMotion");
      const auto path = motion ? attr(*motion, "path") : std::nullopt;
      if (!path) continue;
      const std::vector<double> numbers = path_numbers(*path);
      if (numbers.size() < 2 || !spid) continue;
      state.motion[*spid] = {std::clamp(numbers[numbers.size() - 2], -10.0, 10.0),
                             std::clamp(numbers.back(), -10.0, 10.0)};
    } else if (*preset == "entr" || *preset == "exit") {
      const auto spid = target_spid(*ctn, &target);
      if (!spid) continue;
      const bool shown = *preset == "entr";
      const Node* range = xml::xml_find_descendant(*target, "pRg");
      if (!range) {
        visibility[{*spid, -1}] = shown;
        continue;
      }
      const std::int64_t st = xml::xml_attr_i64(range->attributes, "st", 0);
      std::int64_t end = xml::xml_attr_i64(range->attributes, "end", 0);
      if (st > std::numeric_limits<std::int64_t>::max() - kMaxParagraphSpan) continue;
      end = std::clamp(end, st, st + kMaxParagraphSpan);
      for (std::int64_t i = st; i <= end; ++i) visibility[{*spid, i}] = shown;
    }
  }
  for (const auto& [key, shown] : visibility) {
    if (shown) continue;
    // A negative paragraph index stands for the whole shape.
    if (key.second < 0)
      state.hidden_shapes.insert(key.first);
    else
      state.hidden_paragraphs.insert(key);
  }
  return state;
}

}  // namespace tw::office::slide
