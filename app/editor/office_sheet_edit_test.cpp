/*
 * Runs the worksheet commands on a real workbook made by openpyxl. The tests pin the grid's JSON,
 * then walk a save through a new copy, the question before a replacement, a stale version and the
 * final replacement. Malformed edits have to fail before anything is written or logged.
 */
#include "app/editor/office_sheet_edit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/compose.h"
#include "app/state/app_state.h"
#include "app/testing/editor_command_fixture.h"
#include "app/testing/editor_records.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"
#include "core/oplog/oplog.h"

namespace tw::app::editor {
namespace {

namespace fsys = std::filesystem;
using app::testing::call_entry;

// Makes a fresh Book.xlsx for each test, with one sheet named Data and the number 1 in A1.
class SheetCommands : public app::testing::EditorCommandTest {
 protected:
  void SetUp() override {
    // Checked before any other set-up: without the interpreter no workbook can be made, so the
    // test is skipped and does not fail.
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    EditorCommandTest::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream(dir_ / "make.py") << "import sys, openpyxl\nwb = openpyxl.Workbook()\n"
                                       "wb.active.title = 'Data'\nwb.active['A1'] = 1\n"
                                       "wb.save(sys.argv[1])\n";
    // HOME points into the temporary directory, so the child process looks there for per-user
    // files and not in the real home.
    tw::testing::Child child("/usr/bin/python3", {dir_ / "make.py", book()},
                             tw::testing::environment_with({{"HOME", dir_.path()}}));
    ASSERT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.output();
  }
  std::string book() const { return dir_ / "Book.xlsx"; }
  // Doubled braces are fmt's escape for literal ones. `extra` is placed directly before the
  // closing brace, so it must begin with a comma when it is not empty.
  std::string save_body(const std::string& out, std::string_view edits,
                        std::string_view extra = "") {
    return fmt::format(R"({{"path":"{}","edits":{},"out":"{}"{}}})", book(), edits, out, extra);
  }
};

TEST_F(SheetCommands, TheGridAnswersItsKeysInOrder) {
  const auto r = call("office_sheet_grid", fmt::format(R"({{"path":"{}","index":0}})", book()));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.body.starts_with(
      R"({"sheets":["Data"],"font":"Calibri","size":11.0,"lines":true,"head":20.0,"numW":32.0,"cols":[{"c":0,"name":"A","w":)"))
      << r.body;
  // The numeric cell is aligned right through its style while `align` stays empty, as that
  // alignment is not one set in the workbook.
  EXPECT_NE(
      r.body.find(
          R"("cells":[{"c":0,"text":"1","style":"text-align:right;","class":"","rs":1,"cs":1,"input":"1","formula":false,"kind":"n","bold":false,"italic":false,"color":null,"fill":null,"align":""}])"),
      std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find(R"("truncated":false,"hints":[],"maxRows":3000,"maxCols":200,"version":")"),
            std::string::npos)
      << r.body;
  // Reading leaves no trace in the operation log; only saves do.
  EXPECT_TRUE(log_lines().empty());
}

// Four saves in a row share one journal and one log, so the expectations at the end depend on the
// order of the calls.
TEST_F(SheetCommands, SavesANewCopyAndReplacesWithABackup) {
  const std::string copy = dir_ / "Copy.xlsx";
  // An edit may come as the array of its values in field order.
  const auto saved = call("office_sheet_save", save_body(copy, R"([[0,"B2","x"]])"));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(saved.body.starts_with(fmt::format(R"({{"path":"{}","backup":null,"bytes":)", copy)))
      << saved.body;
  auto records = journal::journal_read(journal::journal_path(data_dir()));
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->records.size(), 1u);
  EXPECT_EQ(records->records[0].label, "匯出檔案");

  // Over the source: the question, then the replacement with the old file backed up.
  const std::string edits = R"([{"sheet":0,"cell":"A1","style":{"bold":true,"underline":true}}])";
  const auto asked = call("office_sheet_save", save_body(book(), edits));
  ASSERT_EQ(asked.status, 400);
  ASSERT_TRUE(asked.body.starts_with("EXISTS:")) << asked.body;
  // The token is what follows the seven characters of "EXISTS:".
  const std::string token = asked.body.substr(7);
  // A version the file no longer has is refused, and the backup made for it goes again.
  const auto stale = call(
      "office_sheet_save",
      save_body(book(), edits,
                fmt::format(R"(,"replace":"{}","version":"{}")", token, std::string(64, '0'))));
  EXPECT_EQ(stale.status, 400);
  EXPECT_EQ(stale.body, "活頁簿在開啟後被其他程式修改了，請重新開啟再編輯。");
  EXPECT_EQ(zips(), 0u);
  // The same token works after the stale attempt, because that one failed without changing the
  // workbook.
  const auto replaced =
      call("office_sheet_save", save_body(book(), edits, fmt::format(R"(,"replace":"{}")", token)));
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_EQ(replaced.body.find(R"("backup":null)"), std::string::npos) << replaced.body;
  EXPECT_EQ(zips(), 1u);
  // A line is destructive when `replace` was sent, whatever the outcome: the stale attempt is
  // marked so although it replaced nothing, and the bare question is not.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"office-save ok", "office-save failed",
                                                   "office-save failed destructive",
                                                   "office-save ok destructive"}));
}

// Every case has to be refused while the arguments are read or checked, which comes before the
// save that would write a log line.
TEST_F(SheetCommands, RefusesMalformedEditsBeforeReadingTheFile) {
  const std::string out = dir_ / "Out.xlsx";
  struct SheetArgCase {
    const char* what;
    std::string edits;
  };
  const SheetArgCase cases[] = {
      {"negative sheet", R"([{"sheet":-1,"cell":"A1"}])"},
      {"fractional sheet", R"([{"sheet":1.5,"cell":"A1"}])"},
      {"no cell", R"([{"sheet":0}])"},
      {"a key twice", R"([{"sheet":0,"cell":"A1","cell":"B1"}])"},
      {"a wrong type", R"([{"sheet":0,"cell":"A1","input":5}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = call("office_sheet_save", save_body(out, c.edits));
    EXPECT_EQ(r.status, 400);
    // Only the start of the message is pinned, so the detail after it may differ from case to
    // case.
    EXPECT_TRUE(r.body.starts_with("invalid args `edits` for command `office_sheet_save`"))
        << r.body;
  }
  // Checked once after the loop, as all the cases share one output path.
  EXPECT_FALSE(fsys::exists(out));
  EXPECT_TRUE(log_lines().empty());
}

}  // namespace
}  // namespace tw::app::editor
