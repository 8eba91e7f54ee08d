/*
 * Runs whole plans against real folders in a temporary directory and checks three things together:
 * the counts and error texts of the outcome, the undo actions in order, and what is on disk
 * afterwards. The fixture builds two panels and a context whose items L1 to L7 name files with
 * known contents; each test turns short operations into steps, applies them and compares the undo
 * list through describe. Most tests let apply_plan_steps resolve and run in one go, while those
 * that need a change in between, or a fixed fold flag, resolve first and call
 * apply_resolved_steps.
 */
#include "core/plans/executor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/plans/test_ops.h"
#include "core/fs/location.h"
#include "core/plans/resolve.h"

namespace tw::plans {
namespace {

namespace stdfs = std::filesystem;
using tw::testing::read_text;
using tw::testing::TempDir;
using namespace tw::plans::testing;


// The undo actions in a form a test can compare: "kind a>b c" per action.
std::vector<std::string> describe(const std::vector<journal::Action>& actions,
                                  std::string_view tmp) {
  // Cuts the temporary directory and the slash after it without checking the prefix, so it suits
  // only paths below that directory.
  auto rel = [&](const std::string& p) { return p.substr(tmp.size() + 1); };
  std::vector<std::string> out;
  for (const auto& a : actions) {
    // The name is looked up by the variant's index, so kActionKinds must keep the order of the
    // variant's alternatives.
    std::string line = std::string(journal::kActionKinds[a.kind.index()]);
    // An action type without a branch here shows as its kind alone, without paths.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, journal::act::Mkdir>) line += " " + rel(v.path);
          if constexpr (std::is_same_v<T, journal::act::Rename> ||
                        std::is_same_v<T, journal::act::Move>)
            for (const auto& [from, to] : v.pairs) line += " " + rel(from) + ">" + rel(to);
          if constexpr (std::is_same_v<T, journal::act::Copy>)
            for (const auto& p : v.created) line += " " + rel(p);
          if constexpr (std::is_same_v<T, journal::act::Trash>)
            for (const auto& p : v.paths) line += " " + rel(p);
        },
        a.kind);
    out.push_back(line);
  }
  return out;
}

using V = std::vector<std::string>;

// Two panels on real folders, with a recycle bin of their own.
class PlanApply : public ::testing::Test {
 protected:
  // Each file contains its own name relative to left, so after a move or copy read_text tells
  // which file ended up where. The second loop numbers the items in list order: a.txt is L1, e.txt
  // is L5, the folder docs is L6 and report.txt is L7.
  PlanApply() {
    for (auto dir : {"left/docs", "right", "data"}) stdfs::create_directories(tmp_ / dir);
    for (auto file : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "docs/inner.txt", "report.txt"})
      tw::testing::write_text(tmp_ / ("left/" + std::string(file)), file);
    ctx_.left_root = tmp_ / "left";
    ctx_.right_root = tmp_ / "right";
    int n = 0;
    for (auto rel : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "docs", "report.txt"})
      ctx_.items["L" + std::to_string(++n)] =
          PlanItem{ctx_.left_root + "/" + rel, 1, std::string_view(rel) == "docs"};
  }
  std::string path(std::string_view rel) const { return tmp_ / rel; }
  // Looks at the entry itself and not through links, so a link whose target is gone still counts
  // as existing.
  bool exists(std::string_view rel) const {
    return stdfs::exists(stdfs::symlink_status(path(rel)));
  }
  V undo(const PlanOutcome& o) const { return describe(o.undo, tmp_.path()); }

  // Must stay ahead of data_home_, whose initializer uses it. Members are destroyed in reverse, so
  // the environment is restored before the directory goes.
  TempDir tmp_;
  // Sends the recycle bin to data/Trash inside the temporary directory, so a delete step never
  // reaches the user's own bin.
  tw::testing::ScopedEnv data_home_{"XDG_DATA_HOME", (tmp_ / "data").c_str()};
  PlanContext ctx_;
};

// One plan with each kind of step except zip and unzip. Of the ten, eight succeed, mk("L", "")
// names a folder that is already there and is skipped, and L99 is not an item and fails.
TEST_F(PlanApply, TenStepsOnRealFiles) {
  const std::vector<PlanOp> ops = {
      mk("R", "new"),
      ren("L1", "a2.txt"),
      mv("L2", "R", "new"),
      cp("L3", "R", ""),
      cp("L4", "R", "deep/er", "d-copy.txt"),
      del("L5"),
      mv("L6", "R", ""),
      ren("L7", "Report.txt"),
      mk("L", ""),
      mv("L99", "R", ""),
  };
  std::vector<PlanProgress> progress;
  PlanSink sink{[&](const PlanProgress& p) { progress.push_back(p); }, {}};
  const auto outcome = apply_plan_steps(ctx_, ops, OnExists::Rename, sink);

  EXPECT_EQ(outcome.done, 8u);
  EXPECT_EQ(outcome.skipped, 1u);
  // The label in front of the colon is empty because the unknown item leaves the step with neither
  // a from nor a to text.
  EXPECT_EQ(outcome.errors, V{": 找不到項目 L99"});
  // Nine actions for eight steps: the copy into deep/er also made folders, and its mkdir comes
  // before its copy. Only right/deep is named, the outermost new folder, as er lies within it. The
  // move into right/new adds no mkdir, since the first step had made that folder.
  EXPECT_EQ(undo(outcome), (V{
                               "mkdir right/new",
                               "rename left/a.txt>left/a2.txt",
                               "move left/b.txt>right/new/b.txt",
                               "copy right/c.txt",
                               "mkdir right/deep",
                               "copy right/deep/er/d-copy.txt",
                               "trash left/e.txt",
                               "move left/docs>right/docs",
                               "rename left/report.txt>left/Report.txt",
                           }));
  for (auto rel : {"left/a2.txt", "right/new/b.txt", "left/c.txt", "right/c.txt", "left/d.txt",
                   "right/deep/er/d-copy.txt", "right/docs/inner.txt", "left/Report.txt",
                   "data/Trash/files/e.txt"})
    EXPECT_TRUE(exists(rel)) << rel;
  for (auto rel : {"left/a.txt", "left/b.txt", "left/e.txt", "left/docs", "left/report.txt"})
    EXPECT_FALSE(exists(rel)) << rel;
  EXPECT_EQ(read_text(path("right/deep/er/d-copy.txt")), "d.txt");
  // The staging folder of the renaming copy is gone.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(path("right/deep/er")), {}), 1);

  // Ten steps and the closing update. Skipped and failed steps are reported too, since the report
  // comes before the status is looked at; progress[1] is therefore the second step.
  ASSERT_EQ(progress.size(), 11u);
  EXPECT_EQ(progress[1].step, 2u);
  EXPECT_EQ(progress[1].steps, 10u);
  EXPECT_EQ(progress[1].label, "[左] a.txt");
  EXPECT_EQ(progress.back().step, 10u);
  EXPECT_EQ(progress.back().label, "");
}

TEST_F(PlanApply, AFailedStepIsListedAndTheNextStillRuns) {
  const std::vector<PlanOp> ops = {cp("L1", "R", ""), mv("L2", "R", ""), del("L3")};
  // Resolved ahead of the removal below, so the move still counts as possible and fails only when
  // it runs. Through apply_plan_steps the resolver would already see the file missing.
  auto steps = resolve_plan_ops(ctx_, ops, false);
  // The item goes away between the preview and the run.
  stdfs::remove(path("left/b.txt"));
  const auto outcome = apply_resolved_steps(ctx_, steps, false, OnExists::Rename, {});
  EXPECT_EQ(outcome.done, 2u);
  ASSERT_EQ(outcome.errors.size(), 1u);
  // Only the label is compared, because the text after it comes from the layer that failed.
  EXPECT_TRUE(outcome.errors[0].starts_with("[左] b.txt: ")) << outcome.errors[0];
  EXPECT_EQ(undo(outcome), (V{"copy right/a.txt", "trash left/c.txt"}));
}

TEST_F(PlanApply, ExistingTargetsAreSkippedOrGetAFreeName) {
  tw::testing::write_text(path("right/a.txt"), "old");
  tw::testing::write_text(path("right/b.txt"), "old");
  const std::vector<PlanOp> ops = {cp("L1", "R", ""), mv("L2", "R", ""), ren("L3", "d.txt")};
  {
    // Skipping changes nothing on disk, which lets the second run below use the same operations
    // from the same starting state.
    const auto outcome = apply_plan_steps(ctx_, ops, OnExists::Skip, {});
    EXPECT_EQ(outcome.done, 0u);
    EXPECT_EQ(outcome.skipped, 3u);
    EXPECT_TRUE(outcome.undo.empty());
  }
  const auto outcome = apply_plan_steps(ctx_, ops, OnExists::Rename, {});
  EXPECT_EQ(outcome.done, 3u);
  EXPECT_TRUE(outcome.errors.empty());
  // The undo must name the free names actually used, not those the plan asked for. The old files
  // keep their contents, as the reads below confirm.
  EXPECT_EQ(undo(outcome), (V{"copy right/a (2).txt", "move left/b.txt>right/b (2).txt",
                              "rename left/c.txt>left/d (2).txt"}));
  EXPECT_EQ(read_text(path("right/a.txt")), "old");
  EXPECT_EQ(read_text(path("right/a (2).txt")), "a.txt");
  EXPECT_EQ(read_text(path("right/b.txt")), "old");
  EXPECT_EQ(read_text(path("left/d.txt")), "d.txt");
}

// The target is the source file itself, so the copy has to take a free name and the undo must list
// that new file alone.
TEST_F(PlanApply, CopyToTheSamePlaceWithRenameKeepsBoth) {
  const auto outcome = apply_plan_steps(ctx_, std::vector{cp("L1", "L", "")}, OnExists::Rename, {});
  EXPECT_EQ(undo(outcome), V{"copy left/a (2).txt"});
  EXPECT_EQ(read_text(path("left/a (2).txt")), "a.txt");
}

// The two refusals come from different places: the executor turns down the zip and the unzip of
// L8, while the unzip of L1 fails with the resolver's own message. No folder may appear, because
// the executor's refusal comes before any parent is made.
TEST_F(PlanApply, ArchiveStepsAreRefusedBeforeAnythingIsMade) {
  tw::testing::write_text(path("left/p.zip"), "");
  ctx_.items["L8"] = PlanItem{path("left/p.zip"), 0, false};
  const std::vector<PlanOp> ops = {
      {PlanOpKind::Zip, "", {"L1", "L2"}, "R", "z", "x"},
      {PlanOpKind::Unzip, "L1", {}, "R", "u", {}},  // not a zip file: the resolver's refusal
      {PlanOpKind::Unzip, "L8", {}, "R", "u", {}},
  };
  const auto outcome = apply_plan_steps(ctx_, ops, OnExists::Rename, {});
  const std::string refused(fs::kArchiveNotBuiltText);
  EXPECT_EQ(outcome.done, 0u);
  EXPECT_EQ(outcome.errors, (V{"2 個項目: " + refused, "[左] a.txt: 只能解壓縮 .zip 檔",
                               "[左] p.zip: " + refused}));
  EXPECT_FALSE(exists("right/z"));
  EXPECT_FALSE(exists("right/u"));
}

// A folder text may name a link inside a panel that leads elsewhere: nothing is made there.
TEST_F(PlanApply, DestinationsThroughLinksOutOfThePanelsAreRefused) {
  // The folder lies in the temporary directory but under neither panel root. By its text
  // right/out/new is inside the right panel; only following the link shows that it is not. The
  // check runs before missing parents are created, so "out/x" must leave no x behind.
  stdfs::create_directories(path("outside"));
  stdfs::create_directory_symlink(path("outside"), path("right/out"));
  const std::vector<PlanOp> ops = {mk("R", "out/new"), mv("L1", "R", "out"),
                                   cp("L2", "R", "out/x")};
  const auto outcome = apply_plan_steps(ctx_, ops, OnExists::Rename, {});
  EXPECT_EQ(outcome.done, 0u);
  EXPECT_EQ(outcome.errors, (V{"[右] out/new: " + std::string(kOutsidePanelsText),
                               "[左] a.txt: " + std::string(kOutsidePanelsText),
                               "[左] b.txt: " + std::string(kOutsidePanelsText)}));
  EXPECT_TRUE(stdfs::is_empty(path("outside")));
  EXPECT_TRUE(exists("left/a.txt"));
  // A link that stays inside the panels is fine.
  stdfs::create_directory_symlink(path("right"), path("left/to-right"));
  // a.txt is still in place after the refused move, so L1 can be used again. The link resolves to
  // the right root, and a destination may lie in either panel, whichever one the step names.
  const auto inside =
      apply_plan_steps(ctx_, std::vector{mv("L1", "L", "to-right")}, OnExists::Rename, {});
  EXPECT_EQ(inside.done, 1u);
  EXPECT_TRUE(exists("right/a.txt"));
}

TEST_F(PlanApply, ACancelStopsBeforeTheNextStep) {
  CancelSource cancel;
  int calls = 0;
  PlanSink sink{[&](const PlanProgress& p) {
                  // The first report comes after the first step's cancel check, so that step still
                  // runs; the check at the top of the loop then stops the second. Counting the
                  // calls matters because the closing update reports once more after the stop.
                  if (++calls == 1) cancel.cancel();
                },
                cancel.token()};
  // The cancel is seen before the second step: the first is done and kept.
  const auto outcome =
      apply_plan_steps(ctx_, std::vector{mk("R", "one"), mk("R", "two")}, OnExists::Rename, sink);
  EXPECT_EQ(outcome.done, 1u);
  EXPECT_EQ(undo(outcome), V{"mkdir right/one"});
  EXPECT_FALSE(exists("right/two"));
}

// Where names fold case, a case-only rename goes through a temporary name; where the other name
// is an item of its own, it is refused and neither item is touched.
TEST_F(PlanApply, LetterCaseRenames) {
  const std::vector<PlanOp> ops = {ren("L7", "Report.txt")};
  // The fold flag is passed as true to both the resolver and the executor, whatever the file
  // system does. With it the two names have equal compare keys, so the rename takes the route
  // through the temporary name.
  auto outcome =
      apply_resolved_steps(ctx_, resolve_plan_ops(ctx_, ops, true), true, OnExists::Rename, {});
  EXPECT_EQ(undo(outcome), V{"rename left/report.txt>left/Report.txt"});
  EXPECT_TRUE(exists("left/Report.txt"));
  // The temporary name is made beside the source and must be gone once the second move is done.
  EXPECT_FALSE(exists("left/" + plan_temp_name()));

  // Needs a file system that keeps case: report.txt becomes a second file next to Report.txt. The
  // two then differ in inode, which is how rename_letter_case tells a taken name from another
  // spelling of the same item.
  tw::testing::write_text(path("left/report.txt"), "other");
  ctx_.items["L7"].path = path("left/report.txt");
  outcome =
      apply_resolved_steps(ctx_, resolve_plan_ops(ctx_, ops, true), true, OnExists::Rename, {});
  EXPECT_EQ(outcome.errors, V{"[左] report.txt: 已有同名項目"});
  // The contents, not just the names, show that neither file was moved or replaced.
  EXPECT_EQ(read_text(path("left/report.txt")), "other");
  EXPECT_EQ(read_text(path("left/Report.txt")), "report.txt");
}

// For a/b/c/d the walk goes up past d, c and b, all missing, and stops at the existing a, so the
// answer is a/b. For x the parent exists at once, which makes x itself the outermost; an existing
// path gives none.
TEST(FirstMissingAncestor, OutermostFolderToMake) {
  TempDir tmp;
  stdfs::create_directories(tmp / "a");
  EXPECT_EQ(first_missing_ancestor(tmp / "a"), std::nullopt);
  EXPECT_EQ(first_missing_ancestor(tmp / "a/b/c/d"), tmp / "a/b");
  EXPECT_EQ(first_missing_ancestor(tmp / "x"), tmp / "x");
}

}  // namespace
}  // namespace tw::plans
