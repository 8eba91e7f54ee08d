// Every command that leaves an undo record, taken back through `journal_undo` with the main
// program's command table, on real folders: the tree after the undo must be the tree before the
// command, item for item (path, kind, mode, size, content).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/cmds/main_table.h"
#include "app/cmds/seams.h"
#include "app/entry/gated_entry.h"
#include "app/state/app_state.h"
#include "app/testing/entry_harness.h"
#include "app/testing/job_harness.h"
#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"
#include "core/undo/test_tree.h"

namespace tw::app {
namespace {

namespace stdfs = std::filesystem;
using testing::call_entry;
using tw::testing::read_text;
using undo::testing::tree_listing;

using testing::quoted;

// The data folder and the trash lie outside the compared tree.
class UndoRoundTrip : public ::testing::Test {
 protected:
  UndoRoundTrip() : entry_(command_table(Program::tarnwright), host_, {}) {
    state()->data_dir = data_dir();
    (void)start_operation_log(entry_.states(), data_dir());
  }

  std::shared_ptr<AppState> state() { return *entry_.states().get<AppState>(); }
  std::string data_dir() const { return config_ / "tarnwright"; }
  std::string path(std::string_view rel) const { return dir_ / std::string(rel); }

  void file(std::string_view rel, std::string_view text, mode_t mode = 0644) {
    stdfs::create_directories(stdfs::path(path(rel)).parent_path());
    tw::testing::write_text(path(rel), text);
    ::chmod(path(rel).c_str(), mode);
  }

  shell::WireResponse call(const std::string& command, const std::string& body) {
    return call_entry(entry_, command, body);
  }
  // The undo of the newest record: its answer text, or the refusal.
  std::string undo_newest() {
    auto a = call("journal_undo", R"({"id":null})");
    if (a.status != 200) return a.body;
    return json::parse(a.body).get<std::string>();
  }
  std::vector<journal::Record> journal() const {
    return journal::journal_read(journal::journal_path(data_dir()))->records;
  }

  // Starts a job, opens its gate and waits for its job-done; its payload.
  json run_job(const std::string& command, const std::string& body) {
    return testing::run_gated_job(entry_, host_, command, body);
  }

  tw::testing::TempDir dir_, config_, data_home_;
  tw::testing::ScopedEnv xdg_config_{"XDG_CONFIG_HOME", config_.path().c_str()};
  tw::testing::ScopedEnv xdg_data_{"XDG_DATA_HOME", data_home_.path().c_str()};
  testing::RecordingHost host_;
  GatedEntry entry_;
};

TEST_F(UndoRoundTrip, APlanOfTenStepsComesBackWithOneUndo) {
  file("left/a.txt", "alpha", 0640);
  file("left/b.txt", "bravo");
  file("left/c.txt", "charlie");
  file("left/docs/d.txt", "delta", 0600);
  file("left/docs/sub/e.txt", "echo");
  file("left/tool.sh", "#!/bin/sh\n", 0755);
  file("right/a.txt", "another alpha");
  file("right/kept.txt", "kept");
  const auto before = tree_listing(dir_.path());

  plans::PlanContext ctx{path("left"), path("right"), {}};
  const std::pair<const char*, bool> items[] = {
      {"a.txt", false},      {"b.txt", false},   {"c.txt", false},  {"docs", true},
      {"docs/d.txt", false}, {"tool.sh", false}, {"docs/sub", true}};
  int n = 0;
  for (const auto& [rel, is_dir] : items)
    ctx.items["L" + std::to_string(++n)] =
        plans::PlanItem{ctx.left_root + "/" + rel, is_dir ? 0u : 5u, is_dir};
  state()->plan.replace(std::move(ctx));

  const auto applied = call("plan_apply", R"({"onExists":"rename","label":null,"ops":[
      {"op":"mkdir","to":"R","dir":"new/deeper"},
      {"op":"copy","id":"L1","to":"R","dir":"","name":null},
      {"op":"copy","id":"L6","to":"R","dir":"new/deeper","name":"tool-copy.sh"},
      {"op":"copy","id":"L7","to":"R","dir":"","name":null},
      {"op":"move","id":"L2","to":"R","dir":"new","name":null},
      {"op":"rename","id":"L3","name":"C.txt"},
      {"op":"move","id":"L5","to":"R","dir":"moved/here","name":null},
      {"op":"rename","id":"L4","name":"papers"},
      {"op":"delete","id":"L1"},
      {"op":"move","id":"L6","to":"R","dir":"","name":null}]})");
  ASSERT_EQ(applied.status, 200) << applied.body;
  ASSERT_EQ(applied.body, R"({"done":10,"skipped":0,"errors":[]})");
  // What the plan did, in short: the copy that met a taken name got a free one.
  EXPECT_EQ(read_text(path("right/a (2).txt")), "alpha");
  EXPECT_EQ(read_text(path("right/moved/here/d.txt")), "delta");
  EXPECT_TRUE(stdfs::exists(path("left/papers/sub/e.txt")));
  EXPECT_FALSE(stdfs::exists(path("left/a.txt")));
  ASSERT_EQ(journal().size(), 1u);

  EXPECT_EQ(undo_newest(), "AI 計畫(10 個步驟):已復原整份計畫(11 個步驟)");
  EXPECT_EQ(tree_listing(dir_.path()), before);
  EXPECT_TRUE(journal().empty());
}

// A plan that deletes items and then copies others of the same names into their places: the
// undo recycles the copies and must then bring back the deleted items, not the copies it has just
// recycled. (Which trash entry is listed first depends on the names, so there are several.)
TEST_F(UndoRoundTrip, APlanThatReplacesItemsBringsBackTheOriginals) {
  plans::PlanContext ctx{path("left"), path("right"), {}};
  std::string ops;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "file" + std::to_string(i) + ".txt";
    file("left/" + name, "the original");
    file("right/" + name, "the replacement");
    ctx.items["L" + std::to_string(i)] = plans::PlanItem{path("left/" + name), 12, false};
    ctx.items["R" + std::to_string(i)] = plans::PlanItem{path("right/" + name), 15, false};
    ops += std::string(ops.empty() ? "" : ",") + R"({"op":"delete","id":"L)" + std::to_string(i) +
           R"("},{"op":"copy","id":"R)" + std::to_string(i) + R"(","to":"L","dir":"","name":null})";
  }
  const auto before = tree_listing(dir_.path());
  state()->plan.replace(std::move(ctx));
  ASSERT_EQ(call("plan_apply", R"({"onExists":"skip","label":"replace","ops":[)" + ops + "]}").body,
            R"({"done":16,"skipped":0,"errors":[]})");
  ASSERT_EQ(read_text(path("left/file0.txt")), "the replacement");

  EXPECT_EQ(undo_newest(), "replace:已復原整份計畫(16 個步驟)");
  EXPECT_EQ(tree_listing(dir_.path()), before);
}

TEST_F(UndoRoundTrip, ACopyThatAPlanMadeAndThatWasEditedStopsTheUndo) {
  file("left/a.txt", "alpha");
  file("left/b.txt", "bravo");
  stdfs::create_directories(path("right"));
  plans::PlanContext ctx{path("left"), path("right"), {}};
  ctx.items["L1"] = plans::PlanItem{path("left/a.txt"), 5, false};
  ctx.items["L2"] = plans::PlanItem{path("left/b.txt"), 5, false};
  state()->plan.replace(std::move(ctx));
  ASSERT_EQ(call("plan_apply", R"({"onExists":"skip","label":"two","ops":[
      {"op":"copy","id":"L1","to":"R","dir":"","name":null},
      {"op":"move","id":"L2","to":"R","dir":"","name":null}]})")
                .body,
            R"({"done":2,"skipped":0,"errors":[]})");
  file("right/a.txt", "alpha, edited later");
  const auto edited = tree_listing(dir_.path());
  const std::string journal_text = read_text(journal::journal_path(data_dir()));

  EXPECT_EQ(undo_newest(), "項目在操作後已變更，停止復原：" + path("right/a.txt"));
  // Nothing of the plan was undone, and the record stays for another try.
  EXPECT_EQ(tree_listing(dir_.path()), edited);
  EXPECT_EQ(read_text(journal::journal_path(data_dir())), journal_text);
}

TEST_F(UndoRoundTrip, ABatchRenameWithASwapAChainAndACaseChangeComesBack) {
  file("names/a.txt", "A", 0600);
  file("names/b.txt", "B");
  file("names/1.txt", "one");
  file("names/2.txt", "two", 0755);
  file("names/photo.JPG", "jpeg");
  file("names/same.txt", "same");
  file("other/x.txt", "x");
  const auto before = tree_listing(dir_.path());

  auto row = [&](std::string_view rel, std::string_view from, std::string_view to,
                 std::string_view status = "ok") {
    return R"({"path":)" + quoted(path(rel) + "/" + std::string(from)) + R"(,"oldName":")" +
           std::string(from) + R"(","newName":")" + std::string(to) + R"(","status":")" +
           std::string(status) + R"(","message":""})";
  };
  const auto applied =
      call("rename_apply",
           "{\"items\":[" + row("names", "a.txt", "b.txt") + "," + row("names", "b.txt", "a.txt") +
               "," + row("names", "1.txt", "2.txt") + "," + row("names", "2.txt", "3.txt") + "," +
               row("names", "photo.JPG", "photo.jpg") + "," +
               row("names", "same.txt", "same.txt", "same") + "," + row("other", "x.txt", "y.txt") +
               "]}");
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(applied.body, "6");
  EXPECT_EQ(read_text(path("names/a.txt")), "B");
  EXPECT_EQ(read_text(path("names/3.txt")), "two");
  EXPECT_TRUE(stdfs::exists(path("names/photo.jpg")));

  EXPECT_EQ(undo_newest(), "批次重新命名 6 個項目:已還原 6 個項目");
  EXPECT_EQ(tree_listing(dir_.path()), before);
}

// Only items that a copy created carry a stamp: a renamed file that was edited since goes back
// to its old name with the edit, and nothing is refused or lost.
TEST_F(UndoRoundTrip, ARenamedFileThatWasEditedGoesBackWithItsEdit) {
  file("r/old.txt", "as renamed");
  ASSERT_EQ(
      call("rename_one", R"({"path":)" + quoted(path("r/old.txt")) + R"(,"newName":"new.txt"})")
          .status,
      200);
  file("r/new.txt", "edited after the rename");
  EXPECT_EQ(undo_newest(), "重新命名 old.txt → new.txt:已還原 1 個項目");
  EXPECT_EQ(read_text(path("r/old.txt")), "edited after the rename");
  EXPECT_FALSE(stdfs::exists(path("r/new.txt")));
}

// The commands whose records the other tests build by hand, each undone from its own record.
TEST_F(UndoRoundTrip, TheItemCommandsAndJobsComeBack) {
  file("t/src/a.txt", "alpha", 0640);
  file("t/src/tree/b.txt", "bravo");
  file("t/src/tree/deep/c.txt", "charlie", 0600);
  file("t/dst/kept.txt", "kept");
  file("t/name.txt", "name");
  const std::string items =
      "[" + quoted(path("t/src/a.txt")) + "," + quoted(path("t/src/tree")) + "]";
  const std::string into = R"(,"dest":)" + quoted(path("t/dst")) + R"(,"policy":"skip"})";
  struct Case {
    std::string command, args;
    bool job;
    std::string undone;
  };
  const Case cases[] = {
      {"make_dir", R"({"path":)" + quoted(path("t/n1/n2/n3")) + "}", false,
       "新增資料夾 n3:已移除資料夾"},
      {"rename_one", R"({"path":)" + quoted(path("t/name.txt")) + R"(,"newName":"Name.md"})", false,
       "重新命名 name.txt → Name.md:已還原 1 個項目"},
      {"run_copy", R"({"sources":)" + items + into, true,
       "複製 2 個項目:已把 2 個複製出來的項目移到資源回收筒"},
      {"run_move", R"({"sources":)" + items + into, true, "移動 2 個項目:已還原 2 個項目"},
      {"run_delete", R"({"targets":)" + items + R"(,"permanent":false})", true,
       "刪除 2 個項目:已從資源回收筒還原 2 個項目"},
  };
  for (const auto& c : cases) {
    const auto before = tree_listing(dir_.path());
    if (c.job)
      EXPECT_EQ(run_job(c.command, c.args)["ok"], true) << c.command;
    else
      EXPECT_EQ(call(c.command, c.args).status, 200) << c.command;
    EXPECT_NE(tree_listing(dir_.path()), before) << c.command;
    EXPECT_EQ(undo_newest(), c.undone) << c.command;
    EXPECT_EQ(tree_listing(dir_.path()), before) << c.command;
  }
  EXPECT_TRUE(journal().empty());
}

}  // namespace
}  // namespace tw::app
