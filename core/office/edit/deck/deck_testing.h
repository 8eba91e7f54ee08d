/*
 * Builds the parts of a small presentation from a list of slides, as plain strings. One function
 * makes the full list of members, and two thin wrappers turn it into either a loaded package or
 * the bytes of a zip, so both kinds of test see the same deck. Markup given by a test is pasted in
 * unescaped, so it has to be well formed already.
 */
#pragma once
// Test support: small presentations made in memory with the parts a test names: slides with
// their shapes, notes slides, extra relationships, sections and custom shows.

#include <string>
#include <vector>

#include "core/office/edit/package/package.h"
#include "core/package/zip_testing.h"

namespace tw::office::edit::testing {

// Declares the prefixes p, a and r. The shape and paragraph helpers use p and a without declaring
// them, so each part that holds their markup needs this on its root.
inline constexpr std::string_view kNs =
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

struct TestSlide {
  std::string shapes;  // the children of spTree
  // Pasted straight after the namespace declarations, so it must begin with a space, as in `
  // show="0"`.
  std::string root_attrs;
  // The notes slide's number (notesSlideN.xml), 0 for none; two slides may share one.
  int notes = 0;
  // When slides share a notes number, only the body of the first of them is written.
  std::string notes_body = "<a:p><a:r><a:t>note</a:t></a:r></a:p>";
  // Further relationships: type and target.
  std::vector<std::pair<std::string, std::string>> rels;
};

struct TestDeck {
  std::vector<TestSlide> slides;
  std::string presentation_tail;  // after sldIdLst (custShowLst, extLst ...)
  // Appended after the generated members, as given. A part that needs its own content type finds
  // none here beyond the defaults for xml and rels.
  std::vector<package::testing::Member> extra;
};

// Ids follow the list: the first pair is rId1, the second rId2. `type` is only the last segment of
// the relationship's type address, such as "slide".
inline std::string rels_of(const std::vector<std::pair<std::string, std::string>>& targets) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int n = 1;
  for (const auto& [type, target] : targets)
    out += "<Relationship Id=\"rId" + std::to_string(n++) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type +
           "\" Target=\"" + target + "\"/>";
  return out + "</Relationships>";
}

// A text shape: <p:sp> with id, name, an optional placeholder type and the paragraphs' markup.
inline std::string text_shape(int id, std::string_view name, std::string_view ph,
                              std::string_view paragraphs) {
  // The id also sets the height on the slide: id 2 starts at 800000 and, being 400000 tall, ends
  // where id 3 starts. Shapes with different ids therefore don't overlap, and ids up to 16 end at
  // 6800000, inside the slide's 6858000.
  std::string out = "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"" +
                    std::string(name) + "\"/><p:cNvSpPr/><p:nvPr>" + std::string(ph) +
                    "</p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"457200\" y=\"" +
                    std::to_string(400000 * id) +
                    "\"/><a:ext cx=\"6000000\" cy=\"400000\"/></a:xfrm>"
                    "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr>"
                    "<p:txBody><a:bodyPr/><a:lstStyle/>" +
                    std::string(paragraphs) + "</p:txBody></p:sp>";
  return out;
}

// Slide i becomes slide(i+1).xml. The loop writes the slide parts and gathers the content types,
// slide ids and presentation relationships on the way, so the parts made from those lists come
// after it.
inline std::vector<package::testing::Member> deck_members(const TestDeck& deck) {
  std::vector<package::testing::Member> members;
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/"
      "vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>";
  std::string ids;
  std::vector<std::pair<std::string, std::string>> pres_rels;
  std::vector<int> notes_made;
  for (std::size_t i = 0; i < deck.slides.size(); ++i) {
    const TestSlide& s = deck.slides[i];
    const std::string n = std::to_string(i + 1);
    // The first slide gets id 256, the lowest the format allows, and rId1. This matches only
    // because `pres_rels` holds one entry per slide in the same order and nothing before them.
    ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
    pres_rels.push_back({"slide", "slides/slide" + n + ".xml"});
    types += "<Override PartName=\"/ppt/slides/slide" + n +
             ".xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>";
    // The tree's own group takes shape id 1, so a test's shapes should start at 2.
    members.push_back({"ppt/slides/slide" + n + ".xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<p:sld " +
                           std::string(kNs) + s.root_attrs +
                           "><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/>"
                           "<p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>" +
                           s.shapes + "</p:spTree></p:cSld></p:sld>"});
    // The layout is always rId1. A test's own relationships start at rId2, or at rId3 when the
    // slide has notes, which matters for markup that refers to them by id.
    std::vector<std::pair<std::string, std::string>> rels = {
        {"slideLayout", "../slideLayouts/slideLayout1.xml"}};
    if (s.notes)
      rels.push_back(
          {"notesSlide", "../notesSlides/notesSlide" + std::to_string(s.notes) + ".xml"});
    rels.insert(rels.end(), s.rels.begin(), s.rels.end());
    members.push_back({"ppt/slides/_rels/slide" + n + ".xml.rels", rels_of(rels)});
    // A notes part shared by several slides is written once; a second pass would repeat both its
    // member and its content type.
    if (s.notes && std::find(notes_made.begin(), notes_made.end(), s.notes) == notes_made.end()) {
      notes_made.push_back(s.notes);
      const std::string m = std::to_string(s.notes);
      types += "<Override PartName=\"/ppt/notesSlides/notesSlide" + m +
               ".xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.presentationml.notesSlide+xml\"/>";
      members.push_back(
          {"ppt/notesSlides/notesSlide" + m + ".xml",
           "<p:notes " + std::string(kNs) +
               "><p:cSld><p:spTree><p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Notes\"/>"
               "<p:cNvSpPr/><p:nvPr><p:ph type=\"body\" idx=\"1\"/></p:nvPr></p:nvSpPr>"
               "<p:spPr/><p:txBody><a:bodyPr/>" +
               s.notes_body + "</p:txBody></p:sp></p:spTree></p:cSld></p:notes>"});
      // Notes link back to the first slide that names them, as in real decks. Such a back link
      // doesn't count when linked_slides looks for links to a slide.
      members.push_back({"ppt/notesSlides/_rels/notesSlide" + m + ".xml.rels",
                         rels_of({{"slide", "../slides/slide" + n + ".xml"}})});
    }
  }
  // Closed only now that every slide and notes part has added its override. The layout and master
  // have none and fall under the default for xml.
  members.push_back({"[Content_Types].xml", types + "</Types>"});
  members.push_back({"_rels/.rels", rels_of({{"officeDocument", "ppt/presentation.xml"}})});
  // The slide size is in units of 914400 to the inch, so this is 10 by 7.5 inches.
  // `presentation_tail` comes after the sizes, where the custom shows and the extension list
  // belong.
  members.push_back(
      {"ppt/presentation.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<p:presentation " +
           std::string(kNs) + "><p:sldIdLst>" + ids +
           "</p:sldIdLst><p:sldSz cx=\"9144000\" cy=\"6858000\"/>"
           "<p:notesSz cx=\"6858000\" cy=\"9144000\"/>" +
           deck.presentation_tail + "</p:presentation>"});
  // Lists the slides and nothing else: the layout is reached from each slide, and the master from
  // the layout.
  members.push_back({"ppt/_rels/presentation.xml.rels", rels_of(pres_rels)});
  members.push_back(
      {"ppt/slideLayouts/slideLayout1.xml",
       "<p:sldLayout " + std::string(kNs) + "><p:cSld><p:spTree/></p:cSld></p:sldLayout>"});
  members.push_back({"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                     rels_of({{"slideMaster", "../slideMasters/slideMaster1.xml"}})});
  members.push_back({"ppt/slideMasters/slideMaster1.xml",
                     "<p:sldMaster " + std::string(kNs) +
                         "><p:cSld><p:spTree/></p:cSld><p:clrMap bg1=\"lt1\" tx1=\"dk1\"/>"
                         "</p:sldMaster>"});
  members.insert(members.end(), deck.extra.begin(), deck.extra.end());
  return members;
}

// Skips the zip step, so functions that take a package can be tested without a file. `names` keeps
// the order of the members.
inline EditPackage deck_package(const TestDeck& deck) {
  EditPackage package;
  for (auto& m : deck_members(deck)) {
    package.names.push_back(m.name);
    package.parts[m.name] = m.data;
  }
  return package;
}

inline std::string deck_zip(const TestDeck& deck) {
  return package::testing::make_zip(deck_members(deck));
}

// One run with its own properties, so the outline reports size 18 for it, from 1800 hundredths of
// a point. Characters such as & and < must already be escaped in `text`.
inline std::string para(std::string_view text) {
  return "<a:p><a:r><a:rPr lang=\"en-US\" sz=\"1800\"/><a:t>" + std::string(text) +
         "</a:t></a:r></a:p>";
}

}  // namespace tw::office::edit::testing
