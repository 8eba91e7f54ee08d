// Lookups into the theme's format scheme (the style matrix) by a style reference's index.
#include "core/office/slide/render.h"

namespace tw::office::slide {

namespace {

// The format scheme's list of that name: themeElements, fmtScheme, then the list.
const Node* format_list(const SlideRenderCtx& ctx, std::string_view list) {
  if (!ctx.theme->tree) return nullptr;
  return xml::xml_find_path(ctx.theme->tree->root(), {"themeElements", "fmtScheme", list});
}

// Entry n (1-based) of a style list; none below 1 or past its end.
const Node* style_entry(const Node* list, std::int64_t n) {
  if (!list || n < 1 || static_cast<std::uint64_t>(n) > list->children.size()) return nullptr;
  return &list->children[static_cast<std::size_t>(n - 1)];
}

}  // namespace

const Node* theme_style_entry(const SlideRenderCtx& ctx, std::string_view list, std::int64_t idx) {
  return style_entry(format_list(ctx, list), idx);
}

std::optional<Paint> style_fill(SlideRenderCtx& ctx, std::int64_t idx,
                                std::optional<std::uint32_t> placeholder, const ShapeCtx& shape) {
  const Node* entry = idx < 1001 ? style_entry(format_list(ctx, "fillStyleLst"), idx)
                                 : style_entry(format_list(ctx, "bgFillStyleLst"), idx - 1000);
  if (!entry) return std::nullopt;
  const std::string_view part =
      ctx.master && ctx.master->theme_part ? std::string_view(*ctx.master->theme_part)
                                           : std::string_view(shape.part);
  return parse_fill(ctx, *entry, part, placeholder);
}

}  // namespace tw::office::slide
