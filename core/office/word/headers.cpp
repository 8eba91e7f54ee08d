// Headers and footers: the first-page, default and even-page ones chosen for the document,
// each rendered once, and their page fields filled per page.
#include "core/office/word/context.h"

namespace tw::office::word {

namespace {

// Matches by the ending, so any namespace prefix will do, while a plain id without a prefix is not
// taken.
std::optional<std::string_view> reference_id(const Node& ref) {
  for (const auto& a : ref.attributes)
    if (std::string_view(a.key).ends_with(":id")) return std::string_view(a.value);
  return std::nullopt;
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != text.npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::optional<std::string> find_hdr_ftr_reference(const WordRenderContext& ctx, std::size_t start,
                                                  std::string_view reference,
                                                  std::string_view type) {
  if (ctx.sections.empty()) return std::nullopt;
  // Walks back towards the first section, so a section without its own reference inherits an
  // earlier one. The index runs one ahead because an unsigned counter cannot go below zero.
  for (std::size_t i = std::min(start, ctx.sections.size() - 1) + 1; i > 0; --i) {
    for (const Node& c : ctx.sections[i - 1].children) {
      if (c.name != reference || attr(c, "type").value_or("default") != type) continue;
      const auto id = reference_id(c);
      // A matching reference without an id ends the search; earlier sections are not tried.
      if (!id) return std::nullopt;
      return ctx.package->rel_target(ctx.main_part, *id);
    }
  }
  return std::nullopt;
}

std::string render_hdr_ftr_part(WordRenderContext& ctx, const std::string& part,
                                std::string_view class_name) {
  const auto tree = ctx.package->package_xml(part);
  if (!tree) return {};
  std::string saved_out = std::exchange(ctx.out, std::string());
  // The open fields are set aside because one still reading its instruction would suppress the
  // text of the header.
  auto saved_fields = std::exchange(ctx.fields, {});
  const double saved_after = ctx.prev_after;
  const auto saved_style = ctx.prev_style;
  reset_previous_paragraph(ctx);
  // These flags make page fields come out as placeholders and let anchors be placed by page
  // position. They must be set before the blocks are rendered.
  ctx.in_header_footer = true;
  ctx.is_header = class_name == "hdr";
  ctx.out = "<div class=\"" + std::string(class_name) + "\">";
  render_word_blocks(ctx, part, tree->root(), {}, 0);
  ctx.out += "</div>";
  ctx.in_header_footer = false;
  ctx.is_header = false;
  std::string html = std::exchange(ctx.out, std::move(saved_out));
  ctx.fields = std::move(saved_fields);
  ctx.prev_after = saved_after;
  ctx.prev_style = saved_style;
  return html;
}

HeaderSet word_headers_footers(WordRenderContext& ctx, bool title_page, bool even_and_odd,
                               std::string_view reference, std::string_view class_name) {
  HeaderSet set;
  const std::size_t last = ctx.sections.empty() ? 0 : ctx.sections.size() - 1;
  if (const auto part = find_hdr_ftr_reference(ctx, last, reference, "default"))
    set.fallback = render_hdr_ftr_part(ctx, *part, class_name);
  // Starting at section 0 looks at that section alone. On a title page without a first-page
  // reference, the default header is not used instead.
  if (const auto part = find_hdr_ftr_reference(ctx, 0, reference, title_page ? "first" : "default"))
    set.first = render_hdr_ftr_part(ctx, *part, class_name);
  if (even_and_odd) {
    if (const auto part = find_hdr_ftr_reference(ctx, last, reference, "even"))
      set.even = render_hdr_ftr_part(ctx, *part, class_name);
  } else {
    // Without separate even pages the default is copied, so callers can read even in both cases.
    set.even = set.fallback;
  }
  return set;
}

// The patterns must match the spans from word_field_html character for character, so change both
// together. Taking html by value leaves the caller's template unfilled for the next page.
std::string fill_page_fields(std::string html, std::string_view page, std::uint64_t total) {
  replace_all(html, "<span class=\"fpg\"></span>",
              "<span class=\"fpg\">" + std::string(page) + "</span>");
  replace_all(html, "<span class=\"fpn\"></span>",
              "<span class=\"fpn\">" + std::to_string(total) + "</span>");
  return html;
}

}  // namespace tw::office::word
