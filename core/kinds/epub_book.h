#pragma once
// An EPUB book opened for the viewer: its package read through the container, the encryption
// check made (only font obfuscation is allowed), the title, creator and language, the chapters
// in reading order and the documents that can serve as its table of contents.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/kinds/gate.h"
#include "core/kinds/package.h"

namespace tw::kinds {

enum class EpubFailure : std::uint8_t { Refused = 0, Limit = 1, Drm = 2 };

inline constexpr std::size_t kMaxSpineItems = 5000;

struct ManifestItem {
  std::string href;
  std::string media_type;
  bool nav = false;
  // Where the item stands in the manifest: the nav and NCX documents are the first ones in
  // document order, whatever order the map keeps.
  std::size_t position = 0;
};
using Manifest = std::unordered_map<std::string, ManifestItem>;

// What the package document says, as the reader and the EPUB check read it.
struct PackageDocument {
  std::string title, creator, language;
  Manifest manifest;
  std::vector<std::string> spine;  // idrefs, in order
  std::optional<std::string> toc;  // the spine's toc id
  bool rtl = false;
};

// The package document at `opf_name` (its text already decoded): Refused for an XML error, a
// first element other than `package` or no package; Limit past kMaxSpineItems itemrefs.
std::expected<PackageDocument, EpubFailure> read_package_document(std::string_view text,
                                                                  std::string_view opf_name);

// The next chapter from spine position `at` (moved past it): an item that exists, whose media
// type is empty or names html or xml, and whose href names an entry; none at the end.
std::optional<std::string> next_spine_document(std::size_t& at, const PackageDocument& doc,
                                               const package::ZipPackage& archive);

std::optional<std::string> manifest_href_lookup(const Manifest& manifest, std::string id);
std::optional<std::string> epub_ncx_href(const std::optional<std::string>& toc_href,
                                         const Manifest& manifest);

struct EpubBook {
  package::ZipPackage archive;
  std::string title, creator, language;
  std::vector<std::string> chapters;  // entry names; never empty
  std::optional<std::string> nav;
  std::optional<std::string> ncx;
  bool rtl = false;
};

// Opens a book the gate checked for the kind epub; the archive keeps the file.
std::expected<EpubBook, EpubFailure> epub_open_book(CheckedFile file);

// The container's package document: the first rootfile whose full-path names an entry.
std::expected<std::string, EpubFailure> epub_package_name(const package::ZipPackage& archive);

}  // namespace tw::kinds
