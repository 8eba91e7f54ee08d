/*
 * Checks the plan types' path and text rules with fixed inputs: comparison keys and containment,
 * the short path forms shown to users, the side names a step may use, the JSON written for steps
 * and ops, and the slot that holds the current plan. Several tests are tables, so a new rule there
 * needs just one more row. The JSON checks compare whole strings, so key order and null values
 * count as part of the format.
 */
#include "core/plans/plan.h"

#include <gtest/gtest.h>

#include "core/plans/test_ops.h"

namespace tw::plans {
namespace {

TEST(PlanPaths, CompareKeysAndContainment) {
  struct Case {
    std::string base, path;
    bool fold, within;
  };
  // Containment goes by whole names, so /a/bc is outside /a/b although its text starts the same,
  // and a path lies within itself.
  const Case cases[] = {
      {"/a/b", "/a/b", false, true},     {"/a/b/", "/a/b", false, true},
      {"/a/b", "/a/b/c/d", false, true}, {"/a/b", "/a/bc", false, false},
      {"/a/b", "/a", false, false},      {"/A/B", "/a/b/c", false, false},
      {"/A/B", "/a/b/c", true, true},    {"/", "/x/y", false, true},
      {"/", "/", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plan_path_within(c.base, c.path, c.fold), c.within) << c.base << " " << c.path;
  // Folding reaches beyond ASCII, and the slashes at the end drop out of the key.
  EXPECT_EQ(path_compare_key("/Ä/ẞ//", true), "/ä/ß");
  // A byte that is not valid UTF-8 becomes U+FFFD in the key, even without folding.
  EXPECT_EQ(path_compare_key("/a/\xff", false), "/a/\xEF\xBF\xBD");
}

TEST(PlanPaths, DisplayForms) {
  struct Case {
    std::string path, shown;
  };
  const Case cases[] = {
      {"/w/left/a/b.txt", "[左] a/b.txt"},
      {"/w/left", "[左] /"},
      {"/w/left/", "[左] /"},
      {"/w/right/x", "[右] x"},
      {"/w/leftover", "/w/leftover"},
      // The left root is tried first, even when the right one lies inside it.
      {"/w/left/in/z", "[左] in/z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plan_display_path("/w/left", "/w/right", c.path, false), c.shown) << c.path;
  EXPECT_EQ(plan_display_path("/w/left", "/w/left/in", "/w/left/in/z", false), "[左] in/z");
  // Cut by names: a character whose lower case is longer does not shift the rest.
  EXPECT_EQ(plan_display_path("/w/İİ", "/r", "/w/i̇i̇/Name", true), "[左] Name");
  // The root / already ends in its separator, so cutting it off must leave etc/x with its first
  // letter.
  EXPECT_EQ(plan_display_path("/", "/r", "/etc/x", false), "[左] etc/x");
}

TEST(PlanPaths, SideTexts) {
  PlanContext ctx{"/l", "/r", {}};
  for (std::string side : {"L", "l", " left ", "LEFT", "Left\t"})
    EXPECT_EQ(plan_side_path(ctx, side), "/l") << side;
  for (std::string side : {"R", "r", "RIGHT", " right"}) EXPECT_EQ(plan_side_path(ctx, side), "/r");
  // An unknown side yields an empty result instead of falling back to one of the roots.
  for (std::string side : {"", "top", "LL", "Lx", "左"}) EXPECT_FALSE(plan_side_path(ctx, side));
}

TEST(PlanSteps, PageFormHasItsKeyOrderAndNoRealPaths) {
  PlanStep step;
  step.index = 3;
  step.op = PlanOpKind::Zip;
  step.status = PlanStepStatus::Missing;
  step.message = "L9: 找不到項目 L9";
  step.to = "[右] a.zip";
  // Set so that the expected text shows both are left out, while the unset from still appears as
  // null.
  step.source = "/secret/path";
  step.sources = {"/secret/a"};
  step.bytes = 12;
  EXPECT_EQ(to_json_text(plan_step_to_json(step)),
            R"({"index":3,"op":"zip","from":null,"to":"[右] a.zip","status":"missing",)"
            R"("message":"L9: 找不到項目 L9","isDir":false,"bytes":12})");
}

TEST(PlanOpJson, EachKindWritesItsFieldsInOrder) {
  using namespace tw::plans::testing;
  const struct {
    PlanOp op;
    const char* text;
  } cases[] = {
      {mk("R", "a/b"), R"({"op":"mkdir","to":"R","dir":"a/b"})"},
      {ren("L1", "n"), R"({"op":"rename","id":"L1","name":"n"})"},
      {mv("L2", "R", ""), R"({"op":"move","id":"L2","to":"R","dir":"","name":null})"},
      {cp("L3", "L", "d", "x"), R"({"op":"copy","id":"L3","to":"L","dir":"d","name":"x"})"},
      {del("R4"), R"({"op":"delete","id":"R4"})"},
      {zip({"L1", "L2"}, "R", "", "a.zip"),
       R"({"op":"zip","ids":["L1","L2"],"to":"R","dir":"","name":"a.zip"})"},
      {unzip("L5", "L", "out"), R"({"op":"unzip","id":"L5","to":"L","dir":"out"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ojson(c.op).dump(), c.text);
}

TEST(PlanSlot, EmptyUntilAPlanIsMade) {
  PlanSlot slot;
  EXPECT_FALSE(slot.snapshot());
  EXPECT_FALSE(slot.with_current([](const PlanContext& c) { return c.left_root; }));
  // The returned number is kept to check below that a later plan does not reuse it.
  const auto first = slot.replace(PlanContext{"/l", "/r", {{"L1", {"/l/a", 1, false}}}});
  EXPECT_EQ(slot.with_current([](const PlanContext& c) { return c.left_root; }), "/l");
  EXPECT_EQ(slot.snapshot()->items.at("L1").path, "/l/a");
  // Every plan gets its own number, whatever number the context came with.
  const auto second = slot.replace(PlanContext{"/l2", "/r", {}, first});
  EXPECT_NE(second, first);
  EXPECT_EQ(slot.snapshot()->id, second);
}

}  // namespace
}  // namespace tw::plans
