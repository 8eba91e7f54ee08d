/*
 * Each test parses a small piece of markup into a tree, runs a formatting or summary call on it,
 * and checks the result. The formatting tests compare the whole written string, so a misplaced
 * element, a leftover duplicate or a changed neighbour fails them. The summary tests go the other
 * way and read toggles and sizes out of run properties without changing them.
 */
#include <gtest/gtest.h>

#include "core/office/edit/word/test_support.h"
#include "core/office/edit/word/word_edit.h"

namespace tw::office::edit::word {
namespace {

using testing::parse_markup;
using testing::written;

// A field left unset in the format must leave its markup alone, so each row sets one field.
// Switching a toggle off writes an explicit value ("0", or "none" for underline) instead of
// removing the element, which also overrides a style that switches it on.
TEST(WordFormat, RunPropertiesGoWhereTheSequenceWantsThem) {
  struct Case {
    std::string_view name;
    std::string_view rpr;
    ParaFormat format;
    std::string_view expected;
  };
  // Sizes are stored in half-points: 10.25 doubles to 20.5 and rounds to 21. A size out of range
  // leaves the properties untouched, whereas a colour that is not hex removes the existing one.
  const Case cases[] = {
      {"bold on", "<w:rPr/>", {.bold = true}, "<w:rPr><w:b/><w:bCs/></w:rPr>"},
      {"italic between fonts and colour",
       R"(<w:rPr><w:rFonts w:ascii="A"/><w:color w:val="000000"/><w:sz w:val="20"/></w:rPr>)",
       {.italic = false},
       R"(<w:rPr><w:rFonts w:ascii="A"/><w:i w:val="0"/><w:iCs w:val="0"/><w:color w:val="000000"/><w:sz w:val="20"/></w:rPr>)"},
      {"two b become one",
       "<w:rPr><w:b/><w:b w:val=\"0\"/></w:rPr>",
       {.bold = true},
       "<w:rPr><w:b/><w:bCs/></w:rPr>"},
      {"underline", "<w:rPr/>", {.underline = false}, R"(<w:rPr><w:u w:val="none"/></w:rPr>)"},
      {"size rounds halves away from zero",
       "<w:rPr/>",
       {.size = 10.25},
       R"(<w:rPr><w:sz w:val="21"/><w:szCs w:val="21"/></w:rPr>)"},
      {"size below the range", "<w:rPr/>", {.size = 0.5}, "<w:rPr/>"},
      {"size above the range", "<w:rPr/>", {.size = 2000}, "<w:rPr/>"},
      {"colour upper-cased",
       "<w:rPr/>",
       {.color = " #ff00aa"},
       R"(<w:rPr><w:color w:val="FF00AA"/></w:rPr>)"},
      {"a name removes the colour",
       R"(<w:rPr><w:color w:val="FF0000"/></w:rPr>)",
       {.color = "red"},
       "<w:rPr/>"},
      {"unknown elements stay after",
       R"(<w:rPr><w:foo/></w:rPr>)",
       {.bold = true},
       "<w:rPr><w:b/><w:bCs/><w:foo/></w:rPr>"},
  };
  for (const auto& c : cases) {
    // The format is applied in place, so each row needs a tree of its own.
    auto rpr = parse_markup(c.rpr);
    apply_run_format(rpr.root(), c.format);
    EXPECT_EQ(written(rpr.root()), c.expected) << c.name;
  }
}

TEST(WordFormat, ParagraphAlignmentAndRuns) {
  auto p = parse_markup(
      R"(<w:p><w:pPr><w:pStyle w:val="A"/><w:spacing w:after="0"/><w:rPr/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>)");
  // The new `jc` has to land between `spacing` and `rPr`; appending it at the end would break the
  // schema's order.
  apply_paragraph_format(p.root(), {.align = "center"});
  EXPECT_EQ(
      written(p.root()),
      R"(<w:p><w:pPr><w:pStyle w:val="A"/><w:spacing w:after="0"/><w:jc w:val="center"/><w:rPr/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>)");
  // Works on the tree the call above left centred, so it shows that "justify" takes the existing
  // `jc` out again.
  apply_paragraph_format(p.root(), {.align = "justify"});
  EXPECT_EQ(
      written(p.root()),
      R"(<w:p><w:pPr><w:pStyle w:val="A"/><w:spacing w:after="0"/><w:rPr/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>)");

  // Without a `pPr` one is created in front. Bold reaches the paragraph mark and the direct run,
  // but not the run inside the hyperlink.
  auto bare = parse_markup(
      R"(<w:p><w:r><w:t>x</w:t></w:r><w:hyperlink><w:r><w:t>y</w:t></w:r></w:hyperlink></w:p>)");
  apply_paragraph_format(bare.root(), {.bold = true});
  EXPECT_EQ(
      written(bare.root()),
      R"(<w:p><w:pPr><w:rPr><w:b/><w:bCs/></w:rPr></w:pPr><w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t>x</w:t></w:r><w:hyperlink><w:r><w:t>y</w:t></w:r></w:hyperlink></w:p>)");

  // `sectPr` and `pPrChange` must stay behind the `rPr` that is created here.
  auto section = parse_markup(R"(<w:p><w:pPr><w:sectPr/><w:pPrChange/></w:pPr></w:p>)");
  apply_paragraph_format(section.root(), {.italic = true});
  EXPECT_EQ(written(section.root()),
            R"(<w:p><w:pPr><w:rPr><w:i/><w:iCs/></w:rPr><w:sectPr/><w:pPrChange/></w:pPr></w:p>)");
}

// The tool bar's summary of a paragraph whose runs differ: a toggle counts only when every run
// has it on, and a size is read from the first `sz` child whatever its prefix.
TEST(WordFormat, SummaryOfRunsThatDiffer) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> rprs;
    std::string_view toggle;
    bool all_on;
  };
  // Within one run a single switched-on child is enough, so `b` 0 followed by `b` 1 is on; across
  // runs, one without the toggle makes the answer false.
  const Case cases[] = {
      {"no runs are never all bold", {}, "b", false},
      {"a toggle without a value is on", {"<w:rPr><w:b/></w:rPr>", "<rPr><b/></rPr>"}, "b", true},
      {"one run switched off",
       {"<w:rPr><w:b/></w:rPr>", R"(<w:rPr><w:b w:val="false"/></w:rPr>)"},
       "b",
       false},
      {"a run without the toggle", {"<w:rPr><w:i/></w:rPr>", "<w:rPr/>"}, "i", false},
      {"off, none and 0 are off", {R"(<w:rPr><w:u w:val="none"/></w:rPr>)"}, "u", false},
      {"any other value is on", {R"(<w:rPr><w:u w:val="double"/></w:rPr>)"}, "u", true},
      {"a later child switched on counts",
       {R"(<w:rPr><w:b w:val="0"/><w:b w:val="1"/></w:rPr>)"},
       "b",
       true},
  };
  for (const auto& c : cases) {
    std::vector<testing::Parsed> parsed;
    for (auto markup : c.rprs) parsed.push_back(parse_markup(markup));
    // These pointers lead into the trees held by `parsed`, which has to outlive them.
    std::vector<const EditNode*> rprs;
    for (auto& p : parsed) rprs.push_back(&p.root());
    EXPECT_EQ(runs_all_toggle_on(rprs, c.toggle), c.all_on) << c.name;
  }

  // The value comes back as the raw attribute string, in half-points. The first `sz` wins (24, not
  // 30), and `szCs` is no substitute for it.
  const std::pair<std::string_view, std::optional<std::string>> sizes[] = {
      {R"(<w:rPr><w:b/><w:sz w:val="24"/><w:sz w:val="30"/></w:rPr>)", "24"},
      {R"(<rPr><sz val="22"/></rPr>)", "22"},
      {"<w:rPr><w:szCs w:val=\"20\"/></w:rPr>", std::nullopt},
      {"<w:rPr/>", std::nullopt},
  };
  for (const auto& [markup, size] : sizes)
    EXPECT_EQ(run_font_size(parse_markup(markup).root()), size) << markup;
}

}  // namespace
}  // namespace tw::office::edit::word
