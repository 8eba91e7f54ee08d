// A slide's transition reduced to what the viewer plays: one of seven kinds, a direction letter
// and a duration. Sounds, advance timing and the effect variants are left out.
#include <algorithm>
#include <charconv>
#include <vector>

#include "core/office/slide/render.h"
#include "core/xml/xml.h"

namespace tw::office::slide {

namespace {

// An unsigned 32-bit decimal with an optional leading "+"; anything else does not read.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint32_t transition_ms(const Node& transition, std::optional<std::string_view> choice_dur) {
  // Newer writers put the exact duration only on the AlternateContent Choice's transition; the
  // element tree keeps the Fallback, which carries the speed alone.
  std::optional<std::string_view> dur = choice_dur;
  if (!dur) dur = attr(transition, "p14:dur");
  if (!dur) dur = attr(transition, "dur");
  if (dur) {
    if (const auto ms = read_u32(*dur)) return std::clamp<std::uint32_t>(*ms, 200, 1500);
  }
  if (const auto spd = attr(transition, "spd")) {
    if (*spd == "slow") return 1000;
    if (*spd == "fast") return 500;
  }
  return 750;
}

}  // namespace

std::optional<SlideTransition> slide_transition(const Node* transition,
                                                std::optional<std::string_view> choice_dur) {
  if (!transition || transition->children.empty()) return std::nullopt;
  SlideTransition result;
  result.ms = transition_ms(*transition, choice_dur);
  const Node& effect = transition->children.front();
  const auto thru = attr(effect, "thruBlk");
  const bool thru_black = thru && (*thru == "1" || *thru == "on" || *thru == "true");
  const std::string_view name = effect.name;
  if (name == "cut" || name == "fade")
    result.kind = thru_black ? "fadeBlack" : std::string(name);
  else if (name == "push" || name == "wipe" || name == "pull" || name == "cover")
    result.kind = std::string(name);
  else
    result.kind = "fade";
  const auto dir = attr(effect, "dir");
  const char first = dir && !dir->empty() ? dir->front() : 'l';
  result.dir = first == 'd' || first == 'r' || first == 'u' ? std::string(1, first) : "l";
  return result;
}

std::optional<std::string> choice_transition_dur(std::string_view slide_xml) {
  xml::Reader reader(slide_xml);
  // Element names from the root down; the Choice of an AlternateContent under the root.
  std::vector<std::string_view> open;
  while (true) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::End) return std::nullopt;
    const auto kind = event->kind;
    if (kind == xml::EventKind::EndTag) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (kind != xml::EventKind::StartTag && kind != xml::EventKind::EmptyTag) continue;
    const std::string_view name = xml::local_name(event->name);
    if (name == "transition" && open.size() == 3 && open[1] == "AlternateContent" &&
        open[2] == "Choice") {
      for (const auto& a : event->attributes)
        if (a.name == "p14:dur") return std::string(a.value);
      return std::nullopt;
    }
    if (kind == xml::EventKind::StartTag) open.push_back(name);
  }
}

}  // namespace tw::office::slide
