#include "app/cmds/main_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

namespace tw::app {
namespace {

// The testdata file lists the main program's commands with their handler kinds.
std::map<std::string, std::string> expected_commands() {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/app/testdata/main_commands.tsv");
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    auto tab = line.find('\t');
    EXPECT_TRUE(out.emplace(line.substr(0, tab), line.substr(tab + 1)).second) << line;
  }
  return out;
}

TEST(MainCommandTable, HoldsEveryCommandOnceWithItsKind) {
  auto want = expected_commands();
  ASSERT_EQ(want.size(), 366u);
  auto rows = main_command_rows();
  std::map<std::string, std::string> got;
  for (const auto& row : rows)
    EXPECT_TRUE(got.emplace(std::string(row.name), std::string(handler_kind_name(row.kind))).second)
        << "twice: " << row.name;
  EXPECT_EQ(got, want);

  auto table = command_table(Program::tarnwright);
  EXPECT_EQ(table.size(), 366u);
  std::set<std::size_t> lengths;
  for (const auto& [name, kind] : want) {
    EXPECT_NE(table.find(name), nullptr) << name;
    lengths.insert(name.size());
  }
  EXPECT_EQ(*lengths.begin(), 6u);
  EXPECT_EQ(*lengths.rbegin(), 29u);
  for (std::size_t n : {26u, 27u, 28u}) EXPECT_FALSE(lengths.contains(n)) << n;
}

}  // namespace
}  // namespace tw::app
