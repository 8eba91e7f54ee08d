/*
 * Checks the structure of an office package and appends one text per fault to the problem list.
 * `check_package` reads the content types first, since each part is judged by them, then goes
 * through the parts for type, well-formed XML and relationships, and last finds the main document.
 * Only a spreadsheet is handed on to `check_workbook`. Part names are compared in lower case, so
 * the sets and maps of names hold lowered keys.
 */
#include "core/office/edit/check/package_check.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "core/office/edit/check/common.h"
#include "core/office/edit/check/workbook_check.h"
#include "core/office/edit/package/relationships.h"
#include "core/office/edit/xml/names.h"

namespace tw::office::edit {

namespace {

constexpr std::string_view kContentTypesName = "[Content_Types].xml";

bool is_tag(const xml::Event& e) {
  return e.kind == xml::EventKind::StartTag || e.kind == xml::EventKind::EmptyTag;
}

// Every start and empty-element tag of the part, until its end or its first XML error.
template <class OnTag>
void for_each_tag(std::string_view part, OnTag on_tag) {
  // An XML error just ends the loop; `check_package` reports it separately through
  // `check_xml_well_formed`.
  xml::Reader reader(xml_body(part));
  while (reader.advance()) {
    const xml::Event& e = reader.event();
    if (e.kind == xml::EventKind::End) return;
    if (is_tag(e)) on_tag(e);
  }
}

// `names` must already hold lowered names; only the name looked up is lowered here.
bool has_name(const std::unordered_set<std::string>& names, std::string_view name) {
  return names.contains(ascii_lowered(name));
}

// The part whose relationships a relationships part holds ("word/_rels/document.xml.rels" names
// "word/document.xml", "_rels/.rels" the package, an empty name); none for a part that is not a
// relationships part.
std::optional<std::string> rels_source(std::string_view name) {
  constexpr std::string_view kRels = "_rels/";
  const std::size_t at = name.find(kRels);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = name.substr(at + kRels.size());
  if (rest.size() < 5 || !rest.ends_with(".rels")) return std::nullopt;
  return std::string(name.substr(0, at)) + std::string(rest.substr(0, rest.find(".rels")));
}

// The reader's failures that stand for a fault the check names itself.
std::optional<std::string> named_fault(std::string_view kind) {
  // These must equal the reader's own texts. A kind that is not listed is reported with its byte
  // position instead.
  if (kind == "element not closed") return "unclosed elements";
  if (kind == "no root element") return "0 root elements";
  if (kind == "text outside the root element") return "text outside the root";
  if (kind == "DOCTYPE after the root element") return "DOCTYPE";
  return std::nullopt;
}

}  // namespace

// Returns the first fault found, or none for a part with exactly one root element. "<a/><b/>" is
// read in two passes and gives "2 root elements".
std::optional<std::string> check_xml_well_formed(std::string_view bytes) {
  // Counts from the start of the whole part, byte-order mark included, so that reported positions
  // fit the stored bytes.
  std::size_t base = xml_body_offset(bytes);
  std::size_t roots = 0;
  // The reader refuses a second root element; the reading starts again there, so that the
  // roots are counted and what follows them is still looked at.
  for (;;) {
    xml::Reader reader(bytes.substr(base));
    bool restart = false;
    while (!restart) {
      if (!reader.advance()) {
        const std::string_view kind = reader.error().kind;
        if (kind == "second root element") {
          // The offset is relative to the slice this reader was given, so it is added to `base`.
          // The next reader then meets the refused element as its first root, while `roots` keeps
          // its count.
          base += reader.error_offset();
          restart = true;
          break;
        }
        if (auto fault = named_fault(kind)) return fault;
        return fmt::format("at byte {}: {}", base + reader.error_offset(), kind);
      }
      const xml::Event& e = reader.event();
      switch (e.kind) {
        case xml::EventKind::StartTag:
        case xml::EventKind::EmptyTag:
          // The depth already includes an opened start tag but not an empty one, so a root is at 1
          // or 0. In "<a><b/></a>", `a` counts at depth 1 and `b`, also at 1, does not.
          if (reader.depth() == (e.kind == xml::EventKind::StartTag ? 1u : 0u)) ++roots;
          break;
        case xml::EventKind::Doctype:
          return "DOCTYPE";
        case xml::EventKind::End:
          if (roots == 1) return std::nullopt;
          return fmt::format("{} root elements", roots);
        default:
          break;
      }
    }
  }
}

// A later entry for the same part or extension replaces the earlier one. Missing attributes are
// stored as empty texts.
void read_content_type_entry(const xml::Event& element, ContentTypeMap& overrides,
                             ContentTypeMap& defaults) {
  const std::string name = xml_local_name(element);
  if (name == "Override") {
    std::string key = xml_attr_local(element, "PartName").value_or(std::string());
    // Part names in the package have no leading slash, so "/xl/workbook.xml" is stored as
    // "xl/workbook.xml". A name of slashes alone becomes empty.
    const std::size_t start = key.find_first_not_of('/');
    key.erase(0, start == std::string::npos ? key.size() : start);
    overrides.insert_or_assign(ascii_lowered(key),
                               xml_attr_local(element, "ContentType").value_or(std::string()));
  } else if (name == "Default") {
    defaults.insert_or_assign(
        ascii_lowered(xml_attr_local(element, "Extension").value_or(std::string())),
        xml_attr_local(element, "ContentType").value_or(std::string()));
  }
}

// An override for the exact part wins over the default for its extension, which is what follows
// the last dot: "_rels/.rels" is looked up as "rels".
std::optional<std::string> content_type_of(const ContentTypeMap& overrides,
                                           const ContentTypeMap& defaults,
                                           std::string_view part_name) {
  const std::string lowered = ascii_lowered(part_name);
  if (const auto it = overrides.find(lowered); it != overrides.end()) return it->second;
  const std::size_t dot = lowered.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  if (const auto it = defaults.find(std::string_view(lowered).substr(dot + 1));
      it != defaults.end())
    return it->second;
  return std::nullopt;
}

// The two checks are independent: an entry with a bad id still has its target looked up.
void check_relationship_entry(RelationshipContext& context, const xml::Event& element) {
  if (xml_local_name(element) != "Relationship") return;
  const auto id = xml_attr_local(element, "Id");
  // Ids are compared exactly, case included, and only within one relationships part, since the
  // caller makes a new context for each.
  if (!id || id->empty() || context.ids.contains(*id)) {
    context.problems.push_back(fmt::format("{}: missing or duplicate id {}", context.rels_name,
                                           quote_text(id.value_or(std::string()))));
  } else {
    context.ids.insert(*id);
  }
  // An external target is no part of the package, so there is nothing to look up.
  if (const auto mode = xml_attr_local(element, "TargetMode");
      mode && ascii_iequal(*mode, "External"))
    return;
  const std::string target = resolve_rel_target(
      context.source_name, xml_attr_local(element, "Target").value_or(std::string()));
  if (!has_name(context.part_names, target))
    context.problems.push_back(fmt::format("{}: {} points to missing part {}", context.rels_name,
                                           id.value_or(std::string()), target));
}

void check_package(const EditPackage& package, ProblemList& problems, std::size_t sheet_cap) {
  const auto content_types = package_part(package, kContentTypesName);
  if (!content_types) {
    problems.push_back(fmt::format("{} is missing", kContentTypesName));
    // Without readable content types every part would be reported as untyped, so the check stops
    // at this one problem.
    return;
  }
  if (auto fault = check_xml_well_formed(*content_types)) {
    problems.push_back(fmt::format("{}: {}", kContentTypesName, *fault));
    return;
  }
  ContentTypeMap overrides, defaults;
  for_each_tag(*content_types,
               [&](const xml::Event& e) { read_content_type_entry(e, overrides, defaults); });

  std::unordered_set<std::string> names;
  for (const std::string& name : package.names) names.insert(ascii_lowered(name));
  for (const auto& [key, type] : overrides)
    if (!names.contains(key))
      problems.push_back(fmt::format("content type override for missing part /{}", key));

  for (const std::string& name : package.names) {
    if (name == kContentTypesName) continue;
    const auto type = content_type_of(overrides, defaults, name);
    if (!type) problems.push_back(fmt::format("{}: no content type", name));
    const auto bytes = package.parts.find(name);
    // A listed part without stored bytes has had its type checked, but there is nothing to read in
    // it.
    if (bytes == package.parts.end()) continue;
    // Either the type or the name is enough, so an XML part with no content type is still read.
    if ((type && type->ends_with("xml")) || name.ends_with(".xml") || name.ends_with(".rels")) {
      if (auto fault = check_xml_well_formed(bytes->second))
        problems.push_back(fmt::format("{}: {}", name, *fault));
    }
    const auto source = rels_source(name);
    if (!source) continue;
    // An empty source stands for the package itself, which is no part and cannot be missing.
    if (!source->empty() && !names.contains(ascii_lowered(*source)))
      problems.push_back(fmt::format("{}: relationships of missing part {}", name, *source));
    // The empty set starts the ids afresh for this part. Its entries are checked even if the XML
    // is broken, up to the first error.
    RelationshipContext context{{}, problems, name, *source, names};
    for_each_tag(bytes->second, [&](const xml::Event& e) { check_relationship_entry(context, e); });
  }

  std::optional<std::string> main;
  for (const auto& [id, rel] : part_relationships(package, "")) {
    // The first internal relationship of this type decides; later ones are not looked at.
    if (rel.type == "officeDocument" && !rel.external) {
      main = rel.target;
      break;
    }
  }
  if (!main) {
    problems.push_back("no main document relationship");
    return;
  }
  if (!has_name(names, *main)) {
    problems.push_back(fmt::format("main part {} is missing", *main));
    return;
  }
  const auto type = content_type_of(overrides, defaults, *main);
  // Other kinds of document end here without a problem being added.
  if (type && type->find("spreadsheetml") != std::string::npos)
    check_workbook(package, *main, problems, sheet_cap);
}

}  // namespace tw::office::edit
