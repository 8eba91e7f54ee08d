// The checks of the zip-based documents: an office document must be a package whose
// relationships name exactly one main part of the claimed type, and an EPUB book a package whose
// container names a package document with at least one chapter.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/kinds/epub_book.h"
#include "core/kinds/epub_text.h"
#include "core/kinds/package.h"
#include "core/kinds/probe_parts.h"
#include "core/xml/xml.h"

namespace tw::kinds {

namespace {

using Bytes = std::string_view;

// Limits handed to zip_probe before an archive is opened: 2 MiB for office documents, 8 MiB for
// books.
constexpr std::uint64_t kOfficeDirectoryLimit = 2u << 20;
constexpr std::uint64_t kEpubDirectoryLimit = 8u << 20;
// The main part's root start tag must end within this many bytes, since no more of the part is
// read.
constexpr std::size_t kMainPartHead = 16384;
constexpr std::size_t kPackageDepth = 128;

// What follows the prefix becomes the relationship's kind, so the transitional and strict forms of
// one type give the same kind, such as "officeDocument".
constexpr Bytes kRelationshipTypePrefixes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/",
    "http://schemas.microsoft.com/office/2007/relationships/",
    "http://schemas.microsoft.com/office/2011/relationships/",
};

// A package part read under the package rules: one root of the given local name and namespace
// (declared on it), nesting of at most 128 levels, no processing instruction or document type,
// only white space outside the root. `element` sees every element, the root included, with its
// attributes; false from it refuses.
template <class Element>
bool read_package_xml(Bytes doc, Bytes root, Bytes ns, Element element) {
  xml::Reader reader(doc, {.max_depth = kPackageDepth});
  bool root_seen = false;
  for (;;) {
    auto e = reader.next();
    if (!e) return false;
    switch (e->kind) {
      case xml::EventKind::End:
        // A document that ends without any element is refused too.
        return root_seen;
      case xml::EventKind::Pi:
      case xml::EventKind::Doctype:
        return false;
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag:
        if (!root_seen) {
          // Only the first element is checked against the wanted name and namespace; judging the
          // ones below it is left to the callback.
          if (!xml::xml_tag_in_ns({.local = root, .ns = ns}, *e)) return false;
          root_seen = true;
        } else if (e->kind == xml::EventKind::EmptyTag && reader.depth() + 1 > kPackageDepth) {
          return false;  // an empty element counts as a level of its own
        }
        if (!element(*e)) return false;
        break;
      default:
        break;
    }
  }
}

// The main namespaces of the three document types: transitional, then strict.
struct MainRoot {
  // The claimed MIME type, the local name its main part's root must have, and the word that tells
  // its namespace from those of the other two types.
  Bytes mime, root, ml;
};
constexpr MainRoot kMainRoots[] = {
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "document",
     "wordprocessingml"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "workbook",
     "spreadsheetml"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "presentation",
     "presentationml"},
};

// Decides at the first element and reads no further, because head is usually cut off in the middle
// of the document. Only a declaration, comments and white space may come before that element; if
// the head ends first, the answer is false.
bool main_root_ok(Bytes head, const MainRoot& want) {
  xml::Reader reader(head);
  for (;;) {
    auto e = reader.next();
    if (!e) return false;
    switch (e->kind) {
      case xml::EventKind::Declaration:
      case xml::EventKind::Comment:
        continue;
      case xml::EventKind::Text:
        if (e->text.find_first_not_of(" \t\r\n") != Bytes::npos) return false;
        continue;
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag: {
        if (xml::local_name(e->name) != want.root) return false;
        const auto ns = xml::declared_namespace(*e);
        if (!ns) return false;
        // The word goes into both namespace patterns, so "wordprocessingml" is accepted before
        // "/2006/main" in the transitional form and before "/main" in the strict one.
        const std::string ml(want.ml);
        return *ns == "http://schemas.openxmlformats.org/" + ml + "/2006/main" ||
               *ns == "http://purl.oclc.org/ooxml/" + ml + "/main";
      }
      default:
        return false;
    }
  }
}

}  // namespace

std::optional<RelationshipMap> read_relationships(std::string_view text,
                                                  std::string_view source_part) {
  // Relative targets start from the folder of the source part: for "word/document.xml" the folder
  // is "word/", and "media/a.png" becomes "word/media/a.png". The package itself has an empty
  // folder.
  const auto slash = source_part.rfind('/');
  const std::string folder(slash == Bytes::npos ? Bytes() : source_part.substr(0, slash + 1));
  RelationshipMap by_id;
  const bool ok =
      read_package_xml(text, "Relationships", xml::kRelationshipsNs, [&](const xml::Event& e) {
        // Other elements, the root included, are passed over without refusing the part.
        if (xml::local_name(e.name) != "Relationship") return true;
        const auto id = xml::attribute(e, "Id"), type = xml::attribute(e, "Type"),
                   target = xml::attribute(e, "Target");
        // One incomplete relationship refuses the whole part rather than being skipped.
        if (!id || !type || !target) return false;
        PackageRelationship r;
        const auto mode = xml::attribute(e, "TargetMode");
        // A missing TargetMode means internal. Any value other than exactly "Internal" counts as
        // external, and the target then stays empty.
        r.external = mode && *mode != "Internal";
        if (!r.external) {
          const std::string t = xml::expand_predefined(*target).value_or(std::string());
          // A target with a leading slash is taken from the package root, so the folder is not put
          // in front. One that does not resolve is kept with an empty target, and callers must
          // check for that.
          r.target = join_package_path({}, Bytes(t).starts_with('/') ? t : folder + t)
                         .value_or(std::string());
        }
        const std::string type_text = xml::expand_predefined(*type).value_or(std::string());
        // A type with none of these prefixes leaves the kind empty, and a search for a named kind
        // passes over it.
        for (Bytes prefix : kRelationshipTypePrefixes) {
          if (Bytes(type_text).starts_with(prefix)) {
            r.kind = type_text.substr(prefix.size());
            break;
          }
        }
        by_id[xml::expand_predefined(*id).value_or(std::string(*id))] = std::move(r);
        return true;
      });
  if (!ok) return std::nullopt;
  return by_id;
}

std::vector<std::string_view> rel_targets_of_kind(const RelationshipMap& rels,
                                                  std::string_view kind) {
  // The views point into the strings of rels, so the map must outlive the result.
  std::vector<std::string_view> out;
  for (const auto& [id, r] : rels)
    if (r.kind == kind && !r.external) out.push_back(r.target);
  // Sorting before the cut makes the kept 200 the first by target name, whatever their Ids are.
  std::sort(out.begin(), out.end());
  if (out.size() > 200) out.resize(200);
  return out;
}

// Goes from cheap checks to dearer ones: the claimed type and first bytes, the zip directory, the
// package relationships, the content types, and last the head of the main part. Each step uses
// what the one before established, and the first failure refuses the document.
bool office_package_check(fs::RandomReader& source, std::string_view head, std::string_view mime,
                          const CancelToken& cancel) {
  const MainRoot* want = nullptr;
  for (const auto& r : kMainRoots)
    if (r.mime == mime) want = &r;
  if (!want || !probes::starts(head, Bytes("PK\x03\x04", 4))) return false;
  const probes::Probed in(source, cancel, head);
  if (!probes::zip_probe(in, kOfficeDirectoryLimit)) return false;
  auto archive = package::ZipPackage::open(source, false, cancel);
  if (!archive) return false;
  // One budget serves both the relationships and the content types, on top of the limit for each
  // part.
  std::uint64_t budget = package::kPackageBudgetBytes;

  auto rels_bytes = archive->read_budgeted("_rels/.rels", package::kRelsPartBytes, budget);
  if (!rels_bytes) return false;
  const auto rels = read_relationships(xml::decode_xml_bytes(*rels_bytes), "");
  if (!rels) return false;
  const PackageRelationship* main = nullptr;
  for (const auto& [id, r] : *rels) {
    if (r.external || r.kind != "officeDocument") continue;
    // A second main part makes the document ambiguous, so it is refused instead of picking one.
    if (main) return false;
    main = &r;
  }
  if (!main || main->target.empty() || !archive->has_entry(main->target)) return false;

  auto types = archive->read_budgeted("[Content_Types].xml", package::kRelsPartBytes, budget);
  if (!types) return false;
  // For a word processing document this ends in "wordprocessingml.document.main+xml". A main part
  // declared with another type is refused even if the file's claimed type is right.
  const std::string expected = std::string(mime) + ".main+xml";
  // Content types name parts with a leading slash, which resolved targets lack.
  const std::string part_name = "/" + main->target;
  int matches = 0;
  bool type_ok = false;
  const std::string types_text = xml::decode_xml_bytes(*types);
  const bool types_read =
      read_package_xml(types_text, "Types", xml::kContentTypesNs, [&](const xml::Event& e) {
        if (xml::local_name(e.name) != "Override") return true;
        const auto name = xml::attribute(e, "PartName");
        // Entries for other parts are ignored. Only an Override counts, so a main part covered
        // just by a default for its extension leaves matches at 0 and is refused.
        if (!name || xml::expand_predefined(*name) != part_name) return true;
        // Returning false stops the reading at once, so a repeated entry for the main part refuses
        // the document even if both agree.
        if (++matches > 1) return false;
        const auto content_type = xml::attribute(e, "ContentType");
        type_ok = content_type && xml::expand_predefined(*content_type) == expected;
        return type_ok;
      });
  if (!types_read || matches != 1 || !type_ok) return false;

  const auto main_head = archive->read_head(main->target, kMainPartHead);
  return main_head && main_root_ok(*main_head, *want);
}

// Follows the chain a reader of the book would need: the container names the package document,
// that document parses, and its spine leads to a chapter. A break anywhere refuses the file.
bool epub_book_check(fs::RandomReader& source, std::string_view head, const CancelToken& cancel) {
  if (!probes::starts(head, Bytes("PK\x03\x04", 4))) return false;
  const probes::Probed in(source, cancel, head);
  if (!probes::zip_probe(in, kEpubDirectoryLimit)) return false;
  auto archive = package::ZipPackage::open(source, true, cancel);
  if (!archive) return false;
  const auto opf_name = epub_package_name(*archive);
  if (!opf_name) return false;
  auto opf = archive->read_named(*opf_name, kProbeEntryBytes);
  if (!opf) return false;
  const auto doc = read_package_document(xml::decode_xml_bytes(*opf), *opf_name);
  if (!doc) return false;
  std::size_t at = 0;
  // The search starts at the beginning of the spine, and one document found is enough.
  return next_spine_document(at, *doc, *archive).has_value();
}

}  // namespace tw::kinds
