#pragma once
// The relationships of a part as every editor reads them: the part `folder/file` has its
// relationships in `folder/_rels/file.rels`, the package itself in "_rels/.rels", and each
// relationship's target is turned into the name of the part it points to by one set of rules,
// so that all editors find the same parts.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/office/edit/package/package.h"
#include "core/xml/xml.h"

namespace tw::office::edit {

struct PartRelationship {
  // The relationship type's last segment ("officeDocument"), empty without a type.
  std::string type;
  // Internal: the resolved part name. External: the target exactly as written.
  std::string target;
  bool external = false;
  bool operator==(const PartRelationship&) const = default;
};

// By `Id` in byte order; a missing `Id` is the empty key, and a later duplicate replaces an
// earlier one.
using PartRelationships = std::map<std::string, PartRelationship>;

// "_rels/.rels" for the package (an empty name), else "{folder}/_rels/{file}.rels".
std::string rels_part_name(std::string_view part_name);

// The part's relationships; empty when the package has no relationships part for it. Malformed
// XML ends the reading with what was read before it.
PartRelationships part_relationships(const EditPackage& package, std::string_view part_name);

// One element of a relationships part read into `rels` when it is a `Relationship`.
void read_relationship_entry(std::string_view source_part, PartRelationships& rels,
                             const xml::Event& element);

// The part a target points to from `source_part` (fragment dropped, percent escapes decoded,
// rooted at the package or at the source's folder).
std::string resolve_rel_target(std::string_view source_part, std::string_view target);

// The segments joined with '/', empty ones and "." skipped and ".." taking back the segment
// before it (never above the package root).
std::string normalize_part_path(const std::vector<std::string_view>& segments);

}  // namespace tw::office::edit
