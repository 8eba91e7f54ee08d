#pragma once
// The checks of the zip-based documents (EPUB books and the office documents) and the office
// relationships they read. The archive is read through a random-access reader (the gate's
// descriptor, a member of another archive, bytes in memory) as a zip package (core/package).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/random_reader.h"
#include "core/package/zip_package.h"

namespace tw::kinds {

// The most bytes one named entry read of a probe takes.
inline constexpr std::uint64_t kProbeEntryBytes = 4u << 20;

// One relationship of a package part: its target resolved to a part name (empty for an external
// one or a target that does not resolve), its kind (the type after its namespace).
struct PackageRelationship {
  std::string target;
  std::string kind;
  bool external = false;
};
using RelationshipMap = std::map<std::string, PackageRelationship>;  // by Id, the later winning

// The relationships part of `source_part` ("" for the package itself) read under the package
// rules; none when it is malformed or a relationship lacks its Id, Type or Target.
std::optional<RelationshipMap> read_relationships(std::string_view text,
                                                  std::string_view source_part);

// The internal targets of the relationships of one kind, sorted, at most 200.
std::vector<std::string_view> rel_targets_of_kind(const RelationshipMap& rels,
                                                  std::string_view kind);

// The office package check and the EPUB book check of the file `source` reads.
bool office_package_check(fs::RandomReader& source, std::string_view head, std::string_view mime,
                          const CancelToken& cancel);
bool epub_book_check(fs::RandomReader& source, std::string_view head, const CancelToken& cancel);

}  // namespace tw::kinds
