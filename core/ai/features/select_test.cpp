/*
 * Checks the selection feature along its path: the entry list as JSON, the prompt around it, the
 * reading of a reply, and the join back to entry ids. The prompt and join tests share one small
 * folder whose names are chosen to be awkward. The parse test needs no folder, since parsing does
 * not consult the entries.
 */
#include "core/ai/features/select.h"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

// Ids start at 10, so an id mistaken for a position shows up at once. The names hold a pair of
// duplicates, an empty one and one made of digits, which the join cases rely on.
std::vector<AiEntry> entries() {
  std::vector<AiEntry> out;
  const char* names[] = {"a.txt", "B.jpg", "dup", "dup", "", "12"};
  for (std::uint64_t i = 0; i < std::size(names); ++i) {
    AiEntry e;
    e.id = 10 + i;
    e.name = names[i];
    out.push_back(e);
  }
  return out;
}

TEST(EntryListJson, WritesKeysInOrderAndLeavesOutAbsentFolderFields) {
  AiEntry file{1, "a \"b\".txt", false, 5, "2024-03-05 10:00"};
  AiEntry folder{2, "照片", true, 0, std::nullopt};
  // Sets every optional folder field, so the expected text fixes their order; the file above
  // leaves them unset and must show none of them except "modified", which is always written.
  folder.empty = false;
  folder.children = std::vector<std::string>{"x/", "x/ (+9 not listed)"};
  folder.children_total = 73;
  folder.dir_bytes = 9;
  folder.dir_files = 3;
  folder.newest = "2024-01-01";
  folder.top_exts = std::vector<std::string>{"jpg x3"};
  folder.partial = true;
  const AiEntry list[] = {file, folder};
  EXPECT_EQ(
      entry_list_json(list),
      R"j([{"id":1,"name":"a \"b\".txt","isDir":false,"size":5,"modified":"2024-03-05 10:00"},)j"
      R"j({"id":2,"name":"照片","isDir":true,"size":0,"modified":null,"empty":false,)j"
      R"j("children":["x/","x/ (+9 not listed)"],"childrenTotal":73,"dirBytes":9,"dirFiles":3,)j"
      R"j("newest":"2024-01-01","topExts":["jpg x3"],"partial":true}])j");
  EXPECT_EQ(entry_list_json({}), "[]");
}

TEST(SelectPrompt, SendsTheFixedRulesAndTheDataUnchanged) {
  const auto list = entries();
  const auto m = select_prompt(" holiday \"2019\" ", "/home/me/Pictures", std::span(list).first(1));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], (ChatMessage{"system", std::string(kSelectSystemPrompt)}));
  // The length pins the wording, so an edit of the prompt that changes its size has to change this
  // number too.
  EXPECT_EQ(kSelectSystemPrompt.size(), 1516u);
  EXPECT_TRUE(kSelectSystemPrompt.ends_with("5. If nothing matches, return {\"matches\":[]}."));
  EXPECT_EQ(m[1], (ChatMessage{"user",
                               "Description:  holiday \"2019\" \nFolder: /home/me/Pictures\n"
                               "Entries: [{\"id\":10,\"name\":\"a.txt\",\"isDir\":false,\"size\":0,"
                               "\"modified\":null}]"}));
}

TEST(ParseSelectReply, ReadsIdsAndNamesAndSkipsWhatFitsNeither) {
  // The prose around the object must be ignored. 18446744073709551616 is 2^64, one more than 64
  // bits hold, so that element keeps its name and loses its id, as do the ones with -1, 12.5 and "
  // 12".
  auto got = parse_select_reply(R"(Here: {"matches":[
      {"id":12,"name":"x"}, {"id":"12"}, {"id":"+12","name":""}, {"id":" 12","name":"n"},
      {"id":-1,"name":"n"}, {"id":12.5,"name":"n"}, {"id":"18446744073709551616","name":"big"},
      {"name":7}, {"id":null}, 5, "bare", {"name":"plain"}]} thanks)");
  ASSERT_TRUE(got) << got.error().detail;
  const std::vector<SelectMatch> want = {{12, "x"},
                                         {12, ""},
                                         {12, ""},
                                         {std::nullopt, "n"},
                                         {std::nullopt, "n"},
                                         {std::nullopt, "n"},
                                         {std::nullopt, "big"},
                                         {std::nullopt, "plain"}};
  EXPECT_EQ(*got, want);

  for (const char* bad : {R"({"match":[]})", R"({"matches":{}})", R"({"matches":"none"})"})
    EXPECT_EQ(parse_select_reply(bad).error(), AiError::parse("缺少 matches 陣列")) << bad;
  // An array holds no object to extract, so this fails one step earlier than the replies above and
  // with another message.
  EXPECT_EQ(parse_select_reply("[1,2]").error(), AiError::parse("回應的格式不對"));
}

TEST(ApplySelectMatches, JoinsByIdAndExactNameThenByUniqueName) {
  const auto list = entries();  // ids 10..15: a.txt B.jpg dup dup "" 12
  // Each row runs alone against the same list. In the row with {14, ""} and {10, ""}, the second
  // pair does not fit entry 10, which is called a.txt, but its empty name belongs to entry 14
  // alone. Both pairs land there, giving one id and nothing unmatched.
  const struct {
    const char* what;
    std::vector<SelectMatch> matches;
    std::vector<std::uint64_t> ids;
    std::uint64_t unmatched;
  } cases[] = {
      {"nothing", {}, {}, 0},
      {"id and name", {{11, "B.jpg"}}, {11}, 0},
      {"case differs: not by id, and no entry bears that name", {{11, "b.jpg"}}, {}, 1},
      {"id of one, name of another", {{10, "B.jpg"}}, {11}, 0},
      {"no id, unique name", {{std::nullopt, "a.txt"}}, {10}, 0},
      {"no id, ambiguous name", {{std::nullopt, "dup"}}, {}, 1},
      {"id picks one of the same names", {{13, "dup"}}, {13}, 0},
      {"id without name only fits the empty name", {{14, ""}, {10, ""}}, {14}, 0},
      {"unknown name", {{99, "zzz"}}, {}, 1},
      {"a name of digits is a name, not an id", {{std::nullopt, "12"}}, {15}, 0},
      {"repeats list once in entry order",
       {{15, "12"}, {10, "a.txt"}, {15, "12"}, {std::nullopt, "12"}},
       {10, 15},
       0},
  };
  for (const auto& c : cases) {
    const SelectOutcome out = apply_select_matches(list, c.matches);
    EXPECT_EQ(out.ids, c.ids) << c.what;
    EXPECT_EQ(out.unmatched, c.unmatched) << c.what;
  }
}

}  // namespace
}  // namespace tw::ai
