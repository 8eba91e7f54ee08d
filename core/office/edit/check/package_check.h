#pragma once
// The structure check of an office package: the content-types part, the content type of every
// part, the well-formedness of every XML part, every relationships part with its source part and
// its targets, and the main document relationship; a workbook goes on to the workbook check. A
// save runs it on the source and on the written package and compares the texts exactly, so the
// same defect always gives the same text.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/office/edit/check/sheet_check.h"
#include "core/office/edit/package/package.h"
#include "core/xml/xml.h"

namespace tw::office::edit {

// Keys lower-cased: part names without their leading '/', and extensions.
using ContentTypeMap = std::map<std::string, std::string, std::less<>>;

// `sheet_cap` as for check_workbook.
void check_package(const EditPackage& package, ProblemList& problems,
                   std::size_t sheet_cap = kSheetProblemCap);

// None for a well-formed part, else what is wrong with it.
std::optional<std::string> check_xml_well_formed(std::string_view bytes);

// One element of the content-types part read into the maps.
void read_content_type_entry(const xml::Event& element, ContentTypeMap& overrides,
                             ContentTypeMap& defaults);

std::optional<std::string> content_type_of(const ContentTypeMap& overrides,
                                           const ContentTypeMap& defaults,
                                           std::string_view part_name);

// What the entries of one relationships part are checked against.
struct RelationshipContext {
  std::set<std::string, std::less<>> ids;  // the Ids met so far in this part
  ProblemList& problems;
  std::string_view rels_name;
  std::string_view source_name;
  // The package's part names lower-cased (ASCII).
  const std::unordered_set<std::string>& part_names;
};

void check_relationship_entry(RelationshipContext& context, const xml::Event& element);

}  // namespace tw::office::edit
