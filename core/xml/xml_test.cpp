#include "core/xml/xml.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/xml/text.h"

namespace tw::xml {
namespace {

// The events of a whole document, one line each: kind letter, name, text; or the error.
std::string events(std::string_view doc, Limits limits = {}) {
  Reader reader(doc, limits);
  std::string out;
  for (;;) {
    auto e = reader.next();
    if (!e) return out + "error";
    static constexpr const char* kLetters[] = {"S", "E", "/", "T", "&", "#",
                                               "C", "!", "D", "P", "Y", "."};
    out += kLetters[static_cast<int>(e->kind)];
    if (!e->name.empty()) out += std::string(e->name);
    for (const auto& a : e->attributes)
      out += "[" + std::string(a.name) + "=" + std::string(a.value) + "]";
    if (!e->text.empty()) out += "(" + std::string(e->text) + ")";
    out += " ";
    if (e->kind == EventKind::End) return out;
  }
}

TEST(XmlReader, ReportsMarkupRawAndNeverExpandsReferences) {
  const struct {
    std::string doc;
    std::string want;
  } cases[] = {
      {"<a/>", "Ea . "},
      {"<?xml version=\"1.0\"?>\n<a x='1' y=\"&amp;\">t&lt;u&#x41;</a>",
       "Dxml( version=\"1.0\") T(\n) Sa[x=1][y=&amp;] T(t) &lt T(u) #(x41) /a . "},
      {"<!DOCTYPE a [<!ENTITY e \"<b>\">]><a>&e;</a>", "Y( a [<!ENTITY e \"<b>\">]) Sa &e /a . "},
      {"<a><?pi data?><!--c--><![CDATA[<x>]]></a>", "Sa Ppi( data) !(c) C(<x>) /a . "},
      {"<p:a xmlns:p='u'><p:b/></p:a>", "Sp:a[xmlns:p=u] Ep:b /p:a . "},
      // Broken documents: each is refused, none crashes or loops.
      {"<a><b></a></b>", "Sa Sb error"},
      {"<a>", "Sa error"},
      {"", "error"},
      {"text<a/>", "error"},
      {"<a/><b/>", "Ea error"},
      {"<a x='1' x='2'/>", "error"},
      {"<a x=1/>", "error"},
      {"<a>&;</a>", "Sa error"},
      {"<a>&#xZ;</a>", "Sa error"},
      {"<a><!--open", "Sa error"},
      {" <?xml version='1.0'?><a/>", "T( ) error"},
  };
  for (const auto& c : cases) EXPECT_EQ(events(c.doc), c.want) << c.doc;
}

TEST(XmlReader, BoundsDepthAttributesAndNames) {
  std::string deep;
  for (int i = 0; i < 5; ++i) deep += "<a>";
  EXPECT_TRUE(events(deep, {.max_depth = 4}).ends_with("error"));
  EXPECT_EQ(events("<a b='1' c='2'/>", {.max_attributes = 1}), "error");
  EXPECT_EQ(events("<" + std::string(40, 'n') + "/>", {.max_name_bytes = 32}), "error");
  // An error stays: the reader does not resume after it.
  Reader reader("<a></b>");
  ASSERT_TRUE(reader.next());
  EXPECT_FALSE(reader.next());
  EXPECT_FALSE(reader.next());
}

// The events of a document fed as pieces that end at `cuts` (then the rest), with the offset of
// each event and the message of an error, runs of text joined as a whole document has them.
std::string fed_events(std::string_view doc, const std::vector<std::size_t>& cuts) {
  Reader reader = Reader::fed();
  std::size_t from = 0, cut = 0;
  std::string out, text;
  // Each piece lives until the reader asks for the next one, as a piece read from the network
  // does, and is spoilt before its room takes the next.
  std::string piece;
  std::size_t text_at = 0;
  auto flush_text = [&] {
    if (!text.empty()) out += "T@" + std::to_string(text_at) + "(" + text + ") ";
    text.clear();
  };
  for (;;) {
    auto e = reader.next();
    if (!e) {
      flush_text();
      return out + "error " + e.error().message;
    }
    if (e->kind == EventKind::NeedMore) {
      if (from == doc.size()) {
        reader.finish();
      } else {
        const std::size_t to = cut < cuts.size() ? cuts[cut++] : doc.size();
        piece.assign(piece.size(), '#');
        piece.assign(doc.substr(from, to - from));
        reader.feed(piece);
        from = to;
      }
      continue;
    }
    if (e->kind == EventKind::Text) {
      if (text.empty()) text_at = e->offset;
      text += e->text;
      continue;
    }
    flush_text();
    out += std::to_string(static_cast<int>(e->kind)) + "@" + std::to_string(e->offset) +
           std::string(e->name);
    for (const auto& a : e->attributes)
      out += "[" + std::string(a.name) + "=" + std::string(a.value) + "]";
    out += "(" + std::string(e->text) + ") ";
    if (e->kind == EventKind::End) return out;
  }
}

TEST(XmlReader, AFedDocumentReadsAsTheWholeWhereverItIsCut) {
  const std::string docs[] = {
      "<?xml version=\"1.0\"?>\n<a x='1' y=\"&amp;\">t&lt;u&#x41;v</a>",
      "<!DOCTYPE a [<!ENTITY e \"<b>\">]><a>&e;</a>",
      "<a><?pi data?><!--c--><![CDATA[<x>]]></a >",
      "<p:a xmlns:p='u'>\n  <p:b  k = \"v\" />text</p:a>\n",
      // Broken documents fail at the same byte however they arrive.
      "<a><b></a></b>",
      "<a>",
      "",
      "<a>&;</a>",
      "<a><!--open",
      "<a x='1' x='2'/>",
      "<a/><b/>",
      "<a/>text",
      "<a/> \n x",
      " <?xml version='1.0'?><a/>",
      "<a>&unclosed</a>",
      // Events far longer than what is left of a piece when they start.
      "<a k='" + std::string(1500, 'v') + "'><!--" + std::string(1200, 'c') + "--><b/>" +
          std::string(900, 't') + "</a>",
  };
  for (const auto& doc : docs) {
    const std::string whole = fed_events(doc, {});
    std::vector<std::size_t> bytes;
    for (std::size_t i = 1; i < doc.size(); ++i) bytes.push_back(i);
    EXPECT_EQ(fed_events(doc, bytes), whole) << doc << " a byte at a time";
    for (std::size_t i = 0; i <= doc.size(); ++i)
      EXPECT_EQ(fed_events(doc, {i}), whole) << doc << " cut at " << i;
  }
  // The whole document through the fed reader reads as through the reader of a held document.
  EXPECT_EQ(fed_events("<a x='1'>t</a>", {}), "0@0a[x=1]() T@9(t) 2@10a() 11@14() ");
}

TEST(XmlReader, PassesOverShortBlankRunsBetweenTagsOnlyWhenAsked) {
  const Limits skip{.skip_blank_between_tags = 3};
  const struct {
    std::string doc;
    std::string skipping;  // read with the option
    std::string plain;     // without it
  } cases[] = {
      {"<a> <b/>\n\t</a>", "Sa Eb /a . ", "Sa T( ) Eb T(\n\t) /a . "},
      {"<a>\n<b>  </b> \r\n</a>", "Sa Sb /b /a . ", "Sa T(\n) Sb T(  ) /b T( \r\n) /a . "},
      // Runs next to anything but a tag, with other text, or too long are reported.
      {"<a> <!--c--> </a>", "Sa T( ) !(c) T( ) /a . ", "Sa T( ) !(c) T( ) /a . "},
      {"<a> x </a>", "Sa T( x ) /a . ", "Sa T( x ) /a . "},
      {"<a> &amp; </a>", "Sa T( ) &amp T( ) /a . ", "Sa T( ) &amp T( ) /a . "},
      {"<a>    </a>", "Sa T(    ) /a . ", "Sa T(    ) /a . "},
      {"<a> <?p?></a>", "Sa T( ) Pp /a . ", "Sa T( ) Pp /a . "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(events(c.doc, skip), c.skipping) << c.doc;
    EXPECT_EQ(events(c.doc), c.plain) << c.doc;
  }
}

TEST(XmlValues, ExpandOnlyThePredefinedReferences) {
  const struct {
    std::string raw;
    std::optional<std::string> want;
  } cases[] = {
      {"a &amp; b", "a & b"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#65;&#x42;&#x20AC;&#x1F600;", "AB\u20AC\U0001F600"},
      {"&nbsp;", std::nullopt},  // defined only by a document type, which is never read
      {"&#0;", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"&#x110000;", std::nullopt},
      {"&amp", std::nullopt},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_predefined(c.raw), c.want) << c.raw;
}

TEST(XmlNames, SplitPrefixAndLocalName) {
  EXPECT_EQ(local_name("svg:rect"), "rect");
  EXPECT_EQ(name_prefix("svg:rect"), "svg");
  EXPECT_EQ(local_name("rect"), "rect");
  EXPECT_EQ(name_prefix("rect"), "");
}

}  // namespace
}  // namespace tw::xml
