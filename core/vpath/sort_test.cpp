#include "core/vpath/sort.h"

#include <gtest/gtest.h>

#include "core/vpath/table_test_util.h"

namespace tw::vpath {
namespace {

Entry entry_of(const json& row) {
  Entry e;
  e.name = row.at("name").get<std::string>();
  e.is_dir = row.value("isDir", false);
  e.size = row.value("size", std::uint64_t{0});
  if (row.contains("modified") && !row["modified"].is_null())
    e.modified = row["modified"].get<std::int64_t>();
  e.ext = row.value("ext", "");
  return e;
}

SortKey key_of(const json& input) {
  if (!input.contains("key")) return SortKey::Name;
  const json& key = input["key"];
  return key.is_string() ? sort_key_from_text(key.get<std::string>())
                         : sort_key_from_number(key.get<std::int64_t>());
}

TEST(SortTable, EveryRowGivesItsExpectedAnswer) {
  testing::run_table("sort/sort.json",
                     {
                         {"natural_name_cmp",
                          [](const json& in) {
                            const auto c = natural_name_cmp(in[0].get<std::string>(),
                                                            in[1].get<std::string>());
                            return json(c < 0 ? -1 : c > 0 ? 1 : 0);
                          }},
                         {"sort_entries",
                          [](const json& in) {
                            std::vector<Entry> entries;
                            for (const json& row : in.at("entries"))
                              entries.push_back(entry_of(row));
                            sort_entries(entries, key_of(in), in.value("desc", false));
                            json names = json::array();
                            for (const Entry& e : entries) names.push_back(e.name);
                            return names;
                          }},
                     });
}

TEST(Sort, KeyTextsAndNumbers) {
  EXPECT_EQ(sort_key_from_text("ext"), SortKey::Ext);
  EXPECT_EQ(sort_key_from_text("size"), SortKey::Size);
  EXPECT_EQ(sort_key_from_text("modified"), SortKey::Modified);
  EXPECT_EQ(sort_key_from_text("Size"), SortKey::Name);
  EXPECT_EQ(sort_key_from_number(3), SortKey::Modified);
  EXPECT_EQ(sort_key_from_number(-1), SortKey::Name);
}

}  // namespace
}  // namespace tw::vpath
