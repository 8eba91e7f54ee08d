// The item commands' records as the set-up step wires them: undo records in the real journal of
// the data folder and lines in the real operation log, called through the command entry.
#include "app/cmds/panel_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/cmds/panel_items.h"
#include "app/cmds/panel_small.h"
#include "app/cmds/seams.h"
#include "app/entry/gated_entry.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"
#include "core/oplog/oplog.h"

namespace tw::app {
namespace {

using tw::testing::ScopedEnv;
using tw::testing::TempDir;

// Sends the item commands through a gated entry over a temporary data folder and compares, as
// text, what they leave on disk with what is expected. The fixture lays out the folders and the
// log setting, start() then puts the operation log among the entry's states, and call() sends one
// command. Afterwards records() parses the journal and log_lines() flushes the log before it reads
// the file. make_file and operation_log_info belong to the small commands, hence one table joined
// from both sets.
std::vector<CommandRow> item_rows() {
  auto out = panel_items_command_rows();
  for (auto& row : panel_small_command_rows()) out.push_back(std::move(row));
  return out;
}

using testing::quoted;

class ItemRecordsWired : public ::testing::Test {
 protected:
  ItemRecordsWired() : entry_(*CommandTable::build(item_rows()), host_, {}) {
    std::filesystem::create_directories(data_dir());
    // Every entry is written, the non-destructive ones too.
    tw::testing::write_text(data_dir() + "/settings.json", R"({"operationLog":"detailed"})");
    // via is a link to real, so one folder has two names: a test can send the one and expect the
    // other in the journal.
    std::filesystem::create_directory(dir_ / "real");
    std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "via");
  }

  void start() { ASSERT_TRUE(start_operation_log(entry_.states(), data_dir())); }

  shell::WireResponse call(const std::string& command, const std::string& body) {
    return testing::call_entry(entry_, command, body);
  }
  std::string data_dir() const { return config_ / "tarnwright"; }
  std::string real(std::string_view name) const { return dir_ / "real/" + std::string(name); }
  std::string via(std::string_view name) const { return dir_ / "via/" + std::string(name); }

  // Dereferences the lookup, so start() has to come first.
  std::shared_ptr<oplog::OperationLog> log() { return *entry_.states().get<oplog::OperationLog>(); }

  // The log's lines as "operation outcome [destructive] [items=N]", once the writer caught up.
  std::vector<std::string> log_lines() {
    // Commands hand their entries over without waiting, so the file may lag behind them until this
    // flush.
    log()->flush();
    std::vector<std::string> out;
    std::ifstream in(oplog::log_file(oplog::log_dir(data_dir()), 0));
    for (std::string line; std::getline(in, line);) {
      const json e = json::parse(line);
      std::string text = e["operation"].get<std::string>() + " " + e["outcome"].get<std::string>();
      if (e["destructive"].get<bool>()) text += " destructive";
      if (e.contains("items")) text += " items=" + e["items"].dump();
      out.push_back(text);
    }
    return out;
  }

  // The journal's records as "id label action".
  std::vector<std::string> records() {
    auto journal = journal::journal_read(journal::journal_path(data_dir()));
    EXPECT_TRUE(journal) << journal.error().message;
    std::vector<std::string> out;
    // EXPECT lets the function go on, so this return keeps a failed read from being dereferenced
    // below.
    if (!journal) return out;
    for (const auto& r : journal->records)
      out.push_back(std::to_string(r.id) + " " + r.label + " " +
                    journal::action_to_json(r.action)->dump());
    return out;
  }

  TempDir dir_;
  TempDir config_;
  // config_ is declared earlier because its path is read here; entry_ comes last, so it is built
  // with the variable set and destroyed before the rest.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
  testing::RecordingHost host_;
  GatedEntry entry_;
};

TEST_F(ItemRecordsWired, EachCommandLeavesItsRecordAndItsLine) {
  start();
  // Every path goes through a link: the records name the folders that were really changed.
  EXPECT_EQ(call("make_dir", R"({"path":)" + quoted(via("a/b")) + "}").body, "null");
  auto renamed = call("rename_one", R"({"path":)" + quoted(via("a")) + R"(,"newName":"c"})");
  EXPECT_EQ(renamed.body, quoted(via("c")));
  // Of the three names x is new, c exists since the rename and bad:name is refused. A batch done
  // in part still answers 200, with one item logged and one step recorded.
  auto made =
      call("make_dirs", R"({"base":)" + quoted(dir_ / "via") + R"(,"names":["x","c","bad:name"]})");
  EXPECT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(call("make_file", R"({"path":)" + quoted(via("f.txt")) + "}").body, "null");
  // Failures leave a line and no record.
  EXPECT_EQ(call("make_dir", R"({"path":)" + quoted(via("f.txt/d")) + "}").status, 400);
  EXPECT_EQ(call("make_file", R"({"path":)" + quoted(via("f.txt")) + "}").status, 400);
  EXPECT_EQ(call("rename_one", R"({"path":)" + quoted(via("gone")) + R"(,"newName":"g"})").status,
            400);

  EXPECT_TRUE(std::filesystem::is_directory(real("c/b")));
  EXPECT_TRUE(std::filesystem::is_directory(real("x")));
  // Record 1 is labelled b, the folder asked for, but its path is a, the topmost one made. It
  // keeps that path although record 2 has since renamed a to c.
  EXPECT_EQ(
      records(),
      (std::vector<std::string>{
          "1 新增資料夾 b " + json{{"kind", "mkdir"}, {"path", real("a")}}.dump(),
          "2 重新命名 a → c " + json{{"kind", "rename"},
                                     {"pairs", json::array({json::array({real("a"), real("c")})})}}
                                    .dump(),
          "3 新增 1 個資料夾 " +
              json{{"kind", "batch"}, {"steps", {{{"kind", "mkdir"}, {"path", real("x")}}}}}.dump(),
      }));
  // One line for each of the seven calls, in call order. A rename counts as destructive even when
  // it fails.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"mkdir ok", "rename ok destructive",
                                                   "mkdir-batch partial items=1", "create-file ok",
                                                   "mkdir failed", "create-file failed",
                                                   "rename failed destructive"}));
}

TEST_F(ItemRecordsWired, AJournalThatCannotBeWrittenLeavesTheChangeAndALogLine) {
  start();
  // A folder where the lock file or the journal belongs: the append cannot take place.
  for (const char* blocked : {"journal.lock", "journal.json"}) {
    SCOPED_TRACE(blocked);
    const std::string in_the_way = data_dir() + "/" + blocked;
    std::filesystem::create_directory(in_the_way);
    const std::string folder = real(std::string("made-") + blocked);
    EXPECT_EQ(call("make_dir", R"({"path":)" + quoted(folder) + "}").body, "null")
        << "the folder was made; only its undo record is missing";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Cleared so that the next round is blocked by its own name alone.
    std::filesystem::remove(in_the_way);
  }
  EXPECT_FALSE(std::filesystem::exists(journal::journal_path(data_dir())));
  // The command's line stands before the journal's: the change is noted first and the append is
  // tried after it.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"mkdir ok", "journal-write failed destructive", "mkdir ok",
                                      "journal-write failed destructive"}));
}

TEST_F(ItemRecordsWired, ConcurrentCreationsOfOneFolderLeaveOneRecord) {
  start();
  constexpr int kRounds = 5, kCallers = 6;
  for (int round = 0; round < kRounds; ++round) {
    const std::string body = R"({"path":)" + quoted(real("p" + std::to_string(round))) + "}";
    std::vector<std::future<shell::WireResponse>> calls;
    for (int i = 0; i < kCallers; ++i)
      calls.push_back(std::async(std::launch::async, [&] { return call("make_dir", body); }));
    int made = 0;
    for (auto& c : calls) {
      auto r = c.get();
      if (r.status == 200)
        ++made;
      else
        EXPECT_EQ(r.body, "已有同名項目");
    }
    EXPECT_EQ(made, 1);
  }
  EXPECT_EQ(records().size(), std::size_t(kRounds));
  // Thirty calls leave five lines: a caller refused for the existing name is not logged, unlike
  // the failed make_dir below f.txt in the first test.
  EXPECT_EQ(log_lines(), std::vector<std::string>(kRounds, "mkdir ok"));
}

TEST_F(ItemRecordsWired, OperationLogInfoAnswersTheRunningLogsMissedCount) {
  // A file where the log folder belongs: every write and the first pruning fail.
  tw::testing::write_text(data_dir() + "/logs", "");
  start();
  EXPECT_EQ(call("make_file", R"({"path":)" + quoted(real("f")) + "}").body, "null");
  // The count is read after the flush, since the entry may still be waiting to be written before
  // it.
  log()->flush();
  const std::uint64_t missed = log()->missed();
  EXPECT_GE(missed, 2u) << "the pruning at start and the entry";
  EXPECT_EQ(call("operation_log_info", "{}").body,
            R"({"directory":)" + quoted(data_dir() + "/logs") + R"(,"missed":)" +
                std::to_string(missed) + "}");
}

TEST_F(ItemRecordsWired, ASecondStartKeepsTheRunningLog) {
  start();
  // Holding this pointer keeps the first log alive, so a new log could not turn up at the same
  // address.
  auto first = log();
  start();
  EXPECT_EQ(log(), first);
}

}  // namespace
}  // namespace tw::app
