/*
 * Pins the text the planner sends to the model and the plan steps read back from its answers. Most
 * reply cases are rows of a table: a row's action text is wrapped in a complete answer, parsed,
 * and compared with the steps and the skip count it must give. Answers with prose or a code fence
 * around them, or with a cut end, are checked apart from the table, because its wrapper closes
 * every answer properly. The key lookup is tested by itself at the end.
 */
#include "core/ai/features/planner.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

using plans::PlanOp;
using plans::PlanOpKind;

// Leaves `ids` empty, so it can describe only steps for a single entry; the zip step, which holds
// several ids, is checked field by field instead. A `name` left out stays nullopt, which is not
// equal to an empty text when steps are compared.
PlanOp op(PlanOpKind kind, std::string id, std::string to = "", std::string dir = "",
          std::optional<std::string> name = std::nullopt) {
  PlanOp o;
  o.op = kind;
  o.id = std::move(id);
  o.to = std::move(to);
  o.dir = std::move(dir);
  o.name = std::move(name);
  return o;
}

void expect_ops(const std::vector<PlanOp>& got, const std::vector<PlanOp>& want,
                const std::string& what) {
  // Leaves this function before the loop could index past the end of the shorter list. It does not
  // end the calling test, which goes on with its next checks.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].op, want[i].op) << what << " #" << i;
    EXPECT_EQ(got[i].id, want[i].id) << what << " #" << i;
    EXPECT_EQ(got[i].ids, want[i].ids) << what << " #" << i;
    EXPECT_EQ(got[i].to, want[i].to) << what << " #" << i;
    EXPECT_EQ(got[i].dir, want[i].dir) << what << " #" << i;
    EXPECT_EQ(got[i].name, want[i].name) << what << " #" << i;
  }
}

TEST(PlanPrompt, TheContractAndTheRequest) {
  // The count catches a line lost or added anywhere in the contract, which the checks of its
  // start, one middle line and its end would miss.
  EXPECT_EQ(std::count(kPlannerSystemPrompt.begin(), kPlannerSystemPrompt.end(), '\n'), 32);
  EXPECT_TRUE(kPlannerSystemPrompt.starts_with("You are the planning engine of a dual-pane"));
  EXPECT_NE(kPlannerSystemPrompt.find(
                "\n{\"op\":\"mkdir\",\"to\":\"L\"|\"R\",\"dir\":\"Sub\\\\Folder\"}      "),
            std::string_view::npos);
  EXPECT_TRUE(kPlannerSystemPrompt.ends_with("say so in \"summary\".\n"));
  // The quotes, the line break and the 0x01 byte have to come out escaped, while the context must
  // appear as an object and not as a quoted text.
  const auto m = plan_prompt("move \"these\"\n\x01", "English", R"({"active":"R"})");
  EXPECT_EQ(m[0].role, "system");
  EXPECT_EQ(
      m[1].content,
      R"({"instruction":"move \"these\"\n\u0001","language":"English","context":{"active":"R"}})");
}

TEST(ParsePlanReply, TurnsActionsIntoSteps) {
  // Two moved files cannot share one name, so two ids give two steps without it, while a single id
  // keeps it. In the third row `ids` gives R1, the number 7 is passed over without counting as a
  // skip, and `id` then adds R3. An action that lacks what its kind needs gives no step and adds
  // one to `skipped`, so the four objects of the fifth row give 4.
  const struct {
    const char* what;
    std::string actions;
    std::vector<PlanOp> ops;
    std::uint64_t skipped;
  } cases[] = {
      {"several ids drop the name",
       R"({"op":"Move","ids":["R1","R2"],"to":"L","dir":"Videos","name":"x.mp4"})",
       {op(PlanOpKind::Move, "R1", "L", "Videos"), op(PlanOpKind::Move, "R2", "L", "Videos")},
       0},
      {"one id keeps it",
       R"({"op":"cp","ids":["R1"],"to":"R","dir":"","name":"x.mp4"})",
       {op(PlanOpKind::Copy, "R1", "R", "", "x.mp4")},
       0},
      {"ids then id",
       R"({"action":"trash","id":"R3","ids":["R1",7]})",
       {op(PlanOpKind::Delete, "R1"), op(PlanOpKind::Delete, "R3")},
       0},
      {"unzip takes the first",
       R"({"op":"unzip","ids":["R5","R6"],"to":"R","dir":"x"})",
       {op(PlanOpKind::Unzip, "R5", "R", "x")},
       0},
      {"missing what the kind needs",
       R"({"op":"zip","ids":["R1"]},{"op":"rename","id":"R1"},{"op":"archive","id":"R1"},)"
       R"({"op":"move"})",
       {},
       4},
      {"default and other sides",
       R"({"type":"mkdir","folder":"A\\B"},{"op":"mkdir","side":"r"})",
       {op(PlanOpKind::Mkdir, "", "L", "A\\B"), op(PlanOpKind::Mkdir, "", "r", "")},
       0},
      {"a broken object is skipped, the rest read",
       R"({"op":"delete","id":"R1",},{"op":"rename","id":"R2","name":"n {x}.txt"})",
       {op(PlanOpKind::Rename, "R2", "", "", "n {x}.txt")},
       1},
      {"a non-text key is passed over",
       R"({"op":5,"action":"rm","id":"R4"})",
       {op(PlanOpKind::Delete, "R4")},
       0},
  };
  for (const auto& c : cases) {
    auto got = parse_plan_reply(R"({"summary":"s","actions":[)" + c.actions + "]}");
    ASSERT_TRUE(got) << c.what << ": " << got.error().detail;
    expect_ops(got->ops, c.ops, c.what);
    EXPECT_EQ(got->skipped, c.skipped) << c.what;
    EXPECT_FALSE(got->truncated) << c.what;
  }
  auto zip = parse_plan_reply(
      R"({"actions":[{"op":"compress","ids":["R1","R2"],"to":"L","dir":"d","name":"a.zip"}]})");
  // A zip is one step over all its ids, where a move gives one step for each, so R1 and R2 stay
  // together and the name is kept. The size is asserted first because the next lines index the
  // list.
  ASSERT_EQ(zip->ops.size(), 1u);
  EXPECT_EQ(zip->ops[0].ids, (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(zip->ops[0].name, "a.zip");
}

TEST(ParsePlanReply, ReadsWhatItCanOfImperfectAnswers) {
  // Ends in a comma with the array still open, so each use below chooses how the answer ends.
  // Closing it with `]}` leaves a trailing comma, which must neither lose a step nor make the
  // answer look cut off.
  const std::string body =
      R"({"summary":"Move \"two\"\nfiles","actions":[{"op":"rm","id":"R1"},{"op":"rm","id":"R2"},)";
  for (const std::string& wrapped :
       {body + "]}", "Sure! Here is the plan:\n" + body + "]}", "```json\n" + body + "]}\n```"}) {
    auto got = parse_plan_reply(wrapped);
    ASSERT_TRUE(got) << wrapped;
    EXPECT_EQ(got->summary, "Move \"two\"\nfiles");
    EXPECT_EQ(got->ops.size(), 2u);
    EXPECT_FALSE(got->truncated);
  }
  // The third action stops inside its id. It is reported through `truncated` alone and not through
  // `skipped`, and the two finished steps are kept.
  auto cut = parse_plan_reply(body + R"({"op":"rm","id":"R3)");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->ops.size(), 2u);
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(cut->skipped, 0u);

  // This `]` is part of a text. A reader that took the first such character for the end of the
  // array would lose the action.
  auto bracket_in_text = parse_plan_reply(R"({"actions":[{"op":"rm","id":"]"}]})");
  EXPECT_EQ(bracket_in_text->ops.size(), 1u);
  auto no_summary = parse_plan_reply(R"({"actions":[]})");
  EXPECT_EQ(no_summary->summary, "");
  EXPECT_TRUE(no_summary->ops.empty());
  EXPECT_EQ(no_summary->skipped, 0u);

  EXPECT_EQ(parse_plan_reply("no plan").error(), AiError::parse("回應裡沒有 JSON"));
  EXPECT_EQ(parse_plan_reply(R"({"summary":"x"})").error(), AiError::parse("缺少 actions"));
  EXPECT_EQ(parse_plan_reply(R"({"actions":"none"})").error(), AiError::parse("actions 不是陣列"));
}

TEST(FirstStringField, TakesTheFirstKeyHoldingAText) {
  const json v = json::parse(R"({"a":1,"b":"bee","c":"sea"})");
  // `a` holds a number, so the search moves on to `b`. The order of the arguments decides, not
  // that of the keys in the object, which is why asking for `c` first gives "sea".
  EXPECT_EQ(first_string_field(v, "a", "b", "c"), "bee");
  EXPECT_EQ(first_string_field(v, "c", "b", "a"), "sea");
  EXPECT_EQ(first_string_field(v, "x", "y", "a"), "");
  EXPECT_EQ(first_string_field(json::array({"a"}), "a", "b", "c"), "");
}

}  // namespace
}  // namespace tw::ai
