/*
 * Builds presentation packages in memory for slide tests: the strings of a Deck are wrapped in
 * root elements, linked by relationship parts and zipped, and the caller gets the bytes of the
 * archive. make_deck numbers part names and relationship ids from the same counter, so the
 * presentation's slide list, its relationships and the slide parts agree; rels turns ordered pairs
 * of type and target into those relationship parts. The strings are pasted in unescaped, so a test
 * can write whatever markup it likes but has to keep it well formed itself.
 */
#pragma once
// Test support: the smallest presentation packages, made in memory, with the parts a test names
// (slide, layout, master, theme) and one slide or more.

#include <string>
#include <string_view>
#include <vector>

#include "core/package/zip_testing.h"

namespace tw::office::slide::testing {

// Goes on the root element of the slide, layout, master, theme and presentation, so the fragments
// in a Deck can use the p, a and r prefixes without declaring them.
inline constexpr std::string_view kNs =
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

struct Deck {
  // The presentation's children before sldIdLst (sldSz ...).
  std::string presentation_head;
  // Each slide's children and the attributes of its root.
  std::vector<std::string> slides = {"<p:cSld><p:spTree/></p:cSld>"};
  // Pasted straight after kNs, which ends without a space, so a value has to begin with one. The
  // same holds for layout_attrs.
  std::string slide_attrs;
  std::string layout = "<p:cSld><p:spTree/></p:cSld>";
  std::string layout_attrs;
  std::string master = "<p:cSld><p:spTree/></p:cSld><p:clrMap bg1=\"lt1\" tx1=\"dk1\"/>";
  // The theme part's children; empty leaves the theme out.
  std::string theme;
  // False leaves out the whole relationship part of each slide, so slide_rels is dropped with it;
  // the layout and master parts are still written.
  bool with_layout = true;
  // Relationships of every slide after its layout (rId2 on), and further parts of the package.
  std::vector<std::pair<std::string, std::string>> slide_rels;
  std::vector<package::testing::Member> parts;
  // Relationships of the presentation after its slides.
  std::vector<std::pair<std::string, std::string>> presentation_rels;
};

// Ids follow the order of the pairs, starting at rId1, so whoever refers to an id has to count
// positions. The type is just the last segment of the relationship's URI.
inline std::string rels(const std::vector<std::pair<std::string, std::string>>& targets) {
  std::string out =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int n = 1;
  for (const auto& [type, target] : targets)
    out += "<Relationship Id=\"rId" + std::to_string(n++) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           type + "\" Target=\"" + target + "\"/>";
  return out + "</Relationships>";
}

inline std::string make_deck(const Deck& deck) {
  std::vector<package::testing::Member> members;
  members.push_back(
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"application/"
       "vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/></Types>"});
  members.push_back({"_rels/.rels", rels({{"officeDocument", "ppt/presentation.xml"}})});
  std::string ids;
  std::vector<std::pair<std::string, std::string>> pres_rels;
  for (std::size_t i = 0; i < deck.slides.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    // The first slide gets id 256, the lowest the format allows, and rId1, which rels gives to the
    // first entry of pres_rels.
    ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
    pres_rels.push_back({"slide", "slides/slide" + n + ".xml"});
    members.push_back({"ppt/slides/slide" + n + ".xml",
                       "<p:sld " + std::string(kNs) + deck.slide_attrs + ">" + deck.slides[i] +
                           "</p:sld>"});
    if (deck.with_layout) {
      std::vector<std::pair<std::string, std::string>> slide_rels = {
          {"slideLayout", "../slideLayouts/slideLayout1.xml"}};
      slide_rels.insert(slide_rels.end(), deck.slide_rels.begin(), deck.slide_rels.end());
      members.push_back({"ppt/slides/_rels/slide" + n + ".xml.rels", rels(slide_rels)});
    }
  }
  members.push_back({"ppt/presentation.xml", "<p:presentation " + std::string(kNs) + ">" +
                                                 deck.presentation_head + "<p:sldIdLst>" + ids +
                                                 "</p:sldIdLst></p:presentation>"});
  // The extra relationships go last because the ids in sldIdLst count on the slides coming first;
  // with two slides, the first extra one is rId3.
  pres_rels.insert(pres_rels.end(), deck.presentation_rels.begin(), deck.presentation_rels.end());
  members.push_back({"ppt/_rels/presentation.xml.rels", rels(pres_rels)});
  members.push_back({"ppt/slideLayouts/slideLayout1.xml", "<p:sldLayout " + std::string(kNs) +
                                                              deck.layout_attrs + ">" +
                                                              deck.layout + "</p:sldLayout>"});
  members.push_back({"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                     rels({{"slideMaster", "../slideMasters/slideMaster1.xml"}})});
  members.push_back({"ppt/slideMasters/slideMaster1.xml",
                     "<p:sldMaster " + std::string(kNs) + ">" + deck.master + "</p:sldMaster>"});
  // Without a theme the master gets no relationship part either, so nothing points at a missing
  // part.
  if (!deck.theme.empty()) {
    members.push_back({"ppt/slideMasters/_rels/slideMaster1.xml.rels",
                       rels({{"theme", "../theme/theme1.xml"}})});
    members.push_back({"ppt/theme/theme1.xml", "<a:theme " + std::string(kNs) + ">" +
                                                   deck.theme + "</a:theme>"});
  }
  members.insert(members.end(), deck.parts.begin(), deck.parts.end());
  return package::testing::make_zip(members);
}

}  // namespace tw::office::slide::testing
