// Transitions and speaker notes: what the viewer plays and shows around a slide.
#include <gtest/gtest.h>

#include <string>

#include "core/fs/positioned.h"
#include "core/office/slide/render.h"
#include "core/office/slide/slide.h"
#include "core/office/slide/slide_testing.h"

namespace tw::office::slide {
namespace show_tests {

using testing::Deck;
using testing::make_deck;

// Takes the whole path, from package bytes held in memory to the finished slide, so tests built on
// it also cover how the package finds its parts.
Result<SlideSvg> render(const Deck& deck, std::uint64_t index = 0) {
  const std::string bytes = make_deck(deck);
  auto package = OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(bytes)));
  if (!package) return fail("not a package");
  return slide_package_to_svg(*package, index);
}

// Binds the p14 and mc prefixes on the root, so the snippets can use p14:dur and AlternateContent
// without declaring them.
std::string slide_xml(std::string_view children) {
  return "<p:sld " + std::string(testing::kNs) +
         " xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\" "
         "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">" +
         std::string(children) + "</p:sld>";
}

// Feeds slide_transition both of its inputs: the transition found under the parsed root, and the
// duration that choice_transition_dur reads from the raw text. The temporary string holding that
// duration lives until the call has returned.
std::optional<SlideTransition> transition_of(std::string_view children) {
  const std::string xml = slide_xml(children);
  auto tree = xml::xml_parse_tree(xml);
  EXPECT_TRUE(tree);
  // EXPECT_TRUE records a failure but does not stop, so the null tree has to be caught before it
  // is used.
  if (!tree) return std::nullopt;
  return slide_transition(child((*tree)->root(), "transition"), choice_transition_dur(xml));
}

TEST(SlideTransition, KindDirectionAndDuration) {
  struct Case {
    std::string_view xml;
    std::string_view kind, dir;
    std::uint32_t ms;
  };
  // The expected milliseconds show the order of sources: p14:dur first, held to 200 to 1500 (50
  // becomes 200, 2000 becomes 1500), then dur, then the speed, with slow 1000, fast 500 and med or
  // no speed 750. Effects outside the supported kinds, such as split, dissolve and zoom, become
  // "fade". A missing or empty direction becomes "l", and a diagonal keeps its horizontal part, so
  // "ru" gives "r".
  const Case cases[] = {
      {"<p:transition p14:dur=\"2000\"><p:push/></p:transition>", "push", "l", 1500},
      {"<p:transition p14:dur=\"50\"><p:push/></p:transition>", "push", "l", 200},
      {"<p:transition dur=\"700\" spd=\"slow\"><p:wipe/></p:transition>", "wipe", "l", 700},
      {"<p:transition spd=\"slow\"><p:wipe/></p:transition>", "wipe", "l", 1000},
      {"<p:transition spd=\"fast\"><p:wipe/></p:transition>", "wipe", "l", 500},
      {"<p:transition spd=\"med\"><p:cover/></p:transition>", "cover", "l", 750},
      {"<p:transition><p:pull/></p:transition>", "pull", "l", 750},
      // A duration that does not read leaves the speed to decide, and "dur" is not asked.
      {"<p:transition p14:dur=\"-300\" dur=\"900\" spd=\"fast\"><p:cut/></p:transition>", "cut",
       "l", 500},
      {"<p:transition p14:dur=\"1.5\" spd=\"slow\"><p:cut/></p:transition>", "cut", "l", 1000},
      {"<p:transition p14:dur=\"+400\"><p:cut/></p:transition>", "cut", "l", 400},
      {"<p:transition p14:dur=\"99999999999\" spd=\"fast\"><p:cut/></p:transition>", "cut", "l",
       500},
      {"<p:transition><p:fade thruBlk=\"1\"/></p:transition>", "fadeBlack", "l", 750},
      {"<p:transition><p:cut thruBlk=\"true\"/></p:transition>", "fadeBlack", "l", 750},
      {"<p:transition><p:fade thruBlk=\"True\"/></p:transition>", "fade", "l", 750},
      {"<p:transition><p:split dir=\"u\"/></p:transition>", "fade", "u", 750},
      {"<p:transition><p14:dissolve/></p:transition>", "fade", "l", 750},
      {"<p:transition><p:push dir=\"u\"/></p:transition>", "push", "u", 750},
      {"<p:transition><p:cover dir=\"ru\"/></p:transition>", "cover", "r", 750},
      {"<p:transition><p:cover dir=\"ld\"/></p:transition>", "cover", "l", 750},
      {"<p:transition><p:wipe dir=\"d\"/></p:transition>", "wipe", "d", 750},
      {"<p:transition><p:wipe dir=\"\"/></p:transition>", "wipe", "l", 750},
      // Only the first effect counts.
      {"<p:transition><p:zoom/><p:push dir=\"d\"/></p:transition>", "fade", "l", 750},
  };
  for (const Case& c : cases) {
    const auto t = transition_of(c.xml);
    // Stops the test at the first case without a transition, since the lines below dereference it.
    // The XML is printed because it is all that tells the cases apart.
    ASSERT_TRUE(t) << c.xml;
    EXPECT_EQ(t->kind, c.kind) << c.xml;
    EXPECT_EQ(t->dir, c.dir) << c.xml;
    EXPECT_EQ(t->ms, c.ms) << c.xml;
  }
}

TEST(SlideTransition, NoneWithoutAnEffect) {
  EXPECT_FALSE(transition_of("<p:cSld/>"));
  // Speed and duration alone do not make a transition; an effect child is needed.
  EXPECT_FALSE(transition_of("<p:transition spd=\"slow\" p14:dur=\"800\"/>"));
}

// The transition used is the Fallback's, whose speed alone would give 1000. The expected 1200 can
// only come from the p14:dur inside the Choice.
TEST(SlideTransition, TheChoiceGivesTheDurationTheFallbackLost) {
  const auto t = transition_of(
      "<mc:AlternateContent><mc:Choice Requires=\"p14\"><p:transition spd=\"slow\" "
      "p14:dur=\"1200\"><p:push dir=\"u\"/></p:transition></mc:Choice><mc:Fallback>"
      "<p:transition spd=\"slow\"><p:push dir=\"u\"/></p:transition></mc:Fallback>"
      "</mc:AlternateContent>");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, "push");
  EXPECT_EQ(t->dir, "u");
  EXPECT_EQ(t->ms, 1200);
}

// Runs the same Choice and Fallback pair through the whole renderer. "fast" alone would give 500,
// so the 300 shows that the Choice's duration survives the full path.
TEST(SlideTransition, TheSlideResultCarriesIt) {
  Deck deck;
  // The deck builder writes the slide root here, so the two extra namespaces are passed in as
  // attribute text with a leading space.
  deck.slide_attrs =
      " xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
  deck.slides = {
      "<p:cSld><p:spTree/></p:cSld><mc:AlternateContent><mc:Choice Requires=\"p14\">"
      "<p:transition spd=\"fast\" p14:dur=\"300\"><p:wipe dir=\"r\"/></p:transition>"
      "</mc:Choice><mc:Fallback><p:transition spd=\"fast\"><p:wipe dir=\"r\"/>"
      "</p:transition></mc:Fallback></mc:AlternateContent>"};
  auto s = render(deck);
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_TRUE(s->transition);
  EXPECT_EQ(s->transition->kind, "wipe");
  const std::string text = to_json_text(record_json<ojson>(*s));
  // Matching the JSON text pins the field names and their order as well as the values.
  EXPECT_NE(text.find("\"transition\":{\"kind\":\"wipe\",\"dir\":\"r\",\"ms\":300}"),
            std::string::npos)
      << text;
}

// ---- notes ----

std::string notes_page(std::string_view shapes) {
  return "<p:notes " + std::string(testing::kNs) + "><p:cSld><p:spTree>" + std::string(shapes) +
         "</p:spTree></p:cSld></p:notes>";
}

// `type_attr` is pasted straight after "<p:ph", so it must start with a space or be empty. Empty
// makes a placeholder without a type.
std::string body_shape(std::string_view type_attr, std::string_view paragraphs) {
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"n\"/><p:cNvSpPr/><p:nvPr><p:ph" +
         std::string(type_attr) + "/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>" +
         std::string(paragraphs) + "</p:txBody></p:sp>";
}

std::string notes_of(std::string_view shapes) {
  Deck deck;
  // The target is relative to the slide's own folder and has to resolve to the part name given on
  // the next line, or the notes are not found.
  deck.slide_rels = {{"notesSlide", "../notesSlides/notesSlide1.xml"}};
  deck.parts = {{"ppt/notesSlides/notesSlide1.xml", notes_page(shapes)}};
  auto s = render(deck);
  EXPECT_TRUE(s) << s.error().message;
  // A failed render returns "?", which no case expects, so it cannot pass for a slide with empty
  // notes.
  return s ? s->notes : "?";
}

TEST(SlideNotes, BodyPlaceholdersOneLinePerParagraph) {
  struct Case {
    std::string shapes;
    std::string_view notes;
  };
  // Its text "img" must not show up in the second case, since only body placeholders are read.
  const std::string image = body_shape(" type=\"sldImg\"", "<a:p><a:r><a:t>img</a:t></a:r></a:p>");
  // In order, the cases check that paragraphs become lines; that a break gives a line feed, an
  // empty paragraph a blank line, a field its text, and a trailing empty paragraph nothing; that
  // title and untyped placeholders are ignored; and that two bodies are joined by a line feed with
  // the trailing ideographic space (U+3000) trimmed.
  const Case cases[] = {
      {body_shape(" type=\"body\" idx=\"1\"",
                  "<a:p><a:r><a:t>Hello</a:t></a:r></a:p><a:p><a:r><a:t>World</a:t></a:r></a:p>"),
       "Hello\nWorld"},
      {image + body_shape(" type=\"body\"",
                          "<a:p><a:pPr/><a:r><a:t>a</a:t></a:r><a:br/><a:r><a:t>b</a:t></a:r>"
                          "</a:p><a:p/><a:p><a:fld type=\"slidenum\"><a:t>3</a:t></a:fld></a:p>"
                          "<a:p/>"),
       "a\nb\n\n3"},
      {body_shape(" type=\"title\"", "<a:p><a:r><a:t>t</a:t></a:r></a:p>") +
           body_shape("", "<a:p><a:r><a:t>u</a:t></a:r></a:p>"),
       ""},
      {body_shape(" type=\"body\"", "<a:p><a:r><a:t>one</a:t></a:r></a:p>") +
           body_shape(" type=\"body\"", "<a:p><a:r><a:t>two\xE3\x80\x80</a:t></a:r></a:p>"),
       "one\ntwo"},
  };
  for (const Case& c : cases) EXPECT_EQ(notes_of(c.shapes), c.notes) << c.shapes;
  // A default deck has no notes relationship; that gives an empty text, not an error.
  EXPECT_EQ(render({})->notes, "");
}

// 300 lines of 1000 characters run well past the limit. The 199 full lines with their feeds come
// to 199,199 characters and the 200th brings that to 200,199, the size expected below. The cut
// falls between paragraphs, so no line is split.
TEST(SlideNotes, LongNotesStopAtTheParagraphAfterTheLimit) {
  const std::string line(1000, 'x');
  std::string paragraphs;
  for (int i = 0; i < 300; ++i) paragraphs += "<a:p><a:r><a:t>" + line + "</a:t></a:r></a:p>";
  const std::string notes =
      notes_of(body_shape(" type=\"body\"", paragraphs) +
               body_shape(" type=\"body\"", "<a:p><a:r><a:t>later</a:t></a:r></a:p>"));
  // The 200th line reaches the limit before its line feed: 200 lines, the last feed trimmed.
  EXPECT_EQ(notes.size(), 200 * 1001 - 1);
  // Reaching the limit ends the reading of all bodies, so the second placeholder adds nothing even
  // though it is short.
  EXPECT_EQ(notes.find("later"), std::string::npos);
}

}  // namespace show_tests
}  // namespace tw::office::slide
