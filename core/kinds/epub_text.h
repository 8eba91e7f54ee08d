#pragma once
// Small pieces the EPUB reader and the EPUB check share: document bytes turned into text,
// attributes read by local name, entity references (also the HTML names books use without
// declaring them), text escaped for HTML, percent escapes, hrefs resolved inside the package and
// a chapter found by its path.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml/xml.h"

namespace tw::kinds {

// UTF-16 by its byte-order mark (an odd last byte dropped), UTF-8 without its mark, else UTF-8;
// an invalid sequence becomes U+FFFD. No declaration inside the document is looked at.
std::string decode_xml_bytes(std::string_view bytes);

// The value of the first attribute of `tag` whose local name is `name` ("xml:lang" answers for
// "lang"), references resolved and white-space characters made spaces; none when there is no
// such attribute or its value holds a reference that cannot be resolved.
std::optional<std::string> xml_attr_local(const xml::Event& tag, std::string_view name);

// The text of a reference (what stands between '&' and ';'): a character reference, one of the
// XML names or of the common HTML names; anything else comes back as written, with '&' and ';'.
std::string decode_entity(std::string_view reference);

// `text` appended to `out` with '&', '<' and '>' escaped, and in attribute mode '"' as well.
void write_xml_escaped(std::string& out, std::string_view text, bool attribute);

// "%XX" escapes decoded, any other '%' kept; the bytes then read as UTF-8 (U+FFFD for invalid
// sequences).
std::string percent_decode_lossy(std::string_view text);

struct PackageHref {
  std::string path;
  std::optional<std::string> fragment;
  bool operator==(const PackageHref&) const = default;
};

// `path`'s segments appended to the folders `parts` (an entry path's folders, outermost first)
// and joined with '/': empty and "." segments dropped, ".." takes back one folder. None when ".."
// climbs above the package root or no segment is left.
std::optional<std::string> join_package_path(std::vector<std::string> parts, std::string_view path);

// An href of the document at `base` (an entry name) resolved to an entry path and a fragment;
// none for an external address, a scheme, an escape above the package root or nothing left.
std::optional<PackageHref> resolve_package_href(std::string_view base, std::string_view href);

// The first chapter equal to `path`, else the first equal to it ignoring ASCII case.
std::optional<std::size_t> find_chapter_index(const std::vector<std::string>& chapters,
                                              std::string_view path);

}  // namespace tw::kinds
