/*
 * make_workbook turns a Workbook description into the bytes of a zip package: it fills a list of
 * members, with the relationship parts written by rels_xml, and passes the list to make_zip. The
 * strings of a Workbook or Rel go into the XML unescaped, so a test must supply well-formed text.
 * The ids rId1, rIdS and rIdD belong to the fixed relationships, so a test's own ids in the
 * workbook and sheet lists should differ from rIdS and rIdD. check_inert is independent of all
 * this and works on finished HTML.
 */
#pragma once
// Test support: the smallest workbook packages, made in memory, with one worksheet, its drawing
// and the further parts and relationships a test names; and the check that generated HTML
// carries no script.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/package/zip_testing.h"

namespace tw::office::sheet::testing {

inline constexpr std::string_view kOfficeRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline constexpr std::string_view kOffice2007Rel =
    "http://schemas.microsoft.com/office/2007/relationships/";
inline constexpr std::string_view kDrawingNs =
    "xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A relationship: its Id, its full type and its target.
struct Rel {
  std::string id, type, target;
};

struct Workbook {
  // The worksheet's children.
  std::string sheet = "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData/>";
  // The drawing part's children (xl/drawings/drawing1.xml, the sheet's relationship "rIdD");
  // empty leaves the drawing out.
  std::string drawing;
  // drawing_rels is written only when `drawing` is not empty; the other two lists are appended
  // after the built-in relationships.
  std::vector<Rel> drawing_rels, sheet_rels, workbook_rels;
  // Added as they stand, with no content type entry or relationship made for them.
  std::vector<package::testing::Member> parts;
};

// An empty list still gives a valid root element with no children.
inline std::string rels_xml(const std::vector<Rel>& rels) {
  std::string out =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const Rel& r : rels)
    out += "<Relationship Id=\"" + r.id + "\" Type=\"" + r.type + "\" Target=\"" + r.target +
           "\"/>";
  return out + "</Relationships>";
}

inline std::string office_rel(std::string_view type) { return std::string(kOfficeRel) += type; }
inline std::string office2007_rel(std::string_view type) {
  return std::string(kOffice2007Rel) += type;
}

inline std::string make_workbook(const Workbook& book) {
  using package::testing::Member;
  std::vector<Member> members;
  members.push_back(
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
       "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"});
  members.push_back({"_rels/.rels", rels_xml({{"rId1", office_rel("officeDocument"),
                                               "xl/workbook.xml"}})});
  members.push_back(
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
       "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rIdS\"/></sheets></workbook>"});
  // rIdS must match the r:id of the sheet element in xl/workbook.xml above.
  std::vector<Rel> workbook_rels = {{"rIdS", office_rel("worksheet"), "worksheets/sheet1.xml"}};
  workbook_rels.insert(workbook_rels.end(), book.workbook_rels.begin(), book.workbook_rels.end());
  members.push_back({"xl/_rels/workbook.xml.rels", rels_xml(workbook_rels)});
  members.push_back(
      {"xl/worksheets/sheet1.xml",
       "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           book.sheet + "</worksheet>"});
  std::vector<Rel> sheet_rels;
  if (!book.drawing.empty()) {
    // The target is relative to xl/worksheets/, so it resolves to xl/drawings/drawing1.xml. The
    // worksheet gets only the relationship: a test that needs a drawing element referring to rIdD
    // puts it in `sheet`.
    sheet_rels.push_back({"rIdD", office_rel("drawing"), "../drawings/drawing1.xml"});
    members.push_back({"xl/drawings/drawing1.xml",
                       "<xdr:wsDr " + std::string(kDrawingNs) + ">" + book.drawing + "</xdr:wsDr>"});
    members.push_back({"xl/drawings/_rels/drawing1.xml.rels", rels_xml(book.drawing_rels)});
  }
  sheet_rels.insert(sheet_rels.end(), book.sheet_rels.begin(), book.sheet_rels.end());
  members.push_back({"xl/worksheets/_rels/sheet1.xml.rels", rels_xml(sheet_rels)});
  members.insert(members.end(), book.parts.begin(), book.parts.end());
  return package::testing::make_zip(members);
}

// Aborts when the HTML could run script: "<script", an on...= attribute inside a tag, or
// "javascript:".
inline void check_inert(const std::string& html) {
  // Lower-casing ASCII letters in a copy lets the searches below match tags and attributes in
  // whatever case they were written.
  std::string lower(html);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // These two are looked for everywhere, so they abort even when they stand in visible text.
  if (lower.find("<script") != lower.npos || lower.find("javascript:") != lower.npos) std::abort();
  // For each " on", `end` runs over the letters that follow, and an "=" right after them marks a
  // possible handler.
  for (std::size_t at = lower.find(" on"); at != lower.npos; at = lower.find(" on", at + 1)) {
    std::size_t end = at + 3;
    while (end < lower.size() && lower[end] >= 'a' && lower[end] <= 'z') ++end;
    // An attribute, not text: inside a tag.
    const auto open = lower.rfind('<', at);
    const auto close = lower.rfind('>', at);
    // The place is inside a tag when the nearest "<" before it has no ">" after it. In "<p>turn
    // on=1" the ">" at 2 comes after the "<" at 0, so it passes; in "<p onclick=" there is no ">"
    // yet, so it aborts.
    if (end < lower.size() && lower[end] == '=' && open != lower.npos &&
        (close == lower.npos || close < open))
      std::abort();
  }
}

}  // namespace tw::office::sheet::testing
