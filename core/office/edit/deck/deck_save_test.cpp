/*
 * Exercises saving and previewing deck edits against real files in temporary folders. The fixture
 * writes a small deck, reads it back to learn its version, and builds every edit record from that
 * version, so a test that writes another deck must do so before it builds its edits. Saved copies
 * are checked by reading them again with the outline reader, and one test also converts them with
 * LibreOffice where it is installed. The preview tests add a second folder, so that anything a
 * preview leaves behind shows up.
 */
#include "core/office/edit/deck/deck_save.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/office/edit/deck/deck_testing.h"
#include "core/office/edit/deck/outline.h"
#include "core/office/edit/deck/rewrite.h"

namespace tw::office::edit {
namespace {

using testing::para;
using testing::TestDeck;
using testing::text_shape;

// Titles count from 1 while positions in the edits count from 0, so "Slide 3" is position 2. Each
// slide has a single text shape, which makes its title the box "b0".
TestDeck titled(int slides) {
  TestDeck deck;
  for (int i = 1; i <= slides; ++i)
    deck.slides.push_back(
        {text_shape(2, "Title", "<p:ph type=\"title\"/>", para("Slide " + std::to_string(i))), "",
         i});
  return deck;
}

// Opened as binary so that a comparison before and after a save sees the exact bytes.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A directory iterator promises no order, so the names are sorted before tests compare them with a
// fixed list. Folders are listed too, so a scratch folder left behind would be noticed.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DeckSave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    write(titled(3));
  }

  // Replaces the deck and its version together. The temporary stream closes at the end of its
  // statement, so the file is complete before read_deck opens it.
  void write(const TestDeck& deck) {
    std::ofstream(source_, std::ios::binary) << testing::deck_zip(deck);
    auto outline = read_deck(source_);
    ASSERT_TRUE(outline) << outline.error().message;
    version_ = outline->version;
  }

  // Carries only the version. The unset `order` means the slides stay as they are, which differs
  // from an empty list, which deletes them all.
  DeckEdits edits() const {
    DeckEdits e;
    e.version = version_;
    return e;
  }

  // `slide` is the position in the deck as read, even when the same record also reorders the
  // slides. The one paragraph given here becomes the whole text of the title box.
  DeckEdits retitled(std::uint64_t slide, std::string text) const {
    DeckEdits e = edits();
    TextEdit t;
    t.slide = slide;
    t.key = "b0";
    t.paragraphs = std::vector<std::string>{std::move(text)};
    e.texts.push_back(t);
    return e;
  }

  // By default the caller gives no consent to replace a file, so an existing destination brings
  // the question back as an error.
  Result<SavedOfficeFile> save(const DeckEdits& e, const std::string& destination,
                               output::ReplaceArg replace = output::ReplaceArg::absent()) {
    return save_deck_edits(source_, e, destination, replace);
  }

  // `slide` counts from 0 in the file at `path`, after any reordering. A deck that cannot be read
  // or is too short yields an empty string, so the caller's comparison with a title fails as well.
  static std::string first_text(const std::string& path, std::size_t slide) {
    auto outline = read_deck(path);
    EXPECT_TRUE(outline) << outline.error().message;
    if (!outline || outline->slides.size() <= slide) return "";
    return outline->slides[slide].boxes.at(0).paragraphs.at(0);
  }

  // Declared before `source_`, whose initialiser uses it; members are initialised in the order of
  // declaration.
  tw::testing::TempDir dir_;
  std::string source_ = dir_ / "deck.pptx";
  std::string version_;
};

TEST_F(DeckSave, WritesTheEditedCopyAndLeavesTheSource) {
  const std::string before = read_all(source_);
  DeckEdits e = retitled(1, "Second");
  // New position 0 takes source slide 2, so it reads "Slide 3". Source slide 1, the retitled one,
  // lands at position 2.
  e.order = std::vector<std::uint64_t>{2, 0, 1};
  // The upper-case extension must count as the same one as the source's.
  auto saved = save(e, dir_ / "copy.PPTX");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->path, dir_ / "copy.PPTX");
  EXPECT_EQ(saved->size, std::filesystem::file_size(dir_ / "copy.PPTX"));
  EXPECT_EQ(read_all(source_), before);
  EXPECT_EQ(first_text(dir_ / "copy.PPTX", 0), "Slide 3");
  EXPECT_EQ(first_text(dir_ / "copy.PPTX", 2), "Second");
  // Nothing but the source and the copy may remain, so a working file left by the save would fail
  // here.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"copy.PPTX", "deck.pptx"}));
}

// Each case must fail with its exact message and leave only the source in the folder. The listing
// is checked after every case, so the case that leaves a file is the one reported.
TEST_F(DeckSave, RefusalsLeaveTheFolderAsItWas) {
  DeckEdits identity = edits();
  identity.order = std::vector<std::uint64_t>{0, 1, 2};
  DeckEdits stale = retitled(0, "x");
  // As long as a real version, so it is refused for its value and not for its shape.
  stale.version = std::string(64, '0');
  DeckEdits bad_box = retitled(0, "x");
  // These slides have only the box "b0", so this key names nothing. Its case saves onto the source
  // itself, which exists, and must still report the missing box and not ask about replacing.
  bad_box.texts[0].key = "b9";
  struct Case {
    std::string name;
    DeckEdits edits;
    std::string destination, text;
  };
  const Case cases[] = {
      {"only the version", edits(), "out.pptx", std::string(kNothingToSaveText)},
      {"the same order", identity, "out.pptx", std::string(kNothingToSaveText)},
      {"changed since it was read", stale, "out.pptx", std::string(kDeckChangedText)},
      {"another extension", retitled(0, "x"), "out.zip", std::string(kSameExtensionText)},
      {"an older format", retitled(0, "x"), "out.ppt", std::string(kSameExtensionText)},
      {"a word document", retitled(0, "x"), "out.docx", std::string(kSameExtensionText)},
      {"the rewrite's refusal comes before the question", bad_box, "deck.pptx",
       deck_save_error("text box not found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save(c.edits, dir_ / c.destination);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, c.text);
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"deck.pptx"});
  }
}

// The first save only asks: its error carries a token, and the old content stays. Handing that
// token back is the consent that lets the second save replace the file.
TEST_F(DeckSave, AnExistingFileIsReplacedOnlyWithConsent) {
  const std::string out = dir_ / "out.pptx";
  std::ofstream(out) << "old";
  auto asked = save(retitled(0, "New"), out);
  ASSERT_FALSE(asked);
  ASSERT_TRUE(asked.error().message.starts_with("EXISTS:")) << asked.error().message;
  EXPECT_EQ(read_all(out), "old");
  // Drops the seven characters of "EXISTS:" and keeps the token.
  const std::string token = asked.error().message.substr(7);
  auto replaced = save(retitled(0, "New"), out, output::ReplaceArg::with_token(token));
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(first_text(out, 0), "New");
}

// The version is a digest of the content, so a new file with equal bytes still matches it.
TEST_F(DeckSave, ASourceRewrittenWithTheSameBytesStillSaves) {
  const std::string bytes = read_all(source_);
  std::filesystem::remove(source_);
  std::ofstream(source_, std::ios::binary) << bytes;
  EXPECT_TRUE(save(retitled(0, "Same"), dir_ / "out.pptx"));
}

TEST_F(DeckSave, DeletingEverySlideWritesAnEmptyDeck) {
  DeckEdits e = edits();
  // A list that is set but empty keeps no slide; leaving `order` unset would be no change at all.
  e.order = std::vector<std::uint64_t>{};
  auto saved = save(e, dir_ / "empty.pptx");
  ASSERT_TRUE(saved) << saved.error().message;
  auto outline = read_deck(dir_ / "empty.pptx");
  ASSERT_TRUE(outline) << outline.error().message;
  EXPECT_TRUE(outline->slides.empty());
}

// 151 slides fill positions 0 to 150, one more than the renderer's last position, 149. After the
// swap source slide 3 stands at 150 and is excused from drawing, while source slide 150 stands at
// 3 and must draw.
TEST_F(DeckSave, SlideCheckComparesCountsAndSkipsSlidesBeyondTheRenderer) {
  write(titled(151));
  const std::vector<bool> drew(151, true);
  std::vector<std::uint64_t> order(151);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The slide that drew at 3 now stands at 150, where the renderer draws nothing.
  std::swap(order[3], order[150]);
  EXPECT_TRUE(verify_deck_slides(order, drew, 151, source_));
  // The order has 151 entries, so a stated count of 150 must fail as a count mismatch.
  auto count = verify_deck_slides(order, drew, 150, source_);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message, kSlideCountDetail);

  DeckEdits e = edits();
  e.order = order;
  EXPECT_TRUE(save(e, dir_ / "moved.pptx"));
}

// What pdfinfo and pdftotext read in a PDF: its page count and each page's text.
struct PdfRead {
  // Stays -1 when pdfinfo fails or prints no page count, which can never equal an expected count
  // of at least 1.
  int pages = -1;
  std::vector<std::string> texts;
};

// Returns what was read so far when a tool fails, so the caller's comparisons fail instead of this
// helper.
PdfRead read_pdf(const std::string& pdf, const std::string& home) {
  PdfRead read;
  std::string log;
  if (tw::testing::run_tool("/usr/bin/pdfinfo", {pdf}, home, &log) != 0) return read;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("Pages:")) read.pages = std::stoi(line.substr(6));
  if (tw::testing::run_tool("/usr/bin/pdftotext", {pdf, "-"}, home, &log) != 0) return read;
  // pdftotext ends every page with a form feed.
  std::istringstream pages(log);
  for (std::string page; std::getline(pages, page, '\f');) {
    // A page of blanks only becomes empty here: the first erase clears it, and the second then
    // starts at 0 on an empty string.
    page.erase(0, page.find_first_not_of(" \n"));
    page.erase(page.find_last_not_of(" \n") + 1);
    read.texts.push_back(page);
  }
  // The blank page of a deck without slides would otherwise stay as one empty text; dropping it
  // lets that case expect no titles.
  if (!read.texts.empty() && read.texts.back().empty()) read.texts.pop_back();
  return read;
}

// Every deck the save writes opens in LibreOffice as the slides the edits leave, in their order:
// its PDF has one page per slide, each with that slide's title.
TEST_F(DeckSave, SavedDecksConvertWithTheirSlidesInOrder) {
  for (const char* tool : {"/usr/bin/soffice", "/usr/bin/pdfinfo", "/usr/bin/pdftotext"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  write(titled(4));
  // Takes the edits by value, so the caller gets a changed copy and each case stands alone.
  auto with_order = [&](DeckEdits e, std::vector<std::uint64_t> order) {
    e.order = std::move(order);
    return e;
  };
  struct Case {
    std::string name;
    DeckEdits edits;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"retitled",
       retitled(1, "Second edited"),
       {"Slide 1", "Second edited", "Slide 3", "Slide 4"}},
      {"reordered",
       with_order(edits(), {3, 0, 2, 1}),
       {"Slide 4", "Slide 1", "Slide 3", "Slide 2"}},
      {"one deleted", with_order(edits(), {0, 1, 3}), {"Slide 1", "Slide 2", "Slide 4"}},
      {"retitled reordered and two deleted",
       with_order(retitled(2, "Third edited"), {2, 0}),
       {"Third edited", "Slide 1"}},
      {"every slide deleted", with_order(edits(), {}), {}},
  };
  std::vector<std::string> saved_paths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The number in the name is the case's index, which the loop after the conversion uses to find
    // each PDF. The ASSERT below ends the test at the first failed save, so the numbers stay in
    // step with the cases.
    const std::string out = dir_ / ("saved-" + std::to_string(saved_paths.size()) + ".pptx");
    auto saved = save(c.edits, out);
    ASSERT_TRUE(saved) << saved.error().message;
    saved_paths.push_back(out);
  }
  // One run of LibreOffice converts them all, with its profile in the scratch folder.
  std::vector<std::string> args = {
      "--headless",   "--norestore", "-env:UserInstallation=file://" + (dir_ / "profile"),
      "--convert-to", "pdf",         "--outdir",
      dir_ / "pdf"};
  // The input files must follow the options. The separate profile keeps this run apart from a
  // LibreOffice the user may have open.
  args.insert(args.end(), saved_paths.begin(), saved_paths.end());
  std::string log;
  ASSERT_EQ(tw::testing::run_tool("/usr/bin/soffice", args, dir_.path(), &log), 0) << log;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const PdfRead pdf = read_pdf(dir_ / ("pdf/saved-" + std::to_string(i) + ".pdf"), dir_.path());
    // A presentation with no slides opens in LibreOffice as one empty slide.
    const std::size_t pages = std::max<std::size_t>(cases[i].titles.size(), 1);
    EXPECT_EQ(pdf.pages, static_cast<int>(pages)) << log;
    // Compares text and order at once. With every slide deleted there is one page but no text, so
    // both sides are empty lists.
    EXPECT_EQ(pdf.texts, cases[i].titles);
  }
}

class DeckPreview : public DeckSave {
 protected:
  // Separate from the folder that holds the deck, so it must be empty after every preview.
  tw::testing::TempDir scratch_;
};

TEST_F(DeckPreview, DrawsTheSlideAtItsNewPositionFromACopy) {
  ASSERT_TRUE(scratch_.ok());
  const std::string before = read_all(source_);
  DeckEdits e = retitled(2, "Third edited");
  e.order = std::vector<std::uint64_t>{2, 0, 1};
  // The index is the position after the edits: with the order {2, 0, 1}, position 0 is source
  // slide 2, the retitled one.
  auto drawn = render_edited_slide(source_, e, 0, scratch_.path());
  ASSERT_TRUE(drawn) << drawn.error().message;
  EXPECT_NE(drawn->svg.find("Third edited"), std::string::npos);
  EXPECT_TRUE(names_in(scratch_.path()).empty());
  EXPECT_EQ(read_all(source_), before);

  // With no change at all the copy is still drawn.
  auto plain = render_edited_slide(source_, edits(), 1, scratch_.path());
  // A save refuses this same record as nothing to save; the preview must accept it.
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_NE(plain->svg.find("Slide 2"), std::string::npos);

  // Two previews at once use two folders and leave none.
  auto a = std::async(std::launch::async,
                      [&] { return render_edited_slide(source_, e, 1, scratch_.path()); });
  auto b = std::async(std::launch::async,
                      [&] { return render_edited_slide(source_, e, 2, scratch_.path()); });
  // Both results are awaited before the folder is listed, so neither preview can still be at work
  // there.
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_TRUE(names_in(scratch_.path()).empty());
}

TEST_F(DeckPreview, RefusesWhatTheSaveRefuses) {
  ASSERT_TRUE(scratch_.ok());
  TestDeck linked = titled(3);
  // Gives the first slide a link to the second, so leaving out position 1 below must be refused.
  linked.slides[0].rels.push_back({"slide", "slide2.xml"});
  // Has to come before the edits are made, since it sets the version they carry.
  write(linked);
  DeckEdits stale = edits();
  stale.version = std::string(64, 'a');
  DeckEdits drop = edits();
  drop.order = std::vector<std::uint64_t>{0, 2};
  const std::pair<DeckEdits, std::string> cases[] = {{stale, std::string(kDeckChangedText)},
                                                     {drop, std::string(kDeckLinkedDeleteText)}};
  for (const auto& [e, text] : cases) {
    SCOPED_TRACE(text);
    auto drawn = render_edited_slide(source_, e, 0, scratch_.path());
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error().message, text);
    EXPECT_TRUE(names_in(scratch_.path()).empty());
  }
  // The renderer's own refusal of a position past the end also leaves no folder.
  EXPECT_FALSE(render_edited_slide(source_, edits(), 7, scratch_.path()));
  EXPECT_TRUE(names_in(scratch_.path()).empty());
}

}  // namespace
}  // namespace tw::office::edit
