// Slicers as static boxes: the caption, then the cached items in a grid, the selected ones in
// the slicer style's accent colour and the others grey.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/office/markup/markup.h"
#include "core/office/sheet/drawings.h"

namespace tw::office::sheet {

namespace {

// An inch is 914400 EMU and 96 CSS pixels, and 914400 / 96 = 9525.
constexpr double kEmuPerPixel = 9525;
constexpr std::uint32_t kGreyAccent = 0xFF7F7F7F;
constexpr std::uint32_t kDefaultAccent = 0xFF4472C4;

// The first match wins, and the view points into the tree, which must outlive it. An absent
// attribute is nullopt, which compares unequal to every string; the tests against "0" and "1"
// below rely on that for their defaults.
std::optional<std::string_view> attr(std::span<const xml::XmlAttr> attributes,
                                     std::string_view key) {
  for (const auto& a : attributes)
    if (a.key == key) return std::string_view(a.value);
  return std::nullopt;
}

// An optional "+", then decimal digits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars would stop quietly at the first non-digit, so the first character is checked here
  // and the end below. A number too large for 64 bits comes back as an error, not wrapped.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_double(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  // from_chars also reads "inf" and "nan", which is why the result must pass isfinite.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Each channel `share` of the way to white.
std::uint32_t toward_white(std::uint32_t argb, double share) {
  // Alpha is always opaque, whatever the input had. For 4472C4 and a share of 0.6, red goes 68 +
  // 187 * 0.6 = 180.2 to 180, green 114 to 199 and blue 196 to 231, giving FFB4C7E7.
  std::uint32_t out = 0xFF000000;
  for (int shift : {16, 8, 0}) {
    const double c = (argb >> shift) & 0xFF;
    const double v = std::clamp(std::round(c + (255 - c) * share), 0.0, 255.0);
    out |= static_cast<std::uint32_t>(v) << shift;
  }
  return out;
}

// The parsed targets of the workbook's relationships of `type`; parts that do not parse are
// passed over.
std::vector<std::shared_ptr<const xml::XmlTree>> workbook_parts(const SlicerContext& context,
                                                                std::string_view type) {
  std::vector<std::shared_ptr<const xml::XmlTree>> out;
  const auto rels = context.package.package_rels(context.workbook_part);
  // The targets come sorted by relationship id and already capped at kMaxSlicerParts, which also
  // bounds how many parts are loaded here.
  for (const std::string& target : rels_targets_by_id(*rels, type))
    if (auto tree = context.package.package_xml(target)) out.push_back(std::move(tree));
  return out;
}

// The texts of the pivot cache field named `field`: its shared items in order.
std::optional<std::vector<std::string>> shared_texts(const xml::XmlNode& definition,
                                                     std::string_view field) {
  // Nullopt covers a missing field as well as a field without shared items, so slicer_items goes
  // on to the next definition in either case.
  const xml::XmlNode* fields = xml::xml_find_descendant(definition, "cacheFields");
  if (!fields) return std::nullopt;
  for (const xml::XmlNode& f : fields->children) {
    if (f.name != "cacheField" || attr(f.attributes, "name") != field) continue;
    const xml::XmlNode* shared = xml::xml_find_child(f.children, "sharedItems");
    if (!shared || shared->children.empty()) return std::nullopt;
    std::vector<std::string> out;
    // Slicer items refer to these texts by position, so an item without a "v" still adds an entry.
    // Skipping it would shift each later text by one.
    for (const xml::XmlNode& item : shared->children) {
      if (out.size() >= kMaxSlicerItems) break;
      if (const auto v = attr(item.attributes, "v"))
        out.emplace_back(*v);
      else
        out.emplace_back(item.name == "m" ? "(blank)" : "");
    }
    return out;
  }
  return std::nullopt;
}

// The buttons of a slicer cache: its tabular items, texts from the pivot cache definitions.
std::vector<SlicerItem> slicer_items(const SlicerContext& context, std::string_view cache_name) {
  // Follows a chain: the cache with this name gives a sourceName, the first pivot cache definition
  // with shared items for that field gives the texts, and each "x" picks one of them. If a link is
  // missing, the list is empty.
  std::vector<SlicerItem> items;
  std::shared_ptr<const xml::XmlTree> cache;
  for (auto& tree : workbook_parts(context, "slicerCache")) {
    if (attr(tree->root().attributes, "name") == cache_name) {
      // Taking the pointer keeps the tree alive after the loop's vector is gone; `source` and
      // `tabular` below point into it.
      cache = std::move(tree);
      break;
    }
  }
  if (!cache) return items;
  const auto source = attr(cache->root().attributes, "sourceName");
  const xml::XmlNode* tabular = xml::xml_find_descendant(cache->root(), "tabular");
  if (!source || !tabular) return items;

  std::vector<std::string> texts;
  bool found = false;
  for (const auto& definition : workbook_parts(context, "pivotCacheDefinition")) {
    if (auto t = shared_texts(definition->root(), *source)) {
      texts = std::move(*t);
      found = true;
      break;
    }
  }
  if (!found) return items;

  const xml::XmlNode* list = xml::xml_find_descendant(*tabular, "items");
  if (!list) return items;
  std::size_t looked = 0;
  for (const xml::XmlNode& i : list->children) {
    if (i.name != "i") continue;
    // Counts the entries looked at, not those kept, so a long run of unusable entries also ends at
    // the limit.
    if (looked++ >= kMaxSlicerItems) break;
    const auto x = attr(i.attributes, "x");
    const auto index = x ? parse_unsigned(*x) : std::nullopt;
    // With the texts East and West, x="1" gives West, while x="2", a missing x or an unreadable
    // one adds no button.
    if (!index || *index >= texts.size()) continue;
    items.push_back(SlicerItem{texts[*index], attr(i.attributes, "s") == "1",
                               attr(i.attributes, "nd") == "1"});
  }
  // Moves items without data behind the others, keeping the order within both groups. An absent
  // showMissing does this too; with "0" the document order stays, and items without data remain in
  // the list.
  if (attr(tabular->attributes, "showMissing") != "0")
    std::stable_partition(items.begin(), items.end(),
                          [](const SlicerItem& item) { return !item.no_data; });
  return items;
}

}  // namespace

std::vector<std::string> rels_targets_by_id(const PartRels& rels, std::string_view type) {
  // The views point into `rels`, and the targets are copied out only after sorting.
  std::vector<std::pair<std::string_view, std::string_view>> found;
  for (const auto& [id, rel] : rels)
    if (!rel.external && rel.type == type) found.emplace_back(id, rel.target);
  // Sorting makes the result, and the choice of parts kept under the cap, independent of the map's
  // own order. Ids compare as text, so "rId10" comes before "rId2".
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (const auto& [id, target] : found) {
    if (out.size() >= kMaxSlicerParts) break;
    out.emplace_back(target);
  }
  return out;
}

// The returned node belongs to one of the trees in `parts`, so it is valid only while that tree is
// held. Null entries are allowed, only direct children of a root are searched, and the first match
// wins.
const xml::XmlNode* find_slicer(std::span<const std::shared_ptr<const xml::XmlTree>> parts,
                                std::string_view name) {
  for (const auto& part : parts) {
    if (!part) continue;
    for (const xml::XmlNode& c : part->root().children)
      if (c.name == "slicer" && attr(c.attributes, "name") == name) return &c;
  }
  return nullptr;
}

SlicerModel render_slicer(const SlicerContext& context, std::span<const xml::XmlAttr> attributes) {
  SlicerModel model;
  const std::string_view style = attr(attributes, "style").value_or("SlicerStyleLight1");
  // An empty style has no last character to read, so it gets one that fails the digit test and
  // leads to grey.
  const char last = style.empty() ? '\0' : style.back();
  // The trailing digit picks the theme accent: "SlicerStyleDark3" gives accent3, while
  // "SlicerStyleOther1" and names without a final 1 to 6 give grey. The default accent steps in
  // only when the theme lacks the slot.
  if (last >= '1' && last <= '6' && style.find("Other") == std::string_view::npos) {
    const auto it = context.theme.colors.find(std::string("accent") + last);
    model.accent = it != context.theme.colors.end() ? it->second : kDefaultAccent;
  } else {
    model.accent = kGreyAccent;
  }
  model.dark = style.find("Dark") != std::string_view::npos;

  // Showing the caption is the default. Without a caption attribute the slicer's name is used, but
  // an empty attribute stays an empty caption.
  if (attr(attributes, "showCaption") != "0")
    model.caption = std::string(attr(attributes, "caption").value_or(context.name));
  // The clamp runs in 64 bits before the narrowing, so 4294967297 becomes 20 and does not wrap to
  // 1. A count of 0 becomes 1, and unreadable text leaves the model's default.
  if (const auto count = attr(attributes, "columnCount"))
    if (const auto n = parse_unsigned(*count))
      model.columns = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*n, 1, 20));
  // The height is in EMU: 190500 / 9525 = 20 pixels. The clamp also lifts zero and negative
  // heights to 8.
  if (const auto height = attr(attributes, "rowHeight"))
    if (const auto emu = parse_double(*height))
      model.item_height = std::clamp(*emu / kEmuPerPixel, 8.0, 200.0);
  if (const auto cache = attr(attributes, "cache")) model.items = slicer_items(context, *cache);
  return model;
}

// The box has a fixed size, with padding and border counted in it, and rows beyond its height are
// clipped. Caption and item texts come from the document and must go through html_escape.
std::string slicer_html(const SlicerModel& model, double width, double height) {
  const std::string edge = css_color(toward_white(model.accent, 0.45));
  // Dark styles fill with the accent itself under white text; light ones use a tint 60% of the way
  // to white under black text.
  const std::string selected =
      css_color(model.dark ? (model.accent | 0xFF000000) : toward_white(model.accent, 0.6));
  const std::string_view selected_text = model.dark ? "#fff" : "#000";
  std::string out =
      "<div style=\"box-sizing:border-box;width:" + fmt_num(width) + "px;height:" +
      fmt_num(height) + "px;overflow:hidden;background:#fff;border:1px solid " + edge +
      ";padding:6px;font-family:Calibri,'Segoe UI',sans-serif;font-size:11pt;color:#000\">";
  if (model.caption)
    out += "<div style=\"font-weight:700;padding:0 2px 2px;border-bottom:1px solid " + edge +
           ";margin-bottom:5px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis\">" +
           html_escape(*model.caption) + "</div>";
  // The minimum of 0 lets a column become narrower than its text, so long texts end in an ellipsis
  // and do not widen the grid.
  out += "<div style=\"display:grid;grid-template-columns:repeat(" +
         std::to_string(model.columns) + ",minmax(0,1fr));gap:3px\">";
  // Used for both height and line-height, which centres the single line of text vertically.
  const std::string h = fmt_num(model.item_height);
  const std::size_t shown = std::min(model.items.size(), kMaxSlicerItemsShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const SlicerItem& item = model.items[i];
    // An item without data is drawn grey even when it is selected.
    const bool on = item.selected && !item.no_data;
    out += "<div style=\"height:" + h + "px;line-height:" + h + "px;background:" +
           (on ? selected : std::string("#e0e0e0")) + ";color:" +
           std::string(on ? selected_text : "#959595") +
           ";padding:0 8px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis\">" +
           html_escape(item.text) + "</div>";
  }
  out += "</div></div>";
  return out;
}

}  // namespace tw::office::sheet
