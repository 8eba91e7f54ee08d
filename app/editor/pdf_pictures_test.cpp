/*
 * Tests the picture, Markdown and OCR commands at three levels. The fixture composes the editor
 * program over temporary folders and sends JSON commands as a page would, then checks answers,
 * files on disk and journal records; one test does the same for a viewer window of the main
 * program. The batch table is also driven directly, with explicit times instead of waiting. The
 * OCR tests call the two worker functions with chosen launch options, so they can point at a test
 * worker or at a program that does not exist.
 */
#include "app/editor/pdf_pictures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/compose.h"
#include "app/editor/page_images.h"
#include "app/state/app_state.h"
#include "app/testing/entry_harness.h"
#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"
#include "core/undo/engine.h"

namespace tw::app::editor {
namespace {

namespace fsys = std::filesystem;
using app::testing::call_entry;
using tw::testing::read_text;
using tw::testing::write_text;

// Eight signature bytes plus "rest" make 12 bytes, which encode to 16 base64 characters without
// padding. Cutting off one character therefore leaves an invalid length, which a refusal case
// below relies on.
const std::string kPng = base64_encode(std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
const std::string kJpeg = base64_encode(std::string("\xff\xd8\xff\xe0", 4) + "jfif");

// Holds a running editor entry whose settings and data folders lie inside a temporary folder.
// Member order matters: the environment variables take their paths from dir_, and they are set
// before SetUp composes the entry. Destruction runs in reverse, so the variables are released
// before the folder.
class PdfPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    fsys::create_directories(dir_ / "config");
    fsys::create_directories(work());
    entry_ = compose_entry(Program::twedit, host_);
    ASSERT_TRUE(compose_start(Program::twedit, StartScope::kPageHost, host_, entry_->states(), {}));
    // Comes after the start because the path is read from the entry's AppState.
    fsys::create_directories(data_dir());
  }
  void TearDown() override { entry_.reset(); }

  // The folder the outputs go to, apart from the settings and data folders.
  std::string work() const { return dir_ / "work"; }
  std::string file(std::string_view name) const { return work() + "/" + std::string(name); }
  // Dereferences the state without a check, so it may be used only after SetUp has composed the
  // entry.
  std::string data_dir() const { return (*entry_->states().get<AppState>())->data_dir; }
  shell::WireResponse call(const std::string& command, const ojson& args,
                           const std::string& window = "main") {
    return call_entry(*entry_, command, args.dump(), window);
  }
  // The answer's text: the JSON on success, the error text otherwise.
  std::string answer(const std::string& command, const ojson& args,
                     const std::string& window = "main") {
    return call(command, args, window).body;
  }
  // Starts a batch and returns its id and folder. A refusal is recorded as a test failure and
  // gives {0, ""}, so the caller can go on to its own checks.
  std::pair<std::uint64_t, std::string> begin(const std::string& stem, std::uint32_t total,
                                              const std::string& format = "png") {
    auto r = call("pdf_images_begin",
                  {{"parent", work()}, {"stem", stem}, {"total", total}, {"format", format}});
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return {0, ""};
    auto j = json::parse(r.body);
    return {j["batch"].get<std::uint64_t>(), j["dir"].get<std::string>()};
  }
  // Empty on success and the error text otherwise, which lets one comparison cover both outcomes.
  std::string page(std::uint64_t batch, std::uint32_t n, const std::string& data,
                   const std::string& window = "main") {
    auto r = call("pdf_images_page", {{"batch", batch}, {"page", n}, {"data", data}}, window);
    return r.status == 200 ? "" : r.body;
  }
  // A journal that cannot be read counts as one without records.
  std::vector<journal::Record> journal() const {
    auto j = journal::journal_read(journal::journal_path(data_dir()));
    return j ? j->records : std::vector<journal::Record>{};
  }

  tw::testing::TempDir dir_;
  tw::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", (dir_ / "config").c_str()};
  tw::testing::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").c_str()};
  app::testing::RecordingHost host_;
  std::unique_ptr<GatedEntry> entry_;
};

// Follows one batch of 12 from begin to undo, with two more begun beside it and left unfinished,
// so the single record at the end must come from the finished one.
TEST_F(PdfPictures, ABatchWritesNumberedPagesIntoItsOwnFolderAndIsOneUndo) {
  // The upper-case "PNG" also shows that the format is matched in any letter case.
  auto [id, dir] = begin("Report", 12, "PNG");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(dir, file("Report pages"));
  // The same stem again gets the next id and a numbered folder, instead of sharing the first one.
  auto [id2, dir2] = begin("Report", 9);
  EXPECT_EQ(id2, id + 1);
  EXPECT_EQ(dir2, file("Report pages (2)"));
  // The begin's answer keeps its key order.
  const auto again =
      answer("pdf_images_begin",
             {{"parent", work()}, {"stem", "a:b?."}, {"total", 1}, {"format", "jpeg"}});
  // Compares the raw text, because parsing the JSON would hide the order of its keys. The stem
  // "a:b?." becomes "a_b_": the colon and question mark turn into underscores and the final dot
  // goes.
  EXPECT_EQ(again.find("{\"batch\":"), 0u) << again;
  EXPECT_NE(again.find(",\"dir\":\"" + file("a_b_ pages") + "\"}"), std::string::npos) << again;

  // White space around the base64 is accepted. With a total of 12 the number takes two digits,
  // hence "p03".
  EXPECT_EQ(page(id, 3, " \n" + kPng + "\n"), "");
  EXPECT_TRUE(fsys::is_regular_file(dir + "/Report-p03.png"));
  EXPECT_EQ(read_text(dir + "/Report-p03.png"), std::string("\x89PNG\r\n\x1a\nrest", 12));
  EXPECT_EQ(page(id, 12, kPng), "");
  // Covers pages on either side of 1 to 12, a page already written, a JPEG sent to a PNG batch,
  // text that is not base64, base64 cut short, and a signature of only four bytes.
  struct Refused {
    std::uint32_t page;
    std::string data, want;
  } refused[] = {
      {0, kPng, "頁碼超出範圍"},
      {13, kPng, "頁碼超出範圍"},
      {3, kPng, "同名檔案已存在，請選擇其他檔名"},
      {4, kJpeg, "頁面圖片格式不正確"},
      {4, "not base64", "頁面圖片格式不正確"},
      {4, kPng.substr(0, kPng.size() - 1), "頁面圖片格式不正確"},
      {4, base64_encode("\x89PNG"), "頁面圖片格式不正確"},
  };
  for (const auto& r : refused) EXPECT_EQ(page(id, r.page, r.data), r.want) << r.page;
  // The refused second write of page 3 must leave the first picture's 12 bytes in place.
  EXPECT_EQ(read_text(dir + "/Report-p03.png").size(), 12u);

  // Pages 3 and 12 were written, so the count is 2 although the batch was begun for 12. The second
  // finish finds no batch and answers 0.
  EXPECT_EQ(answer("pdf_images_finish", {{"batch", id}}), "2");
  EXPECT_EQ(answer("pdf_images_finish", {{"batch", id}}), "0");
  EXPECT_EQ(page(id, 5, kPng), "這批轉換已經結束");
  EXPECT_FALSE(fsys::exists(dir + "/Report-p05.png"));

  const auto records = journal();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].label, "PDF 轉圖片");
  // A folder export is journalled as a batch of steps, with the pictures in the step at index 1,
  // listed in the order they were written.
  const auto* batch = std::get_if<journal::act::Batch>(&records[0].action.kind);
  ASSERT_NE(batch, nullptr);
  const auto* copy = std::get_if<journal::act::Copy>(&batch->steps.at(1).kind);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->created,
            (std::vector<std::string>{dir + "/Report-p03.png", dir + "/Report-p12.png"}));
  // Its undo takes the pictures and then their folder away.
  auto undone = undo::undo_record(records[0].action);
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_FALSE(fsys::exists(dir));
}

// The digits follow the larger number, with at least two: a total of 9 gives "p03", 120 gives
// "p003" and 100000 gives "p000007". An empty stem becomes "PDF", and "CON", a reserved device
// name on Windows, gets an underscore in front.
TEST_F(PdfPictures, PagesAreNumberedByTheLargerOfPageAndTotal) {
  struct Case {
    std::uint32_t page, total;
    PageImageFormat format;
    std::string stem, want;
  } cases[] = {
      {3, 9, PageImageFormat::Png, "R", "R-p03.png"},
      {3, 120, PageImageFormat::Jpeg, "R", "R-p003.jpg"},
      {1, 1, PageImageFormat::Png, "", "PDF-p01.png"},
      {7, 100000, PageImageFormat::Png, "CON", "_CON-p000007.png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_image_name(c.stem, c.page, c.total, c.format), c.want) << c.want;
}

TEST_F(PdfPictures, ABeginIsRefusedBeforeItMakesAnything) {
  write_text(file("plain.txt"), "x");
  // The parent of the settings folder, not that folder itself, since XDG_CONFIG_HOME points here.
  const std::string settings = dir_ / "config";
  // Totals just outside 1 to 100000, an unknown format, a format with a leading space (it is not
  // trimmed, unlike the parent), a file as parent, a missing folder and a remote address.
  struct Case {
    std::string parent;
    std::uint32_t total;
    std::string format, want;
  } cases[] = {
      {work(), 0, "png", "沒有要轉換的頁面"},
      {work(), 100001, "png", "沒有要轉換的頁面"},
      {work(), 3, "webp", "不支援的圖片格式"},
      {work(), 3, " png", "不支援的圖片格式"},
      {file("plain.txt"), 3, "png", "請選擇存放圖片的資料夾"},
      {file("missing"), 3, "png", "請選擇存放圖片的資料夾"},
      {"sftp://host/x", 3, "png",
       "這個功能尚不支援遠端位置(請先把遠端檔案複製到本機;F3 檢視與 F4 編輯遠端檔案可直接使用)"},
  };
  for (const auto& c : cases) {
    auto r = call("pdf_images_begin",
                  {{"parent", c.parent}, {"stem", "S"}, {"total", c.total}, {"format", c.format}});
    EXPECT_EQ(r.status, 400) << c.parent << " " << c.format;
    EXPECT_EQ(r.body, c.want) << c.parent << " " << c.format;
  }
  // A folder that holds the program's settings.
  auto r = call("pdf_images_begin",
                {{"parent", settings}, {"stem", "S"}, {"total", 1}, {"format", "png"}});
  EXPECT_EQ(r.status, 400);
  // Looks only for the words "settings folder" in the message, so the rest of its wording can
  // change.
  EXPECT_NE(r.body.find("設定資料夾"), std::string::npos) << r.body;
  // The file written at the start must still be the only entry, which shows that no refused begin
  // left a folder behind.
  for (const auto& e : fsys::directory_iterator(work()))
    EXPECT_EQ(e.path().filename(), "plain.txt");
}

TEST_F(PdfPictures, AnEmptyBatchTakesItsFolderAway) {
  auto [id, dir] = begin("Empty", 2);
  EXPECT_TRUE(fsys::is_directory(dir));
  // No page was written, so finishing removes the folder and adds nothing to the journal.
  EXPECT_EQ(answer("pdf_images_finish", {{"batch", id}}), "0");
  EXPECT_FALSE(fsys::exists(dir));
  EXPECT_EQ(page(id, 1, kPng), "這批轉換已經結束");
  EXPECT_TRUE(journal().empty());
  // A folder someone filled meanwhile stays.
  auto [kept, kept_dir] = begin("Kept", 2);
  // This file was not written through the batch, so the batch still counts as empty, yet its
  // presence keeps the folder from being removed.
  write_text(kept_dir + "/mine.txt", "x");
  EXPECT_EQ(answer("pdf_images_finish", {{"batch", kept}}), "0");
  EXPECT_TRUE(fsys::exists(kept_dir + "/mine.txt"));
}

// The main program's viewer windows save a PDF's pages with the same three calls; its other
// PDF outputs stay the editor's.
TEST(MainProgramPageImages, AViewerWindowWritesAndFinishesItsBatch) {
  tw::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  fsys::create_directories(dir / "config");
  fsys::create_directories(dir / "work");
  // Both variables are set before the entry is composed, so the program uses the temporary
  // folders.
  tw::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "config").c_str()};
  tw::testing::ScopedEnv data_home{"XDG_DATA_HOME", (dir / "data").c_str()};
  app::testing::RecordingHost host;
  auto entry = compose_entry(Program::tarnwright, host);
  ASSERT_TRUE(compose_start(Program::tarnwright, StartScope::kPageHost, host, entry->states(), {}));
  const std::string work = dir / "work";
  // Each call names the same viewer window, because a batch answers only to the window that began
  // it.
  auto call = [&](const std::string& command, const ojson& args) {
    return call_entry(*entry, command, args.dump(), "viewer-3");
  };
  auto begun = call("pdf_images_begin",
                    {{"parent", work}, {"stem", "boxes"}, {"total", 2}, {"format", "png"}});
  ASSERT_EQ(begun.status, 200) << begun.body;
  const auto batch = json::parse(begun.body)["batch"].get<std::uint64_t>();
  auto written = call("pdf_images_page", {{"batch", batch}, {"page", 2}, {"data", kPng}});
  EXPECT_EQ(written.status, 200) << written.body;
  EXPECT_TRUE(fsys::is_regular_file(work + "/boxes pages/boxes-p02.png"));
  EXPECT_EQ(call("pdf_images_finish", {{"batch", batch}}).body, "1");
  // This command is not among the rows shared with viewers. The check asks only for a status other
  // than 200 and for no file, not for a particular error.
  auto markdown = call("pdf_save_markdown", {{"out", work + "/a.md"}, {"markdown", "x"}});
  EXPECT_NE(markdown.status, 200) << markdown.body;
  EXPECT_FALSE(fsys::exists(work + "/a.md"));
}

// Uses a limit of 10 minutes and passes the time in, so nothing waits. Adding a file or finding a
// batch counts as use and restarts its idle time.
TEST(PageImageBatchTable, AnAbandonedBatchEndsAfterItsIdleTime) {
  using namespace std::chrono_literals;
  PageImageBatches table(10min);
  const auto t0 = PageImageBatches::Clock::time_point{} + 1h;
  const auto a = table.begin({"main", "/d/a", "a", 2, PageImageFormat::Png, {}, {}}, t0);
  const auto b = table.begin({"main", "/d/b", "b", 2, PageImageFormat::Png, {}, {}}, t0);
  EXPECT_TRUE(table.add_written(a, "main", "/d/a/a-p01.png", t0 + 9min));
  EXPECT_TRUE(table.find(b, "main", t0 + 1min));
  // At 10 minutes a was last used 1 minute ago and b 9 minutes ago, so neither is taken.
  EXPECT_TRUE(table.take_abandoned(t0 + 10min).empty());
  // Now b has been idle for 10 minutes and 1 second and is taken, while a has been idle for just
  // over 2 minutes and stays.
  const auto gone = table.take_abandoned(t0 + 11min + 1s);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].dir, "/d/b");
  EXPECT_FALSE(table.find(b, "main", t0 + 12min));
  const auto ended = table.take_abandoned(t0 + 30min);
  ASSERT_EQ(ended.size(), 1u);
  // The files noted so far come back with the abandoned batch, which is what lets them still get
  // an undo record.
  EXPECT_EQ(ended[0].written, std::vector<std::string>{"/d/a/a-p01.png"});
  EXPECT_FALSE(table.add_written(a, "main", "/d/a/a-p02.png", t0 + 31min));
}

TEST(PageImageBatchTable, ABatchBelongsToTheWindowThatBeganIt) {
  PageImageBatches table;
  const auto id = table.begin({"viewer-1", "/d/a", "a", 2, PageImageFormat::Png, {}, {}});
  EXPECT_FALSE(table.find(id, "viewer-2"));
  EXPECT_FALSE(table.add_written(id, "viewer-2", "/d/a/x"));
  // A finish from the wrong window must not remove the batch either; the owner's calls below still
  // succeed.
  EXPECT_FALSE(table.finish(id, "viewer-2"));
  ASSERT_TRUE(table.add_written(id, "viewer-1", "/d/a/a-p01.png"));
  const auto done = table.finish(id, "viewer-1");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->written.size(), 1u);
  EXPECT_FALSE(table.finish(id, "viewer-1"));
}

TEST_F(PdfPictures, MarkdownIsSavedAsANewFileOnly) {
  // Mixed content with CRLF line ends and no last newline, to show that the text is stored byte
  // for byte.
  const std::string text = "# T\r\n\r\nno final newline";
  // The spaces around the path are trimmed, and "MD" is accepted as the extension.
  EXPECT_EQ(
      answer("pdf_save_markdown", {{"out", " " + file("report.MD") + " "}, {"markdown", text}}),
      "null");
  EXPECT_EQ(read_text(file("report.MD")), text);
  EXPECT_EQ(answer("pdf_save_markdown", {{"out", file("report.MD")}, {"markdown", "other"}}),
            "同名檔案已存在，請選擇其他檔名");
  EXPECT_EQ(read_text(file("report.MD")), text);
  // Empty text is still a valid file, and the image flag selects the other journal label, checked
  // below.
  EXPECT_EQ(
      answer("pdf_save_markdown", {{"out", file("empty.md")}, {"markdown", ""}, {"image", true}}),
      "null");
  EXPECT_EQ(fsys::file_size(file("empty.md")), 0u);

  // In turn: a longer extension, nothing before the dot, a relative path, no extension, and a
  // folder.
  for (const std::string& out : {file("report.markdown"), file(".md"), std::string("report.md"),
                                 file("noext"), work() + "/"})
    EXPECT_EQ(answer("pdf_save_markdown", {{"out", out}, {"markdown", "x"}}), "請選擇 .md 存檔路徑")
        << out;
  // A missing parent folder is not created; only failure is required, not a given message.
  EXPECT_NE(answer("pdf_save_markdown", {{"out", file("missing/x.md")}, {"markdown", "x"}}),
            "null");

  const auto records = journal();
  // Just the two successful saves leave records; the refused ones add none.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].label, "PDF 轉 Markdown");
  EXPECT_EQ(records[1].label, "圖片轉 Markdown");
  // A single saved file is journalled as a plain Copy, without the batch of steps a folder export
  // has.
  const auto* copy = std::get_if<journal::act::Copy>(&records[0].action.kind);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->created, std::vector<std::string>{file("report.MD")});
}

// The OCR commands over the worker program: its refusals become the four codes the page knows.
TEST(PdfOcr, TheWorkersAnswersAndRefusals) {
  ocr::OcrLaunchOptions worker;
  worker.argv = {TW_OCR_TEST_WORKER};
  auto caps = ocr_capabilities(worker);
  ASSERT_TRUE(caps) << caps.error().message;
  EXPECT_GE(caps->max_dimension, 1u);

  ocr::PageRequest bad;
  // Sound base64 whose bytes are no image, so the refusal concerns the picture and not the
  // encoding.
  bad.jpeg = base64_encode("not a picture");
  // Takes a language the worker itself reports, so that an unknown language is not what gets
  // refused; "en" is used when it reports none.
  bad.language = caps->languages.empty() ? "en" : caps->languages[0].tag;
  auto refused = recognise_page(bad, {}, worker);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalidImage");

  ocr::PageRequest huge = bad;
  // The picture alone fills the whole request limit.
  huge.jpeg.assign(ocr::kOcrRequestLimit, 'A');
  ocr::OcrLaunchOptions nothing;
  nothing.argv = {"/nonexistent/worker"};
  // Refused before any process starts: the missing program is never tried.
  auto too_large = recognise_page(huge, {}, nothing);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, "invalidImage");
  // The small request with the same missing program gives "unavailable", which shows that the
  // answer above came from the size check and not from a failed launch.
  auto missing = recognise_page(bad, {}, nothing);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "unavailable");
  auto no_caps = ocr_capabilities(nothing);
  ASSERT_FALSE(no_caps);
  EXPECT_EQ(no_caps.error().message, "unavailable");
}

}  // namespace
}  // namespace tw::app::editor
