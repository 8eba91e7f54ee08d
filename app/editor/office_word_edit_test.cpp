/*
 * Runs the Word commands on a document made by python-docx. SetUp reads the document once and
 * keeps its version, which the save tests send back with their edits. The tests cover the block
 * JSON, a new file against a replaced one, the clean-up after a failed replacement, and the
 * refusals of bad arguments.
 */
#include "app/editor/office_word_edit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/compose.h"
#include "app/editor/frame.h"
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
using tw::testing::read_text;
using tw::testing::write_text;

// Writes two paragraphs, which the reader numbers 0 for "Hello" and 1 for "World"; the tests
// address them by these ids.
constexpr std::string_view kMakeDocx = R"PY(
import sys, docx
d = docx.Document()
d.add_paragraph("Hello")
d.add_paragraph("World")
d.save(sys.argv[1])
)PY";

// Gives each test its own letter.docx and the version that belongs to it.
class OfficeWordCommands : public app::testing::EditorCommandTest {
 protected:
  void SetUp() override {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    EditorCommandTest::SetUp();
    // ASSERT in the base SetUp returns only from there, so a failure has to be caught here as
    // well.
    if (HasFatalFailure()) return;
    write_text(dir_ / "make.py", kMakeDocx);
    std::string log;
    // The tool's output is collected in `log` so that a missing Python module shows up in the
    // failure message.
    ASSERT_EQ(
        tw::testing::run_tool("/usr/bin/python3", {dir_ / "make.py", src()}, dir_.path(), &log), 0)
        << log;
    auto read = call("office_word", ojson{{"path", src()}});
    ASSERT_EQ(read.status, 200) << read.body;
    // Kept for the whole test: the saves write to other files, so the source keeps this version.
    version_ = json::parse(read.body)["version"].get<std::string>();
  }
  std::string src() const { return dir_ / "letter.docx"; }
  // Builds the arguments of a save. Without a token `replace` is sent as null, which counts as no
  // consent, while `backup` is left out altogether unless a value is given.
  ojson save_args(const std::string& out, const ojson& edits, const ojson& replace = nullptr,
                  std::optional<bool> backup = std::nullopt) {
    ojson args{{"path", src()}, {"edits", edits}, {"out", out}, {"replace", replace}};
    if (backup) args["backup"] = *backup;
    return args;
  }

  std::string version_;
};

TEST_F(OfficeWordCommands, ReadAnswersTheBlocks) {
  auto r = call("office_word", ojson{{"path", src()}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The last paragraph differs from the first in `keep`, which is true for it: it may be edited
  // but not deleted.
  EXPECT_EQ(r.body, R"({"version":")" + version_ +
                        R"(","blocks":[{"type":"para","id":0,"text":"Hello","locked":false,)"
                        R"("keep":false,"heading":0,"list":false,"bold":false,"italic":false,)"
                        R"("underline":false,"size":null,"color":null,"align":""},)"
                        R"({"type":"para","id":1,"text":"World","locked":false,"keep":true,)"
                        R"("heading":0,"list":false,"bold":false,"italic":false,)"
                        R"("underline":false,"size":null,"color":null,"align":""}],)"
                        R"("truncated":false})");
  // A remote path is refused with the shared text and not with a message about a missing file.
  auto remote = call("office_word", ojson{{"path", "ftp://host/a.docx"}});
  EXPECT_EQ(remote.status, 400);
  EXPECT_EQ(remote.body, kRemoteLocationText);
}

// Saves to one output path twice, so that the file is new the first time and has to be replaced
// the second time.
TEST_F(OfficeWordCommands, ANewFileIsJournalledAndAReplacedOneBackedUp) {
  const std::string out = dir_ / "copy.docx";
  // The edits come as an array of two values, the version and then the list of paragraph edits.
  auto saved =
      call("office_word_save",
           save_args(out, ojson::array({version_, ojson::parse(R"([{"id":0,"text":"Hi"}])")})));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, R"({"path":")" + out + R"(","backup":null,"bytes":)" +
                            std::to_string(fsys::file_size(out)) +
                            R"(,"parts":["word/document.xml"]})");
  ASSERT_EQ(journal().size(), 1U);
  EXPECT_EQ(journal()[0].label, "匯出檔案");

  // Over the copy: the question, then the token with a backup.
  auto first = call("office_word_save", save_args(out, ojson::array({version_})));
  ASSERT_EQ(first.status, 400);
  ASSERT_TRUE(first.body.starts_with("EXISTS:")) << first.body;
  const std::string token = first.body.substr(7);
  // `backup` is false here and a backup is still expected below: for a replaced document the page
  // cannot turn it off.
  auto replaced = call("office_word_save", save_args(out, ojson::array({version_}), token, false));
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  const auto answer = json::parse(replaced.body);
  ASSERT_TRUE(answer["backup"].is_string()) << replaced.body;
  EXPECT_TRUE(fsys::exists(answer["backup"].get<std::string>()));
  // Still one record, from the first save: a replacement gets a backup in place of an undo record.
  EXPECT_EQ(journal().size(), 1U);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"office-save ok", "office-save failed",
                                                   "office-save ok destructive"}));
}

// Follows a replacement that has consent but fails in the save itself, and checks that the output,
// the backups and the journal end as they began.
TEST_F(OfficeWordCommands, AFailedReplaceTakesItsBackupAway) {
  const std::string out = dir_ / "taken.docx";
  // The text is not a Word document, which does not matter, as the output is only replaced and
  // never parsed as one.
  write_text(out, "old");
  auto first = call("office_word_save", save_args(out, ojson{{"version", version_}}));
  ASSERT_TRUE(first.body.starts_with("EXISTS:")) << first.body;
  // The last paragraph may not go: refused after the backup was made.
  auto refused =
      call("office_word_save", save_args(out,
                                         ojson::parse(R"({"version":")" + version_ +
                                                      R"(","paras":[{"id":1,"delete":true}]})"),
                                         first.body.substr(7), true));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "表格的每一格至少要留一個段落。");
  // The old content has to survive, since the refusal comes before the output is written.
  EXPECT_EQ(read_text(out), "old");
  EXPECT_EQ(zips(), 0U);
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"office-save failed", "office-save failed destructive"}));
}

// Collects refusals from several stages: reading the edits record, checking the output location,
// and comparing the version with the file.
TEST_F(OfficeWordCommands, ArgumentRefusals) {
  const std::string out = dir_ / "x.docx";
  // Takes the edits as raw text, so that a case can hold a repeated key or a fraction that an
  // object built in code might not keep.
  const auto with = [&](std::string_view edits) {
    return fmt::format(R"({{"path":"{}","edits":{},"out":"{}"}})", src(), edits, out);
  };
  const auto prefix = std::string("invalid args `edits` for command `office_word_save`: ");
  const struct {
    std::string what;
    std::string body;
    std::string answer;
  } cases[] = {
      {"an empty array", with("[]"),
       prefix + "invalid length 0, expected struct WordEdits with 2 elements"},
      {"three elements", with(R"(["v",[],1])"),
       prefix + "invalid length 3, expected struct WordEdits with 2 elements"},
      {"no version", with(R"({"paras":[]})"), prefix + "missing field `version`"},
      {"an edit without id", with(R"({"version":"v","paras":[{"text":"x"}]})"),
       prefix + "missing field `id`"},
      {"a negative id", with(R"({"version":"v","paras":[{"id":-1}]})"),
       prefix + "invalid value: integer `-1`, expected u64"},
      {"a fractional id", with(R"({"version":"v","paras":[{"id":1.5}]})"),
       prefix + "invalid type: floating point `1.5`, expected u64"},
      {"a key given twice", with(R"({"version":"v","version":"w"})"), prefix + "duplicate key"},
      {"a remote output",
       fmt::format(R"({{"path":"{}","edits":{{"version":"v"}},"out":"sftp://h/x.docx"}})", src()),
       std::string(kRemoteLocationText)},
      {"a changed file", with(R"({"version":"0"})"),
       "文件在開啟後被其他程式修改了，請重新開啟再編輯。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = call("office_word_save", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.body.starts_with(c.answer)) << r.body;
  }
  // None of the refused saves may leave a file at the shared output path, including the one that
  // reached the Word save.
  EXPECT_FALSE(fsys::exists(out));
}

}  // namespace
}  // namespace tw::app::editor
