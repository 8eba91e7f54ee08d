#pragma once
// An Office Open XML package opened for one request: a zip archive of parts tied together by
// relationship parts and a content-types part. It owns the archive, a budget of uncompressed
// bytes the request may still read (charged before each read, never raised), and caches of the
// parsed parts and relationship maps, so that styles, masters and layouts shared by many pages
// are read and parsed once per request.
//
// A package is used by the one thread that serves its request. Part names are package paths
// without a leading "/" ("word/document.xml"); the package root is the empty name.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/cancel.h"
#include "core/fs/random_reader.h"
#include "core/package/zip_package.h"
#include "core/xml/tree.h"
#include "platform/fs.h"

namespace tw::office {

// Refused: the file, an entry or a part is missing, malformed, unreadable or not what was asked
// for. Limit: an entry is over the limit of its read, the budget is used up, or an XML nesting
// limit was hit.
enum class PackageError : std::uint8_t { Refused = 0, Limit = 1 };

// The request's budget, and the per-entry limits of relationship and content-types parts and of
// every other part.
inline constexpr std::uint64_t kRequestBudgetBytes = package::kPackageBudgetBytes;
inline constexpr std::uint64_t kRelsEntryBytes = package::kRelsPartBytes;
inline constexpr std::uint64_t kPartEntryBytes = package::kOfficePartBytes;
// How deep a relationship or content-types part may nest.
inline constexpr std::size_t kPackagePartDepth = 128;

// One relationship of a part. `target` is the part it points to, resolved against the source
// part's folder; empty for an external relationship or a target that does not resolve. `type` is
// the relationship type after one of the accepted namespaces (officeDocument, image, styles ...),
// empty when it is in none.
struct PartRelationship {
  std::string target;
  std::string type;
  bool external = false;
};
// By Id. The order carries no meaning: whoever picks one of several orders them.
using PartRels = std::unordered_map<std::string, PartRelationship>;

// A picture part as a data URI ("data:" + MIME type + ";base64," + the bytes), with its size in
// pixels (0 where the picture does not say).
struct ImageDataUri {
  std::string uri;
  double width = 0;
  double height = 0;
};

class OoxmlPackage {
 public:
  // Opens the package that `reader` reads; Refused when it is not a readable zip archive.
  // Reads stop once `cancel` is raised (and fail as Refused).
  static std::expected<std::shared_ptr<OoxmlPackage>, PackageError> open(
      std::shared_ptr<fs::RandomReader> reader, CancelToken cancel = {});
  // The same over an open file of `size` bytes, which the package keeps and closes.
  static std::expected<std::shared_ptr<OoxmlPackage>, PackageError> open(platform::File file,
                                                                         std::uint64_t size,
                                                                         CancelToken cancel = {});

  const package::ZipPackage& archive() const { return archive_; }
  std::uint64_t budget() const { return budget_; }

  // The entry of exactly this name, else the first of the first 100,000 entries equal to it with
  // ASCII letters folded.
  std::optional<std::uint64_t> zip_entry_index(std::string_view name) const;

  // The bytes of the entry `zip_entry_index` finds. Its declared size over `per_entry_limit` or
  // over the budget is Limit; otherwise the budget is charged with it before the read (and stays
  // charged when the read fails). A read error, a CRC mismatch or a length other than the
  // declared one is Refused.
  std::expected<std::string, PackageError> zip_read_budgeted(std::string_view name,
                                                             std::uint64_t per_entry_limit);

  // The bytes of the entry `zip_entry_index` finds, handed to `sink` piece by piece, at most
  // `cap` of them and never more than the budget holds; the budget is charged with what was
  // handed over. True when the entry went on past that (the sink saw only its head). A read
  // error or a CRC mismatch is Refused; a sink that answers false stops the read, which then
  // answers Refused too.
  std::expected<bool, PackageError> zip_stream_budgeted(
      std::string_view name, std::uint64_t cap,
      const std::function<bool(std::string_view)>& sink);

  // The relationships of `part_name` ("" for the package), read again on every call. A part
  // without a relationship part has none; the package without _rels/.rels is Refused.
  std::expected<PartRels, PackageError> read_part_rels(std::string_view part_name);

  // The main part: the one internal officeDocument relationship of the package, naming an entry
  // by its exact name, whose Override in [Content_Types].xml gives `content_type_base` +
  // ".main+xml".
  std::expected<std::string, PackageError> find_main_part(std::string_view content_type_base);

  // The element tree of a part, read with the part limit and cached; null (cached too) when the
  // part cannot be read or parsed, whatever the reason.
  std::shared_ptr<const xml::XmlTree> package_xml(std::string_view part_name);
  // The relationships of a part, cached; an empty map when they cannot be read.
  std::shared_ptr<const PartRels> package_rels(std::string_view part_name);
  // The internal, resolved target of relationship `id` of a part.
  std::optional<std::string> rel_target(std::string_view part_name, std::string_view id);
  // The target of the internal relationship of `type` with a target; of several, the one whose
  // Id is first in byte order.
  std::optional<std::string> rel_target_of_type(std::string_view part_name, std::string_view type);

  // The picture parts already turned into data URIs in this request, by part name; a part that
  // gave no picture is held as null, so it is not read again.
  std::unordered_map<std::string, std::shared_ptr<const ImageDataUri>>& image_cache() {
    return image_cache_;
  }

 private:
  explicit OoxmlPackage(package::ZipPackage archive) : archive_(std::move(archive)) {}

  package::ZipPackage archive_;
  std::uint64_t budget_ = kRequestBudgetBytes;
  std::unordered_map<std::string, std::shared_ptr<const xml::XmlTree>> xml_cache_;
  std::unordered_map<std::string, std::shared_ptr<const PartRels>> rels_cache_;
  std::unordered_map<std::string, std::shared_ptr<const ImageDataUri>> image_cache_;
};

// The archive's exact lookup alone (no letter-case fallback).
std::optional<std::uint64_t> zip_find_exact(const package::ZipPackage& archive,
                                            std::string_view name);

// The name of the relationship part of `part_name`: word/document.xml gives
// word/_rels/document.xml.rels, the root "" gives _rels/.rels.
std::string rels_part_name(std::string_view part_name);

// A relationship target resolved against the folder of its source part; none for a target with
// "#", ":", "?", "\" or NUL, an empty segment, or a ".." above the root. Percent escapes stay.
std::optional<std::string> resolve_part_target(std::string_view folder, std::string_view target);

}  // namespace tw::office
