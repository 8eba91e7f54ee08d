// The plan commands through the command entry (argument reader, current-plan slot, settings
// guard, journal and operation log), on real folders.
#include "app/cmds/plan_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/cmds/panel_guard.h"
#include "app/entry/gated_entry.h"
#include "app/state/app_state.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "core/fs/location.h"
#include "core/journal/journal.h"
#include "core/oplog/oplog.h"

namespace tw::app {
namespace {

namespace stdfs = std::filesystem;
using testing::call_entry;

// Sends raw JSON bodies through a GatedEntry over real temp folders. The tests fill the
// current-plan slot directly with make_plan, so no AI is involved; a test that skips make_plan
// runs with the slot empty. Results are read back from the wire answer, the disk, the journal and
// the operation log.
class PlanCommands : public ::testing::Test {
 protected:
  PlanCommands() : entry_(*CommandTable::build(plan_command_rows()), host_, {}) {
    for (auto dir : {"left/docs", "right"}) stdfs::create_directories(dir_ / dir);
    for (auto file : {"a.txt", "b.txt", "c.txt", "docs/d.txt"})
      tw::testing::write_text(dir_ / ("left/" + std::string(file)), file);
    // The journal and log helpers below read under this same folder, so the state has to point at
    // it before the first call.
    state()->data_dir = data_dir();
  }
  std::shared_ptr<AppState> state() { return *entry_.states().get<AppState>(); }
  // Puts a plan over the temp folders in force and returns its number, the value a page sends as
  // planId. An empty right_root stands for the temp "right" folder; the settings test passes
  // another one.
  std::uint64_t make_plan(std::string right_root = {}) {
    plans::PlanContext ctx{dir_ / "left", right_root.empty() ? dir_ / "right" : right_root, {}};
    // Ids follow the list order: L1 is a.txt, L2 b.txt, L3 c.txt and L4 the folder docs. Every
    // item gets size 3, the folder too, which is why the preview reports 3 bytes for docs.
    int n = 0;
    for (auto rel : {"a.txt", "b.txt", "c.txt", "docs"})
      ctx.items["L" + std::to_string(++n)] =
          plans::PlanItem{ctx.left_root + "/" + rel, 3, std::string_view(rel) == "docs"};
    return state()->plan.replace(std::move(ctx));
  }
  shell::WireResponse call(const std::string& command, const std::string& body) {
    return call_entry(entry_, command, body);
  }
  // The read result is dereferenced unchecked, so call this only once an apply has written the
  // journal.
  std::vector<journal::Record> journal() const {
    return journal::journal_read(journal::journal_path(data_dir()))->records;
  }
  std::vector<std::string> log_lines() {
    // Flush before opening the file, or entries still held by the log could be missing from what
    // is read.
    if (auto log = entry_.states().get<oplog::OperationLog>()) (*log)->flush();
    std::vector<std::string> out;
    std::ifstream in(data_dir() + "/logs/operations.jsonl");
    // Turns an entry into "operation outcome [destructive ]items", for example "apply-plan partial
    // destructive 8". An entry without an items field counts as 0.
    for (std::string line; std::getline(in, line);) {
      auto entry = json::parse(line);
      out.push_back(entry["operation"].get<std::string>() + " " +
                    entry["outcome"].get<std::string>() + " " +
                    (entry["destructive"].get<bool>() ? "destructive " : "") +
                    std::to_string(entry.value("items", 0)));
    }
    return out;
  }
  std::string data_dir() const { return config_ / "tarnwright"; }

  // Declaration order matters. The temp folders come first because the environment variables take
  // their paths, and entry_ comes last so that it is built with both variables already set.
  // Destruction runs the other way round.
  tw::testing::TempDir dir_;
  tw::testing::TempDir config_;
  tw::testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
  tw::testing::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").c_str()};
  testing::RecordingHost host_;
  GatedEntry entry_;
};

// No plan is made here. Well-formed arguments therefore reach the empty slot and get its message,
// while malformed ones get the reader's error, which shows that arguments are read before the slot
// is consulted.
TEST_F(PlanCommands, ArgumentsAndTheMissingPlan) {
  struct Case {
    std::string command, body, answer;
  };
  const Case cases[] = {
      {"plan_resolve", R"({"ops":[]})", "沒有進行中的計畫"},
      {"plan_apply", R"({"ops":[],"onExists":"skip"})", "沒有進行中的計畫"},
      {"plan_resolve", R"({"ops":{}})",
       "invalid args `ops` for command `plan_resolve`: invalid type: map, expected a sequence"},
      {"plan_resolve", R"({"ops":[{"op":"chmod","id":"L1"}]})",
       "invalid args `ops` for command `plan_resolve`: unknown variant `chmod`, expected one of "
       "`mkdir`, `rename`, `move`, `copy`, `delete`, `zip`, `unzip`"},
      {"plan_resolve", R"({"ops":[{"op":"move","id":"L1","to":"R"}]})",
       "invalid args `ops` for command `plan_resolve`: missing field `dir`"},
      {"plan_resolve", R"({"ops":[{"op":"zip","ids":"L1","to":"R","dir":"","name":"x"}]})",
       "invalid args `ops` for command `plan_resolve`: invalid type: string, expected a sequence"},
      {"plan_apply", R"({"ops":[],"onExists":"overwrite"})",
       "invalid args `onExists` for command `plan_apply`: unknown variant, expected one of "
       "`skip`, `rename`"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.body).body, c.answer) << c.body;
}

TEST(PaneInReader, ObjectOrPair) {
  const struct {
    json value;
    std::string answer;  // the path and the names, or the reader's error
  } cases[] = {
      {{{"path", "/a"}, {"selected", {"x", "y"}}, {"other", 1}}, "/a|x,y,"},
      {json::array({"/a", json::array()}), "/a|"},
      {json::array({"/a", {"x"}}), "/a|x,"},
      {json::array({"/a"}), "invalid length 1, expected struct PaneIn with 2 elements"},
      {json::array({"/a", {"x"}, 3}), "invalid length 3, expected struct PaneIn with 2 elements"},
      {{{"path", "/a"}}, "missing field `selected`"},
      {{{"path", 1}, {"selected", {}}}, "invalid type: integer `1`, expected a string"},
      {{{"path", "/a"}, {"selected", "x"}}, "invalid type: string, expected a sequence"},
      {json::array({"/a", {1}}), "invalid type: integer `1`, expected a string"},
      {"/a", "invalid type: string, expected struct PaneIn"},
      {nullptr, "invalid type: null, expected struct PaneIn"},
  };
  // A pane that reads well is flattened to its path, a bar, and its names with a comma after each,
  // so "/a" with x and y becomes "/a|x,y,". A failed read is compared by its message alone.
  for (const auto& c : cases) {
    auto pane = ArgValue<plans::PaneIn>::read(c.value);
    std::string got = pane ? pane->path + "|" : pane.error().message;
    if (pane)
      for (const auto& name : pane->selected) got += name + ",";
    EXPECT_EQ(got, c.answer) << c.value.dump();
  }
}

TEST_F(PlanCommands, PreviewAnswersOneLinePerStep) {
  make_plan();
  EXPECT_EQ(call("plan_resolve", R"({"ops":[]})").body, "[]");
  // The steps are previewed in order, and later ones see the effect of earlier ones: step 1
  // deletes L2, so step 2's rename of L2 is "missing" although b.txt is still on disk. Step 3
  // would copy docs into itself and is "invalid".
  const auto answer = call("plan_resolve", R"({"ops":[
      {"op":"move","id":"L1","to":"R","dir":"x","name":null},
      {"op":"delete","id":"L2"},
      {"op":"rename","id":"L2","name":"z"},
      {"op":"copy","id":"L4","to":"L","dir":"docs","name":null}]})");
  EXPECT_EQ(answer.status, 200);
  // One piece below uses the raw-string delimiter j because its message ends in a parenthesis
  // followed by a quote, which would close a plain raw string early.
  EXPECT_EQ(answer.body,
            R"([{"index":0,"op":"move","from":"[左] a.txt","to":"[右] x/a.txt","status":"ok",)"
            R"("message":"","isDir":false,"bytes":3},)"
            R"({"index":1,"op":"delete","from":"[左] b.txt","to":null,"status":"ok",)"
            R"("message":"移到資源回收筒","isDir":false,"bytes":3},)"
            R"({"index":2,"op":"rename","from":null,"to":null,"status":"missing",)"
            R"j("message":"來源已不存在(可能已被前面的步驟移走)","isDir":false,"bytes":3},)j"
            R"({"index":3,"op":"copy","from":"[左] docs","to":"[左] docs/docs","status":"invalid",)"
            R"("message":"資料夾不能放進自己裡面","isDir":true,"bytes":3}])");
  // A preview changes nothing.
  EXPECT_TRUE(stdfs::exists(dir_ / "left/a.txt"));
  // The move's target folder x would have to be created by a real run, so its absence shows that
  // nothing was carried out.
  EXPECT_FALSE(stdfs::exists(dir_ / "right/x"));
}

// The ids on a page belong to the plan that gave them: once a newer plan is made, the older
// plan's number is refused by both commands and nothing moves.
TEST_F(PlanCommands, AnotherPlansIdIsRefused) {
  // Both plans cover the same folders and give the same ids, so L1 is valid in either; the plan
  // number alone tells them apart.
  const auto first = make_plan();
  const auto second = make_plan();
  // These are fragments of a JSON object, without the outer braces; each call below joins them and
  // adds the braces.
  const std::string step = R"("ops":[{"op":"delete","id":"L1"}])";
  const std::string old_id = R"(,"planId":)" + std::to_string(first);
  const std::string new_id = R"(,"planId":)" + std::to_string(second);
  const char* replaced = "這個計畫已被新的計畫取代,請重新規劃";
  EXPECT_EQ(call("plan_resolve", "{" + step + old_id + "}").body, replaced);
  EXPECT_EQ(call("plan_apply", "{" + step + old_id + R"(,"onExists":"skip"})").body, replaced);
  EXPECT_TRUE(stdfs::exists(dir_ / "left/a.txt"));
  EXPECT_EQ(call("plan_resolve", "{" + step + new_id + "}").status, 200);
  EXPECT_EQ(call("plan_apply", "{" + step + new_id + R"(,"onExists":"skip"})").body,
            R"({"done":1,"skipped":0,"errors":[]})");
  EXPECT_FALSE(stdfs::exists(dir_ / "left/a.txt"));
  // A plan's delete goes to the desktop's trash, with its record of where the item was.
  EXPECT_TRUE(stdfs::exists(dir_ / "data/Trash/files/a.txt"));
  EXPECT_TRUE(stdfs::exists(dir_ / "data/Trash/info/a.txt.trashinfo"));
}

TEST_F(PlanCommands, ApplyLeavesOneUndoRecordForThePlan) {
  make_plan();
  // Ten steps: eight succeed, making the left root itself is skipped because it already exists,
  // and the zip fails. The failure does not stop the three steps after it.
  const auto answer = call("plan_apply", R"({"onExists":"rename","label":null,"ops":[
      {"op":"mkdir","to":"R","dir":"new"},
      {"op":"copy","id":"L1","to":"R","dir":"new/deeper","name":"a1.txt"},
      {"op":"move","id":"L2","to":"R","dir":"","name":null},
      {"op":"rename","id":"L3","name":"c2.txt"},
      {"op":"delete","id":"L4"},
      {"op":"mkdir","to":"L","dir":""},
      {"op":"zip","ids":["L1"],"to":"R","dir":"","name":"z"},
      {"op":"mkdir","to":"L","dir":"made"},
      {"op":"move","id":"L3","to":"L","dir":"made","name":null},
      {"op":"copy","id":"L1","to":"L","dir":"","name":null}]})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"done":8,"skipped":1,"errors":["1 個項目: )" +
                             std::string(fs::kArchiveNotBuiltText) + R"("]})");
  const auto records = journal();
  ASSERT_EQ(records.size(), 1u);
  // A null label falls back to the default, which counts the 8 steps done and not the 10 sent.
  EXPECT_EQ(records[0].label, "AI 計畫(8 個步驟)");
  const auto* batch = std::get_if<journal::act::Batch>(&records[0].action.kind);
  ASSERT_TRUE(batch);
  std::vector<std::string_view> kinds;
  // The variant's index picks the name, so kActionKinds must keep the order of the alternatives.
  // Eight done steps give nine actions, since the copy into new/deeper first records a mkdir for
  // the missing folder.
  for (const auto& step : batch->steps) kinds.push_back(journal::kActionKinds[step.kind.index()]);
  EXPECT_EQ(kinds, (std::vector<std::string_view>{"mkdir", "mkdir", "copy", "move", "rename",
                                                  "trash", "mkdir", "move", "copy"}));
  // The stamp of the copy is taken with the record, as for every copy the undo checks.
  EXPECT_EQ(records[0].created_versions.size(), 2u);
  // L3 was renamed to c2.txt earlier in the plan. The later move names L3 with no new name, so the
  // id must follow the item to its current name.
  EXPECT_TRUE(stdfs::exists(dir_ / "left/made/c2.txt"));
  // Copying a.txt into its own folder meets the existing file, and onExists "rename" gives the
  // copy a numbered name.
  EXPECT_TRUE(stdfs::exists(dir_ / "left/a (2).txt"));
  // The outcome is partial because of the failed zip, and the item count is the number of steps
  // done.
  EXPECT_EQ(log_lines(), std::vector<std::string>{"apply-plan partial destructive 8"});

  // A plan that changes nothing leaves no record; its label is the page's.
  EXPECT_EQ(call("plan_apply", R"({"onExists":"skip","label":"x","ops":[]})").body,
            R"({"done":0,"skipped":0,"errors":[]})");
  EXPECT_EQ(journal().size(), 1u);
}

// The right root is the settings folder. The first step touches the left folder alone and would be
// allowed by itself, so the missing "fine" folder shows that the whole plan is checked before any
// step runs.
TEST_F(PlanCommands, SettingsFoldersRefuseTheWholePlan) {
  // The folder is created up front so that the plan's right root exists, leaving the guard as the
  // reason for the refusal.
  stdfs::create_directories(data_dir());
  make_plan(data_dir());
  EXPECT_EQ(call("plan_apply", R"({"onExists":"rename","ops":[
      {"op":"mkdir","to":"L","dir":"fine"},
      {"op":"copy","id":"L1","to":"R","dir":"","name":null}]})")
                .body,
            kSettingsFolderText);
  EXPECT_FALSE(stdfs::exists(dir_ / "left/fine"));
  EXPECT_FALSE(stdfs::exists(data_dir() + "/a.txt"));
}

}  // namespace
}  // namespace tw::app
