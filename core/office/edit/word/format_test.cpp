#include <gtest/gtest.h>

#include "core/office/edit/word/test_support.h"
#include "core/office/edit/word/word_edit.h"

namespace tw::office::edit::word {
namespace {

using testing::parse_markup;
using testing::written;

TEST(WordFormat, RunPropertiesGoWhereTheSequenceWantsThem) {
  struct Case {
    std::string_view name;
    std::string_view rpr;
    ParaFormat format;
    std::string_view expected;
  };
  const Case cases[] = {
      {"bold on", "<w:rPr/>", {.bold = true}, "<w:rPr><w:b/><w:bCs/></w:rPr>"},
      {"italic between fonts and colour",
       R"(<w:rPr><w:rFonts w:ascii="A"/><w:color w:val="000000"/><w:sz w:val="20"/></w:rPr>)",
       {.italic = false},
       R"(<w:rPr><w:rFonts w:ascii="A"/><w:i w:val="0"/><w:iCs w:val="0"/><w:color w:val="000000"/><w:sz w:val="20"/></w:rPr>)"},
      {"two b become one", "<w:rPr><w:b/><w:b w:val=\"0\"/></w:rPr>", {.bold = true},
       "<w:rPr><w:b/><w:bCs/></w:rPr>"},
      {"underline", "<w:rPr/>", {.underline = false}, R"(<w:rPr><w:u w:val="none"/></w:rPr>)"},
      {"size rounds halves away from zero", "<w:rPr/>", {.size = 10.25},
       R"(<w:rPr><w:sz w:val="21"/><w:szCs w:val="21"/></w:rPr>)"},
      {"size below the range", "<w:rPr/>", {.size = 0.5}, "<w:rPr/>"},
      {"size above the range", "<w:rPr/>", {.size = 2000}, "<w:rPr/>"},
      {"colour upper-cased", "<w:rPr/>", {.color = " #ff00aa"},
       R"(<w:rPr><w:color w:val="FF00AA"/></w:rPr>)"},
      {"a name removes the colour", R"(<w:rPr><w:color w:val="FF0000"/></w:rPr>)",
       {.color = "red"}, "<w:rPr/>"},
      {"unknown elements stay after", R"(<w:rPr><w:foo/></w:rPr>)", {.bold = true},
       "<w:rPr><w:b/><w:bCs/><w:foo/></w:rPr>"},
  };
  for (const auto& c : cases) {
    auto rpr = parse_markup(c.rpr);
    apply_run_format(rpr.root(), c.format);
    EXPECT_EQ(written(rpr.root()), c.expected) << c.name;
  }
}

TEST(WordFormat, ParagraphAlignmentAndRuns) {
  auto p = parse_markup(
      R"(<w:p><w:pPr><w:pStyle w:val="A"/><w:spacing w:after="0"/><w:rPr/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>)");
  apply_paragraph_format(p.root(), {.align = "center"});
  EXPECT_EQ(written(p.root()),
            R"(<w:p><w:pPr><w:pStyle w:val="A"/><w:spacing w:after="0"/><w:jc w:val="center"/><w:rPr/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>)");
  apply_paragraph_format(p.root(), {.align = "justify"});
  EXPECT_EQ(written(p.root()),
            R"(<w:p><w:pPr><w:pStyle w:val="A"/><w:spacing w:after="0"/><w:rPr/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>)");

  auto bare = parse_markup(R"(<w:p><w:r><w:t>x</w:t></w:r><w:hyperlink><w:r><w:t>y</w:t></w:r></w:hyperlink></w:p>)");
  apply_paragraph_format(bare.root(), {.bold = true});
  EXPECT_EQ(written(bare.root()),
            R"(<w:p><w:pPr><w:rPr><w:b/><w:bCs/></w:rPr></w:pPr><w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t>x</w:t></w:r><w:hyperlink><w:r><w:t>y</w:t></w:r></w:hyperlink></w:p>)");

  auto section = parse_markup(R"(<w:p><w:pPr><w:sectPr/><w:pPrChange/></w:pPr></w:p>)");
  apply_paragraph_format(section.root(), {.italic = true});
  EXPECT_EQ(written(section.root()),
            R"(<w:p><w:pPr><w:rPr><w:i/><w:iCs/></w:rPr><w:sectPr/><w:pPrChange/></w:pPr></w:p>)");
}

TEST(WordFormat, SummaryToggleAndSize) {
  auto a = parse_markup(R"(<w:rPr><w:b/><w:sz w:val="24"/></w:rPr>)");
  auto b = parse_markup(R"(<rPr><b w:val="false"/><sz val="22"/></rPr>)");
  auto empty = parse_markup("<w:rPr/>");
  const EditNode* both[] = {&a.root(), &b.root()};
  const EditNode* one[] = {&a.root()};
  const EditNode* none[] = {&empty.root()};
  EXPECT_FALSE(runs_all_toggle_on({}, "b"));
  EXPECT_TRUE(runs_all_toggle_on(one, "b"));
  EXPECT_FALSE(runs_all_toggle_on(both, "b"));
  EXPECT_FALSE(runs_all_toggle_on(none, "b"));
  EXPECT_EQ(run_font_size(a.root()), "24");
  EXPECT_EQ(run_font_size(b.root()), "22");
  EXPECT_EQ(run_font_size(empty.root()), std::nullopt);
}

}  // namespace
}  // namespace tw::office::edit::word
