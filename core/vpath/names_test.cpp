/*
 * Runs the name rules against a JSON table: each lambda unpacks a row's input, calls the function
 * its key names and turns the answer back into JSON. Ill-formed UTF-8 is tested separately in
 * code.
 */
#include "core/vpath/names.h"

#include <gtest/gtest.h>

#include "core/vpath/table_test_util.h"

namespace tw::vpath {
namespace {

std::vector<std::string> texts(const json& list) { return list.get<std::vector<std::string>>(); }

TEST(NamesTable, EveryRowGivesItsExpectedAnswer) {
  testing::run_table(
      "paths/names.json",
      {
          {"is_windows_reserved_name",
           [](const json& in) { return json(is_windows_reserved_name(in.get<std::string>())); }},
          {"verbatim_path_if_needed",
           [](const json& in) {
             return testing::optional_text(verbatim_path_if_needed(in.get<std::string>()));
           }},
          {"check_file_name",
           [](const json& in) -> json {
             // A refusal becomes its text and an accepted name becomes null, so the table can tell
             // the two apart.
             auto refusal = check_file_name(in.get<std::string>());
             return refusal ? json(std::string(*refusal)) : json(nullptr);
           }},
          {"wildcard_match",
           [](const json& in) {
             return json(wildcard_match(in[0].get<std::string>(), in[1].get<std::string>()));
           }},
          {"mask_list_matches",
           [](const json& in) {
             // The input holds the include masks, the exclude masks and the name, in that order.
             return json(mask_list_matches(texts(in[0]), texts(in[1]), in[2].get<std::string>()));
           }},
      });
}

// A name that is not UTF-8 (which a JSON table cannot hold) is judged by its characters, the
// ill-formed bytes counting as one character each.
TEST(Names, IllFormedNamesAreJudgedLikeOthers) {
  // False here means no refusal: the stray byte alone does not make a name unusable.
  EXPECT_FALSE(check_file_name("a\xFF.txt"));
  EXPECT_TRUE(check_file_name("a\xFF:"));
  // The trailing dot would call for the extended form, but a path that is not valid UTF-8 gets
  // none.
  EXPECT_FALSE(verbatim_path_if_needed("C:\\a\xFF\\name."));
}

}  // namespace
}  // namespace tw::vpath
