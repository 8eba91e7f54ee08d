/*
 * Turns cell format changes into new stylesheet entries and writes the styles part back with its
 * other content copied. prepare_styles comes first: it finds the part or makes a small one, and
 * fills a plan with the existing fonts, fills and cell formats. derive_cell_format then appends to
 * the plan's new lists and hands out indices that continue the existing ones. rewrite_styles_part
 * comes last and needs the same bytes the plan was built from, because those indices hold only if
 * new entries land behind the ones counted then.
 */
#include "core/office/edit/sheet/styles.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "base/utf8.h"
#include "core/office/drawing/colors.h"
#include "core/office/edit/sheet/apply.h"
#include "core/office/edit/sheet/rewrite.h"
#include "core/office/edit/xml/tree.h"
#include "core/office/sheet/numfmt.h"
#include "core/office/sheet/styles.h"
#include "core/xml/tree.h"
#include "core/xml/xml.h"

namespace tw::office::edit::sheet {

namespace {

using xml::EventKind;

// Gives no value for absent or empty text, trailing characters or overflow: "12" gives 12, "12x"
// and "-1" give nothing.
std::optional<std::uint64_t> read_u64(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return v;
}

// Input that ends or breaks before its first element gives an empty prefix.
std::string first_tag_prefix(std::string_view bytes) {
  xml::Reader reader(bytes);
  while (reader.advance()) {
    const xml::Event& e = reader.event();
    if (e.kind == EventKind::End) break;
    if (e.kind == EventKind::StartTag || e.kind == EventKind::EmptyTag)
      return edit_name_prefix(e.name);
  }
  return {};
}

// attrs goes into the tag unescaped, so callers must pass finished markup.
Entry empty_element(const std::string& prefix, std::string_view name, std::string_view attrs = {}) {
  std::string tag = prefix + std::string(name);
  if (!attrs.empty()) tag += " " + std::string(attrs);
  return join_element(tag, {});
}

}  // namespace

// The list sizes taken here are the base of the indices handed out later. dates is not filled
// here; prepare_styles sets it afterwards.
StylesPlan styles_plan(std::string_view bytes) {
  StylesPlan plan;
  plan.fonts = element_child_entries(bytes, "fonts");
  plan.fills = element_child_entries(bytes, "fills");
  plan.cell_xfs = element_child_entries(bytes, "cellXfs");
  plan.prefix = first_tag_prefix(bytes);
  return plan;
}

// Returns the index of a format that is current with the change applied. Indices run through
// cell_xfs and then new_cell_xfs, so with 5 existing formats the first derived one is 5. A derived
// index may be passed back as current, so changes can stack.
Result<std::uint64_t> derive_cell_format(StylesPlan& plan, std::uint64_t current,
                                         const CellChange& change) {
  // Cells with the same format and the same change share one new entry instead of adding one each.
  const FormatKey key{current, change.color, change.fill, change.align, change.bold, change.italic};
  if (const auto it = plan.reuse.find(key); it != plan.reuse.end()) return it->second;
  const std::uint64_t existing = plan.cell_xfs.size();
  const Entry* base = nullptr;
  std::uint64_t base_index = 0;
  // The subtraction below is unsigned and runs only once current < existing is ruled out, so it
  // cannot wrap. With 5 existing and 2 new formats, 6 picks new_cell_xfs[1], while 9 is in neither
  // list and falls back to the first format.
  if (current < existing) {
    base = &plan.cell_xfs[current], base_index = current;
  } else if (current - existing < plan.new_cell_xfs.size()) {
    base = &plan.new_cell_xfs[current - existing], base_index = current;
  } else if (!plan.cell_xfs.empty()) {
    base = &plan.cell_xfs[0];
  } else if (!plan.new_cell_xfs.empty()) {
    base = &plan.new_cell_xfs[0], base_index = existing;
  } else {
    return fail(sheet_save_error("no cell styles"));
  }
  const bool base_date = base_index < plan.dates.size() && plan.dates[base_index];
  // base may point into new_cell_xfs, so it is taken apart before the push_back below can move
  // that storage.
  SplitEntry xf = split_entry(*base);
  const std::string tag = xf.start_tag.value_or(plan.prefix + "xf");
  std::vector<Entry> kids = std::move(xf.children);
  std::vector<AttrChange> attrs;

  // This asks whether a change was given, not what it is: bold set to false also needs a new font,
  // one without b. Existing fonts stay as they are, since other formats may refer to them.
  if (change.bold || change.italic || change.color) {
    // A missing or unreadable fontId counts as 0, and an id past both lists starts from an empty
    // font.
    const std::uint64_t font_id = read_u64(xml_attr_value(tag, "fontId")).value_or(0);
    const Entry empty_font = empty_element(plan.prefix, "font");
    const Entry* font = &empty_font;
    if (font_id < plan.fonts.size())
      font = &plan.fonts[font_id];
    else if (font_id - plan.fonts.size() < plan.new_fonts.size())
      font = &plan.new_fonts[font_id - plan.fonts.size()];
    SplitEntry parts = split_entry(*font);
    std::vector<Entry> children;
    if (change.bold == true) children.push_back(empty_element(plan.prefix, "b"));
    if (change.italic == true) children.push_back(empty_element(plan.prefix, "i"));
    if (change.color) {
      // A color without an ARGB form adds nothing, yet the loop below still drops the old color
      // element.
      if (const auto argb = argb_from_hex_color(*change.color))
        children.push_back(empty_element(plan.prefix, "color", "rgb=\"" + *argb + "\""));
    }
    for (Entry& child : parts.children) {
      const std::string_view local = child.empty() ? "" : child[0].local();
      if ((local == "color" && change.color) || (local == "i" && change.italic) ||
          (local == "b" && change.bold))
        continue;
      children.push_back(std::move(child));
    }
    plan.new_fonts.push_back(
        join_element(parts.start_tag.value_or(plan.prefix + "font"), children));
    // Existing fonts count first: with 3 of them, the first new font gets 3 + 1 - 1 = 3.
    attrs.push_back({"fontId", std::to_string(plan.fonts.size() + plan.new_fonts.size() - 1)});
    attrs.push_back({"applyFont", std::string("1")});
  }
  // Text that gives no color selects fill 0, the pattern-less one by convention, and adds no
  // entry.
  if (change.fill) {
    std::uint64_t fill_id = 0;
    if (const auto argb = argb_from_hex_color(*change.fill)) {
      const std::string& p = plan.prefix;
      std::vector<Entry> pattern_kids{empty_element(p, "fgColor", "rgb=\"" + *argb + "\""),
                                      empty_element(p, "bgColor", "indexed=\"64\"")};
      const Entry pattern = join_element(p + "patternFill patternType=\"solid\"", pattern_kids);
      plan.new_fills.push_back(join_element(p + "fill", {pattern}));
      fill_id = plan.fills.size() + plan.new_fills.size() - 1;
    }
    attrs.push_back({"fillId", std::to_string(fill_id)});
    attrs.push_back({"applyFill", std::string("1")});
  }
  if (change.align) {
    const std::string& a = *change.align;
    // The text goes unescaped into a new alignment element below, so only these values may pass.
    if (a != "" && a != "left" && a != "center" && a != "right")
      return fail(sheet_save_error("alignment " + quoted_text(a)));
    bool done = false;
    for (Entry& child : kids) {
      if (child.empty() || child[0].local() != "alignment") continue;
      SplitEntry al = split_entry(child);
      const AttrChange horizontal{"horizontal", a.empty() ? std::nullopt : std::optional(a)};
      child = join_element(start_tag_set_attrs(al.start_tag.value_or(""), {&horizontal, 1}),
                           al.children);
      done = true;
      break;
    }
    // SpreadsheetML puts alignment before the other children of xf, hence the insertion at the
    // front.
    if (!done && !a.empty())
      kids.insert(kids.begin(),
                  empty_element(plan.prefix, "alignment", "horizontal=\"" + a + "\""));
    attrs.push_back({"applyAlignment", std::string("1")});
  }
  plan.new_cell_xfs.push_back(join_element(start_tag_set_attrs(tag, attrs), kids));
  const std::uint64_t index = existing + plan.new_cell_xfs.size() - 1;
  // Keeps dates aligned with format indices: with 5 formats and 5 flags, the first derived index
  // is 5 and dates grows to 6. The base's flag carries over because no change here touches the
  // number format.
  if (plan.dates.size() < index) plan.dates.resize(index, false);
  plan.dates.resize(index + 1);
  plan.dates[index] = base_date;
  plan.reuse.emplace(key, index);
  return index;
}

// Copies the part in one pass, departing from the input only for containers with new entries. A
// plan without new entries gives the input back unchanged; a reader error becomes a refusal.
Result<std::string> rewrite_styles_part(const StylesPlan& plan, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 4096);
  const auto news = [&](std::string_view local) -> const std::vector<Entry>* {
    if (local == "fonts") return plan.new_fonts.empty() ? nullptr : &plan.new_fonts;
    if (local == "fills") return plan.new_fills.empty() ? nullptr : &plan.new_fills;
    if (local == "cellXfs") return plan.new_cell_xfs.empty() ? nullptr : &plan.new_cell_xfs;
    return nullptr;
  };
  const auto existing = [&](std::string_view local) {
    return local == "fonts"   ? plan.fonts.size()
           : local == "fills" ? plan.fills.size()
                              : plan.cell_xfs.size();
  };
  xml::Reader reader(bytes);
  std::size_t depth = 0, copied = 0;
  // copied marks how far the input has been dealt with. After a tag is replaced it is set past the
  // old tag, so those bytes are not written a second time.
  const auto upto = [&](std::size_t pos) {
    if (pos > copied) out.append(bytes.data() + copied, pos - copied);
    copied = std::max(copied, pos);
  };
  // A container that new entries need but the part lacks is created in its place in the
  // stylesheet's element order, so that the new entries are not lost.
  static constexpr std::array<std::string_view, 12> kOrder{
      "numFmts",    "fonts", "fills",       "borders", "cellStyleXfs", "cellXfs",
      "cellStyles", "dxfs",  "tableStyles", "colors",  "extLst",       ""};
  // An unknown name ranks 12, behind the listed ones, so missing containers are created ahead of
  // it.
  const auto rank = [](std::string_view local) {
    for (std::size_t i = 0; i + 1 < kOrder.size(); ++i)
      if (kOrder[i] == local) return i;
    return kOrder.size();
  };
  std::array<bool, 3> present{};  // fonts, fills, cellXfs at depth 1
  std::array<bool, 3> created{};
  constexpr std::array<std::string_view, 3> kContainers{"fonts", "fills", "cellXfs"};
  // Writes the missing containers that belong before the coming element. Ahead of borders (rank
  // 3), fonts (1) and fills (2) are written while cellXfs (5) waits.
  const auto create_before = [&](std::size_t next_rank) {
    for (std::size_t k = 0; k < kContainers.size(); ++k) {
      if (present[k] || created[k] || rank(kContainers[k]) >= next_rank) continue;
      const auto* list = news(kContainers[k]);
      if (!list) continue;
      created[k] = true;
      out += '<' + plan.prefix + std::string(kContainers[k]) + " count=\"" +
             std::to_string(list->size()) + "\">";
      for (const Entry& entry : *list) append_entry(out, entry);
      out += "</" + plan.prefix + std::string(kContainers[k]) + '>';
    }
  };
  const auto note_present = [&](std::string_view local) {
    for (std::size_t k = 0; k < kContainers.size(); ++k)
      if (kContainers[k] == local) present[k] = true;
  };
  for (;;) {
    if (!reader.advance()) return fail(sheet_save_error(reader.error().message));
    const xml::Event& e = reader.event();
    if (e.kind == EventKind::End) break;
    const std::string_view local = xml::local_name(e.name);
    // At depth 1 a tag is a direct child of the root. The input must be copied up to it first, or
    // a created container would land ahead of earlier siblings.
    if ((e.kind == EventKind::StartTag || e.kind == EventKind::EmptyTag) && depth == 1) {
      upto(e.offset);
      create_before(rank(local));
      note_present(local);
    } else if (e.kind == EventKind::EndTag && depth == 1) {
      upto(e.offset);
      // The root is closing, so this is the last place for missing containers; 13 is above every
      // rank.
      create_before(kOrder.size() + 1);
    }
    if (e.kind == EventKind::StartTag) {
      if (depth == 1) {
        if (const auto* list = news(local)) {
          // Computed from the entries, not from the old count, which may be absent or wrong: 3 old
          // and 2 new give 5.
          const AttrChange count{"count", std::to_string(existing(local) + list->size())};
          upto(e.offset);
          out += '<', out += start_tag_set_attrs(tag_inner(bytes, e), {&count, 1}), out += '>';
          copied = event_end(bytes, e);
        }
      }
      ++depth;
    } else if (e.kind == EventKind::EndTag) {
      // depth still includes the element being closed, so 2 means a child of the root. New entries
      // go behind the old ones, as their indices assume.
      if (depth == 2) {
        if (const auto* list = news(local)) {
          upto(e.offset);
          for (const Entry& entry : *list) append_entry(out, entry);
        }
      }
      if (depth > 0) --depth;
    } else if (e.kind == EventKind::EmptyTag && depth == 1) {
      // A self-closed container has no end tag to insert before, so it is opened, filled and
      // closed under its own name.
      if (const auto* list = news(local)) {
        const AttrChange count{"count", std::to_string(existing(local) + list->size())};
        upto(e.offset);
        out += '<', out += start_tag_set_attrs(tag_inner(bytes, e), {&count, 1}), out += '>';
        for (const Entry& entry : *list) append_entry(out, entry);
        out += "</", out += e.name, out += '>';
        copied = event_end(bytes, e);
      }
    }
  }
  upto(bytes.size());
  return out;
}

// Index 0 exists in each list, so the first new font, fill and cell format become 1, 2 and 1.
// Given existing bytes, the root keeps its name and attributes, so its namespace declarations
// still cover the new children.
std::string minimal_stylesheet(const std::optional<std::string_view>& existing) {
  std::string root = "styleSheet xmlns=\"" + std::string(kSpreadsheetNamespace) + "\"";
  std::string name = "styleSheet";
  std::string p;
  if (existing) {
    xml::Reader reader(*existing);
    while (reader.advance()) {
      const xml::Event& e = reader.event();
      if (e.kind == EventKind::End) break;
      if (e.kind != EventKind::StartTag && e.kind != EventKind::EmptyTag) continue;
      name = std::string(e.name);
      root = name;
      for (const xml::Attribute& a : e.attributes)
        root += " " + std::string(a.name) + "=\"" + std::string(a.value) + "\"";
      p = edit_name_prefix(e.name);
      break;
    }
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + root + ">";
  out += fmt::format(
      "<{0}fonts count=\"1\"><{0}font><{0}sz val=\"11\"/><{0}name val=\"Calibri\"/><{0}family "
      "val=\"2\"/></{0}font></{0}fonts><{0}fills count=\"2\"><{0}fill><{0}patternFill "
      "patternType=\"none\"/></{0}fill><{0}fill><{0}patternFill "
      "patternType=\"gray125\"/></{0}fill></{0}fills><{0}borders "
      "count=\"1\"><{0}border><{0}left/><{0}right/><{0}top/><{0}bottom/><{0}diagonal/></"
      "{0}border></{0}borders><{0}cellStyleXfs count=\"1\"><{0}xf numFmtId=\"0\" fontId=\"0\" "
      "fillId=\"0\" borderId=\"0\"/></{0}cellStyleXfs><{0}cellXfs count=\"1\"><{0}xf "
      "numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
      "xfId=\"0\"/></{0}cellXfs><{0}cellStyles "
      "count=\"1\"><{0}cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></{0}cellStyles>",
      p);
  out += "</" + name + ">";
  return out;
}

// Inserts the fragment as it stands before the last closing tag, without parsing the XML, so
// callers must escape its values.
Result<std::string> insert_before_last_close(std::string_view bytes, std::string_view fragment) {
  if (!utf8_valid(bytes)) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t before = at;
      const char32_t cp = utf8_next(bytes, at);
      // U+FFFD marks a bad byte unless the text really holds that character as EF BF BD, which is
      // stepped over.
      if (cp == 0xFFFD && !(at - before == 3 && bytes.substr(before, 3) == "\xEF\xBF\xBD")) {
        at = before;
        break;
      }
    }
    return fail(sheet_save_error(fmt::format("invalid UTF-8 at byte {}", at)));
  }
  // The last closing tag outside comments: a trailing comment may hold "</" too.
  std::vector<std::pair<std::size_t, std::size_t>> comments;
  for (std::size_t at = bytes.find("<!--"); at != std::string_view::npos;
       at = bytes.find("<!--", at)) {
    // An unclosed comment runs to the end of the bytes.
    const std::size_t end = bytes.find("-->", at + 4);
    const std::size_t stop = end == std::string_view::npos ? bytes.size() : end + 3;
    comments.emplace_back(at, stop);
    at = stop;
  }
  std::size_t close = bytes.rfind("</");
  // Walks the comments from the back. If the last "</" is at 12, inside a comment spanning 7 to
  // 20, the search resumes at 6 and may find the real tag at 3. A tag behind the comment ends the
  // walk, as earlier comments cannot contain it.
  for (auto it = comments.rbegin(); close != std::string_view::npos && it != comments.rend();
       ++it) {
    if (close >= it->second) break;
    if (close >= it->first)
      close = it->first == 0 ? std::string_view::npos : bytes.rfind("</", it->first - 1);
  }
  if (close == std::string_view::npos) return fail(sheet_save_error("no closing tag"));
  std::string out(bytes.substr(0, close));
  out += fragment;
  out += bytes.substr(close);
  return out;
}

namespace {

// Some element nested inside the first element, read up to the second element; a reader error
// counts as content.
bool has_nested_element(std::string_view bytes) {
  xml::Reader reader(bytes);
  bool in_root = false;
  for (;;) {
    // Counting an error as content keeps prepare_styles from replacing a damaged part with a
    // minimal one.
    if (!reader.advance()) return true;
    const xml::Event& e = reader.event();
    if (e.kind == EventKind::End) return false;
    if (e.kind == EventKind::StartTag || e.kind == EventKind::EmptyTag) {
      if (in_root) return true;
      if (e.kind == EventKind::EmptyTag) return false;
      in_root = true;
    } else if (e.kind == EventKind::EndTag) {
      return false;
    }
  }
}

// Borrows the tag writer's escaping. For ab the tag has 8 characters; skipping the 5 up to the
// opening quote and leaving off the closing one keeps 8 - 6 = 2.
std::string escape_attr(std::string_view value) {
  const AttrChange change{"v", std::string(value)};
  const std::string tag = start_tag_set_attrs("a", {&change, 1});  // a v="..."
  return tag.substr(5, tag.size() - 6);
}

// One flag per cell format, at the format's own index. Only number formats are looked at, so no
// theme is needed.
std::vector<bool> date_table(const std::optional<std::string>& bytes) {
  std::vector<bool> dates;
  if (!bytes) return dates;
  auto tree = xml::xml_parse_tree(*bytes);
  const OfficeTheme theme = read_theme_colors(nullptr);
  const office::sheet::Stylesheet sheet =
      office::sheet::read_stylesheet(tree ? &(*tree)->root() : nullptr, theme);
  for (const auto& format : sheet.cell_formats)
    dates.push_back(
        office::sheet::is_date_format(office::sheet::number_format_code(sheet, format.num_fmt_id)));
  return dates;
}

}  // namespace

// The relationships and content types are rebuilt from the package's bytes, so replaced must not
// already hold other changes to them.
Result<PreparedStyles> prepare_styles(const EditPackage& package, std::string_view workbook,
                                      const PartRelationships& rels, bool formats_wanted,
                                      std::map<std::string, std::string>& replaced) {
  PreparedStyles out;
  bool found = false;
  for (const auto& [id, rel] : rels) {
    if (rel.type != "styles" || rel.external) continue;
    found = true;
    out.part = rel.target;
    if (const auto it = package.parts.find(rel.target); it != package.parts.end())
      out.bytes = it->second;
    break;
  }
  // A relationship to a part the package lacks leaves found true, so no second styles part is
  // created below.
  if (!out.bytes) out.part.reset();
  if (formats_wanted && found && out.bytes) {
    // Only a part with no elements under its root is swapped for the minimal one; other content
    // without cellXfs is kept.
    if (element_child_entries(*out.bytes, "cellXfs").empty() && !has_nested_element(*out.bytes))
      out.bytes = minimal_stylesheet(std::string_view(*out.bytes));
  } else if (formats_wanted && !found) {
    const std::size_t slash = workbook.rfind('/');
    const std::string folder(slash == std::string_view::npos ? "" : workbook.substr(0, slash + 1));
    const auto taken = [&](const std::string& name) {
      for (const std::string& n : package.names)
        if (ascii_iequal(n, name)) return true;
      return false;
    };
    std::string name = folder + "styles.xml";
    for (int k = 2; taken(name); ++k) name = folder + "styles" + std::to_string(k) + ".xml";
    // Relationship targets resolve against the workbook's folder, so the bare file name is enough.
    const std::string target =
        name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    const std::string rels_name = rels_part_name(workbook);
    const auto rels_part = package.parts.find(rels_name);
    if (rels_part == package.parts.end())
      return fail(sheet_save_error("no workbook relationships"));
    const PartRelationships fresh = part_relationships(package, workbook);
    // Relationship ids must be unique within their part, so the id grows by a 1 until it is free.
    std::string id = "rIdTwStyles";
    while (fresh.count(id)) id += '1';
    // The values are escaped: a target taken from a part name may hold any character.
    replaced[rels_name] = TW_TRY(insert_before_last_close(
        rels_part->second,
        fmt::format("<Relationship Id=\"{}\" Type=\"{}\" Target=\"{}\"/>", escape_attr(id),
                    escape_attr(kStylesRelType), escape_attr(target))));
    const auto types = package.parts.find("[Content_Types].xml");
    if (types == package.parts.end()) return fail(sheet_save_error("no content types"));
    replaced["[Content_Types].xml"] = TW_TRY(insert_before_last_close(
        types->second, fmt::format("<Override PartName=\"/{}\" ContentType=\"{}\"/>",
                                   escape_attr(name), escape_attr(kStylesContentType))));
    // Only registers the new name; the content travels in out.bytes.
    replaced[name] = std::string();
    out.part = name;
    out.bytes = minimal_stylesheet(std::nullopt);
  }
  // Read after any replacement above, so that flags, plan and bytes describe the same stylesheet.
  out.dates = date_table(out.bytes);
  if (out.bytes) {
    out.plan = styles_plan(*out.bytes);
    out.plan->dates = out.dates;
  }
  return out;
}

}  // namespace tw::office::edit::sheet
