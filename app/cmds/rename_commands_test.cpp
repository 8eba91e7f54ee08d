// The batch rename commands through the command entry (gate, dispatcher, argument reader) on
// real folders, with the records they leave.
#include "app/cmds/rename_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "app/cmds/panel_guard.h"
#include "app/cmds/panel_records.h"
#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"
#include "core/oplog/oplog.h"

namespace tw::app {
namespace {

using testing::call_entry;
using tw::testing::read_text;
using tw::testing::write_text;

// Sends the batch rename commands JSON bodies through the command entry, then compares the
// answers, the files in a scratch folder and the records left behind. The fixture's entry holds
// just the rename rows and writes to an in-memory recorder, so a test reads the log and the
// journal as plain strings. Each fixture file starts out holding its own name, so its content
// still tells which file it was after a rename. The last test uses the journal on disk instead and
// reads its record back.
class RecordingItemRecords : public ItemRecords {
 public:
  // The flags are written only when set, so a test that expects "rename-batch ok destructive" also
  // asserts that the note carried no items.
  void note_operation(const OperationNote& note) override {
    std::lock_guard lock(mu);
    log.push_back(note.operation + (note.outcome == OperationOutcome::Ok ? " ok" : " failed") +
                  (note.destructive ? " destructive" : "") + (note.items ? " items" : ""));
  }
  // Answers the new record's position, 1 for the first. With journal_works off it stores nothing
  // and answers 0, which the command takes as an undo record that was not written.
  std::uint64_t journal_append(std::string_view label, const ojson& action) override {
    std::lock_guard lock(mu);
    if (!journal_works) return 0;
    journal.push_back(std::string(label) + " " + action.dump());
    return journal.size();
  }
  // Held while a command writes. The tests read log and journal without it, after the call has
  // returned.
  std::mutex mu;
  bool journal_works = true;
  std::vector<std::string> log, journal;
};

using testing::quoted;

class RenameCommands : public ::testing::Test {
 protected:
  RenameCommands() : entry_(*CommandTable::build(rename_command_rows()), host_, {}) {
    // The entry gets the recorder as the ItemRecords interface, while records_ keeps its share of
    // the ownership so that a test can look inside afterwards.
    entry_.states().manage(std::static_pointer_cast<ItemRecords>(records_));
    for (auto name : {"a.txt", "b.txt", "report.txt", "x", "taken"}) write_text(dir_ / name, name);
  }
  shell::WireResponse call(const std::string& command, const std::string& body) {
    return call_entry(entry_, command, body);
  }
  // Path and old name both come from `name`, so a row built here always agrees with itself. A test
  // that needs a mismatch writes its JSON by hand.
  std::string row(std::string_view name, std::string_view new_name,
                  std::string_view status = "ok") const {
    return R"({"path":)" + quoted(dir_ / name) + R"(,"oldName":)" + quoted(std::string(name)) +
           R"(,"newName":)" + quoted(std::string(new_name)) + R"(,"status":")" +
           std::string(status) + R"(","message":""})";
  }
  // `more` is raw JSON placed after the items array, so it must bring its own leading comma, as in
  // `,"label":"..."`.
  shell::WireResponse apply(const std::vector<std::string>& rows, std::string more = "") {
    std::string items;
    for (const auto& r : rows) items += (items.empty() ? "" : ",") + r;
    return call("rename_apply", R"({"items":[)" + items + "]" + more + "}");
  }
  std::string content(std::string_view name) const { return read_text(dir_ / name); }

  tw::testing::TempDir dir_;
  tw::testing::TempDir config_;
  // Puts the program's data folder under config_, so the tests never meet the settings of the user
  // who runs them.
  tw::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
  testing::RecordingHost host_;
  std::shared_ptr<RecordingItemRecords> records_ = std::make_shared<RecordingItemRecords>();
  // Declared last: the environment, host_ and records_ must exist before the constructor uses
  // them, and the entry is destroyed before the host it was built with.
  GatedEntry entry_;
};

TEST_F(RenameCommands, PreviewAnswersTheRowsInInputOrder) {
  const auto answer =
      call("rename_preview", R"({"inputs":[{"path":)" + quoted(dir_ / "a.txt") +
                                 R"(,"modified":null},{"path":)" + quoted(dir_ / "x") +
                                 R"(,"isDir":true}],"rules":{"nameMask":"[N]_[C]","counter":{"digits":2}}})");
  // The counter runs over files and folders alike in input order, padded to two digits: a.txt
  // becomes a_01.txt with its extension kept, and the folder x becomes x_02.
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"([{"path":)" + quoted(dir_ / "a.txt") +
                             R"(,"oldName":"a.txt","newName":"a_01.txt","status":"ok","message":""},)" +
                             R"({"path":)" + quoted(dir_ / "x") +
                             R"(,"oldName":"x","newName":"x_02","status":"ok","message":""}])");
  // "(" is a proper string, so the argument reader accepts it and the error comes from the rename
  // rules, without the "invalid args" prefix.
  const auto bad_regex = call("rename_preview", R"({"inputs":[{"path":)" + quoted(dir_ / "x") +
                                                    R"(}],"rules":{"search":"(","useRegex":true}})");
  EXPECT_EQ(bad_regex.status, 400);
  EXPECT_TRUE(bad_regex.body.starts_with("規則運算式錯誤: ")) << bad_regex.body;
}

TEST_F(RenameCommands, ArgumentsOfTheWrongShapeAreRefusedBeforeAnyWork) {
  const std::string input = R"({"inputs":[{"path":)" + quoted(dir_ / "x") + "}],";
  const std::string prefix = "invalid args `rules` for command `rename_preview`";
  // Each text is valid JSON that fails on one point: an unknown case name, a negative and a
  // fractional number, a string for a flag, a number for a string, and two values that are not
  // objects.
  for (std::string rules :
       {R"({"caseMode":"Title"})", R"({"counter":{"digits":-1}})", R"({"counter":{"start":1.5}})",
        R"({"useRegex":"yes"})", R"({"nameMask":5})", R"([5])", R"(true)"}) {
    const auto answer = call("rename_preview", input + R"("rules":)" + rules + "}");
    EXPECT_EQ(answer.status, 400) << rules;
    EXPECT_TRUE(answer.body.starts_with(prefix)) << rules << ": " << answer.body;
  }
  // Rows read back from the page: all five keys, strings, one of the five status words.
  const std::string path = quoted(dir_ / "x");
  // In order: the message key is left out, the status is in the wrong letter case, and the new
  // name is null.
  for (std::string item :
       {R"({"path":)" + path + R"(,"oldName":"x","newName":"y","status":"ok"})",
        R"({"path":)" + path + R"(,"oldName":"x","newName":"y","status":"OK","message":""})",
        R"({"path":)" + path + R"(,"oldName":"x","newName":null,"status":"ok","message":""})"}) {
    for (std::string command : {"rename_check", "rename_apply"}) {
      const auto answer = call(command, R"({"items":[)" + item + "]}");
      EXPECT_EQ(answer.status, 400) << item;
      EXPECT_TRUE(answer.body.starts_with("invalid args `items` for command `" + command + "`"))
          << answer.body;
    }
  }
  EXPECT_EQ(content("x"), "x");
  // A batch that starts and fails leaves a "failed" line, so an empty log shows that the refused
  // calls never got that far.
  EXPECT_TRUE(records_->log.empty());
}

// The statuses sent are mostly wrong on purpose. a.txt and b.txt may trade names because each row
// frees the other's target, while "taken" stays occupied since no row moves it. The last row's
// message and its extra key are dropped.
TEST_F(RenameCommands, CheckDecidesEveryRowAgain) {
  const auto answer =
      call("rename_check",
           R"({"items":[)" + row("a.txt", "b.txt", "invalid") + "," + row("b.txt", "a.txt", "same") +
               "," + row("x", "taken", "ok") + "," + row("report.txt", "aux.txt", "ok") + "," +
               R"({"path":"/d/q","oldName":"q","newName":"q","status":"ok","message":"m","extra":1}]})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto rows = *parse_json(answer.body);
  std::vector<std::string> statuses;
  // Status and message are joined by a space, so a row without a message ends in one, as in "ok ".
  for (const auto& r : rows) statuses.push_back(r["status"].get<std::string>() + " " +
                                                r["message"].get<std::string>());
  EXPECT_EQ(statuses, (std::vector<std::string>{"ok ", "ok ", "exists 資料夾內已有同名檔案",
                                                "invalid 是 Windows 保留名稱", "same "}));
  EXPECT_EQ(call("rename_check", R"({"items":[]})").body, "[]");
}

TEST_F(RenameCommands, ApplySwapsAndRecordsOneUndoableRename) {
  // The swap cannot be done by two plain renames in a row, since the first would land on a file
  // still in use. Only the two "ok" rows count towards the answer; the "same" and "exists" rows
  // are skipped.
  const auto answer = apply({row("a.txt", "b.txt"), row("b.txt", "a.txt"),
                             row("x", "x", "same"), row("report.txt", "taken", "exists")});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, "2");
  EXPECT_EQ(content("a.txt"), "b.txt");
  EXPECT_EQ(content("b.txt"), "a.txt");
  EXPECT_EQ(content("report.txt"), "report.txt");
  EXPECT_EQ(records_->log, (std::vector<std::string>{"rename-batch ok destructive"}));
  // The pairs run from first to final path in row order; a temporary name used on the way would
  // have no place in the undo record.
  const ojson pairs = ojson::array({ojson::array({dir_ / "a.txt", dir_ / "b.txt"}),
                                    ojson::array({dir_ / "b.txt", dir_ / "a.txt"})});
  EXPECT_EQ(records_->journal,
            (std::vector<std::string>{"批次重新命名 2 個項目 " +
                                      ojson{{"kind", "rename"}, {"pairs", pairs}}.dump()}));

  // The page's label when it sends one; nothing to do answers 0 and records no undo.
  ASSERT_EQ(apply({row("x", "x2")}, R"(,"label":"AI 批次重新命名 1 個項目")").body, "1");
  EXPECT_TRUE(records_->journal.back().starts_with("AI 批次重新命名 1 個項目 "));
  // The name c is free, yet its row is not carried out: a status other than "ok" is enough to skip
  // it.
  EXPECT_EQ(apply({row("a.txt", "a.txt", "same"), row("b.txt", "c", "duplicate")}).body, "0");
  EXPECT_EQ(records_->journal.size(), 2u);
  EXPECT_EQ(records_->log.back(), "rename-batch ok destructive");
}

TEST_F(RenameCommands, ForgedRowsAreRefusedBeforeAnythingChanges) {
  // With this folder in place "sub/x" is a target that a plain rename could reach, so the refusal
  // must come from the name itself.
  std::filesystem::create_directory(dir_ / "sub");
  // Every batch opens with a good row. If rows were checked one at a time while renaming, a.txt
  // would already be a2.txt when the bad row was met.
  const std::vector<std::string> forged[] = {
      {row("a.txt", "a2.txt"), row("x", "../escaped")},
      {row("a.txt", "a2.txt"), row("x", "sub/x")},
      {row("a.txt", "a2.txt"), row("x", "aux")},
      // an old name that is not the item's own
      {row("a.txt", "a2.txt"),
       R"({"path":)" + quoted(dir_ / "x") +
           R"(,"oldName":"other","newName":"y","status":"ok","message":""})"},
  };
  for (const auto& rows : forged) {
    const auto answer = apply(rows);
    EXPECT_EQ(answer.status, 400) << rows.back();
    EXPECT_EQ(content("a.txt"), "a.txt");
    EXPECT_EQ(content("x"), "x");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/../escaped"));
  EXPECT_TRUE(records_->log.empty());
}

// "same" and "duplicate" rows are otherwise skipped, so this holds only while the folder check
// covers all rows before they are filtered by status.
TEST_F(RenameCommands, TheSettingsFolderIsRefusedWhateverTheStatus) {
  const std::string data = config_ / "tarnwright";
  std::filesystem::create_directories(data);
  write_text(data + "/settings.json", "{}");
  const std::string inside = R"({"path":)" + quoted(data + "/settings.json") +
                             R"(,"oldName":"settings.json","newName":"settings.json","status":"same","message":""})";
  // A target that would become the data folder is refused as well.
  const std::string onto = R"({"path":)" + quoted(config_ / "old") +
                           R"(,"oldName":"old","newName":"tarnwright","status":"duplicate","message":""})";
  for (const auto& last : {inside, onto}) {
    const auto answer = apply({row("a.txt", "a2.txt"), last});
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, kSettingsFolderText);
  }
  EXPECT_EQ(content("a.txt"), "a.txt");
  EXPECT_TRUE(records_->log.empty());
}

TEST_F(RenameCommands, AFailedBatchIsLoggedAndLeavesNoUndo) {
  // The row for x still says "ok", so this file plays one that appeared between the preview and
  // the apply.
  write_text(dir_ / "late", "");
  const auto answer = apply({row("a.txt", "a2.txt"), row("x", "late")});
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body,
            "x:「late」在預覽之後被別的檔案佔用，為了不覆蓋它，這次沒有改名(已全部還原)");
  EXPECT_EQ(content("a.txt"), "a.txt");
  // Unlike a refused request, a batch that fails while running is logged. It gets no undo record,
  // because the files are back under their old names.
  EXPECT_EQ(records_->log, (std::vector<std::string>{"rename-batch failed destructive"}));
  EXPECT_TRUE(records_->journal.empty());
}

TEST_F(RenameCommands, AnUndoRecordThatCannotBeWrittenIsReported) {
  records_->journal_works = false;
  const auto answer = apply({row("a.txt", "a2.txt")});
  // An error status although the rename stands: the files are not put back, and the text tells the
  // page that no undo exists.
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, "已重新命名 1 個項目，但復原紀錄無法寫入，這次改名無法復原");
  EXPECT_EQ(content("a2.txt"), "a.txt");
}

// With the real journal: the record reads back as a rename whose pairs the undo takes back.
TEST(RenameApplyJournal, TheRecordIsARenameOfTheDonePairs) {
  tw::testing::TempDir dir, config;
  write_text(dir / "1.txt", "one");
  write_text(dir / "2.txt", "two");
  const std::string data = config / "data";
  auto log = oplog::OperationLog::start(data);
  testing::RecordingHost host;
  GatedEntry entry(*CommandTable::build(rename_command_rows()), host, {});
  // The journal and the operation log share one data folder, which is where the record is read
  // back from below.
  entry.states().manage(journal_item_records(data, log));
  auto row = [&](std::string_view name, std::string_view to) {
    return R"({"path":)" + quoted(dir / name) + R"(,"oldName":")" + std::string(name) +
           R"(","newName":")" + std::string(to) + R"(","status":"ok","message":""})";
  };
  // A chain: 2.txt is occupied until the second row moves it on, so the rows cannot simply be
  // carried out in the order given.
  const auto answer = call_entry(entry, "rename_apply",
                                 R"({"items":[)" + row("1.txt", "2.txt") + "," +
                                     row("2.txt", "3.txt") + "]}");
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto journal = journal::journal_read(journal::journal_path(data));
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->records.size(), 1u);
  EXPECT_EQ(journal->records[0].label, "批次重新命名 2 個項目");
  // get_if answers null when the action is of another kind, so it is asserted before the pairs are
  // read.
  const auto* rename = std::get_if<journal::act::Rename>(&journal->records[0].action.kind);
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->pairs, (std::vector<journal::PathPair>{{dir / "1.txt", dir / "2.txt"},
                                                           {dir / "2.txt", dir / "3.txt"}}));
}

}  // namespace
}  // namespace tw::app
