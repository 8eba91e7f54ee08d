/*
 * Checks a workbook's styles, cell formats, worksheets and tables against each other and appends
 * texts about what disagrees. check_workbook finds the parts through the workbook's relationships
 * and first collects the numbers of cell formats and shared strings in SheetCounts. These must be
 * complete before the sheets are checked, because they are handed to each check_sheet call.
 * Counting entries and checking format references both rest on walk_tags, which passes each tag on
 * together with its open ancestors.
 */
#include "core/office/edit/check/workbook_check.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

#include "core/office/edit/check/common.h"
#include "core/office/edit/check/sheet_check.h"
#include "core/office/edit/check/table_check.h"
#include "core/office/edit/package/relationships.h"
#include "core/office/edit/xml/names.h"

namespace tw::office::edit {

namespace {

// Container and child, in the order their count texts come.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kStyleContainers = {{
    {"numFmts", "numFmt"},
    {"fonts", "font"},
    {"fills", "fill"},
    {"borders", "border"},
    {"cellStyleXfs", "xf"},
    {"cellXfs", "xf"},
}};

// Attribute of a cellXfs `xf` and the container whose entries bound it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kXfRefs = {{
    {"fontId", "fonts"},
    {"fillId", "fills"},
    {"borderId", "borders"},
    {"xfId", "cellStyleXfs"},
}};

// Walks the part's tags with the stack of open element names as it stands in front of each
// (an empty-element tag is never on it).
template <class OnTag>
void walk_tags(std::string_view part, OnTag on_tag) {
  std::vector<std::string> open;
  xml::Reader reader(xml_body(part));
  while (reader.advance()) {
    const xml::Event& e = reader.event();
    switch (e.kind) {
      case xml::EventKind::StartTag:
        // The callback runs before the push, so open.back() is the tag's parent and not the tag
        // itself.
        on_tag(open, e);
        open.push_back(xml_local_name(e));
        break;
      case xml::EventKind::EmptyTag:
        on_tag(open, e);
        break;
      case xml::EventKind::EndTag:
        // An end tag with nothing open is passed over, since pop_back on an empty vector is
        // undefined.
        if (!open.empty()) open.pop_back();
        break;
      case xml::EventKind::End:
        return;
      default:
        break;
    }
  }
}

// The target of the first internal relationship of the type, in Id order.
std::optional<std::string> first_internal(const PartRelationships& rels, std::string_view type) {
  // Ids compare as text, so rId10 is tried before rId2.
  for (const auto& [id, rel] : rels)
    if (rel.type == type && !rel.external) return rel.target;
  return std::nullopt;
}

// Needs two passes: the entries of all containers are counted before any xf is examined, so the
// bounds hold wherever the containers stand in the part. Returns the cellXfs entries actually
// found, not the number its count attribute claims.
std::uint64_t check_styles(std::string_view styles_name, std::string_view styles,
                           ProblemList& problems) {
  StyleCounts counts;
  for (const auto& [container, child] : kStyleContainers) {
    const ChildCount found = count_children(styles, container, child);
    counts[std::string(container)] = found.entries;
    // A missing or unreadable count is not reported. With count 3 over two fonts the text is
    // "fonts count 3 but 2 entries".
    if (found.given && found.count != found.entries)
      problems.push_back(fmt::format("{}: {} count {} but {} entries", styles_name, container,
                                     found.count, found.entries));
  }
  walk_tags(styles, [&](const std::vector<std::string>& open, const xml::Event& tag) {
    check_xf_refs(counts, open, tag, styles_name, problems);
  });
  return counts["cellXfs"];
}

}  // namespace

ChildCount count_children(std::string_view part, std::string_view container,
                          std::string_view child) {
  ChildCount result;
  bool container_met = false;
  walk_tags(part, [&](const std::vector<std::string>& open, const xml::Event& tag) {
    const std::string name = xml_local_name(tag);
    // Only the first container settles given and count, even if its count is unreadable, while
    // entries add up over every container of that name. Two fonts elements with counts 1 and 9 and
    // one font each give count 1 and entries 2.
    if (name == container && !container_met) {
      container_met = true;
      if (const auto count = xml_attr_local(tag, "count"))
        if (const auto number = read_unsigned64(*count)) {
          result.given = true;
          result.count = *number;
        }
    }
    // The direct parent decides, so a font inside a dxf is not an entry of fonts.
    if (name == child && !open.empty() && open.back() == container) ++result.entries;
  });
  return result;
}

void check_xf_refs(const StyleCounts& counts, const std::vector<std::string>& open,
                   const xml::Event& tag, std::string_view styles_name, ProblemList& problems) {
  // The name xf also occurs under cellStyleXfs, so the parent has to be checked as well.
  if (open.empty() || open.back() != "cellXfs" || xml_local_name(tag) != "xf") return;
  auto entries = [&](std::string_view container) {
    const auto it = counts.find(container);
    return it == counts.end() ? std::uint64_t(0) : it->second;
  };
  for (const auto& [attribute, container] : kXfRefs) {
    const auto text = xml_attr_local(tag, attribute);
    const auto value = text ? read_unsigned64(*text) : std::nullopt;
    // An absent attribute or one that is no unsigned number is skipped without a text.
    if (!value) continue;
    const std::uint64_t bound = entries(container);
    // A workbook without cell styles names none, whatever its xfId says.
    if (attribute == "xfId" && bound == 0) continue;
    // Indexes start at 0, so the bound itself is already out of range: five fonts allow fontId 0
    // to 4.
    if (*value >= bound)
      problems.push_back(
          fmt::format("{}: cellXfs {} {} out of range", styles_name, attribute, *value));
  }
}

void check_workbook(const EditPackage& package, std::string_view workbook_name,
                    ProblemList& problems, std::size_t sheet_cap) {
  const PartRelationships rels = part_relationships(package, workbook_name);
  if (rels.empty()) return;

  SheetCounts counts;
  counts.problem_cap = sheet_cap;
  if (const auto styles_name = first_internal(rels, "styles"))
    if (const auto styles = package_part(package, *styles_name))
      counts.cell_xfs = check_styles(*styles_name, *styles, problems);

  std::optional<std::string> shared_name = first_internal(rels, "sharedStrings");
  // If the part is absent the name is dropped as well, so check_tables gets nullopt and not a name
  // that leads nowhere.
  if (shared_name) {
    if (const auto shared = package_part(package, *shared_name))
      counts.shared_strings = count_children(*shared, "sst", "si").entries;
    else
      shared_name.reset();
  }

  // Each sheet is followed directly by its own tables, and texts name the sheet as the
  // relationship spells it.
  for (const auto& [id, rel] : rels) {
    if (rel.type != "worksheet" || rel.external) continue;
    const auto sheet = package_part(package, rel.target);
    if (!sheet) continue;
    check_sheet(rel.target, *sheet, counts, problems);
    check_tables(package, rel.target, *sheet, shared_name, problems);
  }
}

}  // namespace tw::office::edit
