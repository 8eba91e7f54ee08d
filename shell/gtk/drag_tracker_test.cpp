#include "shell/gtk/drag_tracker.h"

#include <gtest/gtest.h>

namespace tw::shell::gtk {
namespace {

std::vector<std::string> types(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["type"]);
  return out;
}

using V = std::vector<std::string>;
// Two drags, told apart by address only.
char kA, kB;

TEST(DragTracker, FileListThenDropMakesEnterOverDrop) {
  DragTracker t;
  EXPECT_TRUE(t.motion(&kA, {10, 20}).empty());  // nothing until the file list is known
  auto enter = t.files(&kA, {"/home/u/a.txt", "/home/u/b c"});
  ASSERT_EQ(types(enter), V{"enter"});
  EXPECT_EQ(enter[0]["paths"], json({"/home/u/a.txt", "/home/u/b c"}));
  EXPECT_EQ(enter[0]["position"], json({{"x", 10}, {"y", 20}}));
  EXPECT_TRUE(t.files(&kA, {"/other"}).empty());  // asked again: the first answer holds
  EXPECT_EQ(types(t.motion(&kA, {11, 21})), V{"over"});
  // GTK reports a leave right before the drop: it must not reach the page.
  t.leave(&kA);
  auto drop = t.drop(&kA, {12, 22});
  ASSERT_EQ(types(drop), V{"drop"});
  EXPECT_EQ(drop[0]["paths"], json({"/home/u/a.txt", "/home/u/b c"}));
  EXPECT_EQ(drop[0]["position"], json({{"x", 12}, {"y", 22}}));
  EXPECT_TRUE(t.settle().empty());
}

TEST(DragTracker, DropBeforeTheFileListArrivesWaitsForIt) {
  DragTracker t;
  t.motion(&kA, {1, 2});
  EXPECT_TRUE(t.drop(&kA, {3, 4}).empty());
  auto out = t.files(&kA, {"/x"});
  EXPECT_EQ(types(out), (V{"enter", "drop"}));
  EXPECT_EQ(out[1]["position"], json({{"x", 3}, {"y", 4}}));
}

TEST(DragTracker, LeaveWithoutDropIsSentOnceAndOnlyAfterEnter) {
  DragTracker t;
  t.motion(&kA, {1, 1});
  t.files(&kA, {"/x"});
  t.leave(&kA);
  EXPECT_EQ(types(t.settle()), V{"leave"});
  EXPECT_TRUE(t.settle().empty());
  // A drag without local files makes no events at all.
  t.motion(&kB, {1, 1});
  EXPECT_TRUE(t.files(&kB, {}).empty());
  t.leave(&kB);
  EXPECT_TRUE(t.settle().empty());
  EXPECT_TRUE(t.drop(&kB, {2, 2}).empty());
}

TEST(DragTracker, ANewDragForgetsTheOldOne) {
  DragTracker t;
  t.motion(&kA, {1, 1});
  t.files(&kA, {"/old"});
  t.motion(&kB, {5, 5});
  EXPECT_TRUE(t.files(&kA, {"/late"}).empty());  // data of the old drag is ignored
  auto out = t.files(&kB, {"/new"});
  ASSERT_EQ(types(out), V{"enter"});
  EXPECT_EQ(out[0]["paths"], json({"/new"}));
}

}  // namespace
}  // namespace tw::shell::gtk
