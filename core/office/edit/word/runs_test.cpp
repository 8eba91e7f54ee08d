/*
 * Checks that a changed paragraph text is written back with as few touched runs as possible, and
 * that a single run's text survives reading and rewriting. The first test drives the diff through
 * the Word run callbacks; the second calls the run functions directly. Both compare exact output
 * strings, which is how an untouched run is shown to keep its original bytes.
 */
#include <gtest/gtest.h>

#include "core/office/edit/word/test_support.h"
#include "core/office/edit/word/word_edit.h"

namespace tw::office::edit::word {
namespace {

using testing::parse_markup;
using testing::written;

// `old_text` must be the text the paragraph's runs spell together, since the edit is worked out
// from the two strings.
struct RunCase {
  std::string_view name;
  std::string_view paragraph;
  std::string_view old_text;
  std::string_view new_text;
  std::string_view expected;
};

TEST(WordRuns, MinimalEditRewritesOnlyTheTouchedRuns) {
  // The second run's markup is odd on purpose: a run left alone keeps its bytes.
  constexpr std::string_view kTwo =
      R"(<w:p><w:r><w:t>a</w:t></w:r><w:r ><w:rPr><w:i/></w:rPr><w:t  >bc</w:t></w:r></w:p>)";
  // For "abc" to "abbc" the common prefix is "ab", which leaves only "c" of the old text for the
  // suffix. The extra "b" is therefore inserted at position 2, inside the second run, giving
  // "bbc". Counting "bc" as the suffix would use the old "b" twice.
  const RunCase cases[] = {
      {"insertion at a run boundary goes into the earlier run", kTwo, "abc", "aXbc",
       R"(<w:p><w:r><w:t xml:space="preserve">aX</w:t></w:r><w:r ><w:rPr><w:i/></w:rPr><w:t  >bc</w:t></w:r></w:p>)"},
      {"insertion at the start goes into the first run", kTwo, "abc", "Xabc",
       R"(<w:p><w:r><w:t xml:space="preserve">Xa</w:t></w:r><w:r ><w:rPr><w:i/></w:rPr><w:t  >bc</w:t></w:r></w:p>)"},
      {"a run left empty is removed", kTwo, "abc", "a", R"(<w:p><w:r><w:t>a</w:t></w:r></w:p>)"},
      {"the suffix never reaches into the prefix", kTwo, "abc", "abbc",
       R"(<w:p><w:r><w:t>a</w:t></w:r><w:r ><w:rPr><w:i/></w:rPr><w:t xml:space="preserve">bbc</w:t></w:r></w:p>)"},
      {"equal texts change nothing", kTwo, "abc", "abc", kTwo},
      {"characters, not bytes", R"(<w:p><w:r><w:t>中文</w:t></w:r><w:r><w:t>字</w:t></w:r></w:p>)",
       "中文字", "中X文字",
       R"(<w:p><w:r><w:t xml:space="preserve">中X文</w:t></w:r><w:r><w:t>字</w:t></w:r></w:p>)"},
      {"a run without text goes once the text changes",
       R"(<w:p><w:r><w:rPr><w:b/></w:rPr></w:r><w:r><w:t>a</w:t></w:r></w:p>)", "a", "ab",
       R"(<w:p><w:r><w:t xml:space="preserve">ab</w:t></w:r></w:p>)"},
      {"a paragraph without runs gets one after pPr with the mark's formatting",
       R"(<w:p><w:pPr><w:rPr><w:b/><w:ins w:id="1"/></w:rPr></w:pPr></w:p>)", "", "x",
       R"(<w:p><w:pPr><w:rPr><w:b/><w:ins w:id="1"/></w:rPr></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">x</w:t></w:r></w:p>)"},
      {"an empty paragraph stops being self-closing", R"(<w:p/>)", "", "x",
       R"(<w:p><w:r><w:t xml:space="preserve">x</w:t></w:r></w:p>)"},
      {"markup characters are escaped", R"(<w:p><w:r><w:t>a</w:t></w:r></w:p>)", "a", "a<b&c",
       R"(<w:p><w:r><w:t xml:space="preserve">a&lt;b&amp;c</w:t></w:r></w:p>)"},
  };
  for (const auto& c : cases) {
    auto p = parse_markup(c.paragraph);
    // The prefix given here matters only for rows where a run has to be created; rewritten runs
    // use their own.
    apply_text_to_runs(p.root(), c.old_text, c.new_text, word_run_ops("w:"));
    EXPECT_EQ(written(p.root()), c.expected) << c.name;
  }
}

TEST(WordRuns, RunTextAndItsRewrite) {
  auto run =
      parse_markup(R"(<w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/></w:r>)");
  EXPECT_EQ(word_run_text(run.root().children), "a\tb");

  // The rewrite replaces both `t` elements, the old tab and the `br`; only `rPr` stays.
  set_run_text(run.root(), "\tx");
  EXPECT_EQ(written(run.root()),
            R"(<w:r><w:rPr><w:b/></w:rPr><w:tab/><w:t xml:space="preserve">x</w:t></w:r>)");
  set_run_text(run.root(), "");
  EXPECT_EQ(written(run.root()), R"(<w:r><w:rPr><w:b/></w:rPr></w:r>)");

  // With neither prefix nor properties, an emptied run has no children left and collapses to a
  // self-closing tag.
  auto bare = parse_markup(R"(<r><t>a</t></r>)");
  set_run_text(bare.root(), "");
  EXPECT_EQ(written(bare.root()), "<r/>");
}

}  // namespace
}  // namespace tw::office::edit::word
