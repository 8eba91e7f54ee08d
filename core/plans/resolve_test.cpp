/*
 * Resolves small plans against two real temporary folders and compares each step's status, message
 * and paths. The tables give a plan and the outcome wanted for each of its steps, so the effect of
 * an earlier op on a later one can be seen. Plans within a test start from the same disk contents,
 * since resolving makes no changes, and the letter-case rule is passed in rather than asked of the
 * machine. The fixture's items lie on the left; the right panel supplies destinations and a name
 * already taken.
 */
#include "core/plans/resolve.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/plans/test_ops.h"
#include "core/vpath/names.h"

namespace tw::plans {
namespace {

using S = PlanStepStatus;
using tw::testing::TempDir;
using namespace tw::plans::testing;


// Takes the expected text from the name checker itself. The name must be one it refuses, as the
// result is dereferenced without a test.
std::string refusal(std::string_view name) { return std::string(*vpath::check_file_name(name)); }

// Two panels on real folders; the items the planner listed on the left.
class PlanResolve : public ::testing::Test {
 protected:
  PlanResolve() {
    namespace stdfs = std::filesystem;
    // Here fake.zip is a folder, for the unzip refusal that the name alone would not give.
    for (auto dir : {"left/docs", "left/fake.zip", "right/sub"})
      stdfs::create_directories(tmp_ / dir);
    // The names .zip, pack.zip and Old.ZIP exercise the extension test; taken.txt is on disk but
    // not listed as an item.
    for (auto file : {"left/a.txt", "left/b.txt", "left/docs/inner.txt", "left/pack.zip",
                      "left/.zip", "left/report.txt", "left/Old.ZIP", "right/taken.txt"})
      tw::testing::write_text(tmp_ / file, "x");
    ctx_.left_root = tmp_ / "left";
    ctx_.right_root = tmp_ / "right";
    // Sizes are the listing's, not the disk's: a.txt is 10 here but holds one character, so the
    // byte counts checked below can only come from the listing.
    auto add = [&](std::string id, std::string rel, std::uint64_t size, bool dir) {
      ctx_.items[id] = PlanItem{ctx_.left_root + "/" + rel, size, dir};
    };
    add("L1", "a.txt", 10, false);
    add("L2", "b.txt", 20, false);
    add("L3", "docs", 0, true);
    add("L4", "docs/inner.txt", 5, false);
    add("L5", "pack.zip", 7, false);
    add("L6", "fake.zip", 0, true);
    add("L7", ".zip", 1, false);
    add("L8", "report.txt", 3, false);
    add("L9", "Old.ZIP", 4, false);
  }

  TempDir tmp_;
  PlanContext ctx_;
};

struct Want {
  S status;
  std::string message;
  std::optional<std::string> to = {};  // checked when given
};

TEST_F(PlanResolve, StatusesAndMessages) {
  struct Case {
    std::string what;
    std::vector<PlanOp> ops;
    std::vector<Want> want;
  };
  // Expected where the id is listed but its path is gone, as opposed to an id that was never
  // listed.
  const std::string gone = "來源已不存在(可能已被前面的步驟移走)";
  // Steps within a case share one simulated tree, so their order matters: deleting L1 first makes
  // the rename and move after it Missing, though the file is still on disk.
  const std::vector<Case> cases = {
      {"mkdir of a new nested folder", {mk("R", "new/deep")}, {{S::Ok, "", "[右] new/deep"}}},
      {"the same folder twice",
       {mk("R", "n"), mk("r", "n")},
       {{S::Ok, ""}, {S::Noop, "資料夾已存在"}}},
      {"a folder already on disk", {mk("R", "sub")}, {{S::Noop, "資料夾已存在"}}},
      {"the panel root",
       {mk("R", "./"), mk("L", "")},
       {{S::Noop, "資料夾已存在", "[右] /"}, {S::Noop, "資料夾已存在", "[左] /"}}},
      {"side texts",
       {mk(" right ", "x"), mk("left", "y"), mk("top", "z")},
       {{S::Ok, ""}, {S::Ok, ""}, {S::Invalid, "未知的面板「top」"}}},
      {"folder texts normalise",
       {mv("L1", "R", "x//y/./"), mv("L2", "R", "\\x\\y", "b.txt")},
       {{S::Ok, "", "[右] x/y/a.txt"}, {S::Ok, "", "[右] x/y/b.txt"}}},
      {"two dots", {mv("L1", "R", "x/../..")}, {{S::Invalid, "目的地不能使用 .."}}},
      {"drive-qualified folder",
       {mk("R", "C:/x")},
       {{S::Invalid, "資料夾名稱「C:」:" + refusal("C:")}}},
      {"id not listed", {del("L99")}, {{S::Missing, "找不到項目 L99"}}},
      {"delete, then the same id",
       {del("L1"), ren("L1", "z.txt"), mv("L1", "R", "")},
       {{S::Ok, "移到資源回收筒"}, {S::Missing, gone}, {S::Missing, gone}}},
      {"delete of a folder, then an item inside it",
       {del("L3"), mv("L4", "R", "")},
       {{S::Ok, "移到資源回收筒"}, {S::Missing, gone}}},
      {"rename, then move from the new name",
       {ren("L1", " c.txt "), mv("L1", "R", "")},
       {{S::Ok, "", "[左] c.txt"}, {S::Ok, "", "[右] c.txt"}}},
      {"a second move starts from the new place",
       {mv("L1", "R", "d1"), mv("L1", "L", "d2")},
       {{S::Ok, "", "[右] d1/a.txt"}, {S::Ok, "", "[左] d2/a.txt"}}},
      {"move and copy to where the item is",
       {mv("L1", "L", ""), cp("L1", "L", "", "a.txt")},
       {{S::Noop, "已經在那裡了"}, {S::Exists, "同一個位置無法複製"}}},
      {"a folder into itself",
       {mv("L3", "L", "docs/x"), cp("L3", "L", "")},
       {{S::Invalid, "資料夾不能放進自己裡面"}, {S::Invalid, "資料夾不能放進自己裡面"}}},
      {"rename onto a taken name", {ren("L1", "b.txt")}, {{S::Exists, "已有同名項目"}}},
      {"rename to the same name", {ren("L8", "report.txt")}, {{S::Noop, "名稱沒變"}}},
      {"bad new names",
       {ren("L1", "a?"), ren("L1", "  "), cp("L1", "R", "", "con")},
       {{S::Invalid, refusal("a?")}, {S::Invalid, refusal("")}, {S::Invalid, refusal("con")}}},
      {"rename of a panel root", {ren("ROOT", "x")}, {{S::Invalid, "沒有上層資料夾"}}},
      {"move onto a name taken on disk",
       {mv("L1", "R", "", "taken.txt")},
       {{S::Exists, "目的地已有同名項目"}}},
      {"a name created by an earlier step",
       {cp("L1", "R", ""), cp("L2", "R", "", "a.txt")},
       {{S::Ok, ""}, {S::Exists, "目的地已有同名項目"}}},
      {"a name freed by an earlier step",
       {mv("L1", "R", ""), ren("L2", "a.txt")},
       {{S::Ok, ""}, {S::Ok, "", "[左] a.txt"}}},
      {"moves into created folders",
       {mk("L", "new"), mv("L1", "L", "new"), mk("L", "new/")},
       {{S::Ok, ""}, {S::Ok, "", "[左] new/a.txt"}, {S::Noop, "資料夾已存在"}}},
      {"a move's new folders count as made",
       {mv("L1", "R", "p/q"), mk("R", "p")},
       {{S::Ok, ""}, {S::Noop, "資料夾已存在"}}},
      {"zip without items", {zip({}, "R", "", "x")}, {{S::Invalid, "沒有要壓縮的項目"}}},
      {"zip with an unknown second id",
       {zip({"L1", "L99"}, "R", "", "x")},
       {{S::Missing, "L99: 找不到項目 L99"}}},
      {"zip names",
       {zip({"L1", "L2"}, "R", "", " bundle "), zip({"L1"}, "R", "", "B.ZIP")},
       {{S::Ok, "", "[右] bundle.zip"}, {S::Ok, "", "[右] B.ZIP"}}},
      {"zip onto a taken archive",
       {zip({"L1"}, "L", "", "pack"), zip({"L2"}, "R", "z", "b"), zip({"L1"}, "R", "z", "b.zip")},
       {{S::Exists, "已有同名壓縮檔"}, {S::Ok, ""}, {S::Exists, "已有同名壓縮檔"}}},
      {"unzip",
       {unzip("L5", "R", "out"), unzip("L9", "R", "out"), unzip("L6", "R", ""),
        unzip("L7", "R", ""), unzip("L1", "R", "")},
       {{S::Ok, "", "[右] out"},
        {S::Ok, ""},
        {S::Invalid, "只能解壓縮 .zip 檔"},
        {S::Invalid, "只能解壓縮 .zip 檔"},
        {S::Invalid, "只能解壓縮 .zip 檔"}}},
  };
  // A path without any names is needed to reach the no-parent refusal; the fixture's own items all
  // have one.
  ctx_.items["ROOT"] = PlanItem{"/", 0, true};
  for (const auto& c : cases) {
    const auto steps = resolve_plan_ops(ctx_, c.ops, false);
    // Ends the test on a mismatch, because the loop below indexes want by step.
    ASSERT_EQ(steps.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].index, i);
      EXPECT_EQ(steps[i].status, c.want[i].status) << c.what << " #" << i;
      EXPECT_EQ(steps[i].message, c.want[i].message) << c.what << " #" << i;
      if (c.want[i].to) {
        EXPECT_EQ(steps[i].to, c.want[i].to) << c.what << " #" << i;
      }
    }
  }
}

TEST_F(PlanResolve, StepFieldsForTheExecutor) {
  // The zips only read their sources and do not mark them removed, so the delete of L1 at the end
  // still finds its item.
  const auto steps = resolve_plan_ops(
      ctx_,
      std::vector{zip({"L1", "L2"}, "R", "", "x"), zip({"L1", "L99"}, "R", "", "y"),
                  mv("L3", "R", "", "d2"), mk("L", "m"), del("L1")},
      false);
  EXPECT_EQ(steps[0].from, "2 個項目");
  EXPECT_EQ(steps[0].sources, (std::vector{ctx_.left_root + "/a.txt", ctx_.left_root + "/b.txt"}));
  EXPECT_EQ(steps[0].destination, ctx_.right_root + "/x.zip");
  // 10 for L1 plus 20 for L2.
  EXPECT_EQ(steps[0].bytes, 30u);
  EXPECT_FALSE(steps[0].is_dir);
  // L99 stopped this zip before the item count was written to from.
  EXPECT_FALSE(steps[1].from);
  EXPECT_EQ(steps[1].bytes, 10u);  // an id not listed counts 0
  EXPECT_EQ(steps[2].from, "[左] docs");
  EXPECT_EQ(steps[2].source, ctx_.left_root + "/docs");
  // The empty folder text stands for the right root itself, and d2 replaces the name docs.
  EXPECT_EQ(steps[2].destination, ctx_.right_root + "/d2");
  EXPECT_TRUE(steps[2].is_dir);
  EXPECT_TRUE(steps[3].is_dir);
  EXPECT_EQ(steps[3].bytes, 0u);
  EXPECT_EQ(steps[4].from, "[左] a.txt");
  // A delete has no destination; the recycle bin appears in the message only.
  EXPECT_FALSE(steps[4].to);
  EXPECT_FALSE(steps[4].destination);
  // Resolution only reads: nothing of the plan was made.
  EXPECT_FALSE(std::filesystem::exists(ctx_.left_root + "/m"));
}

// Where the panels' file systems fold letter case, names that differ only in case are one name;
// the last step of each plan shows it.
TEST_F(PlanResolve, LetterCaseFollowsTheFileSystem) {
  struct Case {
    std::vector<PlanOp> ops;
    Want folded, exact;
  };
  // In the third case n.txt is taken only in the simulated tree. With folding, N.txt has the same
  // key and is refused; without it the two names can stand side by side.
  const Case cases[] = {
      {{ren("L8", "Report.txt")}, {S::Ok, "", "[左] Report.txt"}, {S::Ok, "", "[左] Report.txt"}},
      {{mv("L1", "L", "", "A.txt")}, {S::Noop, "已經在那裡了"}, {S::Ok, ""}},
      {{cp("L2", "R", "", "n.txt"), mv("L1", "R", "", "N.txt")},
       {S::Exists, "目的地已有同名項目"},
       {S::Ok, ""}},
      {{mv("L3", "L", "DOCS/x")}, {S::Invalid, "資料夾不能放進自己裡面"}, {S::Ok, ""}},
  };
  for (const auto& c : cases) {
    // Each plan is resolved under both rules, with a fresh simulated tree each time.
    for (bool fold : {true, false}) {
      const auto step = resolve_plan_ops(ctx_, c.ops, fold).back();
      const Want& want = fold ? c.folded : c.exact;
      // The failure text dereferences to, so the last step of each case must get as far as its
      // destination; a refusal for an unknown side or id would leave it empty.
      EXPECT_EQ(step.status, want.status) << fold << " " << *step.to;
      EXPECT_EQ(step.message, want.message) << fold << " " << *step.to;
      if (want.to) {
        EXPECT_EQ(step.to, want.to);
      }
    }
  }
}

}  // namespace
}  // namespace tw::plans
