/*
 * Checks the three steps of a batch rename separately: the text of the request, the pairs read
 * from a reply, and the names given to the files of a part. The replies are texts written in the
 * tests, so no model is needed. File names are made from the ids, so an expected name such as
 * f4.jpg shows which file it belongs to.
 */
#include "core/ai/features/rename.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

// `first_id` lets a second part carry on the numbering: files(50, 200) has the ids 200 to 249.
std::vector<AiEntry> files(std::size_t n, std::uint64_t first_id = 0) {
  std::vector<AiEntry> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].id = first_id + i;
    out[i].name = "f" + std::to_string(first_id + i) + ".jpg";
  }
  return out;
}

TEST(RenamePrompt, APartNamesItsPlaceInTheWholeList) {
  EXPECT_EQ(kRenameSystemPrompt.size(), 2205u);
  EXPECT_NE(kRenameSystemPrompt.find("never ask questions. If the instruction is vague"),
            std::string_view::npos);
  const auto first = files(200), second = files(50, 200);
  const auto a = rename_prompt("number them", "/p", first, 0, 250);
  const auto b = rename_prompt("number them", "/p", second, 200, 250);
  EXPECT_EQ(a[0].role, "system");
  EXPECT_TRUE(
      a[1].content.starts_with("Instruction: number them\nFolder: /p\npart: files 1-200 of 250; "
                               "firstPosition: 1\nFiles: [{"));
  EXPECT_TRUE(b[1].content.starts_with(
      "Instruction: number them\nFolder: /p\npart: files 201-250 of 250; firstPosition: 201\n"
      "Files: [{\"id\":200,"));
  // Two files out of a total of two are the whole list, so the `part` line must be absent.
  const auto one = files(2);
  EXPECT_EQ(rename_prompt("x", "/p", one, 0, 2)[1].content,
            "Instruction: x\nFolder: /p\nFiles: " + entry_list_json(one));
}

TEST(ParseRenameReply, NeedsAnIdAndATextName) {
  // Three of the nine elements stay. The others have a space before the digits, a null or numeric
  // name, no id, a negative id, or are no object at all. The first name keeps its outer spaces,
  // because names are not trimmed.
  auto got = parse_rename_reply(R"({"renames":[
      {"id":3,"name":" a.jpg "}, {"id":"7","name":"b.jpg"}, {"id":"+8","name":"c"},
      {"id":" 9","name":"x"}, {"id":4,"name":null}, {"id":5,"name":6}, {"name":"no id"},
      {"id":-2,"name":"neg"}, [1]]})");
  ASSERT_TRUE(got) << got.error().detail;
  const std::vector<RenameProposal> want = {{3, " a.jpg "}, {7, "b.jpg"}, {8, "c"}};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(parse_rename_reply(R"({"names":[{"id":1,"name":"a"}]})").error(),
            AiError::parse("缺少 renames 陣列"));
}

TEST(ApplyRenames, GivesOneNamePerFileWithTheLastProposalForAnId) {
  const auto part = files(3, 2);  // ids 2, 3, 4
  const std::vector<RenameProposal> proposals = {
      {3, "first.jpg"}, {9, "nobody.jpg"}, {3, "second.jpg"}, {2, "two.jpg"}};
  const std::vector<RenameProposal> want = {{2, "two.jpg"}, {3, "second.jpg"}, {4, "f4.jpg"}};
  EXPECT_EQ(apply_renames(part, proposals), want);
}

}  // namespace
}  // namespace tw::ai
