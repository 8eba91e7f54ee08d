// Office packages made in memory, each a small variation of a sound Word document.
#include "core/office/package/package.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fs/positioned.h"
#include "core/package/zip_testing.h"

namespace tw::office {
namespace {

using package::testing::make_zip;
using package::testing::Member;
using package::testing::patched;

// The base that find_main_part takes; kMainType below adds the ending.
constexpr std::string_view kWord =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
// One of the accepted relationship namespaces. What follows it in a Type becomes
// PartRelationship::type, so kRel + "image" reads back as "image".
constexpr std::string_view kRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// One relationship to write out. An empty `mode` leaves the TargetMode attribute out altogether,
// which makes the relationship internal.
struct Rel {
  std::string id, type, target, mode = "";
};

// Builds a relationship part. The values are pasted in unescaped, so callers must give text that
// is already fit for an XML attribute.
std::string rels(const std::vector<Rel>& list, std::string_view inner = "") {
  std::string out =
      "<?xml version=\"1.0\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const Rel& r : list) {
    out += "<Relationship Id=\"" + r.id + "\" Type=\"" + r.type + "\" Target=\"" + r.target + "\"";
    if (!r.mode.empty()) out += " TargetMode=\"" + r.mode + "\"";
    out += "/>";
  }
  return out + std::string(inner) + "</Relationships>";
}

std::string types(std::string_view body) {
  return "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">" +
         std::string(body) + "</Types>";
}

// `name` needs its leading "/" here, unlike the package paths used elsewhere: "/word/document.xml"
// is the Override of the part word/document.xml.
std::string override_of(std::string_view name, std::string_view type) {
  return "<Override PartName=\"" + std::string(name) + "\" ContentType=\"" + std::string(type) +
         "\"/>";
}

// The content type that the Override of a Word main part must carry in full.
const std::string kMainType = std::string(kWord) + ".main+xml";
const std::string kDoc =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:body/></w:document>";

// A three-part package whose document is stored as word/document.xml whatever the arguments say,
// so a case can vary how the part is referred to without moving the part itself.
std::vector<Member> word(std::vector<Rel> root, std::string type_body) {
  return {{"[Content_Types].xml", types(type_body)},
          {"_rels/.rels", rels(root)},
          {"word/document.xml", kDoc}};
}

// The sound package the variations start from: one officeDocument relationship and one Override,
// both naming the part in its exact spelling.
std::vector<Member> good_word() {
  return word({{"rId1", std::string(kRel) + "officeDocument", "word/document.xml"}},
              override_of("/word/document.xml", kMainType));
}

// A package over the bytes, which the returned holder keeps.
struct Opened {
  // Declared before the package and so destroyed after it, because the package's reader goes over
  // this string. The shared pointer keeps the string in place when the holder is moved.
  std::shared_ptr<std::string> bytes;
  std::shared_ptr<OoxmlPackage> package;
};

// Opens a zip made of the members. A failed open is recorded as a test failure and leaves
// `package` null, so a caller that loops over cases asserts on it before use.
Opened open_members(const std::vector<Member>& members) {
  auto bytes = std::make_shared<std::string>(make_zip(members));
  auto package = OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(*bytes)));
  EXPECT_TRUE(package);
  return {bytes, package ? *package : nullptr};
}

// Runs find_main_part over packages that differ from the good one in one respect, to pin down
// which deviations are refused. Folding of letter case is accepted for the names of the two
// package-level parts, but not for the relationship target or the PartName.
TEST(OoxmlPackage, TheMainPartIsTheOneOfficeDocumentWithItsOverride) {
  const std::string doc_rel = std::string(kRel) + "officeDocument";
  const std::string main_override = override_of("/word/document.xml", kMainType);
  const struct {
    std::string_view what;
    std::vector<Member> members;
    std::optional<std::string> main;  // none: Refused
  } cases[] = {
      {"good", good_word(), "word/document.xml"},
      {"strict relationship namespace",
       word({{"rId1", "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",
              "word/document.xml"}},
            main_override),
       "word/document.xml"},
      {"Default only",
       word({{"rId1", doc_rel, "word/document.xml"}},
            "<Default Extension=\"xml\" ContentType=\"" + kMainType + "\"/>"),
       std::nullopt},
      {"two main relationships",
       word({{"rId1", doc_rel, "word/document.xml"}, {"rId2", doc_rel, "word/document.xml"}},
            main_override),
       std::nullopt},
      {"external only", word({{"rId1", doc_rel, "word/document.xml", "External"}}, main_override),
       std::nullopt},
      {"internal mode", word({{"rId1", doc_rel, "word/document.xml", "Internal"}}, main_override),
       "word/document.xml"},
      {"macro-enabled",
       word({{"rId1", doc_rel, "word/document.xml"}},
            override_of("/word/document.xml",
                        "application/vnd.ms-word.document.macroEnabled.main+xml")),
       std::nullopt},
      {"target in another letter case",
       word({{"rId1", doc_rel, "Word/Document.xml"}}, override_of("/Word/Document.xml", kMainType)),
       std::nullopt},
      {"PartName in another letter case",
       word({{"rId1", doc_rel, "word/document.xml"}}, override_of("/Word/document.xml", kMainType)),
       std::nullopt},
      {"two matching overrides",
       word({{"rId1", doc_rel, "word/document.xml"}}, main_override + main_override), std::nullopt},
      {"no root relationships",
       {{"[Content_Types].xml", types(main_override)}, {"word/document.xml", kDoc}},
       std::nullopt},
      {"capitalised part names found folded",
       {{"[CONTENT_TYPES].XML", types(main_override)},
        {"_RELS/.RELS", rels({{"rId1", doc_rel, "word/document.xml"}})},
        {"word/document.xml", kDoc}},
       "word/document.xml"},
  };
  for (const auto& c : cases) {
    // The holder has to live through the loop body, as the package reads from its bytes.
    auto opened = open_members(c.members);
    ASSERT_TRUE(opened.package) << c.what;
    auto main = opened.package->find_main_part(kWord);
    // The result is turned into an optional so that success and refusal compare against the same
    // column of the table.
    EXPECT_EQ(main ? std::optional(*main) : std::nullopt, c.main) << c.what;
    // error() may only be called when there is no value, hence the guard.
    if (!main) {
      EXPECT_EQ(main.error(), PackageError::Refused) << c.what;
    }
  }
  // The wrong type of document: a Word package is no workbook.
  auto opened = open_members(good_word());
  // The officeDocument relationship is there, but the Override names the Word type, which does not
  // equal the spreadsheet base plus ".main+xml".
  EXPECT_FALSE(opened.package->find_main_part(
      "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
}

// zip_entry_index falls back to names with ASCII letters folded; zip_find_exact does not.
TEST(OoxmlPackage, LookupsFallBackToFoldedNamesOnlyWhereAsked) {
  auto opened = open_members(good_word());
  const OoxmlPackage& p = *opened.package;
  // Two lookups that both found nothing would compare equal too, so the next check makes sure that
  // an entry was found.
  EXPECT_EQ(p.zip_entry_index("Word/Document.xml"), p.zip_entry_index("word/document.xml"));
  EXPECT_TRUE(p.zip_entry_index("Word/Document.xml"));
  EXPECT_FALSE(zip_find_exact(p.archive(), "Word/Document.xml"));
  // One letter short: folding does not turn the lookup into a prefix match.
  EXPECT_FALSE(p.zip_entry_index("word/document.xm"));
}

TEST(OoxmlPackage, NotAZipArchiveIsRefused) {
  // Starts with a local header's signature, so it looks like a zip at first, but has no directory
  // to read.
  auto reader = std::shared_ptr<fs::RandomReader>(fs::bytes_reader("PK\x03\x04 but no more"));
  auto package = OoxmlPackage::open(reader);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error(), PackageError::Refused);
}

// The order of the reads matters, since they share one budget: a.bin, c.bin and d.bin at the full
// part limit use it up exactly, and the last three reads then run against a budget of 0.
TEST(OoxmlPackage, ReadsAreBoundedPerEntryAndByTheRequestBudget) {
  auto opened = open_members({{"a.bin", std::string(kPartEntryBytes, 'a')},
                              {"b.bin", std::string(kPartEntryBytes + 1, 'b')},
                              {"c.bin", std::string(kPartEntryBytes, 'c')},
                              {"d.bin", std::string(kPartEntryBytes, 'd')},
                              {"e.bin", "e"},
                              {"empty.bin", ""}});
  OoxmlPackage& p = *opened.package;
  EXPECT_EQ(p.zip_read_budgeted("a.bin", kPartEntryBytes).value().size(), kPartEntryBytes);
  // One byte over the limit of this read, whereas a.bin with exactly the limit passes.
  EXPECT_EQ(p.zip_read_budgeted("b.bin", kPartEntryBytes).error(), PackageError::Limit);
  // The same entry that was just read is refused under the smaller relationship limit: the limit
  // belongs to the call, not to the entry.
  EXPECT_EQ(p.zip_read_budgeted("a.bin", kRelsEntryBytes).error(), PackageError::Limit);
  EXPECT_EQ(p.budget(), kRequestBudgetBytes - kPartEntryBytes);  // a refused size costs nothing
  EXPECT_TRUE(p.zip_read_budgeted("c.bin", kPartEntryBytes));
  // Found by its folded name, and charged like any other read.
  EXPECT_TRUE(p.zip_read_budgeted("D.BIN", kPartEntryBytes));
  EXPECT_EQ(p.budget(), 0u);
  // Far below the per-entry limit, so it is the used-up budget that answers Limit.
  EXPECT_EQ(p.zip_read_budgeted("e.bin", kPartEntryBytes).error(), PackageError::Limit);
  // A declared size of 0 still fits a budget of 0.
  EXPECT_EQ(p.zip_read_budgeted("empty.bin", kPartEntryBytes).value(), "");
  // The missing name decides the error even though the budget is spent: Refused, not Limit.
  EXPECT_EQ(p.zip_read_budgeted("missing.bin", kPartEntryBytes).error(), PackageError::Refused);
}

TEST(OoxmlPackage, AReadThatFailsIsRefusedAndStillCharged) {
  // Changes "hello" to "jello" inside the finished archive. The length stays the same, so it is
  // the stored CRC that no longer fits the data.
  const std::string bytes = patched(make_zip({{"a.xml", "<a>hello</a>", true}}), "hello", "jello");
  auto package = OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(bytes)));
  ASSERT_TRUE(package);
  EXPECT_EQ((*package)->zip_read_budgeted("a.xml", kPartEntryBytes).error(), PackageError::Refused);
  // "<a>hello</a>" is 12 bytes: 3 + 5 + 4. They are charged before the read and not given back.
  EXPECT_EQ((*package)->budget(), kRequestBudgetBytes - 12);
  // Through the cache: no tree, and the absence is kept without charging again.
  EXPECT_EQ((*package)->package_xml("a.xml"), nullptr);
  // Answered from the cache. A second read would have brought the charge to 36 bytes; it stays at
  // 24, 12 for the direct read and 12 for the first package_xml call.
  EXPECT_EQ((*package)->package_xml("a.xml"), nullptr);
  EXPECT_EQ((*package)->budget(), kRequestBudgetBytes - 24);
}

// Covers the two pure name functions, which need no package.
TEST(OoxmlPackage, RelationshipPartNamesAndTargets) {
  const struct {
    std::string_view part, rels;
  } names[] = {
      {"word/document.xml", "word/_rels/document.xml.rels"},
      {"ppt/slides/slide1.xml", "ppt/slides/_rels/slide1.xml.rels"},
      {"document.xml", "_rels/document.xml.rels"},
      {"/x.xml", "_rels/x.xml.rels"},
      {"", "_rels/.rels"},
  };
  // A leading "/" is dropped along with the empty folder it leaves, so "/x.xml" gives the same
  // kind of name as a part at the root.
  for (const auto& c : names) EXPECT_EQ(rels_part_name(c.part), c.rels) << c.part;

  // Targets are resolved segment by segment from the folder: "../media/a.png" from "word" steps up
  // to the root and gives media/a.png, while "../../x.xml" would step above it and gives none. The
  // target holding a NUL is built with an explicit length of 6, as a plain literal would end at
  // the NUL.
  const struct {
    std::string_view folder, target;
    std::optional<std::string> resolved;
  } targets[] = {
      {"word", "media/image1.png", "word/media/image1.png"},
      {"word", "../customXml/item1.xml", "customXml/item1.xml"},
      {"word", "/word/styles.xml", "word/styles.xml"},
      {"word", "./styles.xml", "word/styles.xml"},
      {"", "word/document.xml", "word/document.xml"},
      {"word", "../media/a.png", "media/a.png"},
      {"word", "../../x.xml", std::nullopt},
      {"word", "media/", std::nullopt},
      {"word", "media//a.png", std::nullopt},
      {"word", "/", std::nullopt},
      {"word", "", std::nullopt},
      {"word", "..", std::nullopt},
      {"word", "a.png#x", std::nullopt},
      {"word", "http://example.com/a.png", std::nullopt},
      {"word", "a.png?x", std::nullopt},
      {"word", "..\\a.png", std::nullopt},
      {"word", std::string_view("a\0.png", 6), std::nullopt},
      {"word", "a%20b.png", "word/a%20b.png"},
  };
  for (const auto& c : targets)
    EXPECT_EQ(resolve_part_target(c.folder, c.target), c.resolved) << c.folder << " " << c.target;
}

// The package with `rels_text` as the relationships of word/document.xml.
Opened with_document_rels(std::string rels_text) {
  // Adds a relationship part to the sound package; the text is taken as it is, so malformed parts
  // can be tried as well.
  auto members = good_word();
  members.push_back({"word/_rels/document.xml.rels", std::move(rels_text)});
  return open_members(members);
}

// One relationship part with a sample of each outcome: resolved, external, outside the accepted
// namespaces, and with a target that climbs above the root.
TEST(OoxmlPackage, RelationshipsOfAPart) {
  const std::string image = std::string(kRel) + "image";
  auto opened = with_document_rels(
      rels({{"rId2", image, "media/two.png"},
            {"rId10", image, "media/ten.png"},
            {"rLink", std::string(kRel) + "hyperlink", "https://example.com/", "External"},
            {"rIn", std::string(kRel) + "styles", "styles.xml", "Internal"},
            {"rOdd", "urn:other/thing", "../x.xml"},
            {"rBad", image, "../../x.png"},
            {"rMs", "http://schemas.microsoft.com/office/2007/relationships/stylesWithEffects",
             "s.xml"}}));
  OoxmlPackage& p = *opened.package;
  auto read = p.read_part_rels("word/document.xml");
  ASSERT_TRUE(read);
  // All seven are kept. The external one and the one with a bad target stay in the map with an
  // empty target instead of being dropped or failing the read.
  EXPECT_EQ(read->size(), 7u);
  EXPECT_TRUE(read->at("rLink").external);
  EXPECT_EQ(read->at("rLink").target, "");
  // Being external empties the target but not the type.
  EXPECT_EQ(read->at("rLink").type, "hyperlink");
  // "urn:other/thing" is in none of the accepted namespaces, which empties the type; the target is
  // resolved all the same.
  EXPECT_EQ(read->at("rOdd").type, "");
  EXPECT_EQ(read->at("rOdd").target, "x.xml");
  EXPECT_EQ(read->at("rBad").target, "");
  // Shows that a Microsoft relationship namespace is accepted beside the Open XML one.
  EXPECT_EQ(read->at("rMs").type, "stylesWithEffects");

  EXPECT_EQ(p.rel_target("word/document.xml", "rIn"), "word/styles.xml");
  // rel_target gives none for an external relationship, for an unresolved target, for an empty Id
  // and for an unknown Id alike.
  EXPECT_EQ(p.rel_target("word/document.xml", "rLink"), std::nullopt);
  EXPECT_EQ(p.rel_target("word/document.xml", "rBad"), std::nullopt);
  EXPECT_EQ(p.rel_target("word/document.xml", ""), std::nullopt);
  EXPECT_EQ(p.rel_target("word/document.xml", "rNone"), std::nullopt);
  // Of two of a type, the Id first in byte order.
  EXPECT_EQ(p.rel_target_of_type("word/document.xml", "image"), "word/media/ten.png");
  // The only hyperlink is external, so it does not count as a match.
  EXPECT_EQ(p.rel_target_of_type("word/document.xml", "hyperlink"), std::nullopt);
  // Types are compared with their letter case.
  EXPECT_EQ(p.rel_target_of_type("word/document.xml", "Image"), std::nullopt);
  // A part without relationships has none; the cached map is shared.
  EXPECT_TRUE(p.read_part_rels("word/styles.xml").value().empty());
  // This part is not even in the archive: package_rels answers with an empty map, not a null
  // pointer.
  EXPECT_TRUE(p.package_rels("word/styles.xml")->empty());
  // Compares the pointers, not the contents: both calls must hand out the one cached map.
  EXPECT_EQ(p.package_rels("word/document.xml"), p.package_rels("word/document.xml"));
}

// Separates the two errors: nesting past kPackagePartDepth is Limit, while broken or unexpected
// XML is Refused. Text and unknown elements inside the root are tolerated.
TEST(OoxmlPackage, MalformedRelationshipPartsAreRefusedOrOverTheLimit) {
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"";
  // `depth` counts the root as level 1, so the loops add depth - 1 elements: nested(128) is the
  // root and 127 x elements, the deepest part that still reads.
  auto nested = [&](int depth) {
    std::string s = "<Relationships " + ns + ">";
    for (int i = 1; i < depth; ++i) s += "<x>";
    for (int i = 1; i < depth; ++i) s += "</x>";
    return s + "</Relationships>";
  };
  // A complete relationship. Written twice it serves as the repeated Id, and without its Target it
  // would be refused.
  const std::string r = "<Relationship Id=\"a\" Type=\"t\" Target=\"t.xml\"/>";
  const struct {
    std::string_view what;
    std::string text;
    // None means that the part reads without error.
    std::optional<PackageError> error;
  } cases[] = {
      {"128 levels", nested(128), std::nullopt},
      {"129 levels", nested(129), PackageError::Limit},
      {"an empty element on level 129",
       "<Relationships " + ns + ">" +
           [] {
             // 127 open x elements below the root reach level 128, which puts the empty y on level
             // 129. It must count as a level although it holds nothing.
             std::string s;
             for (int i = 1; i < 128; ++i) s += "<x>";
             s += "<y/>";
             for (int i = 1; i < 128; ++i) s += "</x>";
             return s;
           }() +
           "</Relationships>",
       PackageError::Limit},
      {"document type", "<!DOCTYPE r><Relationships " + ns + "/>", PackageError::Refused},
      {"processing instruction", "<?pi x?><Relationships " + ns + "/>", PackageError::Refused},
      {"wrong root", "<Relations " + ns + "/>", PackageError::Refused},
      {"no namespace", "<Relationships/>", PackageError::Refused},
      {"wrong namespace", "<Relationships xmlns=\"urn:x\"/>", PackageError::Refused},
      {"text outside", "<Relationships " + ns + "/>x", PackageError::Refused},
      {"blank outside", " \r\n\t<Relationships " + ns + "/>\n", std::nullopt},
      {"text inside", "<Relationships " + ns + ">text" + r + "</Relationships>", std::nullopt},
      {"no Target", "<Relationships " + ns + "><Relationship Id=\"a\" Type=\"t\"/></Relationships>",
       PackageError::Refused},
      {"repeated Id", "<Relationships " + ns + ">" + r + r + "</Relationships>",
       PackageError::Refused},
      {"nested relationship", "<Relationships " + ns + "><g>" + r + "</g></Relationships>",
       std::nullopt},
      {"unbalanced", "<Relationships " + ns + "><g></Relationships>", PackageError::Refused},
      {"cut short", "<Relationships " + ns + ">", PackageError::Refused},
      {"empty", "", PackageError::Refused},
  };
  for (const auto& c : cases) {
    auto opened = with_document_rels(c.text);
    auto read = opened.package->read_part_rels("word/document.xml");
    // error() is evaluated only for a failed read; a success gives none, as the table has it.
    EXPECT_EQ(read ? std::nullopt : std::optional(read.error()), c.error) << c.what;
    // Through the cache any failure is an empty map.
    if (!read) {
      // package_rels hides the reason, so a caller that must tell Limit from Refused has to use
      // read_part_rels.
      EXPECT_TRUE(opened.package->package_rels("word/document.xml")->empty()) << c.what;
    }
  }
}

// Measures the cache through the budget: asking twice for one tree must cost a single read.
TEST(OoxmlPackage, PartTreesAreReadOnceAndShared) {
  auto opened = open_members(good_word());
  OoxmlPackage& p = *opened.package;
  auto main = p.find_main_part(kWord);
  ASSERT_TRUE(main);
  // Taken after find_main_part, which reads the root relationships and the content types and so
  // charges the budget itself.
  const std::uint64_t before = p.budget();
  auto tree = p.package_xml(*main);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->root().name, "document");
  // The same pointer, so the tree is shared and not parsed again.
  EXPECT_EQ(p.package_xml(*main), tree);
  // The document was asked for twice and charged once.
  EXPECT_EQ(p.budget(), before - kDoc.size());
  // A part that does not exist gives a null tree, which callers have to test for.
  EXPECT_EQ(p.package_xml("word/missing.xml"), nullptr);
  // A missing relationship part: an empty map, and the document still reads.
  EXPECT_TRUE(p.package_rels(*main)->empty());
}

}  // namespace
}  // namespace tw::office
