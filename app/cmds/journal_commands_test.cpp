#include "app/cmds/journal_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/cmds/panel_guard.h"
#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"
#include "core/undo/texts.h"
#include "platform/linux/test_dirs.h"

namespace tw::app {
namespace {

namespace stdfs = std::filesystem;
using namespace journal;
using namespace journal::act;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// A data folder with a journal, and a scratch folder for the files the records name. The
// settings folder guard follows XDG_CONFIG_HOME, so it points into the scratch folder too.
class JournalCommands : public ::testing::Test {
 protected:
  std::string data() const { return data_; }
  std::string journal_file() const { return journal_path(data()); }
  void save(std::vector<Record> records) {
    Journal j;
    for (auto& r : records) j.next_id = std::max(j.next_id, r.id);
    j.records = std::move(records);
    ASSERT_TRUE(journal_save(j, journal_file()));
  }
  std::vector<std::uint64_t> listed_ids() {
    std::vector<std::uint64_t> out;
    auto listed = journal_list_body(data());
    if (!listed) return out;
    for (const auto& r : *listed) out.push_back(r["id"].get<std::uint64_t>());
    return out;
  }
  std::string error_of(std::optional<std::uint64_t> id) {
    auto r = journal_undo_run(data(), id, nullptr);
    return r ? "ok: " + *r : r.error().message;
  }
  TempDir config_, dir_;
  tw::testing::ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.path().c_str()};
  std::string data_ = config_ / "tarnwright";
};

TEST_F(JournalCommands, ListsNewestFirstAndPreviewsTheUndoableRecord) {
  // Missing journal: nothing listed, nothing to preview or undo, and no file made.
  EXPECT_TRUE(journal_list_body(data())->empty());
  EXPECT_EQ(journal_preview_body(data(), std::nullopt).error().message, undo::kNothingToUndoText);
  EXPECT_EQ(error_of(std::nullopt), undo::kNothingToUndoText);
  EXPECT_FALSE(stdfs::exists(journal_file()));

  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back("/gone/" + std::to_string(i));
  Version v;
  v.len = 3;
  save({{1, 10, "one", {Copy{{"/gone/x"}}}, {{"/gone/x", v}}, true},
        {2, 20, "dup", {Copy{many}}, {}, true},
        {2, 21, "dup later", {Mkdir{"/m"}}, {}, true},
        {3, 30, "remote", {SftpCopy{"/r/a", "/r/b"}}, {}, true}});
  auto listed = journal_list_body(data());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0]["id"], 3);
  EXPECT_EQ((*listed)[3].dump(),
            R"({"id":1,"label":"one","at":10,"action":{"kind":"copy","created":["/gone/x"]},)"
            R"("createdVersions":[["/gone/x",{"id":null,"len":3,"modified_ns":0,"change_time":null}]],)"
            R"("moveLayoutRecorded":true})");

  // Without an id the newest undoable record; the remote one is passed over and never taken.
  EXPECT_EQ(
      json_value<ojson>(*journal_preview_body(data(), std::nullopt)).dump(),
      R"({"id":2,"label":"dup later","at":21,"total":1,"lines":["移除新建的資料夾(裡面有檔案就不移除):/m"]})");
  EXPECT_EQ(journal_preview_body(data(), 3).error().message, undo::kNothingToUndoText);
  EXPECT_EQ(error_of(3), undo::kNothingToUndoText);
  // Of two records with one id the first; its 1000 lines are cut to 300.
  auto first = journal_preview_body(data(), 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->label, "dup");
  EXPECT_EQ(first->total, 1000u);
  EXPECT_EQ(first->lines.size(), 300u);
  EXPECT_EQ(first->lines[0], "(略過,現在找不到:/gone/999)");
}

TEST_F(JournalCommands, ADamagedJournalIsLeftByteForByte) {
  stdfs::create_directories(data());
  const std::string damaged = R"({"next_id":3,"records":[)";
  write_text(journal_file(), damaged);
  EXPECT_EQ(journal_list_body(data()).error().message, kUnreadableText);
  EXPECT_EQ(journal_preview_body(data(), 1).error().message, kUnreadableText);
  // The undo starts an empty journal (the damaged one set aside) and has nothing to undo, so it
  // writes nothing.
  EXPECT_EQ(error_of(1), undo::kNothingToUndoText);
  EXPECT_EQ(read_text(journal_file()), damaged);
  int set_aside = 0;
  for (const auto& e : stdfs::directory_iterator(data()))
    if (e.path().filename().string().starts_with("journal.json.corrupt-")) ++set_aside;
  EXPECT_EQ(set_aside, 1);
}

TEST_F(JournalCommands, UndoTakesTheRecordBackOnlyOnce) {
  write_text(dir_ / "after.txt", "x");
  save({{1, 1, "改名 before.txt", {Rename{{{dir_ / "before.txt", dir_ / "after.txt"}}}}, {}, true},
        {2, 2, "other", {Mkdir{dir_ / "gone"}}, {}, true}});
  EXPECT_EQ(error_of(1), "ok: 改名 before.txt:已還原 1 個項目");
  EXPECT_EQ(read_text(dir_ / "before.txt"), "x");
  EXPECT_EQ(listed_ids(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(error_of(1), undo::kNothingToUndoText);
  // A failed undo keeps its record for another try.
  EXPECT_NE(error_of(2).find("(os error 2)"), std::string::npos);
  EXPECT_EQ(listed_ids(), std::vector<std::uint64_t>{2});
}

TEST_F(JournalCommands, RefusalsChangeNothing) {
  write_text(dir_ / "copied.txt", "as copied");
  stdfs::create_directories(dir_ / "merged");
  stdfs::create_directories(data());
  const auto stamps = journal_action_stamps({Copy{{dir_ / "copied.txt"}}});
  write_text(dir_ / "copied.txt", "edited later");
  struct Case {
    Record record;
    std::string refusal;
  } cases[] = {
      {{1, 1, "copy", {Copy{{dir_ / "copied.txt"}}}, stamps, true},
       "項目在操作後已變更，停止復原：" + dir_ / "copied.txt"},
      {{1, 1, "old move", {Move{{{dir_ / "from", dir_ / "merged"}}}}, {}, false},
       std::string(undo::kMergeWarningText)},
      {{1, 1, "settings", {Mkdir{data() + "/sub"}}, {}, true}, std::string(kSettingsFolderText)},
  };
  for (auto& c : cases) {
    save({c.record});
    const std::string before = read_text(journal_file());
    EXPECT_EQ(error_of(1), c.refusal) << c.record.label;
    EXPECT_EQ(read_text(journal_file()), before) << c.record.label;
  }
  EXPECT_EQ(read_text(dir_ / "copied.txt"), "edited later");
  EXPECT_TRUE(stdfs::exists(dir_ / "merged"));
  save({cases[1].record});
  EXPECT_EQ(journal_preview_body(data(), 1).error().message, undo::kMergeWarningText);
}

// The journal lives on a small file system that is then filled up, so it cannot be saved.
TEST_F(JournalCommands, AJournalThatCannotBeSavedStopsTheUndoBeforeItStarts) {
  const std::string mnt = dir_ / "mnt";
  stdfs::create_directories(mnt);
  if (auto reason = tw::testing::mount_tmpfs(mnt)) GTEST_SKIP() << *reason;
  tw::testing::Unmount unmount{mnt};
  data_ = mnt + "/tarnwright";
  write_text(dir_ / "after.txt", "x");
  save({{1, 1, "rename", {Rename{{{dir_ / "before.txt", dir_ / "after.txt"}}}}, {}, true}});
  ASSERT_TRUE(journal_lock(data()));  // the lock file exists before the space runs out
  {
    platform::File fill(::open((mnt + "/fill").c_str(), O_WRONLY | O_CREAT, 0600));
    const std::string chunk(1 << 16, 'f');
    for (std::size_t size = chunk.size(); size > 0; size /= 2)
      while (::write(fill.fd(), chunk.data(), size) == ssize_t(size)) {
      }
  }
  const std::string before = read_text(journal_file());
  EXPECT_NE(error_of(1).find("(os error 112)"), std::string::npos);
  EXPECT_EQ(read_text(journal_file()), before);
  EXPECT_TRUE(stdfs::exists(dir_ / "after.txt"));  // nothing was undone
  EXPECT_FALSE(stdfs::exists(dir_ / "before.txt"));

  stdfs::remove(mnt + "/fill");
  EXPECT_EQ(error_of(1), "ok: rename:已還原 1 個項目");
  EXPECT_EQ(error_of(1), undo::kNothingToUndoText);
}

}  // namespace
}  // namespace tw::app
