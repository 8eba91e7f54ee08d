/*
 * Builds the packages that the checks' tests run on. rels_xml and worksheet_xml produce the text
 * of parts, and make_package stores such texts under their part names in an EditPackage. Nothing
 * is escaped or validated here, so a test can pass in broken markup, and has to escape whatever it
 * wants read as plain text.
 */
#pragma once
// Small packages made in memory for the checks' tests.

#include <string>
#include <utility>
#include <vector>

#include "core/office/edit/package/package.h"

namespace tw::office::edit::testing {

inline constexpr std::string_view kSheet = "xl/worksheets/sheet1.xml";

// Give each name once: a repeated name would be listed twice in names.
inline EditPackage make_package(const std::vector<std::pair<std::string, std::string>>& parts) {
  EditPackage package;
  for (const auto& [name, bytes] : parts) {
    package.names.push_back(name);
    package.parts[name] = bytes;
  }
  return package;
}

// A relationships part: each entry is Id, type's last segment, target, and "External" or "".
struct Rel {
  std::string id, type, target, mode;
};

inline std::string rels_xml(const std::vector<Rel>& rels) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const Rel& r : rels) {
    out += "<Relationship Id=\"" + r.id +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           r.type + "\" Target=\"" + r.target + "\"";
    // A relationship without TargetMode is internal, so an empty mode writes no attribute.
    if (!r.mode.empty()) out += " TargetMode=\"" + r.mode + "\"";
    out += "/>";
  }
  return out + "</Relationships>";
}

inline std::string worksheet_xml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
         std::string(body) + "</worksheet>";
}

}  // namespace tw::office::edit::testing
