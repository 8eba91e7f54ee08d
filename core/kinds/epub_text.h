#pragma once
// Small pieces the EPUB reader and the EPUB check share: percent escapes, hrefs resolved inside
// the package and a chapter found by its path.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml/text.h"

namespace tw::kinds {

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
