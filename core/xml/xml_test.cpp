#include "core/xml/xml.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
