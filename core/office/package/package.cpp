/*
 * Reads an Office document's ZIP archive by part name and follows the relationships between its
 * parts. Relationship and content-type parts go through one strict walker, and their targets are
 * resolved to names without a leading slash, which serve directly as names for further reads.
 * Entry reads and streams draw on one shared budget_, so what is read early limits what can be
 * read later. The parsing behind find_main_part reports errors, while package_xml and package_rels
 * turn failures into null or an empty map and cache that result.
 */
#include "core/office/package/package.h"

#include <algorithm>
#include <vector>

#include "core/fs/positioned.h"
#include "core/xml/text.h"
#include "core/xml/xml.h"

namespace tw::office {

namespace {

using Unexpected = std::unexpected<PackageError>;

// Each prefix ends in a slash, so cutting it off leaves a short type such as "officeDocument", the
// same for the transitional and strict namespaces. A type under no listed prefix is kept as an
// empty string.
constexpr std::string_view kRelationshipTypePrefixes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/",
    "http://schemas.microsoft.com/office/2007/relationships/",
    "http://schemas.microsoft.com/office/2011/relationships/",
};

bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\r") == text.npos; }

// Walks a relationship or content-types part: one root of local name `root` declared in `ns`,
// nesting of at most kPackagePartDepth (an empty element counts as a level), only white space
// outside the root, no processing instruction or document type. `on_start` sees every start
// tag, the root included, and may refuse.
template <class OnStart>
std::expected<void, PackageError> walk_package_part(std::string_view bytes, std::string_view root,
                                                    std::string_view ns, OnStart on_start) {
  // UTF-16 parts are read as the gate's check reads them.
  const std::string text = xml::decode_xml_bytes(bytes);
  // The reader's own limit is twice the part's, so too deep a nesting meets the check below first
  // and is reported as Limit; an error from the reader itself comes back as Refused.
  xml::Reader reader(text, {.max_depth = kPackagePartDepth * 2});
  std::size_t depth = 0;
  bool root_seen = false;
  for (;;) {
    auto e = reader.next();
    if (!e) return Unexpected(PackageError::Refused);
    switch (e->kind) {
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag:
        if (depth == 0) {
          // The namespace is checked on the root only; the callbacks compare local names. A second
          // root is refused even if it matches.
          if (root_seen || !xml::xml_tag_in_ns({.local = root, .ns = ns}, *e))
            return Unexpected(PackageError::Refused);
          root_seen = true;
        } else if (depth + 1 > kPackagePartDepth) {
          return Unexpected(PackageError::Limit);
        }
        // Raised before on_start so that the callback runs inside the element. An empty tag has no
        // end event and is closed again right after it.
        ++depth;
        if (auto refused = on_start(*e); !refused) return refused;
        if (e->kind == xml::EventKind::EmptyTag) --depth;
        break;
      case xml::EventKind::EndTag:
        // Keeps the unsigned depth from wrapping below zero.
        if (depth == 0) return Unexpected(PackageError::Refused);
        --depth;
        break;
      case xml::EventKind::Text:
        if (depth == 0 && !blank(e->text)) return Unexpected(PackageError::Refused);
        break;
      case xml::EventKind::Pi:
      case xml::EventKind::Doctype:
        return Unexpected(PackageError::Refused);
      case xml::EventKind::End:
        if (!root_seen || depth != 0) return Unexpected(PackageError::Refused);
        return {};
      // The reader was given the whole text at once, so a request for more means that the part
      // breaks off.
      case xml::EventKind::NeedMore:
        return Unexpected(PackageError::Refused);
      default:
        break;  // CDATA, comments, the declaration, references
    }
  }
}

// The folder of a part name: what stands before its last "/".
std::string_view folder_of(std::string_view part_name) {
  const auto slash = part_name.rfind('/');
  // A part at the top level has an empty folder, which resolve_part_target takes as the package
  // root.
  return slash == part_name.npos ? std::string_view() : part_name.substr(0, slash);
}

// Only an oversized entry counts as Limit; a caller can't tell the other failures apart.
PackageError error_of(package::EntryFailure f) {
  return f == package::EntryFailure::TooLarge ? PackageError::Limit : PackageError::Refused;
}

}  // namespace

std::expected<std::shared_ptr<OoxmlPackage>, PackageError> OoxmlPackage::open(
    std::shared_ptr<fs::RandomReader> reader, CancelToken cancel) {
  auto archive = package::ZipPackage::open(std::move(reader), false, std::move(cancel));
  if (!archive) return Unexpected(PackageError::Refused);
  return std::shared_ptr<OoxmlPackage>(new OoxmlPackage(std::move(*archive)));
}

// The file moves into the reader, which owns it from then on; size is the length that the reader
// is told to work with.
std::expected<std::shared_ptr<OoxmlPackage>, PackageError> OoxmlPackage::open(platform::File file,
                                                                              std::uint64_t size,
                                                                              CancelToken cancel) {
  return open(std::shared_ptr<fs::RandomReader>(
                  fs::direct_reader(fs::positioned_file_owned(std::move(file)), size)),
              std::move(cancel));
}

// find_main_part insists on the exact spelling through this lookup, while zip_entry_index accepts
// a folded match.
std::optional<std::uint64_t> zip_find_exact(const package::ZipPackage& archive,
                                            std::string_view name) {
  return archive.find_exact(name);
}

std::optional<std::uint64_t> OoxmlPackage::zip_entry_index(std::string_view name) const {
  return archive_.find_folded(name);
}

// Works against the same budget_ that zip_stream_budgeted draws down, so an entry within
// per_entry_limit can still fail late in a package's use.
std::expected<std::string, PackageError> OoxmlPackage::zip_read_budgeted(
    std::string_view name, std::uint64_t per_entry_limit) {
  auto bytes = archive_.read_budgeted(name, per_entry_limit, budget_);
  if (!bytes) return Unexpected(error_of(bytes.error()));
  return std::move(*bytes);
}

// Hands the entry to sink piece by piece. True means that cap or the budget cut the data short,
// false that it did not; a missing entry is an error.
std::expected<bool, PackageError> OoxmlPackage::zip_stream_budgeted(
    std::string_view name, std::uint64_t cap, const std::function<bool(std::string_view)>& sink) {
  const auto index = zip_entry_index(name);
  if (!index) return Unexpected(PackageError::Refused);
  // Fixed before streaming. handed never passes limit, and budget_ falls in step with it, so the
  // subtraction below can't wrap as long as sink doesn't spend the budget itself.
  const std::uint64_t limit = std::min(cap, budget_);
  std::uint64_t handed = 0;
  bool cut = false;
  const auto streamed = archive_.stream_index(*index, [&](std::string_view piece) {
    // With limit 100 and 90 handed over, a piece of 30 shrinks to 10, which sink still gets before
    // the stream stops. An entry of exactly 100 bytes is not cut.
    if (handed + piece.size() > limit) {
      piece = piece.substr(0, static_cast<std::size_t>(limit - handed));
      cut = true;
    }
    handed += piece.size();
    budget_ -= piece.size();
    if (!piece.empty() && !sink(piece)) {
      // The sink's refusal takes precedence over a cut in the same piece, so the result doesn't
      // claim that the limit ended the stream.
      cut = false;
      return false;
    }
    return !cut;
  });
  // Stopping at a cut may look like a failure to stream_index, so a failure counts only when no
  // cut was made.
  if (!streamed && !cut) return Unexpected(PackageError::Refused);
  return cut;
}

// "word/document.xml" gives "word/_rels/document.xml.rels", while "a.xml" and "/a.xml" both give
// "_rels/a.xml.rels". The empty name stands for the package itself.
std::string rels_part_name(std::string_view part_name) {
  if (part_name.empty()) return "_rels/.rels";
  const auto slash = part_name.rfind('/');
  if (slash == part_name.npos || slash == 0) {
    const std::string_view file = slash == part_name.npos ? part_name : part_name.substr(1);
    return "_rels/" + std::string(file) + ".rels";
  }
  return std::string(part_name.substr(0, slash)) + "/_rels/" +
         std::string(part_name.substr(slash + 1)) + ".rels";
}

// From folder "word", "../media/a.png" becomes "media/a.png" and "/word/b.xml" becomes
// "word/b.xml"; "../../a.png" climbs above the root and gives nothing.
std::optional<std::string> resolve_part_target(std::string_view folder, std::string_view target) {
  // The length 5 is needed to take in the final NUL, at which a plain literal would end. The colon
  // rules out targets with a scheme, "#" and "?" those with a fragment or query.
  if (target.find_first_of(std::string_view("#:?\\\0", 5)) != target.npos) return std::nullopt;
  std::vector<std::string_view> segments;
  // A leading slash makes the target absolute, so the folder is left out. The segments are views
  // into folder and target, and nothing is copied until the end.
  if (!target.starts_with('/') && !folder.empty()) {
    for (std::size_t at = 0;;) {
      const auto slash = folder.find('/', at);
      segments.push_back(folder.substr(at, slash == folder.npos ? folder.npos : slash - at));
      if (slash == folder.npos) break;
      at = slash + 1;
    }
  }
  const auto first = target.find_first_not_of('/');
  const std::string_view rest = first == target.npos ? std::string_view() : target.substr(first);
  for (std::size_t at = 0;;) {
    const auto slash = rest.find('/', at);
    const std::string_view segment = rest.substr(at, slash == rest.npos ? rest.npos : slash - at);
    // Refuses an empty target, a doubled slash inside it and a slash at its end.
    if (segment.empty()) return std::nullopt;
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    if (slash == rest.npos) break;
    at = slash + 1;
  }
  // A target such as ".." from "word" leads to the root, which is not a part.
  if (segments.empty()) return std::nullopt;
  std::string out;
  for (std::string_view s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

std::expected<PartRels, PackageError> OoxmlPackage::read_part_rels(std::string_view part_name) {
  const std::string rels_name = rels_part_name(part_name);
  // A part without relationships is normal; the package's own are required.
  if (!part_name.empty() && !zip_entry_index(rels_name)) return PartRels{};
  const std::string bytes = TW_TRY(zip_read_budgeted(rels_name, kRelsEntryBytes));
  const std::string_view folder = folder_of(part_name);
  PartRels rels;
  TW_TRY(walk_package_part(bytes, "Relationships", xml::kRelationshipsNs,
                           [&](const xml::Event& e) -> std::expected<void, PackageError> {
                             if (xml::local_name(e.name) != "Relationship") return {};
                             auto id = xml::xml_attr_string(e, "Id");
                             const auto type = xml::xml_attr_string(e, "Type");
                             const auto target = xml::xml_attr_string(e, "Target");
                             // One incomplete relationship refuses the whole part rather than
                             // being skipped.
                             if (!id || !type || !target) return Unexpected(PackageError::Refused);
                             PartRelationship r;
                             const auto mode = xml::xml_attr_string(e, "TargetMode");
                             // A missing TargetMode means internal; a value other than exactly
                             // "Internal" makes it external, and its target stays empty.
                             r.external = mode && *mode != "Internal";
                             // An unresolvable target doesn't refuse the part. The relationship is
                             // kept with an empty target, which the lookups below pass over.
                             if (!r.external)
                               r.target =
                                   resolve_part_target(folder, *target).value_or(std::string());
                             for (std::string_view prefix : kRelationshipTypePrefixes) {
                               if (std::string_view(*type).starts_with(prefix)) {
                                 r.type = type->substr(prefix.size());
                                 break;
                               }
                             }
                             // try_emplace leaves an existing entry alone, so a repeated Id shows
                             // as a failed insertion.
                             if (!rels.try_emplace(std::move(*id), std::move(r)).second)
                               return Unexpected(PackageError::Refused);
                             return {};
                           }));
  return rels;
}

// The main part has to be the only internal officeDocument relationship of the package, exist
// under exactly that name, and have one Override whose type is content_type_base plus ".main+xml".
std::expected<std::string, PackageError> OoxmlPackage::find_main_part(
    std::string_view content_type_base) {
  const PartRels root = TW_TRY(read_part_rels(""));
  // Points into root, which must stay alive and unchanged until the target is returned.
  const PartRelationship* main = nullptr;
  for (const auto& [id, r] : root) {
    if (r.external || r.type != "officeDocument") continue;
    if (main) return Unexpected(PackageError::Refused);
    main = &r;
  }
  if (!main || main->target.empty() || !zip_find_exact(archive_, main->target))
    return Unexpected(PackageError::Refused);

  const std::string types = TW_TRY(zip_read_budgeted("[Content_Types].xml", kRelsEntryBytes));
  // Content types write part names with a leading slash, which resolved targets lack.
  const std::string part_name = "/" + main->target;
  const std::string expected = std::string(content_type_base) + ".main+xml";
  bool matched = false;
  TW_TRY(walk_package_part(types, "Types", xml::kContentTypesNs,
                           [&](const xml::Event& e) -> std::expected<void, PackageError> {
                             if (xml::local_name(e.name) != "Override") return {};
                             const auto name = xml::xml_attr_string(e, "PartName");
                             if (!name || *name != part_name) return {};
                             // A second Override for the part is refused even if it repeats the
                             // same type.
                             if (matched) return Unexpected(PackageError::Refused);
                             const auto type = xml::xml_attr_string(e, "ContentType");
                             if (!type || *type != expected)
                               return Unexpected(PackageError::Refused);
                             matched = true;
                             return {};
                           }));
  if (!matched) return Unexpected(PackageError::Refused);
  return main->target;
}

// Returns null when the part can't be read or parsed. The null is cached too, so a bad part isn't
// read again at the budget's expense.
std::shared_ptr<const xml::XmlTree> OoxmlPackage::package_xml(std::string_view part_name) {
  std::string key(part_name);
  if (auto it = xml_cache_.find(key); it != xml_cache_.end()) return it->second;
  std::shared_ptr<const xml::XmlTree> tree;
  if (auto bytes = zip_read_budgeted(part_name, kPartEntryBytes))
    if (auto parsed = xml::xml_parse_tree(*bytes)) tree = std::move(*parsed);
  xml_cache_.emplace(std::move(key), tree);
  return tree;
}

// Never returns null: a part whose relationships are missing or refused gets an empty map, which
// is cached like a good one.
std::shared_ptr<const PartRels> OoxmlPackage::package_rels(std::string_view part_name) {
  std::string key(part_name);
  if (auto it = rels_cache_.find(key); it != rels_cache_.end()) return it->second;
  auto read = read_part_rels(part_name);
  auto rels = std::make_shared<const PartRels>(read ? std::move(*read) : PartRels{});
  rels_cache_.emplace(std::move(key), rels);
  return rels;
}

// A missing id, an external relationship and an unresolvable target all give nothing, so a
// returned name is never empty.
std::optional<std::string> OoxmlPackage::rel_target(std::string_view part_name,
                                                    std::string_view id) {
  if (id.empty()) return std::nullopt;
  const auto rels = package_rels(part_name);
  const auto it = rels->find(std::string(id));
  if (it == rels->end() || it->second.external || it->second.target.empty()) return std::nullopt;
  return it->second.target;
}

std::optional<std::string> OoxmlPackage::rel_target_of_type(std::string_view part_name,
                                                            std::string_view type) {
  const auto rels = package_rels(part_name);
  const std::pair<const std::string, PartRelationship>* best = nullptr;
  for (const auto& entry : *rels) {
    const PartRelationship& r = entry.second;
    if (r.external || r.target.empty() || r.type != type) continue;
    // The smallest id wins, which makes the choice independent of the map's order. Ids compare as
    // strings, so "rId10" comes before "rId2".
    if (!best || entry.first < best->first) best = &entry;
  }
  if (!best) return std::nullopt;
  return best->second.target;
}

}  // namespace tw::office
