/*
 * Checks the text helpers by tables of input and expected output, with an empty optional standing
 * for a refused value. Byte decoding, escaping and attribute_value are called directly, while the
 * attribute lookups, the root test and push_entity_text get their events from a real Reader, so
 * those cases also depend on how it splits a document.
 */
#include "core/xml/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::xml {
namespace {

using namespace std::string_literals;

// The first tag of `doc`.
Event first_tag(Reader& reader) {
  // Takes whatever event comes next, so a second call on the same reader moves on to the following
  // tag. EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
  auto tag = reader.next();
  EXPECT_TRUE(tag);
  return tag ? *tag : Event{};
}

TEST(XmlText, BytesEntitiesAndEscapes) {
  // The s suffix keeps the zero bytes, at which a plain C string would end. The trailing 0x42 is
  // half a unit and is dropped.
  EXPECT_EQ(decode_xml_bytes("\xFF\xFE\x41\x00\x42"s), "A");
  EXPECT_EQ(decode_xml_bytes("\xFE\xFF\x00\x41"s), "A");
  EXPECT_EQ(decode_xml_bytes("\xEF\xBB\xBFx"s), "x");
  EXPECT_EQ(decode_xml_bytes("\xC3\x28"s), "\uFFFD(");

  // The rows pair each accepted form with a near miss: "#x41" against "#X41", "hellip" against
  // "Hellip". "#x0000000041" shows that the limit is on the value, not on the number of digits.
  const struct {
    std::string ref, want;
  } entities[] = {
      {"#x41", "A"},          {"#65", "A"},
      {"#X41", "&#X41;"},     {"#0", "&#0;"},
      {"hellip", "\u2026"},   {"Hellip", "&Hellip;"},
      {"nbsp", "\u00A0"},     {"amp", "&"},
      {"#xD800", "&#xD800;"}, {"#x110000", "&#x110000;"},
      {"#x0000000041", "A"},
  };
  for (const auto& e : entities) EXPECT_EQ(decode_entity(e.ref), e.want) << e.ref;

  std::string text, attribute;
  write_xml_escaped(text, "a<b & \"c\"", false);
  write_xml_escaped(attribute, "a<b & \"c\"", true);
  EXPECT_EQ(text, "a&lt;b &amp; \"c\"");
  EXPECT_EQ(attribute, "a&lt;b &amp; &quot;c&quot;");
}

// The second row holds all four literal forms of white space, with CR LF giving one space; the row
// after it shows that the same characters survive when written as references. "a & b" fails
// because no ';' follows the '&'.
TEST(XmlText, AttributeValuesAsXmlReadsThem) {
  const struct {
    std::string raw;
    std::optional<std::string> value;
  } cases[] = {
      {"x&amp;y", "x&y"},
      {"a\tb\nc\rd\r\ne", "a b c d e"},
      // A reference to a white-space character is the character itself.
      {"a&#10;b&#x9;c", "a\nb\tc"},
      {"&#x1F600;", "\U0001F600"},
      {"&nbsp;", std::nullopt},
      {"&;", std::nullopt},
      {"&#;", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"a & b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(attribute_value(c.raw), c.value) << c.raw;

  Reader reader("<a xml:lang='zh' epub:type='x&amp;y' href='a\tb' bad='&nbsp;' r:id='r1'/>");
  const Event tag = first_tag(reader);
  EXPECT_EQ(xml_attr_local(tag, "lang"), "zh");
  EXPECT_EQ(xml_attr_local(tag, "type"), "x&y");
  EXPECT_EQ(xml_attr_local(tag, "href"), "a b");
  EXPECT_EQ(xml_attr_local(tag, "bad"), std::nullopt);
  EXPECT_EQ(xml_attr_local(tag, "missing"), std::nullopt);
  // The exact reader wants the prefix.
  EXPECT_EQ(xml_attr_string(tag, "r:id"), "r1");
  EXPECT_EQ(xml_attr_string(tag, "id"), std::nullopt);
}

TEST(XmlText, RootElementDeclaresItsOwnNamespace) {
  // kWord gives a family, so its empty ns is not compared and either namespace of that family
  // passes. kRels has no family and needs an exact match: the row lacking the final "s" fails.
  constexpr RootSpec kWord{.local = "document", .ns = {}, .family = "wordprocessingml"};
  constexpr RootSpec kRels{.local = "Relationships", .ns = kRelationshipsNs};
  const struct {
    std::string doc;
    const RootSpec* root;
    bool ok;
  } cases[] = {
      {"<w:document xmlns:w='http://purl.oclc.org/ooxml/wordprocessingml/main'/>", &kWord, true},
      {"<w:document xmlns:w='http://schemas.openxmlformats.org/wordprocessingml/2006/main'/>",
       &kWord, true},
      {"<w:document xmlns:w='http://schemas.openxmlformats.org/spreadsheetml/2006/main'/>", &kWord,
       false},
      // Declared for another prefix, or only as the default namespace.
      {"<w:document xmlns='http://purl.oclc.org/ooxml/wordprocessingml/main'/>", &kWord, false},
      {"<document xmlns='http://purl.oclc.org/ooxml/wordprocessingml/main'/>", &kWord, true},
      {"<w:body xmlns:w='http://purl.oclc.org/ooxml/wordprocessingml/main'/>", &kWord, false},
      {"<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'/>",
       &kRels, true},
      {"<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationship'/>",
       &kRels, false},
      {"<Relationships/>", &kRels, false},
  };
  for (const auto& c : cases) {
    Reader reader(c.doc);
    EXPECT_EQ(xml_tag_in_ns(*c.root, first_tag(reader)), c.ok) << c.doc;
  }
  // An enclosing element's declaration does not count for the element tested.
  Reader reader("<x xmlns:w='http://purl.oclc.org/ooxml/wordprocessingml/main'><w:document/></x>");
  (void)first_tag(reader);
  // The first call used up <x>, so this one gets the inner w:document, which carries no
  // declaration itself.
  EXPECT_FALSE(xml_tag_in_ns(kWord, first_tag(reader)));
}

TEST(XmlText, TextEventsAppendWhatTheyStandFor) {
  const struct {
    std::string doc;
    std::optional<std::string> text;  // none: a reference fails
  } cases[] = {
      {"<t>a&#65;b</t>", "aAb"},
      {"<t>&#x1F600;</t>", "\U0001F600"},
      {"<t>&lt;&gt;&amp;&quot;&apos;</t>", "<>&\"'"},
      {"<t>a\r\nb\rc</t>", "a\nb\nc"},
      {"<t><![CDATA[x\r\ny]]></t>", "x\ny"},
      {"<t>&#0;</t>", std::nullopt},
      {"<t>&#xD800;</t>", std::nullopt},
      {"<t>&#x110000;</t>", std::nullopt},
      {"<t>&nbsp;</t>", std::nullopt},
  };
  for (const auto& c : cases) {
    Reader reader(c.doc);
    std::string text;
    bool ok = true;
    for (;;) {
      auto e = reader.next();
      // ASSERT leaves the test on a reader error, before e is dereferenced below.
      ASSERT_TRUE(e) << c.doc;
      if (e->kind == EventKind::End) break;
      // After one failure the short circuit appends nothing more, and ok stays false to the end.
      // Start and end tags pass through here too; they append nothing and count as success.
      ok = ok && push_entity_text(text, *e);
    }
    EXPECT_EQ(ok ? std::optional(text) : std::nullopt, c.text) << c.doc;
  }
}

}  // namespace
}  // namespace tw::xml
