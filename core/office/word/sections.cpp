// Sections: their page geometry, the hidden marker each writes for the page, and the section
// list of a body.
#include <algorithm>
#include <charconv>

#include "core/office/markup/markup.h"
#include "core/office/word/context.h"

namespace tw::office::word {

namespace {

// An unsigned decimal with one optional leading "+".
template <class T>
std::optional<T> unsigned_of(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  if (t.starts_with('+')) t.remove_prefix(1);
  // After one plus has been removed, a further sign makes the text invalid.
  if (t.empty() || t.front() == '+' || t.front() == '-') return std::nullopt;
  T value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // A number too large for T is refused, not wrapped, so callers fall back to their default.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// Fallback and limits are given in twips and the result is in points. The limits are applied
// before scaling, and a missing node or attribute uses the fallback.
double twips(const Node* node, std::string_view name, double fallback, double lo, double hi) {
  const auto v = node ? xml::xml_attr_f64(node->attributes, name) : std::nullopt;
  return std::clamp(v.value_or(fallback), lo, hi) * 0.05;
}

}  // namespace

// Each group is filled in only when its element exists; a null section returns the defaults of
// SectionGeometry. The has_ flags let callers tell stated values from defaults.
SectionGeometry read_section(const Node* sect) {
  SectionGeometry g;
  if (!sect) return g;
  if (const Node* size = child(*sect, "pgSz")) {
    g.has_page_size = true;
    // The fallbacks are 612pt by 792pt, US Letter. Sizes are held between 72pt and 1584pt.
    g.width = twips(size, "w", 12240, 1440, 31680);
    g.height = twips(size, "h", 15840, 1440, 31680);
  }
  if (const Node* m = child(*sect, "pgMar")) {
    g.has_margins = true;
    // Negative margins become 0. The fallback is 72pt for the page margins and 36pt for header and
    // footer.
    g.top = twips(m, "top", 1440, 0, 14400);
    g.right = twips(m, "right", 1440, 0, 14400);
    g.bottom = twips(m, "bottom", 1440, 0, 14400);
    g.left = twips(m, "left", 1440, 0, 14400);
    g.header = twips(m, "header", 720, 0, 14400);
    g.footer = twips(m, "footer", 720, 0, 14400);
  }
  if (const Node* cols = child(*sect, "cols")) {
    const auto n = unsigned_of<std::uint32_t>(attr(*cols, "num"));
    // A missing or malformed count means one column, and larger counts are cut to 6.
    g.columns = std::clamp<std::uint32_t>(n.value_or(1), 1, 6);
    if (const auto gap = xml::xml_attr_f64(cols->attributes, "space")) g.column_gap = *gap * 0.05;
  }
  if (const Node* grid = child(*sect, "docGrid")) {
    const auto type = attr(*grid, "type");
    // The line pitch matters only for these grid types.
    if (type == std::optional<std::string_view>("lines") ||
        type == std::optional<std::string_view>("linesAndChars") ||
        type == std::optional<std::string_view>("snapToChars")) {
      const auto pitch = xml::xml_attr_f64(grid->attributes, "linePitch");
      // A pitch outside 4pt to 200pt is ignored, not clamped. For example 360 gives 18pt.
      if (pitch && *pitch * 0.05 >= 4 && *pitch * 0.05 <= 200) g.grid_pitch = *pitch * 0.05;
    }
  }
  if (const Node* numbers = child(*sect, "pgNumType"))
    if (const auto start = unsigned_of<std::uint64_t>(attr(*numbers, "start")))
      g.start_page = std::min<std::uint64_t>(*start, 100000);
  return g;
}

// Gathers sections in document order, whether they sit in paragraph properties or at the end of
// the body. The pointers refer to the tree passed in, which must outlive them.
void collect_sections(const Node& node, std::vector<const Node*>& out) {
  for (const Node& c : node.children) {
    // The change elements record earlier properties, so they must not add sections of their own.
    if (c.name == "tbl" || c.name == "rPr" || c.name == "pPrChange" || c.name == "sectPrChange")
      continue;
    if (c.name == "sectPr") {
      out.push_back(&c);
      continue;
    }
    collect_sections(c, out);
  }
}

// Keeps the raw text for comparing page sizes, so "12240" and "12240.0" differ. An empty outer
// value means there is no pgSz; an empty inner one means that attribute is absent.
std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>
page_size_signature(const Node& sect) {
  const Node* size = child(sect, "pgSz");
  if (!size) return std::nullopt;
  const auto text = [&](std::string_view name) -> std::optional<std::string> {
    if (const auto v = attr(*size, name)) return std::string(*v);
    return std::nullopt;
  };
  return std::make_pair(text("w"), text("h"));
}

// Writes nothing for an index past the end or a section without stated margins.
void section_marker_html(WordRenderContext& ctx, std::size_t index) {
  if (index >= ctx.sections.size()) return;
  const Node& sect = ctx.sections[index];
  if (!child(sect, "pgMar")) return;
  const SectionGeometry g = read_section(&sect);
  // Header and footer distances are limited to their margins: a header at 36pt with a top margin
  // of 20pt is written as 20.
  const double hdr = std::min(g.header, g.top), ftr = std::min(g.footer, g.bottom);
  // The order is fixed: top, bottom, left, right, header, footer, width, height, all in points.
  // Whatever reads the marker depends on it.
  ctx.out += "<div class=\"sm\" hidden data-m=\"" + fmt_num(g.top) + " " + fmt_num(g.bottom) + " " +
             fmt_num(g.left) + " " + fmt_num(g.right) + " " + fmt_num(hdr) + " " + fmt_num(ftr) +
             " " + fmt_num(g.width) + " " + fmt_num(g.height) + "\"></div>";
}

}  // namespace tw::office::word
