#include "core/vpath/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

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

// The sort ranks names by a key of bytes made once per name; on names of every kind of piece
// (digit runs with and without leading zeros, runs of 255 digits and more, cases, Latin-1,
// Greek and other folds, characters that fold to ASCII, bytes that are no UTF-8, NUL, ends
// within runs) it must give the order of `natural_name_cmp` itself, for every key and both
// directions.
TEST(Sort, EntriesFollowTheNameOrderOnRandomNames) {
  // Among them: A and a with diaeresis, times and divide (not folded), sharp s, Omega and omega,
  // I with dot above, the Kelvin sign (folds to k), A with stroke (its lower case is one byte
  // longer), a CJK character and bytes that are no UTF-8; then a NUL and long digit runs.
  const std::string_view listed =
      "0|00|7|007|9|10|1|a|A|b|Z|_|/|:|.| |~|\xC3\x84|\xC3\xA4|\xC3\x97|\xC3\xB7|\xC3\x9F|ss|"
      "\xCE\xA9|\xCF\x89|\xC4\xB0|i|K|k|\xE2\x84\xAA|\xC8\xBA|\xE2\xB1\xA5|\xE4\xB8\xAD|\xFF|"
      "\xC3|\xED\xA0\x80";
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at <= listed.size();) {
    const std::size_t bar = std::min(listed.find('|', at), listed.size());
    pieces.emplace_back(listed.substr(at, bar - at));
    at = bar + 1;
  }
  pieces.push_back(std::string(1, '\0'));
  pieces.push_back(std::string(300, '5'));
  pieces.push_back("0" + std::string(260, '3'));
  pieces.push_back(std::string(254, '2'));
  pieces.push_back(std::string(255, '2'));
  std::mt19937 rng(20261219);
  auto random_name = [&] {
    std::string name;
    const int parts = std::uniform_int_distribution<int>(0, 5)(rng);
    for (int i = 0; i < parts; ++i)
      name += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    return name;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<Entry> entries(40);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      entries[i].name = random_name();
      entries[i].is_dir = i % 7 == 0;
      entries[i].size = i % 3;
      if (i % 4) entries[i].modified = std::int64_t(i % 5);
      entries[i].ext = i % 2 ? "txt" : "";
    }
    for (SortKey key : {SortKey::Name, SortKey::Ext, SortKey::Size, SortKey::Modified}) {
      for (bool desc : {false, true}) {
        std::vector<Entry> want = entries;
        std::stable_sort(want.begin(), want.end(), [&](const Entry& a, const Entry& b) {
          if (a.is_dir != b.is_dir) return a.is_dir;
          std::weak_ordering c = std::weak_ordering::equivalent;
          if (key == SortKey::Ext) c = a.ext <=> b.ext;
          if (key == SortKey::Size && !a.is_dir) c = a.size <=> b.size;
          if (key == SortKey::Modified) c = a.modified <=> b.modified;
          if (c == 0) c = natural_name_cmp(a.name, b.name);
          return desc ? c > 0 : c < 0;
        });
        std::vector<Entry> got = entries;
        sort_entries(got, key, desc);
        ASSERT_EQ(got, want) << "round " << round << ", key " << int(key) << ", desc " << desc;
      }
    }
  }
}

}  // namespace
}  // namespace tw::vpath
