/*
 * Turns chapters and raw XML fragments into a complete zip. book_bytes derives ids, manifest and
 * spine from the order of the chapters, and write_book stores the result in the test's folder. The
 * fragments go in unescaped, so a test can write whatever package document it needs.
 */
#pragma once
// Test support: small EPUB books written as files, with the chapters and other members given.

#include <string>
#include <utility>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/package/zip_testing.h"

namespace tw::epub::testing {

struct Chapter {
  std::string name;  // under OEBPS/
  std::string text;
};

struct BookParts {
  std::vector<Chapter> chapters;
  std::vector<package::testing::Member> extra;  // further members, with full names
  std::string metadata;                         // inside <metadata>
  std::string manifest_extra;                   // further manifest items
  // Pasted straight after the element name, so a value must begin with a space.
  std::string spine_attrs;                      // on <spine>
};

inline std::string book_bytes(const BookParts& parts) {
  std::string manifest, spine;
  for (std::size_t i = 0; i < parts.chapters.size(); ++i) {
    // The id ties a manifest item to its spine entry: chapters get c0, c1 and so on, and
    // manifest_extra must not reuse those.
    const std::string id = "c" + std::to_string(i);
    manifest += "<item id=\"" + id + "\" href=\"" + parts.chapters[i].name +
                "\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"" + id + "\"/>";
  }
  const std::string opf =
      "<package xmlns=\"http://www.idpf.org/2007/opf\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" version=\"3.0\"><metadata>" +
      parts.metadata + "</metadata><manifest>" + manifest + parts.manifest_extra +
      "</manifest><spine" + parts.spine_attrs + ">" + spine + "</spine></package>";
  // The EPUB container format wants the mimetype entry first in the zip.
  std::vector<package::testing::Member> members = {
      {"mimetype", "application/epub+zip", true},
      {"META-INF/container.xml",
       "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
       "<rootfile full-path=\"OEBPS/content.opf\" "
       "media-type=\"application/oebps-package+xml\"/></rootfiles></container>"},
      {"OEBPS/content.opf", opf}};
  for (const auto& c : parts.chapters) members.push_back({"OEBPS/" + c.name, c.text});
  // Added last and under their full names, so OEBPS/ must be part of the name where it is wanted.
  for (const auto& m : parts.extra) members.push_back(m);
  return package::testing::make_zip(members);
}

inline std::string write_book(const tw::testing::TempDir& dir, const std::string& name,
                              const BookParts& parts) {
  const std::string path = dir / name;
  tw::testing::write_text(path, book_bytes(parts));
  return path;
}

}  // namespace tw::epub::testing
