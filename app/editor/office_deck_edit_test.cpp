/*
 * Runs the presentation commands end to end on a small deck built for each test. The tests follow
 * the page's own order of calls: read the deck, take its version, send that version back with the
 * edits to draw or save. They pin the JSON the commands answer, the wording of argument refusals,
 * and the traces a save leaves in the journal, the backup and the operation log.
 */
#include "app/editor/office_deck_edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/compose.h"
#include "app/state/app_state.h"
#include "app/testing/editor_command_fixture.h"
#include "app/testing/editor_records.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"
#include "core/office/edit/deck/deck_testing.h"
#include "core/oplog/oplog.h"

namespace tw::app::editor {
namespace {

namespace fsys = std::filesystem;
using app::testing::call_entry;
using tw::testing::read_text;
using tw::testing::write_text;

// Gives every test its own two-slide deck in the temporary directory, so a test may overwrite the
// source without touching another.
class OfficeDeckCommands : public app::testing::EditorCommandTest {
 protected:
  void SetUp() override {
    EditorCommandTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it has to be asked for here
    // before the directory is used.
    if (HasFatalFailure()) return;
    office::edit::testing::TestDeck deck;
    // Titles count from 1 while the commands count slides from 0: the slide with index 0 reads
    // "Slide 1".
    for (int i = 1; i <= 2; ++i)
      deck.slides.push_back({office::edit::testing::text_shape(
                                 2, "Title", "<p:ph type=\"title\"/>",
                                 office::edit::testing::para("Slide " + std::to_string(i))),
                             "", i});
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a command opens it.
    std::ofstream(src(), std::ios::binary) << office::edit::testing::deck_zip(deck);
  }
  std::string src() const { return dir_ / "deck.pptx"; }
  // Fetches the version through the command itself, since an edits record has to carry it. The
  // status is checked with EXPECT because the fatal ASSERT macros cannot be used in a function
  // that returns a value.
  std::string version() {
    auto r = call("office_deck", ojson{{"path", src()}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body)["version"].get<std::string>();
  }
};

TEST_F(OfficeDeckCommands, OutlineAnswersItsShape) {
  auto r = call("office_deck", ojson{{"path", src()}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  // Key order is part of the contract here, so the answer is parsed into the type that keeps it;
  // sorted keys would come out as sections, slides, version.
  const ojson outline = ojson::parse(r.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : outline.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "slides", "sections"}));
  // The whole text of the first slide is compared, so a renamed, added or reordered field fails
  // the test. The title box carries the shape id 2 given in SetUp, and the notes follow as a box
  // of their own under the key "notes".
  EXPECT_EQ(outline["slides"][0].dump(),
            R"({"hidden":false,"linked":false,"boxes":[{"key":"b0","name":"Title","shape":2,)"
            R"("kind":"title","row":0,"col":0,"paragraphs":["Slide 1"],"locked":false,)"
            R"("bold":false,"italic":false,"size":18.0,"color":null},{"key":"notes","name":"",)"
            R"("shape":0,"kind":"notes","row":0,"col":0,"paragraphs":["note"],"locked":false,)"
            R"("bold":false,"italic":false,"size":null,"color":null}]})");
}

// Each malformed record has to come back as status 400 naming the `edits` argument, and the looser
// forms after them have to be accepted.
TEST_F(OfficeDeckCommands, EditRecordsAreReadStrictly) {
  const std::string v = version();
  struct Case {
    std::string what, edits, starts;
  };
  // Cases that expect only this prefix leave the detail of the message open; the others pin its
  // wording too.
  const std::string prefix = "invalid args `edits` for command `office_deck_slide`: ";
  const Case cases[] = {
      {"empty array", "[]", prefix + "invalid length 0, expected struct DeckEdits with 3 elements"},
      {"four elements", "[\"" + v + "\",[],null,1]",
       prefix + "invalid length 4, expected struct DeckEdits with 3 elements"},
      {"short text edit", "[\"" + v + "\",[[0]]]",
       prefix + "invalid length 1, expected struct TextEdit with 7 elements"},
      {"no version", R"({"texts":[]})", prefix + "missing field `version`"},
      {"no key", R"({"version":"x","texts":[{"slide":0}]})", prefix + "missing field `key`"},
      {"neither slide nor key", R"({"version":"x","texts":[{}]})",
       prefix + "missing field `slide`"},
      {"negative slide", R"({"version":"x","texts":[{"slide":-1,"key":"b0"}]})", prefix},
      {"fractional slide", R"({"version":"x","texts":[{"slide":1.0,"key":"b0"}]})", prefix},
      {"repeated field", R"({"version":"x","version":"y"})", prefix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The body is joined as text because a JSON object could not hold the repeated `version` key
    // of the last case.
    auto r = call("office_deck_slide",
                  R"({"path":")" + src() + R"(","index":0,"edits":)" + c.edits + "}");
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.body.starts_with(c.starts)) << r.body;
  }
  // The array forms and unknown keys are read.
  for (const std::string& edits :
       {"[\"" + v + "\"]", "[\"" + v + "\",[[0,\"b0\",[\"New\"]]],[1,0]]",
        R"({"version":")" + v +
            R"(","texts":[{"slide":0,"key":"b0","text":"ignored","size":20}]})"}) {
    SCOPED_TRACE(edits);
    // Trailing array elements may be left out: [0,"b0",["New"]] gives three of the seven text edit
    // fields and is read, while [[0]] above stops before the key and is refused.
    auto r =
        call("office_deck_slide", R"({"path":")" + src() + R"(","index":1,"edits":)" + edits + "}");
    EXPECT_EQ(r.status, 200) << r.body;
  }
}

// A text edit names the slide by its stored index, while `index` counts in the new order. The text
// goes to stored slide 1, the order [1,0] puts that slide first, and so drawing index 0 shows
// "Moved".
TEST_F(OfficeDeckCommands, SlideWithEditsDrawsTheEditedDeck) {
  const std::string v = version();
  auto stored = call("office_deck_slide", ojson{{"path", src()}, {"index", 0}}.dump());
  ASSERT_EQ(stored.status, 200);
  EXPECT_NE(stored.body.find("Slide 1"), std::string::npos);
  auto edited =
      call("office_deck_slide",
           R"({"path":")" + src() + R"(","index":0,"edits":{"version":")" + v +
               R"(","texts":[{"slide":1,"key":"b0","paragraphs":["Moved"]}],"order":[1,0]}})");
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_NE(edited.body.find("Moved"), std::string::npos);
}

// Saves the same edits twice, first to a new file and then over the source. The version stays
// valid for the second save because the first one wrote elsewhere and left the source as it was.
TEST_F(OfficeDeckCommands, SavesAreLoggedAndBackedUp) {
  const std::string v = version();
  const std::string edits =
      R"({"version":")" + v + R"(","texts":[{"slide":0,"key":"b0","paragraphs":["Saved"]}]})";
  const std::string out = dir_ / "copy.pptx";
  auto saved = call("office_deck_save", R"({"path":")" + src() + R"(","edits":)" + edits +
                                            R"(,"out":")" + out + R"("})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const ojson answer = ojson::parse(saved.body);
  EXPECT_EQ(answer["path"], out);
  EXPECT_TRUE(answer["backup"].is_null());
  EXPECT_EQ(answer["bytes"], fsys::file_size(out));
  // Only the changed part is reported: slide index 0 is stored as slide1.xml, and the untouched
  // second slide is absent.
  EXPECT_EQ(answer["parts"].dump(), R"(["ppt/slides/slide1.xml"])");
  auto records = journal::journal_read(journal::journal_path(data_dir()));
  ASSERT_TRUE(records);
  ASSERT_EQ(records->records.size(), 1U);
  EXPECT_EQ(records->records[0].label, "匯出檔案");

  // Over the source itself: asked first, then replaced with a ZIP backup beside it.
  auto asked = call("office_deck_save", R"({"path":")" + src() + R"(","edits":)" + edits +
                                            R"(,"out":")" + src() + R"("})");
  ASSERT_EQ(asked.status, 400);
  ASSERT_TRUE(asked.body.starts_with("EXISTS:")) << asked.body;
  // "EXISTS:" is seven characters long, so substr(7) leaves the token that has to be sent back as
  // `replace` to consent.
  auto replaced = call("office_deck_save", R"({"path":")" + src() + R"(","edits":)" + edits +
                                               R"(,"out":")" + src() + R"(","replace":")" +
                                               asked.body.substr(7) + R"(","backup":true})");
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  const ojson done = ojson::parse(replaced.body);
  ASSERT_TRUE(done["backup"].is_string()) << replaced.body;
  EXPECT_TRUE(fsys::exists(done["backup"].get<std::string>()));
  // One line for each of the three saves. The unanswered question counts as failed but not as
  // destructive, because that call carried no `replace`.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"office-save ok", "office-save failed",
                                                   "office-save ok destructive"}));
}

}  // namespace
}  // namespace tw::app::editor
