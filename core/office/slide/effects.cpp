// The outer shadow of a shape, from its own effect list or the theme's effect style.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/office/slide/render.h"

namespace tw::office::slide {

// Resolves a shape's shadow to a blur and an offset in points and an ARGB colour. resolve_effect
// picks the effect list, from the shape's property nodes or else from the theme entry its style
// refers to, and read_outer_shadow turns that list into numbers. A default Shadow means that there
// is none.
Shadow read_outer_shadow(SlideRenderCtx& ctx, const Node* effect_list,
                         std::optional<std::uint32_t> placeholder) {
  if (!effect_list || effect_list->children.empty()) return {};
  const Node* shadow = child(*effect_list, "outerShdw");
  if (!shadow) shadow = child(*effect_list, "prstShdw");
  if (!shadow) return {};
  // Half-transparent black stands unless a child parses as a colour; the first that does wins.
  std::uint32_t color = 0x80000000;
  for (const Node& c : shadow->children)
    if (auto resolved = parse_color(ctx.colors(), c, placeholder)) {
      color = *resolved;
      break;
    }
  if ((color >> 24) == 0) return {};
  // Clamped before conversion: -5 gives 0 and 30000000 gives 1574.8 points.
  const auto emu = [&](std::string_view key) {
    return static_cast<double>(
               std::clamp<std::int64_t>(xml::xml_attr_i64(shadow->attributes, key, 0), 0, 20000000)) /
           kEmuPerPoint;
  };
  const double distance = emu("dist");
  const double angle =
      static_cast<double>(xml::xml_attr_i64(shadow->attributes, "dir", 0)) / 60000.0 *
      std::numbers::pi / 180.0;
  return {true, emu("blurRad"), std::cos(angle) * distance, std::sin(angle) * distance, color};
}

Shadow resolve_effect(SlideRenderCtx& ctx, std::span<const Node* const> props, const Node* style) {
  // Even an empty list ends the search, which lets a shape switch off the theme's shadow.
  for (const Node* p : props)
    if (const Node* list = p ? child(*p, "effectLst") : nullptr)
      return read_outer_shadow(ctx, list, std::nullopt);
  const Node* ref = style ? child(*style, "effectRef") : nullptr;
  if (!ref) return {};
  const Node* entry =
      theme_style_entry(ctx, "effectStyleLst", xml::xml_attr_i64(ref->attributes, "idx", 0));
  if (!entry) return {};
  std::optional<std::uint32_t> placeholder;
  for (const Node& c : ref->children)
    if ((placeholder = parse_color(ctx.colors(), c, std::nullopt))) break;
  return read_outer_shadow(ctx, child(*entry, "effectLst"), placeholder);
}

}  // namespace tw::office::slide
