/*
 * Pins down the limits of the shared name and cell reference readers with tables of inputs and
 * wanted results, where nullopt means refused or not found.
 */
#include "core/office/edit/xml/names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw::office::edit {
namespace {

TEST(CellRef, ReadsReferencesInsideTheSheetLimitsOnly) {
  // XFD is 24 * 676 + 6 * 26 + 4 = 16384, the last column, and XFE is one past it. The long row of
  // nines would not fit in 64 bits, so reading has to stop at the limit.
  const struct {
    std::string_view text;
    std::optional<CellPos> want;
  } cases[] = {
      {"A1", CellPos{1, 1}},      {"XFD1048576", CellPos{1048576, 16384}},
      {"Z9", CellPos{9, 26}},     {"AA10", CellPos{10, 27}},
      {"A+1", CellPos{1, 1}},     {"XFE1", std::nullopt},
      {"A1048577", std::nullopt}, {"A99999999999999999999", std::nullopt},
      {"A0", std::nullopt},       {"A01", std::nullopt},
      {"A+0", std::nullopt},      {"AAAA1", std::nullopt},
      {"a1", std::nullopt},       {"$A$1", std::nullopt},
      {"A$1", std::nullopt},      {"A 1", std::nullopt},
      {"A1 ", std::nullopt},      {"A", std::nullopt},
      {"A+", std::nullopt},       {"A-1", std::nullopt},
      {"A-", std::nullopt},       {"1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cell_ref(c.text), c.want) << c.text;
}

// `fn` run on the first tag of a document as the reader hands it out (its attributes live as
// long as the reader).
template <class Fn>
auto on_first_tag(std::string_view doc, Fn&& fn) {
  // The reader is gone once this returns, so `fn` must return a value of its own and no view into
  // the event.
  xml::Reader reader(doc);
  EXPECT_TRUE(reader.advance()) << doc;
  return fn(reader.event());
}

TEST(XmlNames, LocalNameIsWhatFollowsTheFirstColon) {
  for (auto [doc, want] : {std::pair{"<x:c/>", "c"}, {"<c/>", "c"}, {"<a:b:c/>", "b:c"}})
    EXPECT_EQ(on_first_tag(doc, [](const xml::Event& e) { return xml_local_name(e); }), want);
}

TEST(XmlNames, AttributeByLocalNameIsTheFirstMatchUnescaped) {
  // Line breaks and tabs written raw become spaces, a carriage return and line feed pair just one,
  // while a line feed written as a reference stays.
  const struct {
    std::string_view doc;
    std::string_view name;
    std::optional<std::string> want;
  } cases[] = {
      {"<a r:id='rId1'/>", "id", "rId1"},
      {"<a r='1' x:r='2'/>", "r", "1"},
      {"<a x:r='2' r='1'/>", "r", "2"},
      {"<a ID='1'/>", "id", std::nullopt},
      {"<a v='a&amp;b'/>", "v", "a&b"},
      {"<a v='a&b'/>", "v", std::nullopt},
      {"<a v='a&foo;b' v2='x'/>", "v", std::nullopt},
      {"<a v='a&#10;b'/>", "v", "a\nb"},
      {"<a v='a\nb\tc\r\nd'/>", "v", "a b c d"},
      {"<a v='&#x1F600;'/>", "v", "\xF0\x9F\x98\x80"},
      {"<a/>", "v", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(on_first_tag(c.doc, [&](const xml::Event& e) { return xml_attr_local(e, c.name); }),
              c.want)
        << c.doc;
}

}  // namespace
}  // namespace tw::office::edit
